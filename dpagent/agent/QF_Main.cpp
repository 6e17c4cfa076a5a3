/*
 * Starts the agent process: reads settings and the product specification, sets the framework
 * identity (affinities, node type, a subsystem id fitted to the heartbeat limit, version), then
 * builds the hub and runs the rest of start-up under it. runWithHub waits for the hub to be ready,
 * creates the registries and monitors, picks providers through chooseProviders and starts one
 * thread per slot, then starts the framework thread and, when configured, a client process. The
 * main thread then blocks on the provider threads, or on the framework thread when no provider
 * runs, and tears down in order: framework, registries, API, and last the hub. Provider slots and
 * the client process id are globals shared with the provider threads and getClientProcessHandle.
 */
#include "QF_Main.h"

#include <errno.h>
#include <pthread.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "DCHserver.h"
#include "agentHubRegistry.h"
#include "agentComponents.h"
#include "agentRegistries.h"
#include "agentSettings.h"
#include "atomicSituations.h"
#include "ipcSock.h"
#include "qkv1.h"
#include "qtr1.h"
#include "vuvi.h"
#include "ygw.h"
#include "yqz0.h"
#include "yqzp.h"

QTR1_UNIT("yqza610", "06.10");

// Position is the provider type number: the numbers in item 17 and DPslot::type index this table,
// and NODP sits at QF_DP_TYPE_NODP (9), so every index below 9 is a startable provider.
const char* const kDPtypeNames[QF_DP_TYPE_COUNT] = {"APIS", "ASFS", "FILE", "HTTP", "ODBC",
                                                    "POST", "SCRP", "SNMP", "SOCK", "NODP"};

namespace {

enum {
  kArgListMax = 256,   // the argument list text, with its terminator
  kArgMax = 63,        // characters kept of one argument
  kInstanceMax = 20,   // characters kept of the instance name
  kHostMax = 255,
  kReadyWaitSeconds = 60,  // the hub announces readiness at once or ends the process
  kApiServerWaits = 5,
  kApiServerWaitSeconds = 3,
};

const char kAffinityG[] = "000000000000000000000000000000000000000G000";
const char kAffinityW[] = "000000000000000000000000000000000000000W000";
const char kAffinityGlobal[] = "0000000000000000000000000000000000000008000";

// Process-wide, so that a provider thread left unjoined never outlives its slot.
DPslot g_slots[QF_MAX_DP_SLOTS];
// Number of filled entries of g_slots, written by chooseProviders and read by every later loop
// over the slots.
int g_dpCount = 0;
// 0 when no client process is configured or starting it failed; otherwise the value
// YQZA_StartDPprocess returned.
long g_clientProcess = 0;

// Exact, case-sensitive match, so callers pass upper-cased names; -1 for any name not in the
// table, for example WBEM.
int typeIndex(const char* name) {
  for (int i = 0; i < QF_DP_TYPE_COUNT; ++i)
    if (strcmp(kDPtypeNames[i], name) == 0) return i;
  return -1;
}

// Looks only at the first `count` slots, the ones filled so far.
bool hasSlot(const DPslot* slots, int count, const char* name) {
  for (int i = 0; i < count; ++i)
    if (strcmp(slots[i].name, name) == 0) return true;
  return false;
}

// Zeroing first leaves `started` at 0 and the thread id zeroed until a thread is created; the name
// is cut to 7 characters plus the terminator.
void fillSlot(DPslot* slot, const char* name, int type) {
  memset(slot, 0, sizeof *slot);
  snprintf(slot->name, sizeof slot->name, "%s", name);
  slot->type = type;
}

// The product-defined provider list of item 17.
QFChooseResult chooseFromProductSpec(DPslot* slots, int* count) {
  QTR1_FUNCTION("chooseProviders");
  const char* item17 = YQZ0_QueryProductSpec(YQZ2_DP_TO_START);
  if (item17 == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_QueryProductSpec(YQZ2_DP_TO_START) returned NULL.  Exiting...");
    QTR1_RETURN(QF_CHOOSE_FATAL_EXIT);
  }
  QTR1_TRACE_IF(QTR1_FLOW, "YQZ0_QueryProductSpec(YQZ2_DP_TO_START) returned <%s>", item17);
  // atoi reads only the leading number, so "9,3" counts as NODP and starts nothing, while "3,9"
  // starts HTTP and rejects the 9 as a token.
  const int leading = atoi(item17);
  QTR1_TRACE_IF(QTR1_FLOW, "Testing DPtype %d", leading);
  if (item17[0] == '\0' || leading == QF_DP_TYPE_NODP) QTR1_RETURN(QF_CHOOSE_OK);

  // The copy is bounded by the buffer size because the tokenizer is given a writable string; item
  // text beyond 255 characters is not seen.
  char work[kArgListMax];
  snprintf(work, sizeof work, "%s", item17);
  char* cursor = work;
  while (char* token = QKV1_Tokenize(&cursor, ",")) {
    if (*token == '\0') continue;
    QTR1_TRACE_IF(QTR1_FLOW, "Processing DP token <%s>", token);
    char* end = nullptr;
    // strtol reads leading digits only, so a token such as "3x" is taken as 3; only a token with
    // no digits at all (end == token) is rejected.
    const long type = strtol(token, &end, 10);
    // NODP and numbers outside the table start nothing.
    if (end == token || type < 0 || type >= QF_DP_TYPE_NODP) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: DP token <%s> of YQZ2_DP_TO_START is not a provider type", token);
      continue;
    }
    // Tokens beyond the 20 slots are traced and skipped rather than ending the loop, so each one
    // gets its own trace line.
    if (*count >= QF_MAX_DP_SLOTS) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: more than %d DPs in YQZ2_DP_TO_START; <%s> ignored",
                    QF_MAX_DP_SLOTS, token);
      continue;
    }
    if (type == 4) QTR1_TRACE_IF(QTR1_FLOW, "Found ODBC Data Provider in YQZ2_DP_TO_START list");
    fillSlot(&slots[(*count)++], kDPtypeNames[type], static_cast<int>(type));
  }
  // Reached when every token was rejected, for example "12,x"; an empty item or a leading NODP
  // returned OK with no slots above.
  if (*count == 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Found no DPs to start from <%s>.  Exiting...", item17);
    QTR1_RETURN(QF_CHOOSE_FATAL_EXIT);
  }
  QTR1_RETURN(QF_CHOOSE_OK);
}

}  // namespace

