/*
 * Reads and writes single keys in the [ServiceAccount] section of the INI-style file at _path,
 * with section and key names matched ignoring case. Reads scan the file line by line and stop at
 * the first match. Writes load every line, change or insert one, and hand the whole text to
 * QSF1_ReplaceFile. Each setter first records its call and arguments in the process-wide
 * testing::ServiceCalls record, and returns false without writing when the matching refuse flag is
 * set.
 */
#include "ycq_service.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "qsf1.h"

namespace YCQ {

namespace testing {
// Built on first use and shared by every ServiceConfig in the process; it keeps call counts and
// the last arguments given.
ServiceCalls& serviceCalls() {
  static ServiceCalls calls;
  return calls;
}
}  // namespace testing

namespace {

const char kSection[] = "[ServiceAccount]";

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Stripping a trailing CR lets files with CRLF endings match. A missing or unreadable file
    // simply gives no lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The value of key in the [ServiceAccount] section (key matched ignoring case).
bool readValue(const std::string& path, const std::string& key, std::string& value) {
  bool inSection = false;
  for (const std::string& line : readLines(path)) {
    if (!line.empty() && line[0] == '[') {
      // Any bracketed line closes the previous section, and only the whole line matching opens
      // ours: "[serviceaccount]" does, "[ServiceAccount] " with a trailing space does not.
      inSection = strcasecmp(line.c_str(), kSection) == 0;
      continue;
    }
    size_t eq = line.find('=');
    if (inSection && eq != std::string::npos && strcasecmp(line.substr(0, eq).c_str(), key.c_str()) == 0) {
      // Everything after the first '=' is kept, spaces included. When the key appears more than
      // once, the first one in file order wins.
      value = line.substr(eq + 1);
      return true;
    }
  }
  return false;
}

// Sets key in the [ServiceAccount] section (added when missing), keeping
// every other line; written through a synced temporary file and a rename.
bool writeValue(const std::string& path, const std::string& key, const std::string& value) {
  // A line break or NUL would end the line and add others of the caller's choosing.
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  std::vector<std::string> lines = readLines(path);
  bool inSection = false, done = false;
  // sectionEnd is the index of the header that follows our section, which is where a missing key
  // is inserted so that it lands inside the section.
  size_t sectionEnd = lines.size();
  bool sectionSeen = false;
  for (size_t i = 0; i < lines.size() && !done; i++) {
    const std::string& line = lines[i];
    if (!line.empty() && line[0] == '[') {
      if (inSection) sectionEnd = i;
      inSection = strcasecmp(line.c_str(), kSection) == 0;
      if (inSection) sectionSeen = true;
      continue;
    }
    size_t eq = line.find('=');
    if (inSection && eq != std::string::npos && strcasecmp(line.substr(0, eq).c_str(), key.c_str()) == 0) {
      // The key's own spelling before '=' is kept and only the value is replaced.
      lines[i] = line.substr(0, eq + 1) + value;
      done = true;
    }
  }
  if (!done) {
    // Example: for "[Other]\nx=1" the header is appended and the key follows it. If our section
    // runs to the end of the file, inSection is still true and the key is appended last.
    if (!sectionSeen) {
      lines.push_back(kSection);
      sectionEnd = lines.size();
    } else if (inSection) {
      sectionEnd = lines.size();
    }
    lines.insert(lines.begin() + static_cast<long>(sectionEnd), key + "=" + value);
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return QSF1_ReplaceFile(path, text, 0644);
}

}  // namespace

bool ServiceConfig::getStartupAccount(String& account) {
  std::string value;
  // An empty value counts the same as no account set.
  if (!readValue(_path, "Account", value) || value.empty()) return false;
  account = String(value);
  return true;
}

bool ServiceConfig::getInteractWithDesktop() {
  std::string value;
  // Only the exact text "1" reads as true; "true" or " 1" read as false.
  return readValue(_path, "InteractWithDesktop", value) && value == "1";
}

bool ServiceConfig::setStartupAccount(const String& account, const String& password) {
  testing::ServiceCalls& calls = testing::serviceCalls();
  calls.accountCalls++;
  calls.account = account.str();
  calls.password = password.str();
  if (calls.refuseAccount) return false;
  return writeValue(_path, "Account", account.str());
}

bool ServiceConfig::setInteractWithDesktop(bool interact) {
  testing::ServiceCalls& calls = testing::serviceCalls();
  calls.desktopCalls++;
  calls.desktop = interact;
  if (calls.refuseDesktop) return false;
  return writeValue(_path, "InteractWithDesktop", interact ? "1" : "0");
}

}  // namespace YCQ
