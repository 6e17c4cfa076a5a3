// Start-up state of the agent: process-wide values written once on the
// start-up thread before the framework's main loop starts its threads, and
// only read afterwards (no lock). Every text is terminated; the buffers are
// zero and the paths empty until start-up fills them. Paths hold any length.
#pragma once

#include <string>

extern const char* YZ2_ProductCode;      // "Z6" once start-up has set it; "" before
extern char YZ2_AgentVersion[10 + 1];    // filled by the framework from the product code
extern char yz2_agent_name[256];         // "$UNKNOWN$" or the first 24 characters of the host name
extern char justhostname[256];           // yz2_agent_name up to its first '.'
extern char yz2_system_name[64 + 1];     // filled by the framework's DetermineLocalHost
extern std::string YZ2_JavaHome;         // YZ6_JAVA_HOME, else JAVA_HOME

// Paths of the configuration.
extern std::string YZ2_MsgFileName;      // program folder + message-log name
extern std::string YZ2_HomeDir;          // home folder of the configuration library
extern std::string YZ2_BaseDir;          // home + "agtqorm6"; "" without a home
extern std::string YZ2_ConfigPath;       // instance configuration file
extern std::string YZ2_DetailsPath;      // property file "z6details.properties"
extern std::string YZ2_LibDir;           // YZ6_CLASSPATH; "" when unset
extern std::string WJ_BundlePath;        // YZ2_LibDir + "/" + "WJAgentMsgs"
