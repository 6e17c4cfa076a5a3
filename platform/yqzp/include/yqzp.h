// Data-provider starters. The agent starts one thread per configured
// provider with one of the two routines; a provider's thread runs until the
// agent stops the providers at shutdown.
#pragma once

// Provider type numbers (index into the agent's provider type table) that
// serve the API clients.
enum { YQZP_TYPE_APIS = 0, YQZP_TYPE_ASFS = 1, YQZP_TYPE_SNMP = 7 };

// Thread routines. `typeNumber` points to the slot's provider type number
// (an int); the routine copies it at once. They return null once
// YQZP_StopDataProviders has been called.
void* YQZP_StartDataProvider(void* typeNumber);
void* YQZS_StartSNMPDataProvider(void* typeNumber);

// Nonzero while an API provider (APIS or ASFS) is running and ready for its
// clients.
int YQZP_GetAPIServerComplete();

// Ends every provider thread, so that the agent can join them after its
// framework loop has ended. The stop holds for the rest of the process: a
// provider thread that starts, or is still starting, afterwards ends at once.
void YQZP_StopDataProviders();
