// The local machine's identity as the ARM intake and the analyzer stamp it
// on transactions, and the analyzer's high-resolution clock.
//
// The cached texts are filled on the first successful call and then stay the
// same for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>

// Host name (at most 255 characters). 0, or 1 when it cannot be had (the
// buffer is then emptied).
int getHostNameText(char* buffer, size_t length);
// The cached host name, cut to length - 1. 0.
int getLocalHostName(char* buffer, size_t length);
// IPv4 address of `hostName` in network byte order into `buffer` (at most
// `length` bytes); 0, 1 when the name is unknown, 2 when it has no IPv4
// address.
int getHostAddress(const char* hostName, unsigned char* buffer, size_t length, size_t* outLength);
// Cached dotted-decimal text of the local IPv4 address. 0; 1 when the
// lookup failed; 2 when `length` is too small. The cache stays empty on
// failure.
int getLocalIP(char* buffer, size_t length);
// Cached numeric text of a local address: the first global IPv6 address
// (2000::/3), else the first IPv6 address, else the first address. 0, 1 when
// the lookup failed, 2 when it cannot be written.
int getLocalNumericAddress(char* buffer, size_t length);

// Wall-clock time with sub-second resolution: the calendar clock (which a
// test may fix) advanced by a monotonic counter, re-anchored when the two
// drift apart by more than 60 seconds.
void getHighResTime(int64_t* seconds, int64_t* nanoseconds);
