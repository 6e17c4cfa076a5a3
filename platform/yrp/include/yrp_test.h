// Test hooks of the RPC run time. Process-wide; not for production callers.
#pragma once

#include <cstdint>
#include <vector>

#include "yrp.h"

// Requests from `h` carry `label` (the caller writes its bodies in that form).
void YRP_TestSetSendLabel(handle_t h, uint32_t label);
// Inside a server stub: the reply of the current call carries `label`.
void YRP_TestSetReplyLabel(uint32_t label);
// Drops every nth datagram this process sends (0: none).
void YRP_TestDropEveryNth(uint32_t n);
// rpc__use_family_wk fails with socket__s_port_in_use on these ports.
void YRP_TestFailWkPorts(const std::vector<uint32_t>& ports);

struct YRP_TestCounters {
  uint64_t packetsSent;
  uint64_t packetsReceived;
  uint64_t packetsDropped;  // by YRP_TestDropEveryNth
  uint64_t hostileDropped;  // short, lying or unknown packets
  uint64_t allocPktCalls;
  uint64_t callsRun;        // server stubs called
  uint64_t noRoom;          // requests left for a retransmission: memory or activities full
  uint64_t callsReceived;   // complete requests received
  uint64_t callsSent;       // rpc__sar calls
};
YRP_TestCounters YRP_TestGetCounters();

// The entries of the brokers this process hosts (local, then global), in
// registration order.
std::vector<lb__entry_t> YRP_TestBrokerEntries();
// The remote-shutdown check sees this IPv4 address (network order) as the
// caller's; 0 goes back to the real one.
void YRP_TestSetCallerAddress(uint32_t address);
// The interface of the local (YRPL1_LOCAL) or global broker, to send it
// requests of one's own.
rpc__if_spec_t YRP_TestBrokerSpec(uint32_t kind);
