// Starting a client process.
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <vector>

#include "qtr1.h"
#include "vuvi_names.h"

extern char** environ;

QTR1_UNIT("vuvi", "06.10");

namespace {

// Splits a command line at blanks; double quotes group an argument and are
// dropped.
std::vector<std::string> splitCommand(const char* command) {
  std::vector<std::string> args;
  std::string current;
  bool inQuotes = false, inArg = false;
  for (const char* p = command; *p != '\0'; ++p) {
    char c = *p;
    if (c == '"') {
      inQuotes = !inQuotes;
      inArg = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (inArg) args.push_back(current);
      current.clear();
      inArg = false;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(current);
  return args;
}

}  // namespace

long YQZA_StartDPprocess(const char* command) {
  QTR1_FUNCTION("YQZA_StartDPprocess");
  if (command == nullptr) QTR1_RETURN(-1L);
  std::vector<std::string> args = splitCommand(command);
  if (args.empty()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: empty command for the client process");
    QTR1_RETURN(-1L);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // The caller's threads block the stop signals and may ignore others; the
  // client starts with an empty signal mask and default handlers instead.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: could not start <%s>: errno=%d", argv[0], rc);
    QTR1_RETURN(-1L);
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Started <%s> as process %ld", argv[0], static_cast<long>(pid));
  QTR1_RETURN(static_cast<long>(pid));
}