QFChooseResult chooseProviders(int argc, char** argv, const char* startupDP, DPslot* slots,
                               int* count) {
  QTR1_FUNCTION("chooseProviders");
  *count = 0;
  // Any product-specification item 0 switches the whole choice to item 17; the arguments and
  // startupDP are then ignored.
  if (YQZ0_QueryProductSpec(0) != nullptr) QTR1_RETURN(chooseFromProductSpec(slots, count));

  char list[kArgListMax] = "";
  bool lastWasTest = false;
  for (int i = 1; i < argc; ++i) {
    char arg[kArgMax + 1] = {};
    // strncpy into the zeroed buffer keeps at most 63 characters and always leaves a terminator at
    // arg[63].
    strncpy(arg, argv[i] != nullptr ? argv[i] : "", kArgMax);
    if (!YQZ0_ConvertStringToUpper(arg, 0)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_ConvertStringToUpper failed for <%s>", arg);
      QTR1_RETURN(QF_CHOOSE_FATAL_FLAG);
    }
    QTR1_TRACE_IF(QTR1_FLOW, "QF Argument %d of %d was <%s>", i, argc, arg);
    // Only the last argument decides this: with "TEST ODBC" it ends false and the arguments stay;
    // with "ODBC TEST" startupDP replaces them.
    lastWasTest = strcmp(arg, "TEST") == 0;
    // The repeat test is a substring search of the list built so far, so an argument contained in
    // an earlier one, such as ASF after ASFS, is traced as repeated and not added.
    if (list[0] == '\0' || strstr(list, arg) == nullptr) {
      const size_t used = strlen(list);
      // An argument that no longer fits the list text is dropped whole.
      if (used + strlen(arg) + 1 < sizeof list) {
        strcat(list, arg);
        strcat(list, ",");
      }
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Warning: Argument <%s> specified more than once.", arg);
    }
  }

  // startupDP replaces the argument list entirely; it is not merged with it.
  if ((list[0] == '\0' || lastWasTest) && startupDP != nullptr) {
    snprintf(list, sizeof list, "%.255s", startupDP);
    if (!YQZ0_ConvertStringToUpper(list, 0)) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_ConvertStringToUpper failed for <%s>", list);
      QTR1_RETURN(QF_CHOOSE_FATAL_FLAG);
    }
  }

  // A substring search over the whole list, so ASFS anywhere, before or after, rejects APIS, SOCK,
  // FILE and SCRP.
  const bool asfsInList = strstr(list, "ASFS") != nullptr;
  char* cursor = list;
  int position = 0;
  while (char* token = QKV1_Tokenize(&cursor, ",")) {
    while (*token == ' ') ++token;
    // An empty token ends the parsing; tokens after it are never looked at.
    if (*token == '\0') break;
    ++position;
    QTR1_TRACE_IF(QTR1_FLOW, "Processing argument %d <%s>", position, token);
    // NODP discards the providers already taken and everything after it: "ODBC,NODP,HTTP" ends
    // with no slots.
    if (strcmp(token, "NODP") == 0) {
      *count = 0;
      break;
    }
    if (strcmp(token, "TEST") == 0) continue;
    // WBEM is not in the table, so it also reaches the invalid-argument trace below and gets two
    // error lines.
    if (strcmp(token, "WBEM") == 0) QTR1_TRACE_IF(QTR1_ERROR, "****Error: WBEM is unsupported DP type");
    const int type = typeIndex(token);
    if (type >= 0 && type < QF_DP_TYPE_NODP) {
      if (asfsInList && (strcmp(token, "APIS") == 0 || strcmp(token, "SOCK") == 0 ||
                         strcmp(token, "FILE") == 0 || strcmp(token, "SCRP") == 0)) {
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: Argument <%s> is not valid combined with argument ASFS.",
                      token);
      } else if (hasSlot(slots, *count, token)) {
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: Argument <%s> has already been specified, duplicate ignored.",
                      token);
      } else if (*count < QF_MAX_DP_SLOTS) {
        fillSlot(&slots[(*count)++], token, type);
      }
    } else if (strncmp(token, "DUDIVA_", 7) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: QF Argument %d <%s> of YQZA_STARTUP_DP is invalid.", position,
                    token);
    }
  }

  bool onlyTest = false;
  // Recomputed from argv itself, because the list above may already have been replaced by
  // startupDP.
  if (argc == 2 && argv[1] != nullptr) {
    char first[kArgMax + 1] = {};
    strncpy(first, argv[1], kArgMax);
    onlyTest = YQZ0_ConvertStringToUpper(first, 0) && strcmp(first, "TEST") == 0;
  }
  // Both cases leave the slots empty at this point (no arguments, or the list held only TEST), so
  // the default ASFS at type 1 overwrites nothing.
  if ((argc <= 1 || onlyTest) && startupDP == nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "No command line arguments: Starting ASFS DP thread.");
    fillSlot(&slots[0], "ASFS", 1);
    *count = 1;
  }
  QTR1_RETURN(QF_CHOOSE_OK);
}

