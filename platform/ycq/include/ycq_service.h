// Service settings of an agent instance, kept in its INI file.
#pragma once

#include <string>

#include "ycq_string.h"

namespace YCQ {

// Keeps "Account=" and "InteractWithDesktop=" in the "[ServiceAccount]"
// section of the INI file at `path`, keeping the file's other lines; a
// value with a CR, LF or NUL is refused (false), the file left as it was. No
// service logon exists here: a password is handed over (to the test seam
// below) and never written anywhere.
class ServiceConfig {
 public:
  explicit ServiceConfig(const String& path) : _path(path.str()) {}
  ~ServiceConfig() {}

  // True and the account when the file names one.
  bool getStartupAccount(String& account);
  bool getInteractWithDesktop();
  bool setStartupAccount(const String& account, const String& password);
  bool setInteractWithDesktop(bool interact);

 private:
  std::string _path;
};

namespace testing {
// What the last setStartupAccount was handed, and refusals for tests.
struct ServiceCalls {
  int accountCalls = 0;
  int desktopCalls = 0;
  std::string account;
  std::string password;
  bool desktop = false;
  bool refuseAccount = false;
  bool refuseDesktop = false;
};
ServiceCalls& serviceCalls();
}  // namespace testing

}  // namespace YCQ
