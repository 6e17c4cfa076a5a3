// What tests that name "localhost" or this machine's own name ask first: a
// machine without /etc/hosts may not resolve them, and such a test is skipped
// with "localhost does not resolve here" (or "this machine's name does not
// resolve here") instead of failing or waiting for the resolver.
#pragma once

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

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

// Whether this machine's own name (as gethostname gives it) resolves to an
// IPv4 address within 5 seconds; asked once per process. A name server that
// never answers would hold the question for longer: it is then left to end
// on its own thread, and the name counts as not resolving.
inline bool hostNameResolves() {
  static const bool resolves = [] {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return false;
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> resolved = answer->get_future();
    std::thread([answer, host = std::string(name)] {
      struct addrinfo hints = {};
      hints.ai_family = AF_INET;
      struct addrinfo* result = nullptr;
      const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
      if (result != nullptr) freeaddrinfo(result);
      answer->set_value(rc == 0);
    }).detach();
    return resolved.wait_for(std::chrono::seconds(5)) == std::future_status::ready && resolved.get();
  }();
  return resolves;
}