bool instanceNameFromTask(const char* taskName, std::string* instance) {
  // Only the first "_" counts: "agent_A_B" gives "A_B", and "agent_" gives an empty name with
  // true.
  const char* underscore = taskName != nullptr ? strchr(taskName, '_') : nullptr;
  if (underscore == nullptr) {
    instance->clear();
    return false;
  }
  *instance = underscore + 1;
  return true;
}

std::string fitHeartbeatInstance(const std::string& instance, const std::string& host,
                                 const std::string& nodeType, const char* qyogxHostname) {
  QTR1_FUNCTION("fitHeartbeatInstance");
  // The 2 stands for the two colons of "instance:host:nodetype": instance 10, host 20 and node
  // type 4 characters give 36, over the limit of 32 by 4.
  const int length = static_cast<int>(instance.size() + host.size() + nodeType.size() + 2);
  if (length <= QF_HEARTBEAT_MAX) return instance;
  // Fitting is left to QYOGX_HOSTNAME when it is shorter than the host name by at least the
  // excess: with a 20-character host and excess 4, a value of 16 characters or fewer keeps the
  // instance whole.
  if (qyogxHostname != nullptr && qyogxHostname[0] != '\0' &&
      static_cast<int>(host.size()) - static_cast<int>(strlen(qyogxHostname)) >=
          length - QF_HEARTBEAT_MAX) {
    QTR1_TRACE_IF(QTR1_FLOW,
                  "Note: QYOGX_HOSTNAME value <%s> being used to prevent heartbeat probe truncation",
                  qyogxHostname);
    return instance;
  }
  const int excess = length - QF_HEARTBEAT_MAX;
  // An instance no longer than the excess is returned whole below with a warning, since cutting it
  // could not make the name fit.
  if (static_cast<int>(instance.size()) > excess) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Warning: Heartbeat probe name <%s:%s:%s> too long, length %d > max length %d -> truncating instance name <%s>",
                  instance.c_str(), host.c_str(), nodeType.c_str(), length, QF_HEARTBEAT_MAX,
                  instance.c_str());
    std::string cut = instance;
    // Asks for size minus excess characters, 6 in the example above; the resize then trims the
    // string to wherever the call wrote the terminator.
    YQZ0_TruncateFromLeft(&cut[0], static_cast<int>(cut.size()),
                          static_cast<int>(cut.size()) - excess);
    cut.resize(strlen(cut.c_str()));
    QTR1_TRACE_IF(QTR1_ERROR, "InstanceName now equals <%s>", cut.c_str());
    return cut;
  }
  QTR1_TRACE_IF(QTR1_ERROR, "Warning: Heartbeat probe name <%s:%s:%s> too long, length %d > max length %d",
                instance.c_str(), host.c_str(), nodeType.c_str(), length, QF_HEARTBEAT_MAX);
  return instance;
}

