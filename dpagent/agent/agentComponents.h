// What start-up creates and starts from the other modules of the agent: the
// four global registries, the two monitors, the take-action callback and the
// tables the framework loads.
//
// Threads: QF_Main only, before the threads that use the registries start
// and after they have ended; LoadAgents calls registerFixedTables on the
// framework's thread.
#pragma once

// Creates samplesList, applicationProbeList, tableManagerList and
// atomicSituationList, in that order, and publishes each through its
// global pointer.
void createAgentRegistries();
// Deletes them in the order atomic situations, samples, probes, table
// managers; each pointer is cleared (the samples list's before the delete,
// so that the deferred-request monitor stops looking).
void deleteAgentRegistries();
// True when every registry this library builds exists: the framework's
// loop is run only then.
bool agentRegistriesComplete();

// Detached monitor threads: 1 started, 0 creation failed.
int startDeferredRequestMonitor();
int startDPStatusMonitor();
// Registers the take-action callback for every command.
void registerCommandCallback();
// Registers the managers of the remote file table and the action event
// table with the framework; their results are ignored.
void registerFixedTables();
// Closes the table list file when the table manager list still exists.
// Safe to call more than once.
void closeTableManagerWorkFile();
