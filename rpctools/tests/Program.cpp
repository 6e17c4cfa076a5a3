/*
 * Implements Program by forking a child whose standard output and error go to two temporary files,
 * which out(), err() and errLines() reread in full on each call. wait() polls waitpid and caches
 * the status once the child is reaped. The destructor kills a child still running, then removes
 * both files. runToEnd wraps one bounded run, and freePort probes random loopback ports.
 */
#include "Program.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A new empty file of a unique name ending in `what`; the caller removes it.
std::string tempPath(const char* what) {
  std::string path = std::string("/tmp/rpctools_XXXXXX") + what;
  // mkstemps replaces the six X's in place while keeping the suffix, whose length is the second
  // argument; only the name is kept, so the descriptor is closed.
  int fd = mkstemps(&path[0], static_cast<int>(strlen(what)));
  if (fd >= 0) close(fd);
  return path;
}

}  // namespace

Program::Program(const std::string& path, const std::vector<std::string>& args)
    : _outPath(tempPath(".out")), _errPath(tempPath(".err")) {
  // The argv pointers borrow from path and args, which stay alive in the child until execv copies
  // them.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  _pid = fork();
  if (_pid == 0) {
    // The files already exist from tempPath, so no O_CREAT is needed; O_TRUNC starts them empty.
    int out = open(_outPath.c_str(), O_WRONLY | O_TRUNC);
    int err = open(_errPath.c_str(), O_WRONLY | O_TRUNC);
    dup2(out, 1);
    dup2(err, 2);
    execv(path.c_str(), argv.data());
    // _exit leaves the parent's atexit handlers and buffers alone; 127 marks a failed execv.
    _exit(127);
  }
}

Program::~Program() {
  // wait(0) is -1 only while the child still runs, so only a live child is killed and reaped.
  if (wait(0) < 0 && _pid > 0) {
    kill(_pid, SIGKILL);
    int st;
    waitpid(_pid, &st, 0);
  }
  unlink(_outPath.c_str());
  unlink(_errPath.c_str());
}

int Program::wait(int ms) {
  if (_status >= 0 || _pid <= 0) return _status;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int st = 0;
    if (waitpid(_pid, &st, WNOHANG) == _pid) {
      // A signal death maps above 128, so SIGKILL (9) gives 137.
      _status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return _status;
    }
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Program::waitForError(const std::string& text, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (err().find(text) == std::string::npos) {
    // The final search catches text written just before the exit or deadline.
    if (std::chrono::steady_clock::now() >= until || wait(0) >= 0)
      return err().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Program::signal(int sig) {
  // Once reaped, the pid may belong to another process, so no signal is sent.
  if (_status < 0 && _pid > 0) kill(_pid, sig);
}

std::string Program::out() const { return readFile(_outPath); }
std::string Program::err() const { return readFile(_errPath); }

std::vector<std::string> Program::errLines() const {
  std::vector<std::string> lines;
  std::stringstream s(err());
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

Finished runToEnd(const std::string& path, const std::vector<std::string>& args) {
  Program p(path, args);
  // A child still running after 10 s gives status -1 and is killed by the destructor.
  int status = p.wait(10000);
  return Finished{status, p.out(), p.err()};
}

uint32_t freePort(uint32_t other) {
  // Below the ephemeral range: a port the kernel hands to no client socket
  // between this check and the daemon's bind.
  std::mt19937 pick(static_cast<uint32_t>(getpid()) * 7919u ^
                    static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<uint32_t> range(20000, 32767);
  for (int tries = 0; tries < 100; ++tries) {
    const uint32_t port = range(pick);
    if (port == other) continue;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<uint16_t>(port));
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    // The port counts as free only if both binds succeed; both sockets are closed so the daemon
    // can bind it.
    bool ok = bind(tcp, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0 &&
              bind(udp, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0;
    close(udp);
    close(tcp);
    if (ok) return port;
  }
  return 0;
}
