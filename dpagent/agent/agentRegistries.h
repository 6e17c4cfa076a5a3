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
