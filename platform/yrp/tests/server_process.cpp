/*
 * Runs the test server as a child process and gives tests ways to talk to it. start forks, routes
 * the child's standard output into a pipe and execs the program. It then reads that pipe,
 * collecting "ADDRESS" and "PLAIN" lines until "READY" appears, so address and the port getters
 * only have values after a successful start. stop and kill reap the child and reset _pid to -1, so
 * the destructor's kill does nothing once the server has been stopped. The free functions build
 * raw TCP peers, hand-made request frames and a TCP state probe for tests that bypass the client
 * library.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "echo_interface.h"

bool ServerProcess::start(const std::vector<std::string>& args, const char* program) {
  int out[2];
  if (pipe(out) != 0) return false;
  _pid = fork();
  // The child closes both pipe ends after dup2, so the parent's read sees end of file once the
  // child's standard output closes.
  if (_pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    // _exit skips the copied parent's exit handlers and test-framework teardown; 127 marks a
    // failed exec.
    _exit(127);
  }
  // The parent must drop its write end, or read would never return 0 after the child exits.
  close(out[1]);
  std::string text;
  bool ready = false;
  // Only empty 100 ms polls advance waited, so the limit is 100 silent polls; time spent reading
  // output does not count.
  for (int waited = 0; waited < 10000 && !ready;) {
    pollfd p{out[0], POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r <= 0) {
      waited += 100;
      continue;
    }
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof(buf));
    // End of file or a read error stops the wait without READY.
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    ready = text.find("READY\n") != std::string::npos;
  }
  close(out[0]);
  // Only complete lines are parsed, and a trailing partial line is ignored; "PLAIN 5000 5001" sets
  // _udp to 5000 and _tcp to 5001, with larger numbers cut to 16 bits.
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    std::string line = text.substr(at, nl - at);
    // rfind at position 0 is a prefix test; everything after the 8 characters of "ADDRESS " is
    // kept.
    if (line.rfind("ADDRESS ", 0) == 0) _addresses.push_back(line.substr(8));
    unsigned u = 0, t = 0;
    if (sscanf(line.c_str(), "PLAIN %u %u", &u, &t) == 2) {
      _udp = static_cast<uint16_t>(u);
      _tcp = static_cast<uint16_t>(t);
    }
    at = nl + 1;
  }
  // A child that never reported READY is killed and reaped here rather than left running.
  if (!ready) kill();
  return ready;
}

// An index past the list, or a name that fails to parse, yields the zeroed address; the status is
// not examined.
socket__addr_t ServerProcess::address(size_t index) const {
  socket__addr_t addr{};
  uint32_t len = 0;
  status__t st = 0;
  if (index < _addresses.size())
    socket__from_name(0, _addresses[index].c_str(),
                      static_cast<uint32_t>(_addresses[index].size()), 0, &addr, &len, &st);
  return addr;
}

int ServerProcess::stop() {
  // With no child, whether never started or already reaped, -1 is returned. Otherwise SIGCONT
  // comes before SIGTERM so that a server a test stopped with SIGSTOP can act on the terminate.
  if (_pid <= 0) return -1;
  ::kill(_pid, SIGCONT);
  ::kill(_pid, SIGTERM);
  int status = 0;
  // Polls with WNOHANG, sleeping 10 ms between polls, before falling back to kill.
  for (int i = 0; i < 6000; ++i) {
    pid_t r = waitpid(_pid, &status, WNOHANG);
    if (r == _pid) {
      _pid = -1;
      // A child ended by a signal is also reported as -1.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    struct timespec ts = {0, 10000000};
    nanosleep(&ts, nullptr);
  }
  kill();
  return -1;
}

void ServerProcess::kill() {
  if (_pid <= 0) return;
  ::kill(_pid, SIGKILL);
  int status;
  // waitpid is retried only on EINTR, so the child is reaped and no zombie is left; other errors
  // end the loop.
  while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
  }
  _pid = -1;
}

ServerProcess::~ServerProcess() { kill(); }

Binding::Binding(const socket__addr_t& addr) {
  status__t st = 0;
  // The status is ignored, and the destructor frees h only when it is not null.
  h = rpc__bind(&uuid__nil, &addr, socket__addr_len, &st);
}

Binding::~Binding() {
  status__t st = 0;
  if (h != nullptr) rpc__free_handle(h, &st);
}

int rawStreamConnection(const socket__addr_t& addr, int receiveBuffer) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The buffer is set before connect so it is in place when the connection's window is negotiated.
  if (receiveBuffer > 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // addr.port is copied straight into sin_port, so socket__addr_t keeps the port in network order.
  to.sin_port = addr.port;
  memcpy(&to.sin_addr, addr.host, 4);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::vector<uint8_t> echoRequestFrame(uint32_t op, const void* body, uint32_t length) {
  // The frame is a 4-byte big-endian length, a header of rpc__data_offset bytes and then the body;
  // a 4-byte body gives a frame of rpc__data_offset + 8 bytes whose first word is rpc__data_offset
  // + 4.
  std::vector<uint8_t> f(4 + rpc__data_offset + length, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    v = htonl(v);
    memcpy(&f[at], &v, 4);
  };
  // put32 takes offsets into the whole frame, so each header offset is written as 4 + offset.
  put32(0, rpc__data_offset + length);
  uint8_t* h = &f[4];
  h[0] = 1;  // wire version; type request
  put32(4 + 4, rpc__local_label);
  put32(4 + 8, kEchoIf.id.time_high);
  // time_low and op are stored as two bytes each, high byte first, matching put32's big-endian
  // order.
  h[12] = static_cast<uint8_t>(kEchoIf.id.time_low >> 8);
  h[13] = static_cast<uint8_t>(kEchoIf.id.time_low);
  h[16] = kEchoIf.id.family;
  memcpy(h + 17, kEchoIf.id.host, 7);
  put32(4 + 24, kEchoIf.vers);
  h[28] = static_cast<uint8_t>(op >> 8);
  h[29] = static_cast<uint8_t>(op);
  h[48] = 0x42;  // activity
  put32(4 + 64, 1);
  // Both fields carry the body length because the whole body goes in one frame.
  put32(4 + 72, length);
  put32(4 + 76, length);
  if (length != 0) memcpy(h + rpc__data_offset, body, length);
  return f;
}

// TCP_INFO reads the kernel's connection state without consuming any queued data.
bool tcpEstablished(int fd) {
  tcp_info info{};
  socklen_t length = sizeof(info);
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
         info.tcpi_state == TCP_ESTABLISHED;
}
