// The agent side of the agent interface: server stubs of its four
// operations over managers the user gives, and the client call of the proxy
// interface's Register. For agents (and their test peers); the stubs that
// call agents live in OGX_AgentInterface.h.
#pragma once

#include <cstdint>

#include "OGX_AgentInterface.h"
#include "OGX_RequestList.h"
#include "yrp.h"

// One entry of a received threshold array, converted and terminated.
struct OGX_NCS_ThresholdEntry {
  int16_t op;
  char column[13];
  char value[65];
};
enum { OGX_NCS_THRESHOLD_ENTRY = 78, OGX_NCS_MAX_THRESHOLDS = 10 };

// The header of a received threshold array as it was sent, with the count of
// data bytes that followed it.
struct OGX_NCS_ThresholdHeader {
  uint16_t type;
  uint16_t planLen;
  uint16_t litLen;
  uint16_t lastByte;
  uint16_t bytes;
};
// The header of the threshold array that the stub now running on the calling
// thread received (zeros before any); valid inside a StartAgent or
// StartAgentWithInstructions manager, for agents that look at more than the
// converted entries.
const OGX_NCS_ThresholdHeader& OGX_NcsReceivedThresholdHeader();

// Managers of the agent interface. Texts are terminated copies; `request` is
// sent back as the manager leaves it. Results are the status the reply carries.
struct OGX_AgentManagerEpv {
  uint32_t (*StartAgent)(handle_t h, int32_t first, OGX_NCS_RequestId* request,
                         const OGX_NCS_TableId* table, const char* node,
                         const OGX_NCS_RequestDesc* desc, const char* text,
                         uint32_t textLength, const OGX_NCS_ThresholdEntry* thresholds,
                         uint32_t thresholdCount);
  uint32_t (*StopAgent)(handle_t h, const OGX_NCS_RequestId* request);
  uint32_t (*StartAgentWithInstructions)(handle_t h, int32_t first, OGX_NCS_RequestId* request,
                                         const OGX_NCS_TableId* table, const char* node,
                                         const OGX_NCS_RequestDesc* desc,
                                         const uint8_t* instructions, uint32_t bytes);
  // *returned records of `records` go back (at most last + 1).
  int32_t (*RequestList)(handle_t h, const char* node, int32_t last,
                         OGX_NCS_RequestList_t* records, uint32_t* returned);
};

// The four server stubs in operation order, for the process RPC registry.
const rpc__server_stub_t* GetAgentServerEpv();

// Calls proxy operation 0 (Register) at `h`: the proxy's result, or a
// communication status. Other faults raise.
uint32_t OGX_NcsCallProxyRegister(handle_t h, const char* node, const char* affinity,
                                  int32_t port, int32_t managerVersion, int32_t versionWord);