long getClientProcessHandle() { return g_clientProcess; }

void QF_FatalExit() {
  fflush(stderr);
  fflush(stdout);
  // The one-second pause comes after both flushes and before the immediate exit.
  QKV1_Sleep(1);
  // Other threads (the hub's) may still run: _Exit keeps static destructors
  // from pulling objects away under them. Every trace line is already written.
  std::_Exit(1);
}

void* startOGX(void*) {
  QTR1_FUNCTION("startOGX");
  // The registry check below comes after this one-second delay.
  QKV1_Sleep(1);
  if (agentRegistriesComplete()) {
    QTR1_TRACE_IF(QTR1_FLOW, "Calling OGX framework...");
    // ygwmain takes a non-const argv, so the program name is held in a writable array and the list
    // is null-terminated.
    char program[] = "yqzagent";
    char* argv[] = {program, nullptr};
    // The console's token file is one of the agent's files.
    if (const char* work = QKV1_GetEnv("YQZ0_WORK_DIR"); work && *work) YGW_SetWorkFolder(work);
    ygwmain(1, argv);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: not calling OGX framework, agent initialization never completed.");
  }
  // Without the framework the providers have nobody to serve; ending them
  // lets QF_Main finish, in the console and in the service.
  YQZP_StopDataProviders();
  // Reached both when the framework loop has returned and when it was never called, so the
  // providers are stopped in either case.
  QTR1_RETURN(static_cast<void*>(nullptr));
}

int LoadAgents() {
  QTR1_FUNCTION("LoadAgents");
  // Registered with the framework by QF_Main through OGX_RegisterAgentLoader.
  registerFixedTables();
  QTR1_RETURN(0);
}

