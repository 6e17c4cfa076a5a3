// The stand-alone proxy: makes the process an RPC server of the proxy
// interface so that agents can register with it, keeps the list of
// registration call-backs and hands each registration to them.
//
// Threads: the manager routines (OGX_ProxyManagers.h) run on the RPC
// listener threads; call-backs run on the calling listener thread while the
// call-back list is being walked, and do their own locking.
#pragma once

#include <cstdint>

#include "yrp.h"

class RegBind;

enum : uint32_t {
  YPZ_NO_REQUEST = 0x210102bd,
  YPZ_STALE_BINDING = 0x210102c1,
  YPZ_NOT_SUPPORTED = 0x21020001,
  YPZ_DEFAULT_AGENT_PORT = 38213,
};

// A registration call-back: (user data, the node's binding, flag text). The
// binding is valid for the call; a call-back that keeps it takes a use.
using OGX_RegistrationCallback = void (*)(void* user, RegBind* binding, const char* flag);

// Starts the proxy once per process (later calls return at once): the
// request thread count, the framework, the families, the registration list,
// the proxy interface, the call-back list and the listener thread. Result 0.
int OGX_InitializeStandaloneProxy();
// Registers every valid socket family with the process RPC registry; the
// status of the family query.
status__t OGX_StandaloneRegistration();
// Registers the proxy interface and loads the registrations; 0 or a status.
status__t OGX_RegisterWithControllerInit();
// Starts the detached listener thread; `threads` is the default count of
// listener threads (null: "5"), QYOGX_LISTEN_THREADS overrides it.
void OGX_StandaloneListen(const char* threads);
// The listener thread's body: rpc__listen until it returns.
void ListenTask(const char* threads);
// Waits up to `ms` milliseconds for the listener thread to end (after
// YRP_StopListen); true when it has. For tests that end the process.
bool OGX_StandaloneListenEnded(int ms);

// The request thread count from YPZNMTHR (default 2), set at start.
int OGX_ProxyRequestThreads();

// Appends a call-back record: 0 (no memory raises 0x21020002).
int OGX_AddRegistrationCallback(OGX_RegistrationCallback callback, void* user);
// Removes the first record with both values: 0, or 2.
int OGX_RemoveRegistrationCallback(OGX_RegistrationCallback callback, void* user);
// Calls every record's call-back in list order.
void OGX_RunRegistrationCallbacks(RegBind* binding, const char* flag);

// Registers an agent by hand: the address (the node when null) in `family`
// with `port` (38213 when 0), version 0 and level 1, added to the list and
// appended to the registration file in the working directory. 0, the
// address's status, or the list's answer when it was not added.
uint32_t OGX_RegisterRPCAgent(const char* node, const char* affinity, const char* address,
                              uint32_t family, uint32_t port);

// Traces "<text>: <run-time text>" at error level when status is not 0;
// returns the status.
status__t status_message(status__t status, const char* text);
