// Agents' own configuration exits, and command running for the tool.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Xa.h"
#include "qtr1.h"
#include "win_process.h"

// Finds an agent's custom exit program under the home directory, checks that it can be run, and
// runs it or any other command with the given standard input. getAgentXA caches each path it finds
// under its product code, so later lookups skip the file search until resetAgentXACache empties
// the cache. runExit builds the command line with exitCommand and hands it to runCommand.
// runCommand either passes the child's output and error text back to the caller or writes them to
// this process's descriptors 1 and 2.
QTR1_UNIT("ycq_xa", "06.10");

namespace {

// Product code -> exit path; only exits that were found are entered.
YCQ::StrStrMap& exitCache() {
  // A function-local static lives for the whole process; a missing exit is never stored, so it is
  // searched for again on every call.
  static YCQ::StrStrMap cache;
  return cache;
}

// Loops because write may take fewer bytes than asked; EINTR retries, while any other error or a
// zero-byte write stops and drops the rest.
void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void resetAgentXACache() { exitCache().removeAll(); }

bool getAgentXA(const char* pc, YCQ::String& path) {
  QTR1_FUNCTION("getAgentXA");
  if (exitCache().get(pc, path)) QTR1_RETURN(true);
  YCQ::String home;
  if (!YCQ::Util::getBrenwickHomeDir(home)) {
    QTR1_TRACE_IF(QTR1_DETAIL, "No custom XA found, using default");
    QTR1_RETURN(false);
  }
  // The home is joined without adding a separator: home "/opt/b/" and pc "ab" give
  // "/opt/b/agtqorm6/ab_xa.exe", and replacing the last three characters gives ".../ab_xa.bat".
  std::string exe = home.str() + "agtqorm6/" + pc + "_xa.exe";
  std::string bat = exe.substr(0, exe.size() - 3) + "bat";
  // The .exe is tried before the .bat; the first one found is cached and returned.
  for (const std::string& candidate : {exe, bat}) {
    // The entry's own spelling, so that the exit can be started by it.
    if (YCQ::Util::findPath(YCQ::String(candidate), path)) {
      exitCache().put(pc, path);
      QTR1_RETURN(true);
    }
  }
  QTR1_RETURN(false);
}

bool checkAgentXA(const YCQ::String& path) {
  QTR1_FUNCTION("checkAgentXA");
  struct stat st;
  // stat follows links; the target must be a regular file that this process may execute.
  if (stat(path.str().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.str().c_str(), X_OK) != 0) {
    XA_REPORT("Custom exit cannot be run: %s", path.c_str().operator char*());
    QTR1_RETURN(false);
  }
  QTR1_RETURN(true);
}

bool runExit(const YCQ::String& path, const char* sw, const char* msn, const std::string& input,
             int& exitCode, std::string* output, std::string* error) {
  if (runCommand(exitCommand(path, sw, msn), input, exitCode, output, error)) return true;
  XA_REPORT("Unable to run custom exit: %s", path.c_str().operator char*());
  return false;
}

std::string exitCommand(const YCQ::String& path, const char* sw, const char* msn) {
  // The path is quoted and the switch appended as given: path "/x/ab_xa.exe", sw "-i" and msn
  // "b:h:ab" give the quoted path, " -i " and the quoted name.
  std::string command = win::quoteArgument(path.str()) + " " + sw;
  if (msn != nullptr) command += " " + win::quoteArgument(msn);
  return command;
}

bool runCommand(const std::string& command, const std::string& input, int& exitCode,
                std::string* output, std::string* error) {
  QTR1_FUNCTION("runCommand");
  YCQ::String out, err;
  // The returned flag says whether the command ran; the child's own status comes back separately
  // in exitCode.
  bool ran = YCQ::Util::runCommandEnv(command, nullptr, exitCode, out, err, input, false);
  if (output) *output = out.str();
  else writeAll(1, out.str());
  if (error) *error = err.str();
  else writeAll(2, err.str());
  QTR1_RETURN(ran);
}
