// Pieces of the analyzer's history-file handling that CAnalyzer holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// Most rows one read of history files returns.
constexpr int32_t ODI_MAX_ROWS = 25000;
// Bytes of each stream buffer of the analyzer.
constexpr size_t ODI_STREAM_BUFFER = 32768;

// An instance file of one period, appended to row by row, fully buffered.
// Closed by its destructor.
struct InstanceStream {
  InstanceStream() = default;
  ~InstanceStream() { close(); }
  InstanceStream(const InstanceStream&) = delete;
  InstanceStream& operator=(const InstanceStream&) = delete;

  // Closes the open file and opens "<directory>/<period>_1_<type>.dat" for
  // appending. False (traced under `caller`) when it cannot be opened.
  bool open(const char* directory, const char* type, int32_t period, const char* caller);
  void write(const void* row, size_t size);
  void flush();
  void close();
  bool isOpenFor(int32_t p) const { return file != nullptr && period == p; }

  FILE* file = nullptr;
  int32_t period = 0;
  std::unique_ptr<char[]> buffer;
};
