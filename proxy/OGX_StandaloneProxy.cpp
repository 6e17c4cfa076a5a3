/*
 * Starts the stand-alone proxy once per process and keeps its shared state: the request thread
 * count, the registration call-back list and whether the listener thread has ended. `start` runs
 * once through QKV1_InitializeOnce. It reads YPZNMTHR, then sets up the framework, the socket
 * families, the registration list, the proxy interface and the call-back list inside an exception
 * frame. After that it starts a detached listener thread whose body runs rpc__listen and, when
 * that returns, signals waiters. Call-back records are added, removed and run under one recursive
 * mutex. OGX_RegisterRPCAgent builds an RPC binding by hand and adds it to both the list and the
 * registration file.
 */
#include "OGX_StandaloneProxy.h"

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "AgentDiscovery.h"
#include "LinkedList.h"
#include "OGX_Framework.h"
#include "OGX_ProxyManagers.h"
#include "RPCBind.h"
#include "RegistrationList.h"
#include "qkv1.h"
#include "qtr1.h"
#include "qxe1.h"
#include "qyogx_ras.h"
#include "ygwbrreg.h"

QTR1_UNIT("ypzsaprx", "01.00");

namespace {

// The room given to the family query; the query is told this capacity and answers with the count
// it filled.
enum { kMaxFamilies = 128 };

struct CallbackRecord {
  void* user;
  OGX_RegistrationCallback callback;
};

// Stays 2 until `start` reads YPZNMTHR; ProxyRequest passes this value through its own clamp.
int g_requestThreads = 2;
QKV1_Once g_startOnce;

// The call-back list, created once on first use (the proxy's start creates
// it; a call-back added before the start is kept too).
LinkedList* callbacks() {
  // A function-local static: it is made on the first call from any thread and is never deleted.
  static LinkedList* list = new LinkedList();
  return list;
}

// Held while the call-backs run and while one is removed, so that a record is
// never freed under a registration thread that is calling it. Recursive: a
// call-back may add or remove call-backs.
std::recursive_mutex g_callbackMutex;

// The listener thread's end, for tests that stop it.
std::mutex g_listenMutex;
std::condition_variable g_listenCv;
// Read and written only under g_listenMutex.
bool g_listenEnded = false;

// A variable that is set but empty counts as unset, so the fallback is used.
const char* setting(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v != nullptr && v[0] != 0 ? v : fallback;
}

void start(void*) {
  QTR1_FUNCTION("OGX_InitializeStandaloneProxy");
  // A value that atoi cannot read gives 0; ProxyRequestThreadCount later turns 0 into its default
  // of 10.
  g_requestThreads = atoi(setting("YPZNMTHR", "2"));
  OGX_InitializeFramework();
  // A failure raised in any step skips the steps after it, but the listener below is started
  // anyway.
  try {
    QXE1_Frame frame;
    OGX_StandaloneRegistration();
    // The list exists before the proxy interface is registered and its registrations are loaded.
    QYOGX_CreateRegistrationList();
    OGX_RegisterWithControllerInit();
    callbacks();
    AgentDiscovery::Initialize();
  } catch (const QXE1_Exception& e) {
    QXE1_Allow(QXE1_Thread());
    QTR1_TRACE_IF(QTR1_ERROR, "Stand-alone proxy start failed, status = 0x%x", e.status());
  }
  OGX_StandaloneListen(setting("YPZ_LISTEN", "5"));
}

void* listenThread(void* arg) {
  char* threads = static_cast<char*>(arg);
  // The thread owns the strdup copy made by OGX_StandaloneListen and frees it after rpc__listen
  // returns.
  ListenTask(threads);
  free(threads);
  return nullptr;
}

}  // namespace

int OGX_InitializeStandaloneProxy() {
  // Later calls do nothing, and the answer is 0 even when `start` failed.
  QKV1_InitializeOnce(&g_startOnce, start, nullptr);
  return 0;
}

int OGX_ProxyRequestThreads() { return g_requestThreads; }

status__t OGX_StandaloneRegistration() {
  QTR1_FUNCTION("OGX_StandaloneRegistration");
  uint32_t families[kMaxFamilies];
  uint32_t count = kMaxFamilies;
  status__t st = 0;
  // `count` goes in as the capacity of `families` and comes back as the number of families filled.
  socket__valid_families(&count, families, &st);
  if (st != 0) return status_message(st, "Unable to get valid families");
  for (uint32_t i = 0; i < count; ++i) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Register family: %d", int(families[i]));
    uint32_t rc = 0;
    // A failure for a single family is neither traced nor returned; the answer is only the status
    // of the family query.
    RegisterRpcFamily(families[i], &rc);
  }
  return st;
}

status__t OGX_RegisterWithControllerInit() {
  QTR1_FUNCTION("OGX_RegisterWithControllerInit");
  uint32_t st = 0;
  RegisterRpcInterface(&uuid__nil, &uuid__nil, &OGX_ProxyInterfaceSpec, GetProxyServerEpv(),
                       &OGX_ProxyManagerTable, "", 0, 0, 0xffff, &st);
  if (st != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Cannot register proxy interface, rc=%d", int(st));
    return st;
  }
  // Registrations are loaded only after the interface was registered.
  LoadRpcRegistrations(&st);
  return st;
}

