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
};
YRP_TestCounters YRP_TestGetCounters();

// The entries lb__register made, in order.
std::vector<lb__entry_t> YRP_TestBrokerEntries();
