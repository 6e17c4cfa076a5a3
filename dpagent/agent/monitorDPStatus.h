// The provider status monitor and the application probes: the monitor
// waits on the hub for sources coming online or going offline; an online
// event starts, once per application, a probe thread that builds the
// application's definitions and holds them until the application's last
// source is gone, creates the source's sample registry entry and registers
// its subnode with the framework; an offline event undoes that.
//
// Threads: monitorDPStatus alone runs processOnline and processOffline and
// changes the active application count. REQUIRES: the sample registry and
// the application probe list exist (start-up creates them first).
#pragma once

// Detached threads; the argument is ignored (startNewProbe: a malloc'ed copy
// of the application name, freed by the thread). Each returns null.
void* monitorDPStatus(void* argument);
void* monitorDeferredRequests(void* argument);
void* startNewProbe(void* applName);

// 0 success, above 0 failure, -1 the most applications are online already.
// `hostInfo` may be null.
short processOnline(const char* applName, const char* attrGroup, const char* sourceName,
                    const char* hostAddr, const char* hostInfo, const char* affinity);
short processOffline(const char* applName, const char* attrGroup, const char* sourceName,
                     const char* affinity);

// The affinity the monitor registers subnodes with: product-specification
// item 7 and the feature characters at positions 33 to 43. False when item
// 7 has no value. `affinity` has room for 44 bytes.
bool buildSubnodeAffinity(char* affinity);

// Probe threads that have not ended yet (shutdown and tests wait for 0).
int getRunningProbeCount();

// Applications whose probe thread was started and whose entry is still in
// the probe list.
short getActiveApplicationCount();
// Sets the count (tests).
void setActiveApplicationCount(short count);
