// Start and stop of the web service, its hub list and the hub list file.
//
// The service runs in one of three ways: hosted by a hub server (yszstart
// "START" with the host's attach operation), in test mode (yszstart
// "test"), or as the system service (startServer without an anchor).
// startServer runs on the caller's thread until every hub listener ended;
// stopServer (usually through yszstop on another thread) makes it end.
//
// Threads: hubList is guarded by its own list lock; rewrites of the hub list
// file are serialised by one process mutex.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <functional>

#include "WSQL_Hub.h"
#include "WSQL_HubList.h"
#include "WebLinkedList.h"

enum : uint32_t {
  WSQL_HOSTED = 0x10000000u,
  WSQL_VALIDATE = 0x08000000u,
  WSQL_LOCAL_LISTED = 0x02000000u,
};

// The parameter block of a host (or of the test-mode caller), owned by it
// and passed to both entries. The termination fields are created by
// yszstart for every anchored start and destroyed by yszstop.
struct WSQL_Anchor {
  uint32_t flags;
  uint32_t mode;     // 0: run as the system service; otherwise `parm` decides
  char parm[48];     // "test" or "START", any case
  uint32_t hostArg;  // passed by address to the host's attach operation
  unsigned char* hostContext;
  pthread_cond_t doneCond;
  pthread_mutex_t doneMutex;  // guards doneValue and donePosted
  uint32_t doneValue;
  uint32_t donePosted;
};

extern "C" {
// Host entries; both always return 0. yszstart returns once the service
// ended (test, START) or the dispatcher returned (mode 0).
int yszstart(WSQL_Anchor* anchor);
int yszstop(WSQL_Anchor* anchor);
}

int startServer(WSQL_Anchor* anchor);
int stopServer(WSQL_Anchor* anchor);
// Waits under the anchor's mutex until termination is posted or `deadline`
// (seconds since 1970) passes; hands back and clears doneValue. 0 or the
// wait's error (ETIMEDOUT).
int waitForTermination(WSQL_Anchor* anchor, uint32_t* value, time_t deadline);

// The web-service directory: YSZ_DIRECTORY, default "HTML". Fixed by
// startServer (and by WSQL_FixDirectory, for tests).
const char* WSQL_GetDirectory();
void WSQL_FixDirectory();
// The anchor startServer runs with, or none.
WSQL_Anchor* WSQL_GetAnchor();

// The running hub list, or none before startServer built it.
websvc::LinkedList* WSQL_GetHubList();
void WSQL_SetHubList(websvc::LinkedList* list);
// Calls `visit` for each hub of the running list; the list is not deleted
// meanwhile. `visit` must not block on a hub's listener.
void WSQL_VisitHubs(const std::function<void(WSQL_Hub*)>& visit);
// Deletes the running list (its hubs are gone) and forgets it.
void WSQL_RetireHubList();

websvc::LinkedList* WSQL_build_hub_list(WSQL_Anchor* anchor);
websvc::LinkedList* WSQL_process_hub_file(WSQL_Anchor* anchor, FILE* file);
// "%s/%s" of `directory` (none: the web-service directory) and `name`,
// opened "rt" for `how` "read", else "wt" (never through a link; a new
// file is 0600).
FILE* WSQL_OpenFile(const char* name, const char* directory, const char* how);

// Starts a listener for a new hub, lists it and adds it to the hub list
// file. 0, the thread-creation error, 1 for a value holding a line end, or
// the result of WSQL_Backup_and_Save.
int WSQL_Add_New_Hub(const char* name, const char* serviceName, const char* alias, const char* port);
// Removes the HUB elements at the 1-based positions "#n#m..." (ascending)
// from the hub list file. 0, -1 when a file cannot be opened, or the result
// of WSQL_Backup_and_Save.
int WSQL_Remove_Hubs(const char* list);
// Copies `name` to `backup` (replaced whole, 0600), then renames `temp`
// over `name` (all in the web-service directory): the hub file is never
// missing. 0 or the failing step's errno.
int WSQL_Backup_and_Save(const char* name, const char* backup, const char* temp);

// The start-up hooks of the XSLT stub and of the export request.
int WSQL_XSLT_initOnce();
int WSQL_Export_initOnce();
