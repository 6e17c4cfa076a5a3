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

// Resolves an address without a port to an agent's address: 0 when one was
// found. This build has no discovery: it finds none and answers 2.
int DiscoverAgent(CommandRecord* record);

// Appends the trailer, builds the threshold array and makes the call; the
// call's status (0 when the agent answered 0), the status of the failing
// address conversion or bind, or YGWMESG_TEXT_TOO_LONG.
uint32_t sendCommand(CommandRecord* record);

// The whole command: the program's exit code.
int ygwmesgMain(int argc, char** argv);
