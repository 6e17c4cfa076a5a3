/*
 * Turns cmdreaper's argument list into an Arguments value. Three arguments choose a timed command
 * run. Two arguments choose a kill by name or a kill of orphans. Anything else, including a
 * time-out or code that fails the strict decimal check, keeps the default usage mode, and the
 * caller answers that with kUsageLines.
 */
#include "CommandLine.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>

namespace cmdrun {

const char* const kUsageLines[3] = {
    "Proper usage is cmdreaper.exe \"{command}\" {timeout value} {timeout return code}",
    "\t\tor",
    "\t\tcmdreaper.exe -kill | -kill-orphan {process name}",
};

namespace {

// A whole decimal number within [low, high]; no blanks, no other base.
bool parseDecimal(const std::string& text, long long low, long long high, long long& value) {
  if (text.empty()) return false;
  // One leading sign is allowed, and digits counts it so the digit loop starts after it; a sign
  // with no digits after it is rejected by the next line.
  size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (digits == text.size()) return false;
  for (size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // errno is cleared so that an ERANGE from strtoll, as for "99999999999999999999", is not
  // confused with an earlier error.
  errno = 0;
  char* end = nullptr;
  value = strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

}  // namespace

Arguments parseArguments(const std::vector<std::string>& args) {
  Arguments parsed;
  if (args.size() == 3) {
    long long timeout = 0, code = 0;
    // INFINITE is refused: a run must end.
    if (!parseDecimal(args[1], 0, INFINITE - 1LL, timeout) ||
        !parseDecimal(args[2], -2147483648LL, 4294967295LL, code)) {
      // Returned with the default kUsage mode and no field filled.
      return parsed;
    }
    parsed.mode = Arguments::Mode::kRunCommand;
    parsed.command = args[0];
    parsed.timeoutMs = static_cast<DWORD>(timeout);
    // The code may be given signed or unsigned; passing it through unsigned keeps its low 32 bits,
    // so "4294967295" becomes -1.
    parsed.timeoutExitCode = static_cast<int>(static_cast<unsigned>(code));
    return parsed;
  }
  if (args.size() == 2) {
    if (strcasecmp(args[0].c_str(), "-kill") == 0) {
      parsed.mode = Arguments::Mode::kKillByName;
    } else if (strcasecmp(args[0].c_str(), "-kill-orphan") == 0) {
      parsed.mode = Arguments::Mode::kKillOrphans;
    } else {
      return parsed;
    }
    parsed.name = args[1];
  }
  return parsed;
}

}  // namespace cmdrun
