// cmdreaper's arguments and its usage text.
#pragma once

#include <string>
#include <vector>

#include "win_base.h"

namespace cmdrun {

// The three lines printed when the arguments are not understood.
extern const char* const kUsageLines[3];

constexpr int kFailureExitCode = 111;

struct Arguments {
  enum class Mode { kUsage, kRunCommand, kKillByName, kKillOrphans };
  Mode mode = Mode::kUsage;
  std::string command;      // kRunCommand: the whole command line
  DWORD timeoutMs = 0;      // kRunCommand
  int timeoutExitCode = 0;  // kRunCommand
  std::string name;         // kKillByName, kKillOrphans
};

// The arguments after the program name. Three give the command, a time-out
// of 0..4294967294 ms and a time-out code (a 32-bit decimal number); two
// whose first is "-kill" or "-kill-orphan" (in any letter case) give a kill
// by name. Anything else, a time-out or code that is not such a decimal
// number included, gives kUsage.
Arguments parseArguments(const std::vector<std::string>& args);

}  // namespace cmdrun
