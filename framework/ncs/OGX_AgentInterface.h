// The agent interface (version 131, four operations): its specification,
// argument types, client stubs and the client switch that the rest of a
// program calls. The transmit-form routines of the thresholds and the
// instruction block are defined by the program that links the stubs.
#pragma once

#include <cstdint>

#include "OGX_RequestList.h"
#include "yrp.h"

enum : uint32_t { OGX_AGENT_IF_VERSION = 131, OGX_AGENT_IF_OPERATIONS = 4 };
extern const rpc__if_spec_t OGX_AgentInterfaceSpec;

// Request identifier pair; the first word is the proxy's request number.
struct OGX_NCS_RequestId {
  uint32_t word[2];
};

// Application and table names, each NUL-terminated within its field.
struct OGX_NCS_TableId {
  char application[12];
  char table[12];
};
static_assert(sizeof(OGX_NCS_TableId) == 24, "table identity is 24 bytes");

struct OGX_NCS_RequestDesc {
  int32_t type;         // 1 ordinary request, 3 demand request
  int32_t second;       // 0 from every caller
  char situation[34];   // at most 33 characters
};

enum { OGX_NCS_NODE_FIELD = 128, OGX_NCS_SITUATION_FIELD = 34, OGX_NCS_LIST_NODE_FIELD = 33 };

// Threshold array transmit block; owned by the threshold object.
struct OGX_NCS_Thresholds_xmit {
  uint16_t type;       // 1
  uint16_t planLen;    // entries, at most 10
  uint16_t litLen;     // 78, the size of one entry
  uint16_t lastByte;   // entries * 78 - 1; 0 for an empty array
  uint8_t entries[10 * 78];
};
class OGX_NCS_Thresholds;  // the program's predicate object

// Defined by the program (message command, proxy) or by test doubles.
void OGX_NCS_Thresholds_to_xmit_rep(OGX_NCS_Thresholds* thresholds,
                                    OGX_NCS_Thresholds_xmit** xmit);
void Thresholds_free_xmit_rep(OGX_NCS_Thresholds_xmit* xmit);
// Stores the text length + 3 in the block's first 16 bits and hands the
// block over; a null block becomes four zero bytes.
void OGX_NCS_Instructions_to_xmit_rep(uint8_t* block, uint8_t** xmit);
void Instructions_free_xmit_rep(uint8_t* xmit);

// ---- client switch --------------------------------------------------------
// Communication failures (0x1c01xxxx, string too long among them) arrive in
// *status or as operation 3's result; other faults (0x1c000007 among them)
// are raised to the caller's frame.

void OGX_NCS_StartAgent(handle_t h, int32_t first, OGX_NCS_RequestId* request,
                        const OGX_NCS_TableId* table, const char* node,
                        const OGX_NCS_RequestDesc* desc, uint16_t textLength, const char* text,
                        OGX_NCS_Thresholds** thresholds, uint32_t* status);
void OGX_NCS_StopAgent(handle_t h, const OGX_NCS_RequestId* request, uint32_t* status);
// `instructions` points at the caller's block pointer (may hold null).
void StartAgentWithInstructions(handle_t h, int32_t first, OGX_NCS_RequestId* request,
                                const OGX_NCS_TableId* table, const char* node,
                                const OGX_NCS_RequestDesc* desc, int16_t instructionLength,
                                uint8_t** instructions, OGX_NCS_Thresholds** thresholds,
                                uint32_t* status);
// Sends records[0..last]; the reply's records overwrite them from the first.
uint32_t SendRequestList(handle_t h, const char* node, int32_t last,
                         OGX_NCS_RequestList_t* records);

// The client stub table, in operation order.
struct OGX_AgentClientEpv {
  decltype(&OGX_NCS_StartAgent) op0;
  decltype(&OGX_NCS_StopAgent) op1;
  decltype(&StartAgentWithInstructions) op2;
  decltype(&SendRequestList) op3;
};
const OGX_AgentClientEpv* GetAgentClientEpv();
