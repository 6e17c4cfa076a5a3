// Helpers shared by the timer tests: handlers that count their calls, and a
// view of the trace lines written so far.
#pragma once

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QYGW_timer.h"
#include "qtr1.h"

namespace timer_test {

// Calls of one specification's handlers; also what the handler does.
struct Calls {
  std::mutex lock;
  std::condition_variable changed;
  int handled = 0;
  int errors = 0;
  int cancelStatus = -1;  // what a self-cancelling handler's cancel returned

  int handledCount() {
    std::lock_guard<std::mutex> hold(lock);
    return handled;
  }
  // Waits (at most 10 s of real time) until `*counter` reaches `n`.
  bool waitFor(int* counter, int n) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return *counter >= n; });
  }
  void bump(int* counter) {
    std::lock_guard<std::mutex> hold(lock);
    ++*counter;
    changed.notify_all();
  }
};

inline void countingHandler(QYGW_timer_spec* spec) {
  Calls* calls = static_cast<Calls*>(spec->arg);
  calls->bump(&calls->handled);
}

inline QYGW_timer_spec makeSpec(Calls* calls, int32_t seconds, QYGW_timer_handler handler = countingHandler) {
  QYGW_timer_spec spec = {};
  spec.interval = {seconds, 0};
  spec.handler = handler;
  spec.arg = calls;
  return spec;
}

// Brings the disable count to 0 and returns how many enables it took.
inline int enableFully() {
  int steps = 0;
  for (int count = QYGW_inhibit_timer() - 1; count > 0; --count) ++steps;
  QYGW_enable_timer();  // undo the probe
  for (int i = 0; i < steps; ++i) QYGW_enable_timer();
  return steps;
}
inline void restoreDisable(int steps) {
  for (int i = 0; i < steps; ++i) QYGW_inhibit_timer();
}

// The trace lines written since the last Clear, gathered from the memory sink.
class TraceLines {
 public:
  TraceLines() { QTR1_InstallMemorySink(); }
  ~TraceLines() { QTR1_RemoveMemorySink(); }
  void Clear() {
    QTR1_TakeLines();
    _lines.clear();
  }
  const std::vector<std::string>& Lines() {
    for (std::string& line : QTR1_TakeLines()) _lines.push_back(line);
    return _lines;
  }
  int Count(const std::string& text) {
    int n = 0;
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  // Waits (at most 30 s of real time, however loaded the machine) for a
  // line holding `second` after a line holding `first` (an empty `first`
  // matches at once).
  bool WaitForAfter(const std::string& first, const std::string& second) {
    return WaitUntil([&] {
      bool seenFirst = first.empty();
      for (const std::string& line : Lines()) {
        if (seenFirst && line.find(second) != std::string::npos) return true;
        if (!first.empty() && line.find(first) != std::string::npos) seenFirst = true;
      }
      return false;
    });
  }
  // Waits likewise for a line holding any of `texts`.
  bool WaitForAny(std::initializer_list<const char*> texts) {
    return WaitUntil([&] {
      for (const char* text : texts)
        if (Count(text) > 0) return true;
      return false;
    });
  }

 private:
  // Whether `found()` turned true within 30 s of real time; asked every 5 ms.
  template <typename F>
  static bool WaitUntil(F found) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      if (found()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  std::vector<std::string> _lines;
};

}  // namespace timer_test