namespace {

// Steps after the hub is built; returns when QF_Main is to destroy the hub.
void runWithHub(DCHserver& hub, int argc, char** argv) {
  QTR1_FUNCTION("QF_Main");
  bool fatal = false;

  pthread_mutex_t* readyLock = hub.getReadyLock();
  // The release further down is attempted only if this lock was obtained.
  bool locked = YQZA_GetLock(readyLock, &hub) == 0;
  if (!locked) fatal = true;
  if (!fatal) {
    if (hub.isReady()) {
      QTR1_TRACE_IF(QTR1_FLOW, "DCHServer was ready to process request.");
    } else {
      QTR1_TRACE_IF(QTR1_FLOW, "Waiting for DCHServer to notify us it is ready for request.");
      timespec deadline{};
      // pthread_cond_timedwait takes an absolute CLOCK_REALTIME time, so the 60-second deadline is
      // computed once before the loop and shared by every wait.
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_sec += kReadyWaitSeconds;
      int rc = 0;
      // The flag is the truth: a wake-up without it is waited out.
      while (!hub.isReady() && rc == 0)
        rc = pthread_cond_timedwait(hub.getReadyCond(), readyLock, &deadline);
      if (!hub.isReady()) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_cond_wait failed. rc=%d errno=%d", rc, errno);
        fatal = true;
      } else {
        QTR1_TRACE_IF(QTR1_FLOW, "DCHServer ready to process request.");
      }
    }
  }
  // The socket numbers are traced only when the hub's IPC server is an ipcSock.
  if (ipcSock* server = dynamic_cast<ipcSock*>(hub.getIpcSrv())) {
    QTR1_TRACE_IF(QTR1_FLOW, "DCHServer TCP socket %d UDP socket %d", server->getSockTCP(),
                  server->getSockUDP());
  }
  if (locked && YQZA_ReleaseLock(readyLock, &hub) != 0) fatal = true;
  // The API and the registries are set up even after a failure; a fatal state only skips the
  // atomic situations and the steps after the provider threads.
  DCH_api_init();

  createAgentRegistries();
  if (!fatal && getAtomicSituationList() != nullptr && getAtomicSituationsSetting() != nullptr)
    processAtomicSituations();

  QTR1_TRACE_IF(QTR1_FLOW, "Creating thread to monitor deferred report requests");
  // Here 0 means the thread was not created; a missing deferred-request monitor is only traced,
  // while a missing status monitor below is fatal.
  const int deferred = startDeferredRequestMonitor();
  if (deferred == 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: monitorDeferredRequests thread failed creation.");
  } else {
    QTR1_TRACE_IF(QTR1_STORAGE, "monitorDeferredRequests thread created.");
  }
  const int status = startDPStatusMonitor();
  if (status == 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: monitorDPStatus thread failed creation. errno=%d", errno);
    fatal = true;
  } else {
    QTR1_TRACE_IF(QTR1_STORAGE, "monitorDPStatus thread created.");
  }

  const QFChooseResult chosen = chooseProviders(argc, argv, getStartupDP(), g_slots, &g_dpCount);
  // QF_CHOOSE_FATAL_EXIT ends the process at once; QF_CHOOSE_FATAL_FLAG lets this function return
  // below without starting providers.
  if (chosen == QF_CHOOSE_FATAL_EXIT) QF_FatalExit();
  if (chosen == QF_CHOOSE_FATAL_FLAG) fatal = true;

