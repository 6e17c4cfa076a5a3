// The web service's start and stop entries and its main function.
#include "WSQL_Server.h"

#include <errno.h>
#include <strings.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "WSQL_Catalog.h"
#include "WSQL_Host.h"
#include "WSQL_Listeners.h"
#include "WSQL_Request.h"
#include "WSQL_Service.h"
#include "YSZ_XML.h"
#include "qkv1.h"
#include "qtr1.h"
#include "yhb_host.h"

QTR1_UNIT("websvc", "06.10");

using websvc::LinkedList;

namespace {

std::atomic<WSQL_Anchor*> g_anchor{nullptr};
// The anchor whose termination objects yszstart created.
std::atomic<WSQL_Anchor*> g_syncAnchor{nullptr};

const time_t kStopWaitSeconds = 120;
// How long the system service waits for its server after the dispatcher.
const DWORD kServiceWorkerWaitMs = 10000;

// The engine is ended by the stop and again at the end of the server; the
// two may meet when a stop came before the start.
std::mutex g_engineEnd;

void endEngine() {
  std::lock_guard<std::mutex> guard(g_engineEnd);
  (void)WSQL_Request::terminate();
}

void createTermination(WSQL_Anchor* anchor) {
  anchor->doneValue = 0;
  anchor->donePosted = 0;
  pthread_cond_init(&anchor->doneCond, nullptr);
  pthread_mutex_init(&anchor->doneMutex, nullptr);
  g_syncAnchor = anchor;
}

}  // namespace

WSQL_Anchor* WSQL_GetAnchor() { return g_anchor.load(); }

int yszstart(WSQL_Anchor* anchor) {
  QTR1_FUNCTION("yszstart");
  if (anchor == nullptr) QTR1_RETURN(0);
  if (anchor->mode == 0) {
    // The system service: its worker runs the server without an anchor;
    // once the dispatcher has returned, the engine and the listeners end
    // and the server gets kServiceWorkerWaitMs to finish.
    websvc::setServiceServer([] { return startServer(nullptr); });
    if (!websvc::runService([] { (void)stopServer(nullptr); }, kServiceWorkerWaitMs))
      QTR1_TRACE_IF(QTR1_ERROR, "*** Error *** Failed to start %s as a system service; RC = <%d>", anchor->parm,
                    static_cast<int>(GetLastError()));
    QTR1_RETURN(0);
  }
  if (strcasecmp(anchor->parm, "test") == 0) {
    createTermination(anchor);
    (void)startServer(anchor);
  } else if (strcasecmp(anchor->parm, "START") == 0) {
    if (_ctx1ab.attach == nullptr || _ctx1ab.attach(&anchor->hostArg, &anchor->hostContext, 0) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: the host's attach operation failed");
      QTR1_RETURN(0);
    }
    anchor->flags |= WSQL_HOSTED;
    if (_ctx1ab.settingIs != nullptr && _ctx1ab.settingIs("VALIDATE", "YES"))
      anchor->flags |= WSQL_VALIDATE;
    else if (_ctx1ab.settingIs != nullptr && _ctx1ab.settingIs("VALIDATE", "NO"))
      anchor->flags &= ~WSQL_VALIDATE;
    WSQL_SetHostContext(anchor->hostContext, (anchor->flags & WSQL_VALIDATE) != 0);
    createTermination(anchor);
    (void)startServer(anchor);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "*** Error *** Unsupported parm '%s'", anchor->parm);
  }
  QTR1_RETURN(0);
}

int yszstop(WSQL_Anchor* anchor) {
  QTR1_FUNCTION("yszstop");
  (void)stopServer(anchor);
  if (anchor != nullptr && g_syncAnchor.load() == anchor) {
    g_syncAnchor = nullptr;
    pthread_cond_destroy(&anchor->doneCond);
    pthread_mutex_destroy(&anchor->doneMutex);
  }
  QTR1_RETURN(0);
}

