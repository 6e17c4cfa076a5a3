// The service account between an instance's startup section and its
// service settings.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "Xa.h"
#include "qcy.h"
#include "qsf1.h"
#include "qtr1.h"

// Carries the service account between the startup section of an instance's configuration and the
// instance's service settings file in the config directory. getRunAs copies the account from that
// file into the first instance's startup section, and setRunAs writes the startup section's
// account and password back, decrypting a tagged password first. The password helpers share
// forEachClearPassword, which visits only non-empty untagged passwords, so values already tagged
// are never changed again. storeClearPasswordsEncrypted rewrites the stored file with its password
// encrypted, checking once without the instance lock and again under it.
QTR1_UNIT("ycq_xa", "06.10");

// For example pc "ab" and instance "b" give "<config dir>yabvzm_b.ini", and an empty instance
// gives "yabvzm.ini"; with no config dir the result is empty.
std::string serviceIniPath(const char* pc, const YCQ::String& instance) {
  YCQ::String dir;
  if (!YCQ::Util::getBrenwickConfigDir(dir)) return std::string();
  std::string path = dir.str() + "y" + pc + "vzm";
  if (!instance.isEmpty()) path += "_" + instance.str();
  return path + ".ini";
}

void takeOverInstanceFiles(const char* pc, const YCQ::String& instance) {
  QTR1_FUNCTION("takeOverInstanceFiles");
  YCQ::String dir;
  if (!YCQ::Util::getBrenwickConfigDir(dir)) QTR1_RETURN_VOID();
  // The second slot stays empty for the default instance and is skipped below; otherwise pc "ab"
  // and instance "b" give "YABENV_b".
  std::string files[2] = {serviceIniPath(pc, instance), std::string()};
  if (!instance.isEmpty()) {
    std::string pcu = pc;
    for (char& c : pcu) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    files[1] = dir.str() + "Y" + pcu + "ENV_" + instance.str();
  }
  // A failed takeover is only traced; the caller goes on either way.
  for (const std::string& path : files)
    if (!path.empty() && !YCQ::Util::takeOverOwnFile(path, 0644))
      QTR1_TRACE_IF(QTR1_ERROR, "Unable to take over %s: %s", path.c_str(), QSF1_ErrorText(errno));
  QTR1_RETURN_VOID();
}

bool isOneLineValue(const std::string& value) {
  // The length 3 is needed so that the NUL is part of the set; a plain literal would end before
  // it.
  return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

namespace {

// Applies fn to the Password of every instance's startup section that is
// neither empty nor tagged; false when fn fails.
template <class Fn>
bool forEachClearPassword(YCQ::AgentConfig& config, Fn fn) {
  YCQ::Array<YCQ::String> names = config.getInstanceNames();
  for (unsigned i = 0; i < names.getSize(); i++) {
    YCQ::ConfigSection* startup = config.getInstance(names[i])->getStartUpSection();
    YCQ::String value;
    // Instances without a startup section, without a Password, or with an empty one are skipped.
    if (startup == nullptr || !startup->getEntryValue("Password", value) || value.isEmpty()) continue;
    const std::string& text = value.str();
    // A value beginning with either tag counts as already protected.
    if (text.compare(0, strlen(QCY_AES256_TAG), QCY_AES256_TAG) == 0 ||
        text.compare(0, strlen(QCY_DES_TAG), QCY_DES_TAG) == 0)
      continue;
    // Stops at the first failure; passwords of earlier instances have already been rewritten by
    // then.
    if (!fn(*startup, text)) return false;
  }
  return true;
}

}  // namespace

bool hasClearStartupPassword(YCQ::AgentConfig& config) {
  bool found = false;
  (void)forEachClearPassword(config, [&](YCQ::ConfigSection&, const std::string&) {
    found = true;
    return true;
  });
  return found;
}

bool storeClearPasswordsEncrypted(const char* pc, const YCQ::String& instance) {
  QTR1_FUNCTION("storeClearPasswordsEncrypted");
  YCQ::AgentConfig stored;
  // An unreadable file or one without a clear password counts as done, and no lock is taken.
  if (!YCQ::ConfigParser::parseConfig(pc, instance, stored) || !hasClearStartupPassword(stored)) QTR1_RETURN(true);
  YCQ::ConfigLock lock;
  if (!lockInstanceFile(pc, instance, lock)) QTR1_RETURN(false);
  // Read again under the lock: a put may have stored it meanwhile.
  YCQ::AgentConfig locked;
  if (!YCQ::ConfigParser::parseConfig(pc, instance, locked) || !hasClearStartupPassword(locked)) QTR1_RETURN(true);
  if (!encryptStartupPasswords(locked)) QTR1_RETURN(false);
  YCQ::ConfigWriter writer(false);
  if (!writer.writeConfig(locked, pc, instance)) {
    XA_REPORT("Unable to store the service password of instance %s encrypted", instance.c_str().operator char*());
    QTR1_RETURN(false);
  }
  QTR1_TRACE_IF(QTR1_ERROR, "The service password of instance %s was stored in the clear: it is now stored encrypted",
                instance.c_str().operator char*());
  QTR1_RETURN(true);
}

int checkStartupValues(YCQ::AgentConfig& config) {
  QTR1_FUNCTION("checkStartupValues");
  // Every instance is checked, and the first bad Username returns 10; the report names the startup
  // section, not the instance.
  YCQ::Array<YCQ::String> names = config.getInstanceNames();
  for (unsigned i = 0; i < names.getSize(); i++) {
    YCQ::ConfigSection* startup = config.getInstance(names[i])->getStartUpSection();
    YCQ::String user;
    if (startup != nullptr && startup->getEntryValue("Username", user) && !isOneLineValue(user.str())) {
      XA_REPORT("The Username of section %s holds a line break or NUL: refused",
                YCQ::ConfigBase::kStartupSection);
      QTR1_RETURN(10);
    }
  }
  QTR1_RETURN(0);
}

bool encryptStartupPasswords(YCQ::AgentConfig& config) {
  QTR1_FUNCTION("encryptStartupPasswords");
  bool ok = forEachClearPassword(config, [&](YCQ::ConfigSection& startup, const std::string& clear) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Encrypting field service password");
    unsigned char* stored = nullptr;
    size_t storedLength = 0;
    if (QCY_Encrypt(reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), &stored,
                    &storedLength, "default", "default") != QCY_OK) {
      XA_REPORT("Unable to encrypt field: %s", "Password");
      return false;
    }
    startup.writeEntry("Password", YCQ::String(reinterpret_cast<char*>(stored), storedLength));
    QCY_Free(stored);
    return true;
  });
  QTR1_RETURN(ok);
}

