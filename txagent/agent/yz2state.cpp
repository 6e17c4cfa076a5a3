/*
 * Storage for the start-up state: static storage leaves each buffer zero-filled and each path
 * empty until start-up fills it.
 */
#include "yz2state.h"

const char* YZ2_ProductCode = "";
char YZ2_AgentVersion[10 + 1];
char yz2_agent_name[256];
char justhostname[256];
char yz2_system_name[64 + 1];
std::string YZ2_JavaHome;

std::string YZ2_MsgFileName;
std::string YZ2_HomeDir;
std::string YZ2_BaseDir;
std::string YZ2_ConfigPath;
std::string YZ2_DetailsPath;
std::string YZ2_LibDir;
std::string WJ_BundlePath;
