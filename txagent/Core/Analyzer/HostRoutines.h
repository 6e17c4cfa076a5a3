// The local machine's identity as the ARM intake and the analyzer stamp it
// on transactions, and the analyzer's high-resolution clock.
//
// The cached texts are filled on the first successful call and then stay the
// same for the life of the process. A failed look-up is remembered too: for
// kHostLookupRetrySeconds the routines answer the failure at once (callers
// ask per transaction, and a resolver without a reachable name server takes
// seconds per question), then the next call asks again. The resolver is
// asked on a thread of its own, and no call waits for it longer than
// kHostLookupWaitMilliseconds after the question: a later answer fills the
// cache for the calls after it.
#pragma once

#include <cstddef>
#include <cstdint>

struct addrinfo;

constexpr int64_t kHostLookupRetrySeconds = 60;
constexpr int kHostLookupWaitMilliseconds = 250;

// Host name (at most 255 characters). 0, or 1 when it cannot be had (the
// buffer is then emptied).
int getHostNameText(char* buffer, size_t length);
// The cached host name, cut to length - 1. 0 (an empty text while the name
// cannot be had).
int getLocalHostName(char* buffer, size_t length);
// IPv4 address of `hostName` in network byte order into `buffer` (at most
// `length` bytes); 0, 1 when the name is unknown, 2 when it has no IPv4
// address.
int getHostAddress(const char* hostName, unsigned char* buffer, size_t length, size_t* outLength);
// Cached dotted-decimal text of the local IPv4 address. 0; 1 when the
// lookup failed or has not answered yet; 2 when `length` is too small for
// the call that fills the cache (later calls get the text cut). On failure
// the cache stays empty and so does the buffer.
int getLocalIP(char* buffer, size_t length);
// Cached numeric text of a local address: the first global IPv6 address
// (2000::/3), else the first IPv6 address, else the first address. 0, 1 when
// the lookup failed or has not answered yet, 2 when it cannot be written; the buffer is emptied on
// failure. A host name that cannot be had counts for getLocalIP and this
// routine alike.
int getLocalNumericAddress(char* buffer, size_t length);

// Test seam: what the routines ask. A null member stands for the system's
// own (gethostname, getaddrinfo without a service, freeaddrinfo, the
// monotonic clock in seconds).
struct HostResolver {
  int (*hostName)(char* name, size_t length);
  int (*addressInfo)(const char* node, const struct addrinfo* hints, struct addrinfo** result);
  void (*freeAddressInfo)(struct addrinfo* info);
  int64_t (*monotonicSeconds)();
};
// Uses `resolver` (null: the system's) from now on and forgets every cached
// text and remembered failure. Not for use while other threads call the
// routines.
void setHostResolver(const HostResolver* resolver);

// Wall-clock time with sub-second resolution: the calendar clock (which a
// test may fix) advanced by a monotonic counter, re-anchored when the two
// drift apart by more than 60 seconds.
void getHighResTime(int64_t* seconds, int64_t* nanoseconds);
