// The exerciser client's passes, counters and status line. The calls and
// the sleeps go through a seam so that tests can record them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "yrp.h"

// Shown in the status line; updated without a lock (display only).
struct ExerCounters {
  std::atomic<uint32_t> calling{0}, sleeping{0};
  std::atomic<uint32_t> good0{0}, good1{0}, bad0{0}, bad1{0}, failed{0};
};

// What a calling thread does besides counting.
class ExerSeam {
 public:
  virtual ~ExerSeam() = default;
  // Operation 0 or 1 on `h`; a failure raises (QXE1).
  virtual int32_t call(uint32_t thread, uint32_t pass, uint32_t op, handle_t h,
                       const int32_t* array) = 0;
  virtual void sleep(unsigned seconds) = 0;
  virtual uint64_t nowSeconds() = 0;
  // The status line: forced, or refreshed.
  virtual void status(bool force) = 0;
};

// Shared by all threads, built once in main.
struct ExerWork {
  socket__addr_t addr{};
  uint32_t addrLength = 0;
  int32_t array0[5000] = {};  // sent by operation 0
  int32_t array1[5000] = {};  // sent by operation 1, equal
  int32_t expected = 0;
};

enum : uint32_t { kExerCallsPerPass = 1000 };

// The sleep after a pass: (elapsed / number) mod 13 * 17 + number seconds.
unsigned exerSleepSeconds(uint64_t elapsed, uint32_t number);
// The operation of pass `pass` of thread `number`: 1 when (pass XOR number)
// is odd.
uint32_t exerOperation(uint32_t pass, uint32_t number);
// Threads of odd index (0-based) share main's handle; the others bind their own.
inline bool exerSharesHandle(uint32_t index) { return index % 2 == 1; }
// Runs thread `number`'s 2 * number passes of kExerCallsPerPass calls on `h`.
void exerRunPasses(uint32_t number, handle_t h, const ExerWork& work, ExerCounters& counters,
                   ExerSeam& seam);

// "%c  %3u  %3u  %9u  %9u  %9u  %9u  %9u\r".
std::string exerStatusLine(char spinner, const ExerCounters& c);
// "-", "\", "|", "/" in turn.
char exerSpinner(uint32_t step);

// Draws the sparse array (rand(), unseeded): a value divisible by 100 makes
// the element the next draw modulo 1000, else 0.
void exerGenerate(ExerWork* work);
