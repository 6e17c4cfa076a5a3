// Agent identity, the framework's main loop, subnodes and messages.
//
// Every function here may be called from any thread, before, during and after
// ygwmain. Texts passed in are copied.
#pragma once

#include "ogx_types.h"

// Registers the tables; called once on ygwmain's thread as the loop starts.
typedef int (*OGX_AgentLoader)();
// Gets a take-action command. The callback reports through the capsule
// (SetResults, SetMessage) and calls the request's FinishedAutomationCommand.
typedef int (*OGX_CommandCallback)(QyogxAutomationCapsule* capsule);

// Runs the framework until OGX_Shutdown(1): starts its threads, calls the
// agent loader, serves the console (YGW_CONSOLE_PORT; its token goes to
// YGW_CONSOLE_TOKEN_FILE, else console.token in the work folder), then calls
// each manager's Shutdown and the stop handler, closes every open request and
// stops its threads. A shutdown
// asked for before the call makes it return at once. Returns 0, or 1 when a
// loop is already running.
int ygwmain(int argc, char** argv);
// 1: ends the running main loop, or the next one when none runs yet. Other
// values are traced and ignored. Returns 0.
int OGX_Shutdown(int how);
// Stand-in only: the agent's work folder, where the console's token file goes
// when YGW_CONSOLE_TOKEN_FILE is not set (default: the current folder).
void YGW_SetWorkFolder(const char* folder);

int OGX_RegisterAgentLoader(OGX_AgentLoader loader);
// Called once on ygwmain's thread when its loop ends, after the managers
// are shut down and before any request is closed: the agent finishes what
// its open requests still shape (null: none).
typedef void (*OGX_StopHandler)();
int OGX_RegisterStopHandler(OGX_StopHandler handler);
// `prefix` "*" gets every command; otherwise the callback gets the commands
// that begin with the prefix (the longest registered prefix wins).
int OGX_RegisterCommandCallback(const char* prefix, OGX_CommandCallback callback);

// Identity. Each setter returns 0, or 1 for a null text.
int OGX_SetAffinity(const char* affinity);  // adds one affinity
int OGX_SetNodeType(const char* nodeType);
int OGX_SetSubsystemId(const char* id);
const char* OGX_GetSubsystemId();  // "" when none was set
int OGX_SetHostname(const char* name);
// The host name set, else QYOGX_HOSTNAME, else the machine's name up to its
// first '.'; null only when none can be told.
const char* OGX_GetHostname();
// "subsystem:host:nodetype" (without "subsystem:" when none is set), at most
// 32 characters.
const char* OGX_GetOriginnode();
// Fills buffer (size bytes) with the machine's host name, terminated. 0, or
// 1 when the buffer is null or too small.
int DetermineLocalHost(char* buffer, int size);
// Writes the product's version "vv.rr.mm" into buffer (length bytes, at
// least 9) and records the product code. 0, or 1 for a null or empty code or
// a short buffer.
int OGX_SetVersionUsingProduct(const char* productCode, char* buffer, int length);
// Nonzero: the hub takes UTF-8 texts.
int OGX_IsInternationalizedZHX();

// Subnodes. Names of 1 to 32 characters.
// 0, or 7 for a bad name.
int OGX_Subnode_Register(const char* subnodeName, const char* affinity, const char* productCode,
                         const char* version);
// 0, or 1 when the subnode is not registered.
int OGX_SubnodeRegisterHost(const char* subnodeName, const char* hostInfo, int flags,
                            const char* hostAddr);
// Sends the subnode changes made so far to the hub (marks them sent). 0.
int OGX_Subnode_SendRequest();
// 0, or 7 when the subnode is unknown.
int OGX_Subnode_Deregister(const char* subnodeName);
int OGX_Subnode_Delete(const char* subnodeName);

// Messages and log lines, kept in order (console MESSAGES). 0, or 1 for a
// null text.
int OGX_CreateMessage(const char* severity, const char* category, const char* text, int flags);
int QYOGX_insert_log(const char* logName, const char* line, const char* component);