void OGX_StandaloneListen(const char* threads) {
  QTR1_FUNCTION("OGX_StandaloneListen");
  {
    std::lock_guard<std::mutex> lock(g_listenMutex);
    // Cleared before the new thread starts, so a waiter never takes the end of an earlier listener
    // for this one.
    g_listenEnded = false;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The text is copied because the thread may outlive the caller's string; on failure the copy is
  // freed here instead of by the thread.
  char* copy = strdup(threads ? threads : "5");
  pthread_t thread;
  // A failed strdup is reported as ENOMEM, the same way a failed thread creation is reported.
  int rc = copy ? pthread_create(&thread, &attr, listenThread, copy) : ENOMEM;
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    free(copy);
    QTR1_Printf(&qtr1_entry, "Unable to create listen task, status = %d", rc);
  }
}

void ListenTask(const char* threads) {
  QTR1_FUNCTION("ListenTask");
  int count = atoi(setting("QYOGX_LISTEN_THREADS", threads ? threads : "5"));
  // A count below 1, such as 0 from unreadable text, becomes 5.
  if (count < 1) count = 5;
  status__t st = 0;
  try {
    QXE1_Frame frame;
    // rpc__listen blocks until listening is stopped; both its status and a raised status end up in
    // `st`.
    rpc__listen(static_cast<uint32_t>(count), &st);
  } catch (const QXE1_Exception& e) {
    QXE1_Allow(QXE1_Thread());
    st = e.status();
  }
  QTR1_Printf(&qtr1_entry, "rpc__listen exited with status code = %x", st);
  std::lock_guard<std::mutex> lock(g_listenMutex);
  // Set under the lock and then notified, so that OGX_StandaloneListenEnded cannot miss the end.
  g_listenEnded = true;
  g_listenCv.notify_all();
}

bool OGX_StandaloneListenEnded(int ms) {
  std::unique_lock<std::mutex> lock(g_listenMutex);
  // The predicate makes the wait return at once when the thread ended before the call, and ignores
  // spurious wake-ups.
  return g_listenCv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_listenEnded; });
}

int OGX_AddRegistrationCallback(OGX_RegistrationCallback callback, void* user) {
  std::lock_guard<std::recursive_mutex> lock(g_callbackMutex);
  auto* record = new (std::nothrow) CallbackRecord{user, callback};
  // If the append fails, the record is freed before the raise, so nothing leaks.
  if (record == nullptr || callbacks()->AppendEntry(record) != LINKEDLIST_OK) {
    delete record;
    qyogx_ras_throw_sa(QYOGX_NO_MEMORY, __FILE_NAME__, __LINE__);
  }
  return 0;
}

int OGX_RemoveRegistrationCallback(OGX_RegistrationCallback callback, void* user) {
  std::lock_guard<std::recursive_mutex> lock(g_callbackMutex);
  LinkedListIter it(callbacks());
  while (void* p = it.Next()) {
    auto* record = static_cast<CallbackRecord*>(p);
    if (record->callback == callback && record->user == user) {
      // Only the first record that matches is removed; a duplicate added twice needs two removals.
      it.Remove();
      delete record;
      return 0;
    }
  }
  return LINKEDLIST_NOT_FOUND;
}

void OGX_RunRegistrationCallbacks(RegBind* binding, const char* flag) {
  std::lock_guard<std::recursive_mutex> lock(g_callbackMutex);
  LinkedListIter it(callbacks());
  while (void* p = it.Next()) {
    auto* record = static_cast<CallbackRecord*>(p);
    // Every call-back runs with the lock held, so a call-back on another thread cannot be freed
    // while it runs.
    record->callback(record->user, binding, flag);
  }
}

uint32_t OGX_RegisterRPCAgent(const char* node, const char* affinity, const char* address,
                              uint32_t family, uint32_t port) {
  QTR1_FUNCTION("OGX_RegisterRPCAgent");
  // The address text is preferred; the node name is resolved only when no address is given.
  const char* text = address ? address : node;
  if (text == nullptr) return socket__s_bad_name;
  if (port == 0) port = YPZ_DEFAULT_AGENT_PORT;
  socket__addr_t addr;
  uint32_t length = sizeof addr;
  status__t st = 0;
  socket__from_name(family, text, static_cast<uint32_t>(strlen(text)), port, &addr, &length, &st);
  // The port is set again after resolving, so the binding uses the chosen port.
  if (st == 0) socket__set_port(&addr, length, port, &st);
  if (st != 0) return status_message(st, "Invalid agent address");
  RegBindRef mine(new RPCBind(node, 0, 1, affinity, &addr, length, nullptr));
  RegBindRef held = RegBindRef::Share(mine.get());
  int rc = QYOGX_AddRegistration(mine.get());
  // When the list does not add the binding, including a merge, nothing is written to the file and
  // the list's answer is returned.
  if (rc != REGLIST_OK) return static_cast<uint32_t>(rc);
  mine.release();  // the list's use now
  // `held` keeps the binding alive for the append now that its creation use belongs to the list.
  return QYOGX_AppendRegistration(kRegistrationFileName, held.get());
}

status__t status_message(status__t status, const char* text) {
  QTR1_FUNCTION("status_message");
  // The run-time text is built only when error tracing is on; the status is returned either way.
  if (status != 0 && (qtr1_mask & QTR1_ERROR)) {
    char message[128];
    error__c_text(status, message, sizeof message);
    QTR1_Printf(&qtr1_entry, "%s: %s", text, message);
  }
  return status;
}