int waitForTermination(WSQL_Anchor* anchor, uint32_t* value, time_t deadline) {
  timespec until{deadline, 0};
  pthread_mutex_lock(&anchor->doneMutex);
  int rc = 0;
  while (anchor->donePosted == 0 && rc == 0) {
    rc = pthread_cond_timedwait(&anchor->doneCond, &anchor->doneMutex, &until);
    if (rc == EINTR) rc = 0;
  }
  if (value != nullptr) *value = anchor->doneValue;
  anchor->doneValue = 0;
  anchor->donePosted = 0;
  pthread_mutex_unlock(&anchor->doneMutex);
  return rc;
}

int startServer(WSQL_Anchor* anchor) {
  QTR1_FUNCTION("startServer");
  WSQL_FixDirectory();
  g_anchor = anchor;
  YSZ_XML xml;
  (void)xml.initializeXML();
  (void)WSQL_XSLT_initOnce();
  (void)getAttributeCatalog();
  (void)WSQL_Request::initialize();
  (void)WSQL_Export_initOnce();

  LinkedList* list = WSQL_build_hub_list(anchor);
  WSQL_SetHubList(list);
  if (list != nullptr) {
    (void)WSQL_YWE_StartServers();
    bool any = false;
    // Hubs appended while this runs are joined too.
    while (list->NumEntries() > 0) {
      websvc::LinkedListIter walk(list);
      while (auto* hub = static_cast<WSQL_Hub*>(walk.Next())) {
        any = true;
        QTR1_TRACE_IF(QTR1_DETAIL, "Waiting for hub %s %s termination.", hub->getAlias(), hub->getName());
        if (WSQL_HubThreadStarted(hub)) {
          pthread_join(*hub->threadSlot(), nullptr);
          WSQL_ForgetHubThread(hub);
        }
        QTR1_TRACE_IF(QTR1_ERROR, "Thread for hub %s %s has terminated.", hub->getAlias(), hub->getName());
        (void)list->RemoveEntry(hub);
        delete hub;
      }
    }
    if (!any) QTR1_TRACE_IF(QTR1_ERROR, "Error : No hubs on hub list");
    WSQL_RetireHubList();
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error : No hub list");
  }
  // Every listener has ended, so no request can reach the engine any more:
  // its expiry thread must not outlive the server (a stop that came before
  // the start found no engine to end).
  endEngine();
  QTR1_TRACE_IF(QTR1_DETAIL, "main thread is terminating");
  if (anchor != nullptr && g_syncAnchor.load() == anchor) {
    pthread_mutex_lock(&anchor->doneMutex);
    anchor->doneValue = 1;
    anchor->donePosted = 1;
    pthread_cond_signal(&anchor->doneCond);
    pthread_mutex_unlock(&anchor->doneMutex);
  } else {
    QKV1_Sleep(5);
  }
  g_anchor = nullptr;
  WSQL_SetHostContext(nullptr, false);
  // A stop asked before or while the server ran has been served.
  WSQL_YWE_ResetStop();
  QTR1_RETURN(0);
}

int stopServer(WSQL_Anchor* anchor) {
  QTR1_FUNCTION("stopServer");
  // The connection threads end before the engine does: terminate then meets
  // no request that a serving thread still writes. A request waiting for
  // its completion is cancelled first, as it would hold its thread.
  WSQL_Request::cancelWaiting();
  (void)WSQL_YWE_StopServer();
  endEngine();
  if (anchor != nullptr && g_syncAnchor.load() == anchor) {
    uint32_t value = 0;
    // The real clock: a fixed test clock must not end the wait at once.
    int rc = waitForTermination(anchor, &value, time(nullptr) + kStopWaitSeconds);
    QTR1_TRACE_IF(QTR1_DETAIL, "Wait Complete for Server main thread rc = %d", rc);
  }
  QTR1_RETURN(0);
}
