// Get and put of an instance's configuration as a stream.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Xa.h"
#include "qcy.h"
#include "qtr1.h"

QTR1_UNIT("ycq_xa", "06.10");

namespace {

const char kDefaultStreamKey[] = "ZQV_HNTR";
const char kFullConfig[] = "FULL_CONFIG";

// The product code and the managed-system name (null when absent) of the
// two forms "-x -pc PC" and "-x MSN -pc PC"; false for any other form.
bool parseForm(int argc, char** argv, const char*& pc, const char*& msn) {
  if (argc == 4 && strcmp(argv[2], "-pc") == 0) {
    msn = nullptr;
    pc = argv[3];
  } else if (argc == 5 && strcmp(argv[3], "-pc") == 0) {
    msn = argv[2];
    pc = argv[4];
  } else {
    return false;
  }
  return isValidProductCode(pc);
}

// Applies fn to the value of every entry of every section of every instance.
template <class Fn>
bool forEachValue(YCQ::AgentConfig& config, Fn fn) {
  YCQ::Array<YCQ::String> instances = config.getInstanceNames();
  for (unsigned i = 0; i < instances.getSize(); i++) {
    YCQ::InstanceConfig* instance = config.getInstance(instances[i]);
    for (int s = 0; s < instance->getNumSections(); s++) {
      YCQ::ConfigSection* section = instance->getSection(s);
      YCQ::Array<YCQ::String> names = section->getEntryNames();
      for (unsigned n = 0; n < names.getSize(); n++) {
        YCQ::String value;
        section->getEntryValue(names[n], value);
        if (!fn(*section, names[n], value)) return false;
      }
    }
  }
  return true;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// Every instance name of the configuration may become part of a file name.
bool checkInstanceNames(YCQ::AgentConfig& config) {
  YCQ::Array<YCQ::String> names = config.getInstanceNames();
  for (unsigned i = 0; i < names.getSize(); i++) {
    if (!isSafeInstanceName(names[i].str())) {
      XA_REPORT("Invalid format for MSN: %s.", names[i].c_str().operator char*());
      return false;
    }
  }
  return true;
}

}  // namespace

bool getStreamKey(std::string& key) {
  const char* setting = getenv("YCQ_XA_STREAM_KEY");
  key = setting ? setting : kDefaultStreamKey;
  return key.size() == QCY_DES_KEY_SIZE;
}

namespace {

// "<key>=..." lines whose key ends in "PASSWORD", any letter case.
bool isPasswordLine(const std::string& text, size_t begin, size_t end, size_t& equals) {
  static const char kPassword[] = "PASSWORD";
  const size_t length = sizeof kPassword - 1;
  std::string_view line(text.data() + begin, end - begin);
  size_t found = line.find('=');
  if (found == std::string_view::npos || found < length) return false;
  size_t eq = begin + found;
  for (size_t i = 0; i < length; i++)
    if (toupper(static_cast<unsigned char>(text[eq - length + i])) != kPassword[i]) return false;
  equals = eq;
  return true;
}

// One line (without its end): the text after a tag hidden, else the value
// of a password key.
void maskLine(const std::string& text, size_t begin, size_t end, std::string& out) {
  std::string_view line(text.data() + begin, end - begin);
  size_t des = line.find(QCY_DES_TAG), aes = line.find(QCY_AES256_TAG);
  size_t hit = std::min(des, aes);
  if (hit != std::string_view::npos) {
    size_t tagLength = hit == des ? strlen(QCY_DES_TAG) : strlen(QCY_AES256_TAG);
    out.append(line.substr(0, hit + tagLength)).append("***");
    return;
  }
  size_t equals = 0;
  if (isPasswordLine(text, begin, end, equals)) out.append(text, begin, equals + 1 - begin).append("********");
  else out.append(line);
}

}  // namespace

std::string maskTaggedValues(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    maskLine(text, at, end, out);
    size_t next = text.find_first_not_of("\r\n", end);
    if (next == std::string::npos) next = text.size();
    out.append(text, end, next - end);
    at = next;
  }
  return out;
}

bool lockAgentFile(const char* pc, YCQ::ConfigLock& lock) {
  YCQ::String path;
  if (!YCQ::ConfigWriter::agentFilePath(pc, path) || !lock.acquire(path)) {
    XA_REPORT("Unable to lock the configuration of agent: %s", pc);
    return false;
  }
  return true;
}

