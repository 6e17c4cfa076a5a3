// The RPC run time's listen loop of a stub test suite, run in the test process.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <thread>

#include "yrp.h"

// Serves the managers registered before start(), on the sockets the process
// has opened, with up to `maxCalls` calls at a time until stop(). One
// listener runs in a process at a time: the run time has one listen loop.
class InProcessListener {
 public:
  // Opens the internet family on a dynamic loopback port, its address in
  // *addr, then listens. A family that does not open is a fatal failure of
  // the calling set-up, and nothing listens.
  void start(uint32_t maxCalls, socket__addr_t* addr) {
    status__t st = 0;
    uint32_t len = sizeof *addr;
    rpc__use_family(socket__internet, addr, &len, &st);
    ASSERT_EQ(0u, st);
    start(maxCalls);
  }
  // Listens on the sockets opened before.
  void start(uint32_t maxCalls) {
    _thread = std::thread([maxCalls] {
      status__t st = 0;
      rpc__listen(maxCalls, &st);
    });
  }
  // Ends the listen once its calls in progress have ended. Without a
  // listen it does nothing: a stop left pending would end the next one.
  void stop() {
    if (!_thread.joinable()) return;
    YRP_StopListen();
    _thread.join();
  }

 private:
  std::thread _thread;
};
