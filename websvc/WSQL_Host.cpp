/*
 * Stores the host context and its validate flag in atomics so any thread can read them; the
 * validate flag is true only when the recorded context is not null.
 */
#include "WSQL_Host.h"

#include <atomic>

namespace {
std::atomic<const unsigned char*> g_context{nullptr};
std::atomic<bool> g_validate{false};
}  // namespace

void WSQL_SetHostContext(const unsigned char* context, bool validate) {
  g_validate = context != nullptr && validate;
  g_context = context;
}

const unsigned char* WSQL_GetHostContext() { return g_context; }
bool WSQL_HostValidates() { return g_validate; }
