// The hubs the web service serves, for lookups by alias: the running hub
// list of the server (WSQL_Server.h). The list has its own lock; hubs are
// added before they serve requests and removed before they are deleted.
#pragma once

#include "WSQL_Hub.h"

// The first listed hub whose alias equals `alias` without regard to case,
// or none.
WSQL_Hub* WSQL_Find_Hub(const char* alias);
// 0, or 2 without memory.
int WSQL_AddHubToList(WSQL_Hub* hub);
// 0, or 5 when the hub is not listed.
int WSQL_RemoveHubFromList(WSQL_Hub* hub);
