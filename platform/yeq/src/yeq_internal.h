// Shared between the files of the transport-endpoint library; not for callers.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace yeq_internal {

// The address record behind the opaque bytes.
bool toSockaddr(const void* address, uint32_t length, sockaddr_in* out);
// Writes `in` as an address; false when *length has no room.
bool fromSockaddr(const sockaddr_in& in, void* address, uint32_t* length);

// Waits up to `timeoutMs` until one of `fds` is readable, restarting after
// signals with the time left. The number ready (their `revents` set), 0 on
// time-out, -1 on error.
int pollFor(struct pollfd* fds, unsigned count, uint32_t timeoutMs);

// The first IPv4 address of the interface `index` that is up.
bool interfaceAddress(unsigned index, in_addr* out);

}  // namespace yeq_internal
