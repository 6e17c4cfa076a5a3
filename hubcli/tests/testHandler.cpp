// A subcommand handler for the client's tests, played from a script.
//
// HUBCLI_TEST_SCRIPT: steps separated by ";", each "RC|SEND|DONE|TEXT": the
// call returns RC, sets the send and done flags to SEND and DONE (Y or N)
// and writes TEXT into the handler buffer (cleared when TEXT is empty).
// HUBCLI_TEST_LOG: every call appends one line
//   call=<n> status=<s> result=<r> user=<u> password=<p> response=<slot>
// ("-" for an absent text); the number of lines so far picks the step.
// Past the script's end the call sets done and returns 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ycz.h"

namespace {

int linesIn(const char* path) {
  std::ifstream in(path);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) ++n;
  return n;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

}  // namespace

extern "C" int listThings(int, char**, char** handlerBuffer, int lastSendStatus,
                          int lastSendResult, char** responseSlot, char* done, char* send,
                          ConnectionRecord* connection) {
  const char* script = getenv("HUBCLI_TEST_SCRIPT");
  const char* log = getenv("HUBCLI_TEST_LOG");
  if (script == nullptr || log == nullptr) {
    *done = 'Y';
    return 99;
  }
  int call = linesIn(log);
  {
    std::ofstream out(log, std::ios::app);
    out << "call=" << call << " status=" << lastSendStatus << " result=" << lastSendResult
        << " user=" << (connection->user != nullptr ? connection->user : "-")
        << " password=" << (connection->password != nullptr ? connection->password : "-")
        << " response=" << (*responseSlot != nullptr ? *responseSlot : "-") << "\n";
  }
  std::vector<std::string> steps = split(script, ';');
  if (call >= static_cast<int>(steps.size())) {
    *done = 'Y';
    return 0;
  }
  std::vector<std::string> f = split(steps[call], '|');
  f.resize(4);
  *send = f[1] == "Y" ? 'Y' : 'N';
  *done = f[2] == "Y" ? 'Y' : 'N';
  std::string text = f[3];
  // "LONG<n>" writes n letters x: a request too long for the buffers.
  if (text.rfind("LONG", 0) == 0) text = std::string(strtoul(text.c_str() + 4, nullptr, 10), 'x');
  if (text.size() > 8191) text.resize(8191);
  memcpy(*handlerBuffer, text.c_str(), text.size() + 1);
  return atoi(f[0].c_str());
}