bool lockInstanceFile(const char* pc, const YCQ::String& instance, YCQ::ConfigLock& lock) {
  YCQ::String path;
  if (!YCQ::ConfigWriter::instanceFilePath(pc, instance, path) || !lock.acquire(path)) {
    XA_REPORT("Unable to lock the configuration of instance: %s", instance.c_str().operator char*());
    return false;
  }
  return true;
}

bool finishStoredFiles(const char* pc) {
  if (YCQ::ConfigWriter::finishStore(pc)) return true;
  XA_REPORT("Unable to finish or undo an interrupted store of agent: %s", pc);
  return false;
}

void readStdIn(std::string& text) {
  QTR1_FUNCTION("readStdIn");
  char buffer[1024];
  for (;;) {
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Stream contents: %s", maskTaggedValues(text).c_str());
  QTR1_RETURN_VOID();
}

bool convertScrambledPasswords(YCQ::AgentConfig& config) {
  QTR1_FUNCTION("convertScrambledPasswords");
  std::string key;
  if (!getStreamKey(key)) {
    XA_REPORT("The stream key is not 8 characters long");
    QTR1_RETURN(false);
  }
  bool ok = forEachValue(config, [&](YCQ::ConfigSection& section, const YCQ::String& name,
                                     const YCQ::String& value) {
    if (!startsWith(value.str(), QCY_DES_TAG)) return true;
    QTR1_TRACE_IF(QTR1_DETAIL, "Unscrambling/encrypting field: %s", name.c_str().operator char*());
    unsigned char* clear = nullptr;
    size_t clearLength = 0;
    if (QCY_Decrypt2(reinterpret_cast<const unsigned char*>(value.str().data()), value.length(),
                     &clear, &clearLength, reinterpret_cast<const unsigned char*>(key.data()),
                     key.size()) != QCY_OK) {
      XA_REPORT("Unable to decrypt field: %s", name.c_str().operator char*());
      return false;
    }
    unsigned char* stored = nullptr;
    size_t storedLength = 0;
    int rc = QCY_Encrypt(clear, clearLength, &stored, &storedLength, "default", "default");
    memset(clear, 0, clearLength);
    QCY_Free(clear);
    if (rc != QCY_OK) {
      XA_REPORT("Unable to encrypt field: %s", name.c_str().operator char*());
      return false;
    }
    section.writeEntry(name, YCQ::String(reinterpret_cast<char*>(stored), storedLength));
    QCY_Free(stored);
    return true;
  });
  QTR1_RETURN(ok);
}

bool convertToScrambledPasswords(YCQ::AgentConfig& config) {
  QTR1_FUNCTION("convertToScrambledPasswords");
  std::string key;
  if (!getStreamKey(key)) {
    XA_REPORT("The stream key is not 8 characters long");
    QTR1_RETURN(false);
  }
  bool ok = forEachValue(config, [&](YCQ::ConfigSection& section, const YCQ::String& name,
                                     const YCQ::String& value) {
    if (!startsWith(value.str(), QCY_AES256_TAG)) return true;
    QTR1_TRACE_IF(QTR1_DETAIL, "Unencrypting/scrambling field: %s", name.c_str().operator char*());
    unsigned char* clear = nullptr;
    size_t clearLength = 0;
    if (QCY_Decrypt(reinterpret_cast<const unsigned char*>(value.str().data()), value.length(),
                    &clear, &clearLength) != QCY_OK) {
      XA_REPORT("Unable to decrypt field: %s", name.c_str().operator char*());
      return false;
    }
    unsigned char* scrambled = nullptr;
    size_t scrambledLength = 0;
    int rc = QCY_Encrypt2(clear, clearLength, &scrambled, &scrambledLength, "DES",
                          reinterpret_cast<const unsigned char*>(key.data()), key.size());
    memset(clear, 0, clearLength);
    QCY_Free(clear);
    if (rc != QCY_OK) {
      XA_REPORT("Unable to scramble field: %s", name.c_str().operator char*());
      return false;
    }
    section.writeEntry(name, YCQ::String(reinterpret_cast<char*>(scrambled), scrambledLength));
    QCY_Free(scrambled);
    return true;
  });
  QTR1_RETURN(ok);
}

int getConfig(const char* pc, const char* msn, YCQ::AgentConfig& config) {
  QTR1_FUNCTION("getConfig");
  YCQ::String exitPath;
  if (getAgentXA(pc, exitPath)) {
    int code = 0;
    std::string output, error;
    if (!runExit(exitPath, "-g", msn, "", code, &output, &error)) QTR1_RETURN(4);
    if (code == 0) {
      // Output that does not parse is a failure, not an empty success.
      if (!YCQ::ConfigParser::parseConfigFromStream(output, config)) {
        XA_REPORT("Error parsing config stream");
        QTR1_RETURN(4);
      }
      YCQ::Array<YCQ::String> names = config.getInstanceNames();
      if (names.getSize() > 0) (void)getRunAs(pc, names[0], config);
    }
    QTR1_RETURN(code);
  }
  YCQ::String instance;
  if (msn != nullptr && (!getInstanceName(msn, instance) || !isSafeInstanceName(instance.str()))) {
    XA_REPORT("Invalid format for MSN: %s.", msn);
    QTR1_RETURN(2);
  }
  int status = 0;
  if (!YCQ::ConfigParser::parseConfig(pc, instance, config)) {
    XA_REPORT("Unable to get config for agent with product code: %s", pc);
    status = 4;
  }
  if (status == 0 && instance.isEmpty()) {
    YCQ::InstanceConfig* defaults = config.createInstance(YCQ::String());
    if (defaults->getBasicSection() != nullptr) {
      XA_REPORT("Agent config already has a basic section!!!");
      status = 5;
    } else {
      YCQ::ConfigSection* basic = defaults->addSection(YCQ::ConfigBase::kBasicSection);
      if (!YCQ::ConfigParser::getBasicConfig(pc, *basic)) {
        XA_REPORT("Unable to get basic config for agent with product code: %s", pc);
        status = 5;
      }
    }
  }
  if (status == 0) (void)getRunAs(pc, instance, config);
  QTR1_RETURN(status);
}

int getFullConfig(const char* pc, const char* msn, YCQ::AgentConfig& config, YCQ::ConfigLock* lock) {
  QTR1_FUNCTION("getFullConfig");
  std::string stream;
  readStdIn(stream);
  YCQ::AgentConfig update;
  if (!YCQ::ConfigParser::parseConfigFromStream(stream, update)) {
    XA_REPORT("Error parsing config stream");
    QTR1_RETURN(4);
  }
  if (!checkInstanceNames(update)) QTR1_RETURN(2);
  if (!convertScrambledPasswords(update)) QTR1_RETURN(4);
  if (lock != nullptr) {
    // The instance that will be stored (the named one, else the stream's
    // first, else the default instance) and, where the default instance is
    // involved, the agent file: locked before anything is read.
    YCQ::Array<YCQ::String> names = update.getInstanceNames();
    YCQ::String target;
    if (msn != nullptr) getInstanceName(msn, target);
    else if (names.getSize() > 0) target = names[0];
    bool agentFile = target.isEmpty() || update.getInstance(YCQ::String()) != nullptr;
    if ((agentFile && !lockAgentFile(pc, *lock)) || !lockInstanceFile(pc, target, *lock)) QTR1_RETURN(6);
  }
  if (startsWith(stream, kFullConfig)) {
    QTR1_TRACE_IF(QTR1_DETAIL, "FULL_CONFIG passed, nothing to merge");
  } else {
    QTR1_TRACE_IF(QTR1_DETAIL, "PARTIAL_CONFIG [%s]", maskTaggedValues(stream).c_str());
    YCQ::Array<YCQ::String> newNames = update.getInstanceNames();
    if (newNames.getSize() == 0 || msn != nullptr) {
      int status = getConfig(pc, msn, config);
      if (status == 2) QTR1_RETURN(2);
      if (status != 0) {
        // A stored configuration that exists but does not parse must not be
        // replaced by the stream alone: its other settings would be lost.
        YCQ::String instance;
        bool missing = true;
        YCQ::AgentConfig probe;
        if (msn != nullptr) getInstanceName(msn, instance);
        YCQ::String exitPath;
        if (!getAgentXA(pc, exitPath) && !YCQ::ConfigParser::parseConfig(pc, instance, probe, &missing) &&
            !missing) {
          XA_REPORT("Error reading in current config to merge new config with.This is either an "
                    "error or the initial configuration for the agent");
          QTR1_RETURN(4);
        }
        XA_REPORT("Error reading in current config to merge new config with.This is either an "
                  "error or the initial configuration for the agent");
      } else {
        YCQ::Array<YCQ::String> currentNames = config.getInstanceNames();
        if (currentNames.getSize() > 0 && newNames.getSize() > 0) {
          QTR1_TRACE_IF(QTR1_DETAIL, "comparing CLI instance name to actual REAL INSTANCE NAME [%s]",
                        currentNames[0].c_str().operator char*());
          if (currentNames[0] != newNames[0]) {
            QTR1_TRACE_IF(QTR1_ERROR,
                          "Error - user entered incorrect instance name.  Replacing bad instance name.");
            QTR1_TRACE_IF(QTR1_DETAIL, "replacing bad instance name in CLI config stream");
            YCQ::String corrected = YCQ::String::replace(
                stream, YCQ::String("INSTANCE=").append(newNames[0]),
                YCQ::String("INSTANCE=").append(currentNames[0]));
            QTR1_TRACE_IF(QTR1_DETAIL, "new CLI config stream: [%s]",
                          maskTaggedValues(corrected.str()).c_str());
            update = YCQ::AgentConfig();
            if (!YCQ::ConfigParser::parseConfigFromStream(corrected, update)) {
              XA_REPORT("Error parsing corrected config stream");
              QTR1_RETURN(4);
            }
            if (!checkInstanceNames(update)) QTR1_RETURN(2);
            if (!convertScrambledPasswords(update)) QTR1_RETURN(4);
          }
        }
      }
    }
  }
  YCQ::AgentConfig::updateConfiguration(config, update);
  QTR1_RETURN(0);
}

int doConfigGet(int argc, char** argv) {
  QTR1_FUNCTION("doConfigGet");
  const char* pc = nullptr;
  const char* msn = nullptr;
  if (!parseForm(argc, argv, pc, msn)) {
    usage();
    QTR1_RETURN(1);
  }
  YCQ::String exitPath;
  bool hasExit = getAgentXA(pc, exitPath);
  if (hasExit && !checkAgentXA(exitPath)) QTR1_RETURN(4);
  // What a killed put left is finished first, so that both files are read
  // in one version; where it cannot be (a read-only folder), the get goes on.
  if (!hasExit) (void)finishStoredFiles(pc);
  YCQ::AgentConfig config;
  int status = getConfig(pc, msn, config);
  if (status == 2) QTR1_RETURN(2);
  if (status == 0 && !hasExit && hasClearStartupPassword(config)) {
    // Left in the clear by an earlier version: stored encrypted from now on
    // (where it cannot be, a read-only folder, the get goes on).
    YCQ::String instance;
    if (msn != nullptr) (void)getInstanceName(msn, instance);
    (void)storeClearPasswordsEncrypted(pc, instance);
  }
  if (status != 0) {
    YCQ::String instance;
    if (msn != nullptr && hasExit) {
      int code = 0;
      std::string output, error;
      if (!runExit(exitPath, "-i", msn, "", code, &output, &error)) QTR1_RETURN(4);
      if (code == 0) {
        size_t first = output.find_first_not_of(" \t\r\n");
        size_t last = output.find_last_not_of(" \t\r\n");
        instance = first == std::string::npos ? YCQ::String()
                                              : YCQ::String(output.substr(first, last - first + 1));
      }
    } else if (msn != nullptr) {
      if (!getInstanceName(msn, instance)) instance = YCQ::String();
    }
    if (!isSafeInstanceName(instance.str())) {
      XA_REPORT("Invalid format for MSN: %s.", instance.c_str().operator char*());
      QTR1_RETURN(2);
    }
    if (config.getInstanceNames().getSize() == 0) config.createInstance(instance);
    (void)getRunAs(pc, instance, config);
    status = 0;
  }
  // A service password is never printed in the clear, even one stored so.
  if (!convertToScrambledPasswords(config) || !scrambleStartupPasswords(config)) QTR1_RETURN(4);
  YCQ::ConfigWriter writer(true);
  YCQ::String stream;
  if (!writer.writeStream(config, stream)) QTR1_RETURN(6);
  fwrite(stream.str().data(), 1, stream.length(), stdout);
  fflush(stdout);
  QTR1_RETURN(status);
}

int doConfigPut(int argc, char** argv) {
  QTR1_FUNCTION("doConfigPut");
  const char* pc = nullptr;
  const char* msn = nullptr;
  if (!parseForm(argc, argv, pc, msn)) {
    usage();
    QTR1_RETURN(1);
  }
  YCQ::String exitPath;
  bool hasExit = getAgentXA(pc, exitPath);
  if (hasExit && !checkAgentXA(exitPath)) QTR1_RETURN(4);
  YCQ::String instance;
  // Without an exit the name becomes part of file names: check it first.
  if (!hasExit && msn != nullptr &&
      (!getInstanceName(msn, instance) || !isSafeInstanceName(instance.str()))) {
    XA_REPORT("Invalid format for MSN: %s.", msn);
    QTR1_RETURN(2);
  }
  // A change of both files that a killed put left is finished (or its
  // temporaries removed) before this one reads them.
  if (!hasExit && !finishStoredFiles(pc)) QTR1_RETURN(6);
  YCQ::AgentConfig config;
  // Held from the read of the current configuration to the renames.
  YCQ::ConfigLock lock;
  int status = getFullConfig(pc, msn, config, hasExit ? nullptr : &lock);
  if (status != 0) {
    XA_REPORT("Error getting config to store.");
    QTR1_RETURN(status);
  }
  // A put that stored nothing leaves no lock file beside a file that does
  // not exist (still held here, so no other put is between).
  auto storedNothing = [&](int result) {
    if (result == 0 || hasExit) return result;
    YCQ::String path, target = instance;
    YCQ::Array<YCQ::String> names = config.getInstanceNames();
    if (target.isEmpty() && names.getSize() > 0) target = names[0];
    if (YCQ::ConfigWriter::instanceFilePath(pc, target, path) && !YCQ::Util::pathExists(path))
      unlink((path.str() + ".lock").c_str());
    if (YCQ::ConfigWriter::agentFilePath(pc, path) && !YCQ::Util::pathExists(path))
      unlink((path.str() + ".lock").c_str());
    return result;
  };
  // Refused before anything is written.
  status = checkStartupValues(config);
  if (status != 0) QTR1_RETURN(storedNothing(status));
  if (hasExit) {
    YCQ::ConfigWriter writer(true);
    YCQ::String stream;
    if (!writer.writeStream(config, stream)) QTR1_RETURN(4);
    int code = 0;
    if (!runExit(exitPath, "-p", msn, stream.str(), code, nullptr, nullptr)) QTR1_RETURN(4);
    if (code != 0) {
      XA_REPORT("Error parsing config stream");
      QTR1_RETURN(4);
    }
    int result = 0;
    YCQ::Array<YCQ::String> names = config.getInstanceNames();
    for (unsigned i = 0; i < names.getSize(); i++) result = setRunAs(pc, names[i], config);
    QTR1_RETURN(result);
  }
  if (!encryptStartupPasswords(config)) QTR1_RETURN(storedNothing(4));
  // Both files are written to temporaries first and renamed only when both
  // are complete: a put that fails changes neither.
  YCQ::ConfigWriter writer(false);
  writer.beginStaging();
  if (config.getInstance(YCQ::String()) != nullptr && !writer.writeBasicConfig(config, pc)) {
    XA_REPORT("Unable to write out basic section");
    status = 7;
  }
  YCQ::Array<YCQ::String> names = config.getInstanceNames();
  if (instance.isEmpty() && names.getSize() > 0) instance = names[0];
  int creation = 0;
  bool store = true;
  if (msn == nullptr && !instance.isEmpty()) {
    QTR1_TRACE_IF(QTR1_DETAIL, "Creating a new agent instance: %s", instance.c_str().operator char*());
    // Without a descriptor no part of the instance is laid down, .cfg included.
    store = hasAgentDescriptor(pc);
    creation = store ? createWin32AgentInstance(pc, instance) : 6;
    if (!store) status = 6;
    // A creation that failed stores no configuration either: the put's
    // status says that nothing of it was stored.
    if (status == 0) status = creation;
  }
  if (store && (!writer.writeConfig(config, pc, instance) || (status == 0 && !writer.commit()))) {
    XA_REPORT("Unable to write out agent's configuration");
    if (writer.unfinished())
      XA_REPORT("The configuration files are being replaced; the next run of ycq_xa for agent %s "
                "completes it", pc);
    status = 6;
  }
  writer.discard();  // after a failure: nothing of this put is stored
  if (status == 0) status = setRunAs(pc, instance, config);
  // A failed creation is not success, even when everything later worked.
  if (status == 0) status = creation;
  QTR1_RETURN(storedNothing(status));
}
