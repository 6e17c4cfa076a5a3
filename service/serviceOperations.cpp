/*
 * Keeps one process-wide service state and the calls that move it through a run. serviceBegin
 * resets the state and names the status report. ServiceMain's thread then creates the stop event,
 * starts the worker, waits on the event and finally calls terminate, while the control handler's
 * thread stops, pauses or continues the worker. The worker starts through a heap block that
 * workerEntry copies and frees, and it sets workerDone when its routine returns, so its end can be
 * awaited without its thread handle. The stop event's and the worker's handles are read and closed
 * only under their own mutex, and the flags are atomics read without locks.
 */
#include "serviceOperations.h"

#include <atomic>
#include <mutex>

#include "qtr1.h"
#include "win_thread.h"

QTR1_UNIT("service", "06.10");

namespace {

struct ServiceState {
  serviceStatusFunction report = nullptr;
  // 0 means no control handler was registered, and terminate then reports nothing.
  std::atomic<SERVICE_STATUS_HANDLE> statusHandle{0};
  std::mutex eventLock;            // guards stopEvent
  HANDLE stopEvent = nullptr;
  // Guards workerThread: a pause or continue on the dispatcher's thread may
  // meet terminate closing it on ServiceMain's.
  std::mutex threadLock;
  HANDLE workerThread = nullptr;
  // Set once the worker routine has returned; never closed, so that main
  // can wait on it after terminate has closed the thread's handle.
  HANDLE workerDone = nullptr;
  // Lets waitForServiceWorker answer true at once for a run that never started a worker, instead
  // of waiting on a workerDone that will not be set.
  std::atomic<bool> workerStarted{false};
  std::atomic<int> running{0};
  std::atomic<int> paused{0};
};

ServiceState g_state;

struct WorkerStart {
  DWORD (*routine)(void*);
  void* parameter;
};

// The start block belongs to the new thread once CreateThread succeeds, so it is copied and freed
// before the routine runs. workerDone is set after the routine returns, even if terminate has
// already closed this thread's handle.
DWORD workerEntry(void* param) {
  WorkerStart start = *static_cast<WorkerStart*>(param);
  delete static_cast<WorkerStart*>(param);
  DWORD rc = start.routine(start.parameter);
  SetEvent(g_state.workerDone);
  return rc;
}

}  // namespace

// workerDone is created once per process and only reset on later runs, so the end of a previous
// run's worker is not taken for this one. The stop event and the worker's handle are not touched
// here.
void serviceBegin(serviceStatusFunction report) {
  g_state.report = report;
  g_state.statusHandle = 0;
  g_state.workerStarted = false;
  g_state.running = 0;
  g_state.paused = 0;
  if (g_state.workerDone == nullptr)
    g_state.workerDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  else
    ResetEvent(g_state.workerDone);
}

void setServiceStatusHandle(SERVICE_STATUS_HANDLE handle) { g_state.statusHandle = handle; }
SERVICE_STATUS_HANDLE serviceStatusHandle() { return g_state.statusHandle; }

bool createServiceStopEvent() {
  std::lock_guard<std::mutex> hold(g_state.eventLock);
  g_state.stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A false result also covers a workerDone that serviceBegin could not create, so one check
  // guards both events.
  return g_state.stopEvent != nullptr && g_state.workerDone != nullptr;
}

void waitForServiceStop() {
  HANDLE event;
  {
    std::lock_guard<std::mutex> hold(g_state.eventLock);
    // The handle is copied under the lock and the wait happens outside it, so StopService can take
    // the lock to set the event.
    event = g_state.stopEvent;
  }
  // Only terminate, on this same thread, closes the event.
  if (event != nullptr) WaitForSingleObject(event, INFINITE);
}

bool startServiceWorker(DWORD (*routine)(void*), void* parameter) {
  WorkerStart* start = new WorkerStart{routine, parameter};
  HANDLE thread = CreateThread(nullptr, 0, workerEntry, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(g_state.threadLock);
    // The handle is stored under the lock before the flags are set, so serviceRunning turns true
    // only once a pause or continue can reach the thread.
    g_state.workerThread = thread;
  }
  g_state.workerStarted = true;
  g_state.running = 1;
  return true;
}

