/*
 * Builds and tears down the agent's four global registries, starts its two detached monitor
 * threads, and registers the command callback and the fixed tables with the framework.
 * createAgentRegistries opens the registry gate before it publishes any pointer.
 * deleteAgentRegistries closes that gate and waits for the open uses to end before it deletes
 * anything. agentRegistriesComplete and closeTableManagerWorkFile read only the published
 * pointers, so they see whatever the last create or delete left.
 */
#include "agentComponents.h"

#include "QF_Action.h"
#include "agentRegistries.h"
#include "agentSettings.h"
#include "applicationProbeList.h"
#include "atomicSituations.h"
#include "monitorDPStatus.h"
#include "q9srv_rmtfile.h"
#include "qtr1.h"
#include "samplesList.h"
#include "tableManagerList.h"
#include "ygw.h"
#include "yqz0.h"
#include "yqz_yqzact.h"

QTR1_UNIT("yqza610", "06.10");

// The gate is opened first because a previous teardown leaves it closed. Without this, every
// registryUse taken after a restart would be refused even though the new objects exist.
void createAgentRegistries() {
  QTR1_FUNCTION("createAgentRegistries");
  openRegistryGate();
  samplesList* samples = new samplesList();
  QTR1_TRACE_IF(QTR1_STORAGE, "Allocated samplesList @%p", static_cast<void*>(samples));
  setSamplesList(samples);
  applicationProbeList* probes = new applicationProbeList();
  QTR1_TRACE_IF(QTR1_STORAGE, "Allocated applicationProbeList @%p", static_cast<void*>(probes));
  setApplicationProbeList(probes);
  tableManagerList* managers = new tableManagerList();
  QTR1_TRACE_IF(QTR1_STORAGE, "Allocated tableManagerList @%p", static_cast<void*>(managers));
  setTableManagerList(managers);
  atomicSituationList* atomics = new atomicSituationList();
  QTR1_TRACE_IF(QTR1_STORAGE, "Allocated atomicSituationList @%p", static_cast<void*>(atomics));
  setAtomicSituationList(atomics);
  QTR1_RETURN_VOID();
}

namespace {
// Longer than any one use: a record, an event's handling, a hub request.
constexpr int kRegistryTeardownWaitMs = 5000;
}  // namespace

// When closeRegistryGate times out, the function returns with every object alive and every pointer
// still set, so threads still inside a registry keep finding it.
void deleteAgentRegistries() {
  QTR1_FUNCTION("deleteAgentRegistries");
  // Every thread that uses a registry has left it (or stopped waiting in
  // it) before anything is deleted; one that does not within the bound keeps
  // the registries alive until the process ends.
  if (!closeRegistryGate(kRegistryTeardownWaitMs)) QTR1_RETURN_VOID();
  // Deletion here comes only after the gate has reported no open use, so no admitted use can run
  // between the delete and the clearing of the pointer.
  if (atomicSituationList* atomics = getAtomicSituationList()) {
    QTR1_TRACE_IF(QTR1_STORAGE, "Deleting atomicSituationList @%p", static_cast<void*>(atomics));
    delete atomics;
    setAtomicSituationList(nullptr);
  }
  if (samplesList* samples = getSamplesList()) {
    setSamplesList(nullptr);
    QTR1_TRACE_IF(QTR1_STORAGE, "Deleting samplesList @%p", static_cast<void*>(samples));
    delete samples;
  }
  if (applicationProbeList* probes = getApplicationProbeList()) {
    setApplicationProbeList(nullptr);
    QTR1_TRACE_IF(QTR1_STORAGE, "Deleting applicationProbeList @%p", static_cast<void*>(probes));
    delete probes;
  }
  if (tableManagerList* managers = getTableManagerList()) {
    QTR1_TRACE_IF(QTR1_STORAGE, "Deleting tableManagerList @%p", static_cast<void*>(managers));
    delete managers;
    setTableManagerList(nullptr);
  }
  QTR1_RETURN_VOID();
}

// The atomic situation list is not checked, so this is true even while that pointer is null.
bool agentRegistriesComplete() {
  return getSamplesList() != nullptr &&
         getApplicationProbeList() != nullptr &&
         getTableManagerList() != nullptr;
}

// Returns 1 when YQZ0_CreateThread reports 0 and 0 otherwise. The thread id is discarded, so
// nothing here can join or signal the thread.
int startDeferredRequestMonitor() {
  pthread_t id;
  return YQZ0_CreateThread(monitorDeferredRequests, nullptr, 1, &id) == 0 ? 1 : 0;
}

int startDPStatusMonitor() {
  pthread_t id;
  return YQZ0_CreateThread(monitorDPStatus, nullptr, 1, &id) == 0 ? 1 : 0;
}

void registerCommandCallback() {
  OGX_RegisterCommandCallback("*", QF_Action);
}

void registerFixedTables() {
  q9srv_rmtfile_register();
  yqz_yqzact_register();
}

// The work file is reached through the current pointer only; once deleteAgentRegistries has
// cleared it, a call does nothing. No registryUse is taken here.
void closeTableManagerWorkFile() {
  QTR1_FUNCTION("closeTableManagerWorkFile");
  if (tableManagerList* managers = getTableManagerList()) {
    QTR1_TRACE_IF(QTR1_FLOW, "Closing table manager file");
    managers->closeWorkFile();
  }
  QTR1_RETURN_VOID();
}
