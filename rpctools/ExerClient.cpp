/*
 * Runs one calling thread's passes. Each pass makes kExerCallsPerPass calls of one operation,
 * tallies every sum against the expected one in shared atomic counters, then sleeps for a time
 * derived from the pass's duration. The calling and sleeping counters rise and fall around each
 * phase, so the status line shows how many threads are in each. The other helpers format that line
 * and fill the shared arrays.
 */
#include "ExerClient.h"

#include <cstdio>
#include <cstdlib>

#include "qxe1.h"

unsigned exerSleepSeconds(uint64_t elapsed, uint32_t number) {
  // For elapsed 30 and number 4: 30 / 4 = 7, 7 mod 13 = 7, 7 * 17 = 119, plus 4 gives 123 seconds.
  return static_cast<unsigned>((elapsed / number) % 13 * 17 + number);
}

// The operation flips from pass to pass, and threads with adjacent numbers start on opposite
// operations.
uint32_t exerOperation(uint32_t pass, uint32_t number) { return ((pass ^ number) & 1u) ? 1u : 0u; }

void exerRunPasses(uint32_t number, handle_t h, const ExerWork& work, ExerCounters& counters,
                   ExerSeam& seam) {
  for (uint32_t pass = 0; pass < 2 * number; ++pass) {
    uint64_t began = seam.nowSeconds();
    counters.calling++;
    const uint32_t op = exerOperation(pass, number);
    for (uint32_t i = 0; i < kExerCallsPerPass; ++i) {
      try {
        QXE1_Frame frame;
        int32_t sum = seam.call(number, pass, op, h, op == 1 ? work.array1 : work.array0);
        bool good = sum == work.expected;
        if (op == 1)
          (good ? counters.good1 : counters.bad1)++;
        else
          (good ? counters.good0 : counters.bad0)++;
      } catch (const QXE1_Exception&) {
        counters.failed++;
      }
      seam.status(false);
    }
    uint64_t now = seam.nowSeconds();
    // Clamped to 0 when the clock did not move forward during the pass.
    unsigned seconds = exerSleepSeconds(now > began ? now - began : 0, number);
    counters.calling--;
    counters.sleeping++;
    seam.status(true);
    seam.sleep(seconds);
    seam.status(false);
    counters.sleeping--;
  }
}

std::string exerStatusLine(char spinner, const ExerCounters& c) {
  char line[128];
  snprintf(line, sizeof(line), "%c  %3u  %3u  %9u  %9u  %9u  %9u  %9u\r", spinner,
           c.calling.load(), c.sleeping.load(), c.good0.load(), c.good1.load(), c.bad0.load(),
           c.bad1.load(), c.failed.load());
  return line;
}

char exerSpinner(uint32_t step) { return "-\\|/"[step % 4]; }

void exerGenerate(ExerWork* work) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 5000; ++i) {
    int32_t value = 0;
    if (rand() % 100 == 0) value = rand() % 1000;
    // Both arrays hold the same values, so either operation is checked against one expected sum,
    // which wraps in 32 bits.
    work->array0[i] = work->array1[i] = value;
    sum += static_cast<uint32_t>(value);
  }
  work->expected = static_cast<int32_t>(sum);
}