bool waitForServiceWorker(DWORD milliseconds) {
  if (!g_state.workerStarted.load()) return true;
  // The wait is on workerDone rather than on the thread handle, so it still works after terminate
  // has closed that handle. A timeout of 0 just polls.
  return WaitForSingleObject(g_state.workerDone, milliseconds) == WAIT_OBJECT_0;
}

bool serviceRunning() { return g_state.running.load() != 0; }
bool servicePaused() { return g_state.paused.load() != 0; }

DWORD ResumeService() {
  QTR1_FUNCTION("ResumeService");
  // The flag changes before the lock is taken, so servicePaused follows the request even when
  // there is no worker to resume.
  g_state.paused = 0;
  std::lock_guard<std::mutex> hold(g_state.threadLock);
  DWORD rc = static_cast<DWORD>(-1);
  if (g_state.workerThread != nullptr)
    rc = ResumeThread(g_state.workerThread);
  else
    SetLastError(ERROR_INVALID_HANDLE);
  QTR1_TRACE_IF(QTR1_FLOW, "ResumeThread of the worker returned %d", static_cast<int>(rc));
  QTR1_RETURN(rc);
}

DWORD PauseService() {
  QTR1_FUNCTION("PauseService");
  g_state.paused = 1;
  std::lock_guard<std::mutex> hold(g_state.threadLock);
  DWORD rc = static_cast<DWORD>(-1);
  if (g_state.workerThread != nullptr)
    rc = SuspendThread(g_state.workerThread);
  else
    SetLastError(ERROR_INVALID_HANDLE);
  QTR1_TRACE_IF(QTR1_FLOW, "SuspendThread of the worker returned %d", static_cast<int>(rc));
  QTR1_RETURN(rc);
}

namespace {
// Both exit codes go as 0. Unlike terminate, this does not check the status handle, so a pause or
// continue is reported even when no handler was registered.
void report(DWORD state, DWORD checkPoint, DWORD waitHint) {
  if (g_state.report != nullptr) g_state.report(state, 0, 0, checkPoint, waitHint);
}
}  // namespace

void answerPauseControl() {
  if (serviceRunning() && !servicePaused()) {
    report(SERVICE_PAUSE_PENDING, 1, 1000);
    PauseService();
    report(SERVICE_PAUSED, 0, 0);
  } else {
    report(SERVICE_RUNNING, 0, 0);
  }
}

void answerContinueControl() {
  if (serviceRunning() && servicePaused()) {
    report(SERVICE_CONTINUE_PENDING, 1, 1000);
    ResumeService();
  }
  report(SERVICE_RUNNING, 0, 0);
}

BOOL StopService() {
  QTR1_FUNCTION("StopService");
  // running is cleared before the event is set, so a ServiceMain woken by the event already sees
  // serviceRunning false. The lock is held across SetEvent so that terminate cannot close the
  // handle between the check and the set.
  g_state.running = 0;
  std::lock_guard<std::mutex> hold(g_state.eventLock);
  BOOL ok = g_state.stopEvent != nullptr ? SetEvent(g_state.stopEvent) : FALSE;
  QTR1_RETURN(ok);
}

// Order: the stop event is closed first, then the stopped state is reported, then the worker's
// handle is closed. The worker thread itself is not stopped, and workerDone stays open for a later
// wait.
void terminate(DWORD exitCode) {
  QTR1_FUNCTION("terminate");
  {
    std::lock_guard<std::mutex> hold(g_state.eventLock);
    if (g_state.stopEvent != nullptr) CloseHandle(g_state.stopEvent);
    g_state.stopEvent = nullptr;
  }
  if (g_state.statusHandle != 0 && g_state.report != nullptr)
    g_state.report(SERVICE_STOPPED, exitCode, 0, 0, 0);
  std::lock_guard<std::mutex> hold(g_state.threadLock);
  if (g_state.workerThread != nullptr) CloseHandle(g_state.workerThread);
  g_state.workerThread = nullptr;
  QTR1_RETURN_VOID();
}

void setServiceFlagsForTest(bool running, bool paused) {
  g_state.running = running ? 1 : 0;
  g_state.paused = paused ? 1 : 0;
}
