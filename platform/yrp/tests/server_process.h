// Starts the test server program on 127.0.0.1 and stops it again; the
// destructor never leaves it behind.
#pragma once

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