  for (int i = 0; i < g_dpCount && !fatal; ++i) {
    DPslot& slot = g_slots[i];
    QTR1_TRACE_IF(QTR1_FLOW, "Starting DP thread for [%d/%s]", slot.type, slot.name);
    slot.started = 0;
    const bool snmp = strcmp(slot.name, "SNMP") == 0;
    const char* starter = snmp ? "YQZS_StartSNMPDataProvider" : "YQZP_StartDataProvider";
    // The thread gets &slot.type, which stays valid because the slots are process-wide; SNMP has
    // its own start routine, every other type the common one.
    if (YQZ0_CreateThread(snmp ? YQZS_StartSNMPDataProvider : YQZP_StartDataProvider, &slot.type, 0,
                          &slot.thread) == 0) {
      slot.started = 1;
      QTR1_TRACE_IF(QTR1_STORAGE, "%s <%s> thread created.", starter, slot.name);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: %s <%s> thread failed creation: errno=%d", starter, slot.name,
                    errno);
    }
  }
  // On any failure so far this returns before the command callback is registered and before the
  // framework thread starts; QF_Main then destroys the hub.
  if (fatal) QTR1_RETURN_VOID();

  registerCommandCallback();

  pthread_t ogxThread{};
  if (YQZ0_CreateThread(startOGX, nullptr, 0, &ogxThread) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: startOGX thread failed creation: errno=%d", errno);
    fatal = true;
    // The registries go next: end the providers before they do.
    YQZP_StopDataProviders();
    for (int i = 0; i < g_dpCount; ++i)
      if (g_slots[i].started) pthread_join(g_slots[i].thread, nullptr);
  } else {
    QTR1_TRACE_IF(QTR1_STORAGE, "startOGX thread created.");
    bool ogxJoined = false;

    if (const char* client = getClientProcess()) {
      bool apiProvider = false;
      for (int i = 0; i < g_dpCount; ++i) {
        QTR1_TRACE_IF(QTR1_DETAIL, "Checking if DPsToStart[%d] value <%s> is APIS or ASFS", i,
                      g_slots[i].name);
        if (strcmp(g_slots[i].name, "APIS") == 0 || strcmp(g_slots[i].name, "ASFS") == 0)
          apiProvider = true;
      }
      const char* wait = getWaitForAPIServer();
      if (apiProvider && wait != nullptr && (wait[0] == 'Y' || wait[0] == 'y')) {
        // With the wait setting on and an APIS or ASFS provider chosen, this polls at most 5 times
        // 3 seconds, 15 seconds in all, then starts the client anyway.
        for (int n = 0; !YQZP_GetAPIServerComplete() && n < kApiServerWaits; ++n) {
          QTR1_TRACE_IF(QTR1_FLOW, "Waiting 3 seconds for the API Server to finish <#%d>", n);
          QKV1_Sleep(kApiServerWaitSeconds);
        }
      }
      QTR1_TRACE_IF(QTR1_FLOW, "Calling StartDPprocess with clientProcess <%s>", client);
      g_clientProcess = YQZA_StartDPprocess(client);
      // Any result below 1 counts as failure and is stored as 0, which getClientProcessHandle
      // reports.
      if (g_clientProcess < 1) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: failed to start process <%s>", client);
        g_clientProcess = 0;
      }
    }

    const char* product = YQZ0_QueryProductSpec(YQZ2_PRODUCT_NAME);
    // With no providers the framework thread is what keeps the process up, so it is joined
    // directly and not shut down afterwards.
    if (g_dpCount == 0) {
      QTR1_Printf(&qtr1_entry, "%s startup complete.", product ? product : "");
      QTR1_TRACE_IF(QTR1_FLOW, "Waiting for startOGX thread to complete.");
      const int rc = pthread_join(ogxThread, nullptr);
      ogxJoined = true;
      if (rc != 0) {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_join failed: errno=%d", rc);
        fatal = true;
      }
    } else {
      QTR1_Printf(&qtr1_entry, "%s startup complete.  %d Data Provider(s) now being started...",
                  product ? product : "", g_dpCount);
      // A failed join sets fatal and stops the loop, so later provider threads are not waited for.
      for (int i = 0; i < g_dpCount && !fatal; ++i) {
        DPslot& slot = g_slots[i];
        if (!slot.started) {
          QTR1_TRACE_IF(QTR1_ERROR, "%s DP did not start. Not waiting.", slot.name);
          continue;
        }
        QTR1_TRACE_IF(QTR1_FLOW, "Waiting for %s DP thread(s) to complete...", slot.name);
        const int rc = pthread_join(slot.thread, nullptr);
        if (rc != 0) {
          QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_join for %s DP failed: errno=%d", slot.name, rc);
          fatal = true;
        } else {
          QTR1_TRACE_IF(QTR1_ERROR, "Thread for %s DP completed.", slot.name);
        }
      }
    }
    // The framework's threads use the registries until its loop has ended:
    // end it (a no-op once it has) and wait for it before deleting them.
    if (!ogxJoined) {
      OGX_Shutdown(1);
      pthread_join(ogxThread, nullptr);
    }
  }

  // Runs only after the framework has ended, or was never started and the started providers were
  // joined; the registries go before the API, and the hub goes after both.
  deleteAgentRegistries();
  DCH_api_destroy();
  QTR1_RETURN_VOID();
}

}  // namespace

