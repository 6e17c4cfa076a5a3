#include "yz2state.h"

const char* YZ2_ProductCode = "";
char YZ2_AgentVersion[10 + 1];
char yz2_agent_name[256];
char justhostname[256];
char yz2_system_name[64 + 1];
char YZ2_JavaHome[YZ2_PATH_LENGTH + 1];

char YZ2_MsgFileName[YZ2_PATH_LENGTH + 1];
char YZ2_HomeDir[YZ2_PATH_LENGTH + 1];
char YZ2_BaseDir[YZ2_PATH_LENGTH + 1];
char YZ2_ConfigPath[YZ2_PATH_LENGTH + 1];
char YZ2_DetailsPath[YZ2_PATH_LENGTH + 1];
char YZ2_LibDir[YZ2_PATH_LENGTH + 1];
char WJ_BundlePath[YZ2_PATH_LENGTH + 1];
