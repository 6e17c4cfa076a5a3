// Runs each line of the input as a console command line of an authorised
// connection, against a framework (ygwmain on a thread of its own, once per
// process) serving the toy table with a few rows. Every answer must be
// lines that end in '\n', the last "OK ..." or "ERR <text>". Requests the
// input opened are closed afterwards. SHUTDOWN is answered but not acted on
// (the framework must outlive the input), and EVENTS waits are held to a few
// milliseconds so that an input cannot stall the run.
#include <stdlib.h>

#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "fuzzTarget.h"
#include "qtr1.h"
#include "toy_table.h"
#include "ygw_test.h"

const size_t kFuzzMaxInput = 65536;
const char kFuzzTargetName[] = "console_lines";

namespace {

int loadToy() { return static_cast<int>(toy_toytab_register()); }

int takeAction(QyogxAutomationCapsule* capsule) {
  capsule->SetResults(strncmp(capsule->Command(), "FAIL", 4) == 0 ? 3 : 0);
  capsule->SetStatus(capsule->Results() ? 1 : 0);
  capsule->SetMessage("done");
  capsule->Request()->FinishedAutomationCommand(capsule);
  return capsule->Results();
}

bool startFramework() {
  if (getenv("QTR1_TRACE") == nullptr) {
    setenv("QTR1_TRACE", "0", 1);
    QTR1_Reload();
  }
  setenv("YGW_AGENT_RPC", "N", 1);
  YGW_SetConsolePort(-1);
  OGX_RegisterAgentLoader(loadToy);
  OGX_RegisterCommandCallback("*", takeAction);
  {
    std::lock_guard<std::mutex> g(toyProbe().mu);
    toyProbe().sampleRows = {makeToyRow("node1", "alpha", 1, 2), makeToyRow("node2", "be\tta", -7, 0),
                             makeToyRow("node3", "gam\\ma", 2147483647, -32768)};
  }
  std::thread([] { ygwmain(0, nullptr); }).detach();
  return YGW_WaitRunning(30000);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// The line as the harness hands it on: SHUTDOWN stays, EVENTS loses a wait
// longer than 20 ms (its parsing is kept: the value is cut, not dropped).
std::string tamed(const std::string& line) {
  std::string u = upper(line);
  size_t start = u.find_first_not_of(" \t");
  if (start == std::string::npos || u.compare(start, 6, "EVENTS") != 0) return line;
  size_t at = u.find("WAIT=");
  if (at == std::string::npos) return line;
  size_t digits = at + 5;
  size_t end = digits;
  while (end < line.size() && isdigit(static_cast<unsigned char>(line[end]))) ++end;
  if (end - digits <= 1) return line;
  return line.substr(0, digits) + "20" + line.substr(end);
}

bool answerHolds(const std::string& answer, std::string* failure) {
  if (answer.empty() || answer.back() != '\n') {
    *failure = "an answer that does not end in a line end: " + answer.substr(0, 200);
    return false;
  }
  size_t from = answer.rfind('\n', answer.size() - 2);
  std::string last = answer.substr(from == std::string::npos ? 0 : from + 1);
  if (last.compare(0, 2, "OK") != 0 && last.compare(0, 4, "ERR ") != 0) {
    *failure = "an answer whose last line is neither OK nor ERR: " + last.substr(0, 200);
    return false;
  }
  return true;
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  static const bool running = startFramework();
  if (!running) {
    *failure = "the framework did not start";
    return false;
  }
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> opened;
  bool held = true;
  size_t at = 0;
  int lines = 0;
  while (at <= input.size() && lines++ < 64 && held) {
    size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool shutdown = false;
    std::string answer = ygw::executeConsoleLine(tamed(line), &shutdown);
    held = answerHolds(answer, failure);
    if (held && upper(line).find("OPEN") != std::string::npos && answer.compare(0, 3, "OK ") == 0)
      opened.push_back(answer.substr(3, answer.find('\n') - 3));
  }
  for (const std::string& handle : opened) {
    bool shutdown = false;
    ygw::executeConsoleLine("CLOSE " + handle, &shutdown);
  }
  return held;
}
