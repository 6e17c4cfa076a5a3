#include "WSQL_Listeners.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "WSQL_FileService.h"
#include "WSQL_FormRequest.h"
#include "WSQL_Server.h"
#include "WSQL_SoapRequest.h"
#include "WSQL_YWERequest.h"
#include "WebLinkedList.h"
#include "qkv1.h"
#include "qtr1.h"
#include "ysqerr.h"

QTR1_UNIT("websvc", "06.10");

using websvc::LinkedList;
using websvc::LinkedListIter;

namespace {

const char kDefaultServiceId[] = "zhx";
const char kDefaultTitle[] = "Haldor Zestro Monitoring Web Services";

// Guards the hubs' entity slots, the set of started threads, `g_stopping`
// and the creation turns.
std::mutex g_listenerMutex;
std::set<WSQL_Hub*> g_started;
bool g_stopping = false;

// A request whose path names no service goes to the server created first,
// which must be the first hub's: listeners create their servers one after
// the other, in the order their threads were started (the hub list's).
std::condition_variable g_turnChanged;
std::map<WSQL_Hub*, unsigned long> g_turnOf;  // a started listener's turn
unsigned long g_nextTurn = 0;                 // given to the next listener started
unsigned long g_turn = 0;                     // the listener that may create its server

// Waits until it is the hub's turn (or the service stops).
void awaitCreationTurn(WSQL_Hub* hub) {
  std::unique_lock<std::mutex> lock(g_listenerMutex);
  auto at = g_turnOf.find(hub);
  if (at == g_turnOf.end()) return;
  const unsigned long mine = at->second;
  g_turnChanged.wait(lock, [mine] { return g_turn >= mine || g_stopping; });
}

// The hub's server exists or could not be made: the next listener's turn.
void endCreationTurn(WSQL_Hub* hub) {
  {
    std::lock_guard<std::mutex> guard(g_listenerMutex);
    auto at = g_turnOf.find(hub);
    if (at == g_turnOf.end()) return;
    if (at->second + 1 > g_turn) g_turn = at->second + 1;
    g_turnOf.erase(at);
  }
  g_turnChanged.notify_all();
}

const char* setting(const char* name, const char* fallback) {
  const char* v = QKV1_GetEnv(name);
  return v != nullptr ? v : fallback;
}

}  // namespace

void* WSQL_HubEntity(WSQL_Hub* hub) {
  std::lock_guard<std::mutex> guard(g_listenerMutex);
  return *hub->entitySlot();
}

void WSQL_BuildServiceName(char* name, size_t size) {
  const char* id = setting("YSZ_SERVICEID", kDefaultServiceId);
  const char* point = QKV1_GetEnv("YWE_SERVICEPOINT");
  std::string out;
  long room = 253 - static_cast<long>(strlen(id));
  if (point != nullptr && static_cast<long>(strlen(point)) < room) {
    out = point;
  } else if (room > 0) {
    char info[256] = "";
    if (QKV1_Info(25, info, static_cast<size_t>(room)) == 0) out = info;
  }
  size_t under = out.rfind('_');
  if (under != std::string::npos && out.compare(under, std::string::npos, "_ms") == 0) out.erase(under);
  if (!out.empty()) out += "_";
  out += id;
  snprintf(name, size, "%s", out.c_str());
}

bool WSQL_HubThreadStarted(WSQL_Hub* hub) {
  std::lock_guard<std::mutex> guard(g_listenerMutex);
  return g_started.count(hub) != 0;
}

void WSQL_ForgetHubThread(WSQL_Hub* hub) {
  std::lock_guard<std::mutex> guard(g_listenerMutex);
  g_started.erase(hub);
}

int WSQL_StartHubThread(WSQL_Hub* hub) {
  std::lock_guard<std::mutex> guard(g_listenerMutex);
  // The turn is given before the thread runs; a thread that was not made
  // takes none, so no later listener waits for it.
  g_turnOf[hub] = g_nextTurn;
  int rc = pthread_create(hub->threadSlot(), nullptr, &start_http_server_thread, hub);
  if (rc == 0) {
    g_started.insert(hub);
    ++g_nextTurn;
  } else {
    g_turnOf.erase(hub);
  }
  return rc;
}

int WSQL_YWE_StartServers() {
  QTR1_FUNCTION("WSQL_YWE_StartServers");
  LinkedList* list = WSQL_GetHubList();
  if (list == nullptr) QTR1_RETURN(0);
  LinkedListIter walk(list);
  while (auto* hub = static_cast<WSQL_Hub*>(walk.Next())) {
    int rc = WSQL_StartHubThread(hub);
    if (rc != 0) QTR1_TRACE_IF(QTR1_ERROR, "Error: can't start new hub thread; rc(%d)", rc);
  }
  QTR1_RETURN(0);
}

