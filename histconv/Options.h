// Command line of ygwrloff.
#pragma once

#include <cstdio>
#include <string>

namespace histconv {

// Longest source, meta-file, rename-to and output path given on the command
// line, and longest delimiter, in characters.
constexpr size_t kMaxPathLength = 1023;
constexpr size_t kMaxDelimiterLength = 5;

struct Options {
  std::string source;
  std::string metaFile;
  std::string renameTo;
  std::string output;
  std::string delimiter = "\t";
  bool header = false;   // -h: a header line before the records
  bool cutNames = true;  // cleared by -g: header names without their "TABLE." part
};

// Prints the usage text to `out`.
void printUsage(FILE* out);

// Fills `options` from argv[1..argc-1]. `dayOfYear` is the three-digit day
// that -s appends to the output name. On a refused command line prints the
// message (and the usage text where it belongs) to `out` and returns false;
// the program then exits 1. Also false when a path is still empty at the end.
[[nodiscard]] bool parseOptions(int argc, const char* const* argv, const std::string& dayOfYear,
                                Options& options, FILE* out);

// The local day of the year as "%j" writes it (001 to 366).
std::string currentDayOfYear();

}  // namespace histconv
