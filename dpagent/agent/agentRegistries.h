// The agent's registries as process-wide pointers, and the atomic
// situations named by YQZA_ATOMIC_SITUATIONS.
//
// Threads: the pointers are atomic; start-up sets them before the threads
// that read them start and clears them after they end.
#pragma once

class samplesList;
class applicationProbeList;
class tableManagerList;
class atomicSituationList;

// Registry pointers: null until start-up creates the object and after it
// deletes it. The setters belong to start-up.
samplesList* getSamplesList();
applicationProbeList* getApplicationProbeList();
tableManagerList* getTableManagerList();
atomicSituationList* getAtomicSituationList();
void setSamplesList(samplesList* list);
void setApplicationProbeList(applicationProbeList* list);
void setTableManagerList(tableManagerList* list);
void setAtomicSituationList(atomicSituationList* list);

// Adds the "name:column" entries of `text` to `list` (see
// YQZA_ATOMIC_SITUATIONS); returns the number of situations added.
int parseAtomicSituations(atomicSituationList* list, const char* text);
// The same for the fixed YQZA_ATOMIC_SITUATIONS value and the global list;
// nothing when either is missing.
int processAtomicSituations();

// Teardown gate. A thread that uses the registries on its own (the data
// threads, the status and deferred-request monitors, the hub's calls into
// the agent) holds a registryUse for the span of that use; teardown closes
// the gate and waits for the open uses before it deletes the registries.
// A use nested in one the same thread already holds is always admitted.
class registryUse {
 public:
  registryUse();
  ~registryUse();
  registryUse(const registryUse&) = delete;
  registryUse& operator=(const registryUse&) = delete;
  // False once teardown has begun: the holder must not touch a registry.
  explicit operator bool() const { return _admitted; }

 private:
  bool _admitted;
};

// True once teardown has begun: loops that wait (retries, WaitForUDL, the
// monitors' pauses) give up.
bool agentStopping();
// Closes the gate and waits up to `timeoutMs` for the open uses to end:
// true when none is left (the registries may be deleted).
bool closeRegistryGate(int timeoutMs);
// Opens the gate again (tests, and a new start-up).
void openRegistryGate();
// Sleeps up to `ms`, in short slices; true when teardown began meanwhile.
bool sleepUnlessStopping(int ms);
