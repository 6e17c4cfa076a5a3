// What the parts of analyzer_bench share.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of the calling thread: on a loaded machine the wall time of
// a run also holds the time its thread waited for a processor.
double threadCpuSeconds();
// Peak resident memory of the process so far, KB.
long peakRssKb();
std::string makeTempDir();
void removeTree(const std::string& path);

// The analyzer's parse measurement: one monitor reads the ARM file at
// `path` (`size` bytes, `pairs` start/stop pairs) into a queue another
// thread drains, beside a baseline that only finds the frames. Prints the
// figures under `title`; returns the monitor's records per second.
double measureParse(const char* title, const std::string& path, int64_t size, long pairs);

// Part 3 (arm_road_bench.cpp): writer only, parse only and end to end over
// records written through the ARM 4.0 library; `transactions` per run.
void benchArmRoad(long transactions);
// The writer processes of the end-to-end runs are this program again.
constexpr const char* ARM_WRITER_ARGUMENT = "arm4-writer";
int runArmWriter(long transactions);
