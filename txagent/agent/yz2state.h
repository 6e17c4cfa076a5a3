// Start-up state of the agent: process-wide values written once on the
// start-up thread before the framework's main loop starts its threads, and
// only read afterwards (no lock). Every text is terminated; the buffers are
// zero until start-up fills them.
#pragma once

#include <cstddef>

// Longest path text, in characters (the terminator comes on top).
constexpr size_t YZ2_PATH_LENGTH = 260;

extern const char* YZ2_ProductCode;      // "Z6" once start-up has set it; "" before
extern char YZ2_AgentVersion[10 + 1];    // filled by the framework from the product code
extern char yz2_agent_name[256];         // "$UNKNOWN$" or the first 24 characters of the host name
extern char justhostname[256];           // yz2_agent_name up to its first '.'
extern char yz2_system_name[64 + 1];     // filled by the framework's DetermineLocalHost
extern char YZ2_JavaHome[YZ2_PATH_LENGTH + 1];

// Paths of the configuration.
extern char YZ2_MsgFileName[YZ2_PATH_LENGTH + 1];  // program folder + message-log name
extern char YZ2_HomeDir[YZ2_PATH_LENGTH + 1];      // home folder of the configuration library
extern char YZ2_BaseDir[YZ2_PATH_LENGTH + 1];      // home + "agtqorm6"; "" without a home
extern char YZ2_ConfigPath[YZ2_PATH_LENGTH + 1];   // instance configuration file
extern char YZ2_DetailsPath[YZ2_PATH_LENGTH + 1];  // property file "z6details.properties"
extern char YZ2_LibDir[YZ2_PATH_LENGTH + 1];       // YZ6_CLASSPATH; "" when unset
extern char WJ_BundlePath[YZ2_PATH_LENGTH + 1];    // YZ2_LibDir + "/" + "WJAgentMsgs"
