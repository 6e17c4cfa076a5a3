// The message command: one message, or one trace command, sent to one agent
// as operation 0 of the agent interface. Every message of the command goes
// to the trace; the texts the command always shows are written without
// testing the trace mask.
#pragma once

#include <cstdint>

enum : uint32_t {
  YGWMESG_TEXT_MAX = 4096,        // characters of the command text
  YGWMESG_ADDRESS_MAX = 128,      // characters of the agent address
  YGWMESG_FOR_NODE_MAX = 33,      // characters of for_node
  YGWMESG_FOR_NODE_OPTION = 32,   // characters one -f contributes
  YGWMESG_TRACE_MAX = 50,         // characters of "trace:" and its words
};

// Exit codes of ygwmesg.
enum : int {
  YGWMESG_EXIT_SENT = 0,       // the agent answered status 0
  YGWMESG_EXIT_REFUSED = 1,    // options refused, or the address's family unusable
  YGWMESG_EXIT_NO_AGENT = 2,   // no agent found for an address without a port
  YGWMESG_EXIT_NOT_SENT = 3,   // nothing delivered, or a nonzero status answered
  YGWMESG_EXIT_UNCONFIRMED = 4,  // sent, but no answer came in time: the agent
                                 // may have filed it; sending again may file
                                 // it twice
};

// sendCommand's result when the text and its trailer do not fit: nothing sent.
enum : uint32_t { YGWMESG_TEXT_TOO_LONG = 0xffffffffu };

// One per run, zeroed before the options are parsed.
struct CommandRecord {
  char text[YGWMESG_TEXT_MAX + 1];       // the command text being built
  char address[YGWMESG_ADDRESS_MAX + 1]; // "family:host[port]", "family:host" or a host
  char table[12];                        // "YGWCOMMAND" or "CLACTRMT"
  char for_node[YGWMESG_FOR_NODE_MAX + 1];  // node a discovered agent must carry
  int32_t status;                        // discovery state: 2 searching, 0 found
};

// Fills the record from the command line and QYOGX_AGENT_SOCK: 0 accepted,
// 1 refused (the reason is traced; the caller traces the usage text).
int parseArgs(CommandRecord* record, int argc, char** argv);

// Traces the usage text.
void traceUsage();

// Resolves an address without a port ("family:host", a host, or empty for
// localhost) by discovery: starts the stand-alone proxy, probes the host's
// agent ports and waits up to 90 seconds for a matching agent to register
// back. 0 when one was found (its address is then in the record), 2 after
// the wait, 1 for a bad family, or the failing status of the address
// conversion.
int DiscoverAgent(CommandRecord* record);

// Frees the last DiscoverAgent's discovery once its probes have run. The
// command ends the process instead; a process that goes on (a test) calls it.
void DiscoverAgentRelease();

class RegBind;
// Registration call-back: the first agent that registers over RPC under
// for_node (any, when empty) gives the waiting record its address.
void agentFound(void* record, RegBind* binding, const char* flag);

// Appends the trailer, builds the threshold array and makes the call; the
// call's status (0 when the agent answered 0), the status of the failing
// address conversion or bind, or YGWMESG_TEXT_TOO_LONG.
uint32_t sendCommand(CommandRecord* record);

// The whole command: the program's exit code.
int ygwmesgMain(int argc, char** argv);