void cleanup_http_server_thread(void* hub) {
  std::lock_guard<std::mutex> guard(g_listenerMutex);
  *static_cast<WSQL_Hub*>(hub)->entitySlot() = nullptr;
}

void* start_http_server_thread(void* argument) {
  QTR1_FUNCTION("start_http_server_thread");
  auto* hub = static_cast<WSQL_Hub*>(argument);
  (void)ysqercm();
  int status = 0;
  pthread_cleanup_push(cleanup_http_server_thread, hub);
  void* server = nullptr;
  awaitCreationTurn(hub);
  try {
    status = YWE1_New(&server, hub->getServiceName(), &default_service, hub, 0, nullptr);
  } catch (...) {
    status = 8;
  }
  endCreationTurn(hub);
  if (status == 0) {
    bool stopping;
    {
      std::lock_guard<std::mutex> guard(g_listenerMutex);
      stopping = g_stopping;
      if (!stopping) *hub->entitySlot() = server;
    }
    if (stopping) {
      // The service stopped while this listener started.
      (void)YWE1_Delete(server);
    } else {
      char name[256];
      WSQL_BuildServiceName(name, sizeof(name));
      const char* title = setting("YSZ_SERVICETITLE", kDefaultTitle);
      (void)YWE1_PublishService(server, 0, 0, strcmp(title, "*") == 0 ? nullptr : title, 0, name, 0);
      QTR1_TRACE_IF(QTR1_FLOW, "Listening for requests for %s", hub->getAlias());
      status = YWE1_Listen(server, 0);
    }
  }
  WSQL_Anchor* anchor = WSQL_GetAnchor();
  if (anchor != nullptr) QTR1_TRACE_IF(QTR1_DETAIL, "anchor = %p anchor->parm[0] = %s", static_cast<void*>(anchor), anchor->parm);
  QTR1_TRACE_IF(QTR1_ERROR, "Thread for hub %s is exiting with status %x", hub->getAlias(), static_cast<unsigned>(status));
  (void)ysqerdm();
  pthread_cleanup_pop(1);
  return nullptr;
}

int default_service(YWE1_Request* context) {
  QTR1_FUNCTION("default_service");
  auto* hub = static_cast<WSQL_Hub*>(YWE1_UserData(context));
  (void)ysqercm();
  int status = 0;
  std::string path;
  try {
    QTR1_TRACE_IF(QTR1_FLOW, "Processing request for %s", hub->getAlias());
    auto* request = new (std::nothrow) WSQL_YWERequest(context);
    if (request == nullptr || request->getResponse() == nullptr) {
      // No request object: the client is told the service is unavailable.
      delete request;
      (void)YWE1_Response(context, YWE1_STATUS_UNAVAILABLE, 0, nullptr);
      status = static_cast<int>(YWE1_STATUS_UNAVAILABLE);
    } else {
      path = request->getPathInfo();
      const char* query = request->getQueryString();
      if (strcmp(request->getMethod(), "POST") == 0)
        status = WSQL_ParsePostRequest(request, hub);
      else if (query != nullptr && strncmp(query, "action", 6) == 0)
        status = WSQL_ParseRequest(request, hub);
      else
        status = serveFile(request, hub);
      delete request;
    }
  } catch (...) {
    status = 8;
    if (!path.empty()) QTR1_TRACE_IF(QTR1_ERROR, "System Error Request %s for %s", path.c_str(), hub->getAlias());
  }
  (void)ysqerdm();
  QTR1_RETURN(status);
}

void WSQL_YWE_ResetStop() {
  std::lock_guard<std::mutex> guard(g_listenerMutex);
  g_stopping = false;
}

int WSQL_YWE_StopServer() {
  QTR1_FUNCTION("WSQL_YWE_StopServer");
  {
    std::lock_guard<std::mutex> guard(g_listenerMutex);
    g_stopping = true;
  }
  g_turnChanged.notify_all();
  // The servers are collected first: a listener whose server is deleted
  // ends, and the list may go once the last one has ended.
  std::vector<void*> servers;
  size_t hubs = 0;
  WSQL_Hub* hub = nullptr;
  try {
    WSQL_VisitHubs([&](WSQL_Hub* h) {
      hub = h;
      ++hubs;
      if (void* server = WSQL_HubEntity(h)) servers.push_back(server);
    });
  } catch (...) {
    QTR1_TRACE_IF(QTR1_ERROR, "Stop Server fault. list = %p hub = %p", static_cast<void*>(WSQL_GetHubList()),
                  static_cast<void*>(hub));
  }
  if (hubs == 0) QTR1_RETURN(2);
  int result = 0;
  for (void* server : servers) result = YWE1_Delete(server);
  QTR1_RETURN(result);
}