void QF_Main(int argc, char** argv) {
  QTR1_FUNCTION("QF_Main");
  readAgentSettings();

  // At most 20 characters of the stored instance name are kept and upper-cased; an empty name
  // leaves the heartbeat probe name unchanged below.
  char instance[kInstanceMax + 1] = {};
  const char* stored = YQZA_GetInstanceName();
  if (stored != nullptr && stored[0] != '\0') {
    strncpy(instance, stored, kInstanceMax);
    if (!YQZ0_ConvertStringToUpper(instance, 0))
      QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_ConvertStringToUpper failed for <%s>", instance);
  }

  // Failure here ends the process, so every later query of the product specification runs on an
  // initialized one.
  if (!YQZ0_InitializeProductSpec(instance, 0)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Initialization of Product Specification File failed.  Exiting...");
    QF_FatalExit();
  }
  const char* nodeType = YQZ0_QueryProductSpec(2);
  const char* affinity = YQZ0_QueryProductSpec(4);
  const char* productCode = YQZ0_QueryProductSpec(YQZ2_PRODUCT_CODE);
  const char* productName = YQZ0_QueryProductSpec(YQZ2_PRODUCT_NAME);
  if (productName != nullptr) QTR1_Printf(&qtr1_entry, "%s startup in progress", productName);

  OGX_SetAffinity(kAffinityG);
  OGX_SetAffinity(kAffinityW);

  const char globalization = getGlobalizationEnabled();
  QTR1_TRACE_IF(QTR1_FLOW, "GLOBALIZATION_ENABLED=%c", globalization);
  // Any value other than N or n counts as enabled and adds the global affinity.
  if (globalization == 'N' || globalization == 'n') {
    if (YQZ0_UpdateProductSpec(45, "N")) {
      QTR1_TRACE_IF(QTR1_ERROR, "Globalization is not enabled");
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to set globalization enabled value to <%s>", "N");
    }
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Globalization is enabled");
    OGX_SetAffinity(kAffinityGlobal);
  }

  // productName is used above only behind its own null check; the other three are first used after
  // this test.
  if (nodeType == nullptr || affinity == nullptr || productCode == nullptr || productName == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: nodeTypePtr<@%p> affPtr<@%p> productCodePtr<@%p> productNamePtr<@%p>.  Exiting...",
                  static_cast<const void*>(nodeType), static_cast<const void*>(affinity),
                  static_cast<const void*>(productCode), static_cast<const void*>(productName));
    QF_FatalExit();
  }

  // The fitted name is written back into the 21-byte buffer, so it can only shrink, and becomes
  // the OGX subsystem id.
  if (instance[0] != '\0') {
    const char* host = OGX_GetHostname();
    if (host == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: OGX_GetHostname returned null string, unable to reset heartbeat probe name for Instance <%s>",
                    instance);
    } else {
      char hostName[kHostMax + 1] = {};
      // The host name is cut to 255 characters before it counts toward the heartbeat probe length.
      strncpy(hostName, host, kHostMax);
      QTR1_TRACE_IF(QTR1_FLOW, "OGX hostname <%s>", hostName);
      const std::string fitted =
          fitHeartbeatInstance(instance, hostName, nodeType, QKV1_GetEnv("QYOGX_HOSTNAME", 0));
      snprintf(instance, sizeof instance, "%s", fitted.c_str());
      OGX_SetSubsystemId(instance);
      QTR1_TRACE_IF(QTR1_FLOW, "New OGX subsystemID <%s>", OGX_GetSubsystemId());
    }
  }

  OGX_SetNodeType(nodeType);
  OGX_SetAffinity(affinity);

  char version[9] = {};
  QTR1_TRACE_IF(QTR1_FLOW, "Calling OGX_SetVersionUsingProduct with productCodePtr <%s>", productCode);
  const int versionRc = OGX_SetVersionUsingProduct(productCode, version, sizeof version);
  // A version failure is only traced; start-up continues.
  if (versionRc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: OGX_SetVersionUsingProduct call failed, rc: %d", versionRc);
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "OGX_SetVersionUsingProduct returned version <%s>", version);
  }
  OGX_RegisterAgentLoader(LoadAgents);

  // The settings were fixed with their defaults and limits by
  // readAgentSettings above; the transport reads its own under this lock.
  YQZ0_InitializeMutex(YQZA_GetEnvVarsInitLock());

  {
    // Declared before the hub so that it is destroyed after it, since the hub is built with its
    // address; both go when this block ends, after runWithHub returns.
    agentHubRegistry registry;
    DCHserver hub(&registry);
    runWithHub(hub, argc, argv);
  }
  QTR1_RETURN_VOID();
}
