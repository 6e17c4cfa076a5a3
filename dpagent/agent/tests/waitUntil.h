// Polls a condition until it holds or the time runs out.
#pragma once

#include <chrono>
#include <thread>

namespace agenttest {

template <typename F>
bool waitUntil(F condition, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace agenttest
