// Starts the test server program on 127.0.0.1 and stops it again; the
// destructor never leaves it behind.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "yrp.h"

class ServerProcess {
 public:
  // Starts `program` with `args` and reads its "ADDRESS" and "PLAIN" lines up
  // to "READY". False when it did not get there within 10 s.
  bool start(const std::vector<std::string>& args, const char* program = YRP_TEST_SERVER);
  ~ServerProcess();

  pid_t pid() const { return _pid; }
  // The address of the first family served, as a socket address.
  socket__addr_t address(size_t index = 0) const;
  const std::vector<std::string>& addressTexts() const { return _addresses; }
  uint16_t plainUdp() const { return _udp; }
  uint16_t plainTcp() const { return _tcp; }
  // SIGTERM, then SIGKILL after 5 s; returns the exit status or -1.
  int stop();
  // SIGKILL and reap.
  void kill();

 private:
  pid_t _pid = -1;
  std::vector<std::string> _addresses;
  uint16_t _udp = 0, _tcp = 0;
};

// A binding handle to `addr`, freed at scope end.
struct Binding {
  explicit Binding(const socket__addr_t& addr);
  ~Binding();
  handle_t h = nullptr;
};

// Raw ip.pipe peers: a TCP connection to `addr` with a receive buffer of
// `receiveBuffer` bytes (0: the system's), -1 when refused; and a request
// frame of the echo interface as a caller writes it (length, header with the
// local label, body).
int rawStreamConnection(const socket__addr_t& addr, int receiveBuffer = 0);
std::vector<uint8_t> echoRequestFrame(uint32_t op, const void* body, uint32_t length);
// Whether `fd` is still an established connection, seen from its TCP state
// without reading it.
bool tcpEstablished(int fd);
