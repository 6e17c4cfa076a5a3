// Runs a fuzz input as one real call of an RPC interface, so that the
// program's own managers answer it: they ask the run time about their caller
// (rpc__inq_binding, the rrpc__inq_stats call-back), which only a real call
// can answer. The server of the RPC run time starts in this process on first
// use (loopback, a dynamic ip port, one listening thread kept for the whole
// run); each input is one rpc__sar from the fuzzer's thread.
//
// The first byte of an input picks the operation,
// the second the sender's data representation; the rest is the request body.
// The answer: the reply body, or the status the call raised (the stub's
// fault). A call the server did not answer with a well-formed reply or fault
// (time-out, a malformed answer) is a failure: the stub or its manager died
// or hung inside the server.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qxe1.h"
#include "stubFuzzCall.h"
#include "yrp.h"
#include "yrp_test.h"

class StubFuzzServer {
 public:
  // `stubs` and `managers` stay alive for the process.
  StubFuzzServer(const rpc__if_spec_t& spec, const rpc__server_stub_t* stubs, void* managers) : _spec(spec) {
    // Room for the largest body a fuzz input holds; a lost answer ends the
    // call after five seconds of silence (one second was too short for a
    // large request list on a loaded machine).
    setenv("YRP_MAX_BODY", "262144", 0);
    setenv("YRP_COMM_TIMEOUT", "5", 0);
    setenv("YRP_FAMILIES", "ip", 0);
    status__t st = 0;
    rpc__register_mgr(&uuid__nil, &_spec, stubs, managers, &st);
    if (st != 0) return;
    socket__addr_t a;
    uint32_t len = sizeof a;
    rpc__use_family(socket__internet, &a, &len, &st);
    if (st != 0) return;
    _handle = rpc__bind(&uuid__nil, &a, len, &st);
    if (st != 0) _handle = nullptr;
    _thread = std::thread([] {
      status__t listenStatus = 0;
      rpc__listen(4, &listenStatus);
    });
  }
  ~StubFuzzServer() {
    YRP_StopListen();
    if (_thread.joinable()) _thread.join();
    status__t st = 0;
    if (_handle) rpc__free_handle(_handle, &st);
  }

  bool ready() const { return _handle != nullptr; }

  // One call: false (and *failure) only when the harness could not make it.
  bool call(uint32_t count, const uint8_t* data, size_t size, StubOutcome* outcome, std::string* failure) {
    if (!ready()) {
      *failure = "the RPC server did not start";
      return false;
    }
    if (size < 2 || count == 0) return true;
    static const uint32_t kLabels[] = {rpc__label_int_le, rpc__label_int_be,
                                       rpc__label_int_be | rpc__label_char_ebcdic};
    const uint32_t op = data[0] % count;
    YRP_TestSetSendLabel(_handle, kLabels[(data[1] & 0x0f) % 3]);
    const uint32_t length = static_cast<uint32_t>(size - 2);
    std::vector<uint8_t> packet(rpc__data_offset + length);
    if (length) memcpy(packet.data() + rpc__data_offset, data + 2, length);
    uint8_t replyBuf[1024];
    void* answer = nullptr;
    uint32_t replyLength = 0, drep = 0;
    uint8_t release = 0;
    status__t st = 0;
    try {
      QXE1_Frame frame;
      rpc__sar(_handle, rpc__at_most_once, &_spec, op, packet.data(), length, replyBuf, sizeof replyBuf, &answer,
               &replyLength, &drep, &release, &st);
    } catch (const QXE1_Exception& e) {
      outcome->raised = true;
      outcome->status = e.status();
      const status__t s = e.status();
      if (s == rpc__s_timeout || s == rpc__s_comm_failure || s == rpc__s_protocol_error || s == rpc__s_server_busy) {
        *failure = "operation " + std::to_string(op) + " got no answer from the server: status " + std::to_string(s);
        return false;
      }
      return true;
    }
    outcome->status = st;
    if (st == 0 && answer != nullptr) outcome->reply.assign(static_cast<char*>(answer) + rpc__data_offset, replyLength);
    if (release && answer != nullptr) rpc__free_pkt(answer);
    return true;
  }

 private:
  rpc__if_spec_t _spec;
  handle_t _handle = nullptr;
  std::thread _thread;
};

// The server of a harness, made on first use and stopped at exit.
template <typename Make>
StubFuzzServer& stubFuzzServer(Make make) {
  static StubFuzzServer* s = make();
  static const bool stopAtExit = [] {
    atexit([] { delete s; });
    return true;
  }();
  (void)stopAtExit;
  return *s;
}