bool scrambleStartupPasswords(YCQ::AgentConfig& config) {
  QTR1_FUNCTION("scrambleStartupPasswords");
  std::string key;
  if (!getStreamKey(key)) {
    XA_REPORT("The stream key is not 8 characters long");
    QTR1_RETURN(false);
  }
  bool ok = forEachClearPassword(config, [&](YCQ::ConfigSection& startup, const std::string& clear) {
    unsigned char* scrambled = nullptr;
    size_t scrambledLength = 0;
    if (QCY_Encrypt2(reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), &scrambled,
                     &scrambledLength, "DES", reinterpret_cast<const unsigned char*>(key.data()),
                     key.size()) != QCY_OK) {
      XA_REPORT("Unable to scramble field: %s", "Password");
      return false;
    }
    startup.writeEntry("Password", YCQ::String(reinterpret_cast<char*>(scrambled), scrambledLength));
    QCY_Free(scrambled);
    return true;
  });
  QTR1_RETURN(ok);
}

int getRunAs(const char* pc, const YCQ::String& instance, YCQ::AgentConfig& config) {
  QTR1_FUNCTION("getRunAs");
  YCQ::Array<YCQ::String> names = config.getInstanceNames();
  // With no instances nothing is read and the result is 0.
  if (names.getSize() == 0) QTR1_RETURN(0);
  // Only the first instance receives the account, whatever instance was passed.
  YCQ::InstanceConfig* first = config.getInstance(names[0]);
  YCQ::ConfigSection* startup = first->getStartUpSection();
  // The section is added before the file is read, so it exists even when no account is found;
  // setRunAs treats such an empty section as nothing recorded.
  if (!startup) startup = first->addSection(YCQ::ConfigBase::kStartupSection);
  std::string path = serviceIniPath(pc, instance);
  if (path.empty()) QTR1_RETURN(0);
  takeOverInstanceFiles(pc, instance);
  QTR1_TRACE_IF(QTR1_DETAIL, "Process ini file: %s", path.c_str());
  YCQ::ServiceConfig service(path);
  YCQ::String account;
  if (service.getStartupAccount(account)) {
    startup->writeEntry("Username", account);
    // Only LocalSystem gets the extra entries; no password is read back for any account.
    if (account == "LocalSystem") {
      startup->writeEntry("InteractWithDesktop", service.getInteractWithDesktop() ? "1" : "0");
      startup->writeEntry("LocalSystem", "1");
    }
    QTR1_RETURN(0);
  }
  XA_REPORT("Could not determine startup information for: %s", path.c_str());
  // 11 when the service settings give no account, after an empty startup section may have been
  // added.
  QTR1_RETURN(11);
}

int setRunAs(const char* pc, const YCQ::String& instance, YCQ::AgentConfig& config) {
  QTR1_FUNCTION("setRunAs");
  // Unlike getRunAs, this looks up the instance by the given name.
  YCQ::InstanceConfig* target = config.getInstance(instance);
  YCQ::ConfigSection* startup = target ? target->getStartUpSection() : nullptr;
  if (!startup) QTR1_RETURN(0);
  // An empty startup section (getRunAs adds one when the service settings
  // record no account) means: no account recorded, leave it as it is.
  if (startup->getEntryNames().getSize() == 0) QTR1_RETURN(0);
  std::string path = serviceIniPath(pc, instance);
  takeOverInstanceFiles(pc, instance);
  QTR1_TRACE_IF(QTR1_DETAIL, "Process ini file: %s", path.c_str());
  YCQ::ServiceConfig service(path);
  YCQ::String user, localSystem, password, interact;
  bool hasUser = startup->getEntryValue("Username", user);
  // LocalSystem is only looked at when there is no Username, and its value is not checked.
  bool hasLocal = !hasUser && startup->getEntryValue("LocalSystem", localSystem);
  if (!hasUser && !hasLocal) {
    XA_REPORT("No username or local account specified");
    QTR1_RETURN(10);
  }
  // The account becomes a line of the INI file: one line only.
  if (checkStartupValues(config) != 0) QTR1_RETURN(10);
  int result = 0;
  if (startup->getEntryValue("Password", password)) {
    std::string clear = password.str();
    // Only an AES-tagged value is decrypted; any other value is handed on as it is.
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
      // The decrypted buffer is zeroed before it is freed, and the copy is zeroed after the
      // settings call.
      memset(out, 0, outLength);
      QCY_Free(out);
    }
    // Without a Username an empty account is passed along with the password.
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
    // No password and no InteractWithDesktop: nothing is written and the result is 10.
    XA_REPORT("No password specified");
    QTR1_RETURN(10);
  }
  QTR1_RETURN(result);
}
