// The service account between an instance's startup section and its
// service settings.
#include <cstring>
#include <string>

#include "Xa.h"
#include "qcy.h"
#include "qtr1.h"

QTR1_UNIT("ycq_xa", "06.10");

std::string serviceIniPath(const char* pc, const YCQ::String& instance) {
  YCQ::String dir;
  if (!YCQ::Util::getBrenwickConfigDir(dir)) return std::string();
  std::string path = dir.str() + "y" + pc + "vzm";
  if (!instance.isEmpty()) path += "_" + instance.str();
  return path + ".ini";
}

int getRunAs(const char* pc, const YCQ::String& instance, YCQ::AgentConfig& config) {
  QTR1_FUNCTION("getRunAs");
  YCQ::Array<YCQ::String> names = config.getInstanceNames();
  if (names.getSize() == 0) QTR1_RETURN(0);
  YCQ::InstanceConfig* first = config.getInstance(names[0]);
  YCQ::ConfigSection* startup = first->getStartUpSection();
  if (!startup) startup = first->addSection(YCQ::ConfigBase::kStartupSection);
  std::string path = serviceIniPath(pc, instance);
  if (path.empty()) QTR1_RETURN(0);
  QTR1_TRACE_IF(QTR1_DETAIL, "Process ini file: %s", path.c_str());
  YCQ::ServiceConfig service(path);
  YCQ::String account;
  if (service.getStartupAccount(account)) {
    startup->writeEntry("Username", account);
    if (account == "LocalSystem") {
      startup->writeEntry("InteractWithDesktop", service.getInteractWithDesktop() ? "1" : "0");
      startup->writeEntry("LocalSystem", "1");
    }
    QTR1_RETURN(0);
  }
  XA_REPORT("Could not determine startup information for: %s", path.c_str());
  QTR1_RETURN(11);
}

int setRunAs(const char* pc, const YCQ::String& instance, YCQ::AgentConfig& config) {
  QTR1_FUNCTION("setRunAs");
  YCQ::InstanceConfig* target = config.getInstance(instance);
  YCQ::ConfigSection* startup = target ? target->getStartUpSection() : nullptr;
  if (!startup) QTR1_RETURN(0);
  // An empty startup section (getRunAs adds one when the service settings
  // record no account) means: no account recorded, leave it as it is.
  if (startup->getEntryNames().getSize() == 0) QTR1_RETURN(0);
  std::string path = serviceIniPath(pc, instance);
  QTR1_TRACE_IF(QTR1_DETAIL, "Process ini file: %s", path.c_str());
  YCQ::ServiceConfig service(path);
  YCQ::String user, localSystem, password, interact;
  bool hasUser = startup->getEntryValue("Username", user);
  bool hasLocal = !hasUser && startup->getEntryValue("LocalSystem", localSystem);
  if (!hasUser && !hasLocal) {
    XA_REPORT("No username or local account specified");
    QTR1_RETURN(10);
  }
  int result = 0;
  if (startup->getEntryValue("Password", password)) {
    std::string clear = password.str();
    if (clear.compare(0, strlen(QCY_AES256_TAG), QCY_AES256_TAG) == 0) {
      QTR1_TRACE_IF(QTR1_DETAIL, "Unencrypting field service password");
      unsigned char* out = nullptr;
      size_t outLength = 0;
      if (QCY_Decrypt(reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), &out,
                      &outLength) != QCY_OK) {
        XA_REPORT("unable to set user to run service as");
        QTR1_RETURN(10);
      }
      clear.assign(reinterpret_cast<char*>(out), outLength);
      memset(out, 0, outLength);
      QCY_Free(out);
    }
    bool set = service.setStartupAccount(hasUser ? user : YCQ::String(), clear);
    if (!clear.empty()) memset(&clear[0], 0, clear.size());
    if (!set) {
      XA_REPORT("unable to set user to run service as");
      QTR1_RETURN(10);
    }
  } else if (hasUser && user != "LocalSystem") {
    // Another account without its password must not turn into LocalSystem.
    XA_REPORT("No password specified");
    QTR1_RETURN(10);
  } else if (startup->getEntryValue("InteractWithDesktop", interact)) {
    if (!service.setStartupAccount("LocalSystem", "")) {
      XA_REPORT("Unable to set startup account for service");
      result = 10;
    }
    if (!service.setInteractWithDesktop(interact == "1")) {
      XA_REPORT("Unable to set interact with desktop for service");
      result = 10;
    }
  } else {
    XA_REPORT("No password specified");
    QTR1_RETURN(10);
  }
  QTR1_RETURN(result);
}
