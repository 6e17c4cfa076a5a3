// One HTTP listener per hub: a thread that creates the hub's server of the
// HTTP entity library and listens, and the per-request call-back that routes
// a request to the SOAP parser, the form parser or the file service.
//
// Threads: a hub's `entity` slot is written by its listener thread and read
// by WSQL_YWE_StopServer, both under this module's mutex.
#pragma once

#include "WSQL_Hub.h"
#include "WSQL_HttpRequest.h"
#include "ywe1.h"

// Starts one listener thread per hub of the hub list. Always 0.
int WSQL_YWE_StartServers();
// Starts the listener thread of one hub: 0 or the thread-creation error.
int WSQL_StartHubThread(WSQL_Hub* hub);
// True when the hub's listener thread was started (so it can be joined).
bool WSQL_HubThreadStarted(WSQL_Hub* hub);
// The hub's HTTP entity server, null while none runs.
void* WSQL_HubEntity(WSQL_Hub* hub);
// Forgets the hub (before it is deleted).
void WSQL_ForgetHubThread(WSQL_Hub* hub);
// The listener thread's routine and its clean-up (the entity slot to 0).
void* start_http_server_thread(void* hub);
void cleanup_http_server_thread(void* hub);
// The library's call-back; the hub is the request's user data.
int default_service(YWE1_Request* context);
// Deletes every hub's server: the last status, 0 when no hub had a server,
// 2 when the list is empty. Listeners that start later end at once, until
// WSQL_YWE_ResetStop (at the end of startServer).
int WSQL_YWE_StopServer();
void WSQL_YWE_ResetStop();

// The service point name a listener publishes: YWE_SERVICEPOINT when it is
// short enough, else the host's service-point name, without a trailing
// "_ms"; then "_" and YSZ_SERVICEID (default "zhx").
void WSQL_BuildServiceName(char* name, size_t size);

