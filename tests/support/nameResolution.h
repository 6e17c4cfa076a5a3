// What tests that name "localhost" ask first: a machine without /etc/hosts
// may not resolve it, and such a test is skipped with "localhost does not
// resolve here" instead of failing or waiting for the resolver.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

// Whether "localhost" resolves to an IPv4 address here; asked once per process.
inline bool localhostResolves() {
  static const bool resolves = [] {
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    struct addrinfo* result = nullptr;
    const int rc = getaddrinfo("localhost", nullptr, &hints, &result);
    if (result != nullptr) freeaddrinfo(result);
    return rc == 0;
  }();
  return resolves;
}
