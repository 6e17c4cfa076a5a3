// The replies of a mail server as the mail sender (the e-mail sub-request's
// YWH_SendMail) reads them: the input is the server's side of a session, a
// reply per group of lines (a group ends with a line whose fourth character
// is not '-'). A loopback server in this process sends the first group on
// connecting and one more after each command line it reads (after a 3xx
// answer to DATA, after the message's final "."), then closes when the
// groups run out. What must hold: the result is one of the documented
// failures, and success only when the server answered the end of the
// message with a 2xx reply.
#include <stdlib.h>

#include <cctype>
#include <string>
#include <vector>

#include "fuzzPeer.h"
#include "fuzzTarget.h"
#include "qtr1.h"
#include "ywh.h"

const size_t kFuzzMaxInput = 16384;
const char kFuzzTargetName[] = "smtp_reply";

namespace {

std::vector<std::string> replyGroups(const std::string& input) {
  std::vector<std::string> groups;
  std::string group;
  size_t at = 0;
  while (at < input.size()) {
    size_t end = input.find('\n', at);
    std::string line = input.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    at = end == std::string::npos ? input.size() : end + 1;
    group += line;
    if (line.size() < 4 || line[3] != '-') {
      groups.push_back(group);
      group.clear();
    }
  }
  if (!group.empty()) groups.push_back(group);
  return groups;
}

// A group whose last line is a final reply: three digits, then a blank or
// the line end.
bool completeReply(const std::string& group) {
  if (group.empty() || group.back() != '\n') return false;
  size_t start = group.rfind('\n', group.size() - 2);
  std::string line = group.substr(start == std::string::npos ? 0 : start + 1);
  if (line.size() < 4) return false;
  for (int i = 0; i < 3; ++i)
    if (!isdigit(static_cast<unsigned char>(line[i]))) return false;
  return line[3] == ' ' || line[3] == '\r' || line[3] == '\n';
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  static FuzzPeer* peer = [] {
    if (getenv("QTR1_TRACE") == nullptr) {
      setenv("QTR1_TRACE", "0", 1);
      QTR1_Reload();
    }
    setenv("YWH_MAIL_TIMEOUT", "5", 1);
    return new FuzzPeer;
  }();
  if (peer->port() == 0) {
    *failure = "no listener";
    return false;
  }
  const std::vector<std::string> groups =
      replyGroups(std::string(reinterpret_cast<const char*>(data), size));
  bool accepted = false;  // the end of the message got a 2xx
  peer->serve([&groups, &accepted](int fd) {
    std::string pending;
    bool inData = false;
    for (size_t i = 0; i < groups.size(); ++i) {
      FuzzPeer::sendAll(fd, groups[i]);
      if (inData && groups[i][0] == '2') accepted = true;
      // Only a complete reply gets an answer; after anything else the client
      // waits for more, so the connection ends instead.
      if (i + 1 == groups.size() || !completeReply(groups[i])) break;
      // The next command line, or the whole message after a 3xx to DATA.
      const bool message = !inData && pending.size() >= 4 &&
                           (pending.compare(0, 4, "DATA") == 0 || pending.compare(0, 4, "data") == 0) &&
                           groups[i][0] == '3';
      std::string got;
      if (!FuzzPeer::readUntil(fd, &got, message ? "\r\n.\r\n" : "\n", 500)) break;
      inData = message;
      pending = got;
    }
  });
  const std::string server = "127.0.0.1:" + std::to_string(peer->port());
  int rc = YWH_SendMail(0, server.c_str(), "ops@example.com", "hub@example.com", "Report",
                        "The rows are attached.", "output.xml", "<rows/>", 7);
  peer->join();
  if (rc != YWH_OK && rc != YWH_NOT_CONNECTED && rc != YWH_TIMED_OUT && rc != YWH_REFUSED &&
      rc != YWH_FAILED) {
    *failure = "an undocumented result " + std::to_string(rc);
    return false;
  }
  if (rc == YWH_OK && !accepted) {
    *failure = "success reported though the server never accepted the message";
    return false;
  }
  return true;
}
