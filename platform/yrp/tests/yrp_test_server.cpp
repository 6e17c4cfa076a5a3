// Test server: serves the echo interface on the families named on the
// command line, and for the benchmark a plain UDP and a length-prefixed TCP
// echo. Prints "ADDRESS <text>" per family, "PLAIN <udp> <tcp>" with
// --plain, then "READY". SIGTERM ends the listen in order.
//   yrp_test_server [--family ip|ip.pipe]... [--threads N] [--drop N] [--plain]
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "echo_interface.h"
#include "yrp_test.h"

namespace {

// Opens a loopback socket of `type` on a port the kernel picks, because the zeroed address asks
// for port 0, then reads the chosen port back with getsockname into *port. The process exits with
// 3 when socket, bind or listen fails.
int openPlain(int type, uint16_t* port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) < 0) exit(3);
  // Only a stream socket listens; datagram sockets are used as bound, with a backlog of 64 pending
  // connections for TCP.
  if (type == SOCK_STREAM && listen(fd, 64) < 0) exit(3);
  socklen_t len = sizeof(sin);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  *port = ntohs(sin.sin_port);
  return fd;
}

// Sends each datagram straight back to the address it came from, forever; a failed receive is
// skipped. 65536 bytes holds any UDP payload.
void udpEcho(int fd) {
  std::vector<uint8_t> buf(65536);
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0) sendto(fd, buf.data(), n, 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

// Reads exactly n bytes, looping over short reads. Returns false on end of stream (0) or an error,
// after which the bytes already read are lost to the caller.
bool readAll(int fd, void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  while (n > 0) {
    ssize_t r = read(fd, b, n);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Serves one connection of length-prefixed messages: a 4-byte big-endian length, then that many
// bytes, echoed back with the prefix. For example, 00 00 00 05 followed by "hello" is written back
// as 9 bytes. The connection is closed on end of stream, a short write or a length over 1 MiB (1
// << 20).
void tcpConnection(int c) {
  std::vector<uint8_t> buf;
  for (;;) {
    uint32_t len;
    if (!readAll(c, &len, 4)) break;
    uint32_t n = ntohl(len);
    if (n > (1u << 20)) break;
    buf.resize(4 + n);
    // The prefix is copied as it arrived, still in network order, so it is echoed unchanged.
    memcpy(buf.data(), &len, 4);
    if (!readAll(c, buf.data() + 4, n)) break;
    if (write(c, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) break;
  }
  close(c);
}

// Accepts connections forever, retrying failed accepts, and serves each on its own detached
// thread. TCP_NODELAY sends small replies at once instead of holding them to coalesce.
void tcpEcho(int fd) {
  for (;;) {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::thread(tcpConnection, c).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> families;
  uint32_t threads = 8;
  bool plain = false;
  for (int i = 1; i < argc; ++i) {
    // An unknown option, or an option given without its value, prints the usage and exits with 2.
    if (!strcmp(argv[i], "--family") && i + 1 < argc) {
      families.push_back(socket__family_from_name(argv[i + 1], strlen(argv[i + 1])));
      ++i;
    } else if (!strcmp(argv[i], "--threads") && i + 1 < argc) {
      threads = static_cast<uint32_t>(atoi(argv[++i]));
    } else if (!strcmp(argv[i], "--drop") && i + 1 < argc) {
      YRP_TestDropEveryNth(static_cast<uint32_t>(atoi(argv[++i])));
    } else if (!strcmp(argv[i], "--plain")) {
      plain = true;
    } else {
      fprintf(stderr, "usage: yrp_test_server [--family F]... [--threads N] [--drop N] [--plain]\n");
      return 2;
    }
  }
  // SIGTERM is taken by a thread of its own, which ends the listen.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  // The mask is set before any other thread starts, so every later thread inherits it. SIGTERM
  // then reaches only the sigwait below instead of ending the process by its default action.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    sigwait(&set, &sig);
    YRP_StopListen();
  }).detach();

  status__t st = 0;
  // Exit codes: 4 when registering the interface fails, 5 when a family cannot be used, 6 when
  // listen fails.
  registerEcho(&st);
  if (st != 0) return 4;
  for (uint32_t f : families) {
    socket__addr_t addr;
    uint32_t len = sizeof(addr);
    rpc__use_family(f, &addr, &len, &st);
    if (st != 0) return 5;
    char name[100];
    uint32_t nameLength = sizeof(name), port = 0;
    // The address is printed in numeric form with its port, so a test can pass it on to a caller.
    socket__to_numeric_name(&addr, len, name, &nameLength, &port, &st);
    printf("ADDRESS %s[%u]\n", name, port);
  }
  if (plain) {
    uint16_t udpPort, tcpPort;
    int u = openPlain(SOCK_DGRAM, &udpPort), t = openPlain(SOCK_STREAM, &tcpPort);
    std::thread(udpEcho, u).detach();
    std::thread(tcpEcho, t).detach();
    printf("PLAIN %u %u\n", udpPort, tcpPort);
  }
  // READY comes after every ADDRESS and PLAIN line and is flushed, because stdout to a pipe is
  // buffered. A test that waits for it has therefore seen all addresses.
  printf("READY\n");
  fflush(stdout);
  // Blocks serving calls on `threads` threads until YRP_StopListen, called from the SIGTERM
  // thread, ends the listen.
  rpc__listen(threads, &st);
  return st == 0 ? 0 : 6;
}
