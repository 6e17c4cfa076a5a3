// The echo interface that the run time's tests and benchmark serve and call.
#pragma once

#include <cstdint>
#include <vector>

#include "yrp.h"

enum EchoOp : uint32_t {
  kEchoOp = 0,      // the body back
  kSlowOp = 1,      // sleeps the u32 milliseconds of the body, counts, answers the count
  kRaiseOp = 2,     // raises the u32 status of the body
  kCountOp = 3,     // answers how many slow calls ran
  kLabelOp = 4,     // answers label seen, the u32 and 8 characters converted to local
  kEbcdicOp = 5,    // answers u32 0x01020304 and "HELLO" in big-endian EBCDIC
  kPeerOp = 6,      // answers the caller's family and port as the manager sees them
  kGrowOp = 7,      // answers the u32 count of bytes of 0x5a
  kPeakOp = 8,      // answers the most slow calls that ran at once, and resets it
  kCallbackOp = 9,  // sleeps the u32 ms, asks the caller's statistics; answers status, count
  kLastCallbackOp = 10,  // answers the last call-back's status, its ms, how many ended and
                         // how many call-back calls reached their manager
  kBarrierOp = 11,  // asks the caller's statistics, then waits (5 s at most) until the u32
                    // calls are inside at once; answers 1 once they were, and the peak
  kEchoOpCount = 12,
};

extern const rpc__if_spec_t kEchoIf;
extern const rpc__server_stub_t kEchoStubs[kEchoOpCount];

// Registers the echo interface for the nil type.
void registerEcho(status__t* st);

struct EchoReply {
  std::vector<uint8_t> body;
  uint32_t label = 0;
  bool released = false;  // the reply came in its own packet
};
// One call: the body is copied behind D header bytes. Raises as rpc__sar.
EchoReply echoCall(handle_t h, uint32_t op, const void* body, uint32_t length,
                   const rpc__if_spec_t* ifspec = &kEchoIf, uint32_t options = 0);
// The status a call raised, 0 when it succeeded.
status__t echoStatus(handle_t h, uint32_t op, const void* body, uint32_t length,
                     const rpc__if_spec_t* ifspec = &kEchoIf);
uint32_t u32At(const std::vector<uint8_t>& body, size_t offset);
// In a process that serves the interface: slow calls inside their manager
// now, and slow calls that ran to their end.
uint32_t echoSlowCallsInside();
uint32_t echoSlowCallsEnded();
