// The agent's main function and what start-up decides on the way: the data
// providers to start, the instance name, the heartbeat probe name.
//
// Threads: QF_Main runs once per process, on the main thread (console) or on
// the service's worker thread. The helpers below have no state of their own
// and may be called from tests on any thread.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

// One data provider to start. The provider thread is given the address of
// `type`; the slots live for the whole process, so that a provider thread
// that was never joined cannot outlive its slot.
struct DPslot {
  char name[8];     // a provider type name, terminated
  int32_t type;     // index into the provider type table
  int32_t started;  // 1 once the thread was created
  pthread_t thread; // joinable
};

enum {
  QF_MAX_DP_SLOTS = 20,
  QF_DP_TYPE_COUNT = 10,
  QF_DP_TYPE_NODP = 9,
  QF_HEARTBEAT_MAX = 32,  // instance:host:nodetype
};

// The provider type table; index = provider type number.
extern const char* const kDPtypeNames[QF_DP_TYPE_COUNT];

// How choosing the providers ended.
enum QFChooseResult {
  QF_CHOOSE_OK = 0,
  QF_CHOOSE_FATAL_EXIT = 1,  // product-defined list missing or empty: end the process
  QF_CHOOSE_FATAL_FLAG = 2,  // an argument could not be upper-cased
};

// Fills slots[0 .. *count-1] with the providers to start. With
// product-specification item 0 present they come from item 17; otherwise
// from argv[1..] (argv[0] is the program), replaced by `startupDP` (the
// fixed YQZA_STARTUP_DP, null when unset) when there is none or the last is
// TEST; NODP cancels all; no arguments and no setting start ASFS.
QFChooseResult chooseProviders(int argc, char** argv, const char* startupDP, DPslot* slots,
                               int* count);

// The text after the first "_" of the task name (possibly empty); false
// when the name has no "_".
bool instanceNameFromTask(const char* taskName, std::string* instance);

// The instance name to declare as subsystem id, so that the heartbeat probe
// "instance:host:nodetype" keeps to 32 characters: whole when it fits, or
// when `qyogxHostname` (QYOGX_HOSTNAME, may be null) is short enough to
// stand for the host name; otherwise cut from the left by the excess when
// it is longer than the excess.
std::string fitHeartbeatInstance(const std::string& instance, const std::string& host,
                                 const std::string& nodeType, const char* qyogxHostname);

// The agent's main function: settings, identity, hub, registries, monitors,
// providers, framework thread and client process, then the wait for the
// providers (or the framework) and the teardown; the hub is destroyed last.
void QF_Main(int argc, char** argv);

// Thread routine that runs the framework's main loop; the argument is
// ignored. Ends the provider threads once the loop has returned, so that
// QF_Main can join them.
void* startOGX(void* argument);

// The framework's table loader. Returns 0.
int LoadAgents();

// Process id of the client process started from YQZA_CLIENT_PROCESS, or 0.
long getClientProcessHandle();

// Fatal start-up exit: flushes standard error, then standard output, sleeps
// one second and ends the process with exit code 1. The caller has traced
// the error.
[[noreturn]] void QF_FatalExit();
