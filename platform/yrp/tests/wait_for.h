// How the run time's tests wait for an event of another thread or process.
#pragma once

#include <chrono>
#include <thread>

// Whether `done()` turned true within 30 s; asked every millisecond.
template <typename F>
bool waitFor(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
