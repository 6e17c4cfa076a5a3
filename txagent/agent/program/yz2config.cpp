// Configuration of the agent: working directory and message-log name, the
// agent's paths, the property map, and the ARM run-time copy.
#include <errno.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "AgentMessages.h"
#include "PropertyFileMap.h"
#include "qkv1.h"
#include "qsf1.h"
#include "qtr1.h"
#include "win_errors.h"
#include "ycq_config.h"
#include "ycq_util.h"
#include "yz2main.h"
#include "yz2state.h"

QTR1_UNIT("yz2main", "06.10");

namespace {

// The program's own path, of any length; "" when it cannot be read.
std::string programPath() {
  // The buffer starts at 256 bytes; readlink writes no terminating null, so its byte count alone
  // marks where the path ends.
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", &path[0], path.size());
    if (n <= 0) return std::string();
    // A count equal to the buffer size may mean a cut path, so only a shorter count is accepted: a
    // 300-byte path fails at 256 and is read whole at 512.
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);  // possibly cut: try again with more room
  }
}

}  // namespace

void prepareMsgFileName() {
  QTR1_FUNCTION("prepareMsgFileName");
  const char* name = QKV1_GetEnv("YZ6_MSG_FILE_NAME");
  if (name == nullptr) name = "yz2msg.log";
  // The process moves into its own program folder, so relative paths opened later resolve there;
  // when the path is unknown the working folder stays as it is and the log name stays relative.
  std::string dir = programPath();
  if (!dir.empty()) {
    dir.erase(dir.rfind('/') + 1);  // keeps the trailing "/"
    // A failed chdir is only traced; the log name is still built from the program folder.
    if (chdir(dir.c_str()) != 0)
      QTR1_TRACE_IF(QTR1_ERROR, "Error: cannot change to %s, errno %d", dir.c_str(), errno);
  }
  YZ2_MsgFileName = dir + name;
  QTR1_TRACE_IF(QTR1_FLOW, "YZ2_MsgFileName<%s>", YZ2_MsgFileName.c_str());
}

void setAgentNames(const char* dnsHostName) {
  // With a null host name the $UNKNOWN$ placeholder stays; otherwise the buffer is cleared again
  // and at most 24 characters of the host name are copied.
  memset(yz2_agent_name, 0, sizeof yz2_agent_name);
  strcpy(yz2_agent_name, "$UNKNOWN$");
  if (dnsHostName != nullptr) {
    memset(yz2_agent_name, 0, sizeof yz2_agent_name);
    strncpy(yz2_agent_name, dnsHostName, 24);
  }
  memset(justhostname, 0, sizeof justhostname);
  // justhostname is the part before the first dot, or the whole name when there is none:
  // node7.lab.local gives node7, length 5.
  const char* dot = strchr(yz2_agent_name, '.');
  const size_t length = dot ? static_cast<size_t>(dot - yz2_agent_name) : strlen(yz2_agent_name);
  memcpy(justhostname, yz2_agent_name, length);
}

void readAgentConfig() {
  QTR1_FUNCTION("readAgentConfig");
  YCQ::String home;
  std::string base;
  // When the home folder is unknown, base stays empty and so does YZ2_BaseDir; prepare_startup
  // then makes no base folder.
  if (!YCQ::Util::getBrenwickHomeDir(home)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Could not retrieve QORM base directory.");
  } else {
    YZ2_HomeDir = home.str();
    // The home string is joined to agtqorm6 as it stands, with no separator added.
    base = home.str() + "agtqorm6";
    QTR1_TRACE_IF(QTR1_ERROR, "QORM base directory = %s", base.c_str());
  }
  YZ2_BaseDir = base;
  QTR1_TRACE_IF(QTR1_ERROR, "YZ2_BaseDir = %s", YZ2_BaseDir.c_str());

  YCQ::String configDir;
  if (!YCQ::Util::getBrenwickConfigDir(configDir)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Could not retrieve QORM config directory.");
    // On failure the config folder is empty, so both paths below become bare file names, resolved
    // in the folder prepareMsgFileName moved to.
    configDir = YCQ::String();
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "QORM config directory = %s", (char*)configDir.c_str());
  }
  // Host node7 gives the config folder followed by node7_z6.cfg, so setAgentNames must have run
  // first.
  YZ2_ConfigPath = configDir.str() + justhostname + "_z6" + ".cfg";
  QTR1_TRACE_IF(QTR1_ERROR, "YZ2_ConfigPath = %s", YZ2_ConfigPath.c_str());
  YZ2_DetailsPath = configDir.str() + "z6details.properties";
  QTR1_TRACE_IF(QTR1_ERROR, "YZ2_DetailsPath = %s", YZ2_DetailsPath.c_str());

  // The map is created before any property is set; the fixed properties go in before the file's
  // entries.
  createAgentProperties();
  setAgentProperty("AgentBaseDir", YZ2_BaseDir.c_str());
  setAgentProperty("AgentConfigDir", configDir);
  setAgentProperty("AgentType", "Tarnix for Mimetic Response Time");
  setAgentProperty("AgentVersion", YZ2_AgentVersion);

  const char* classPath = QKV1_GetEnv("YZ6_CLASSPATH");
  if (classPath != nullptr) {
    YZ2_LibDir = classPath;
    setAgentProperty("AgentLibDir", YZ2_LibDir.c_str());
    WJ_BundlePath = YZ2_LibDir + "/" + "WJAgentMsgs";
    QTR1_TRACE_IF(QTR1_ERROR, "WJ_BundlePath = %s", WJ_BundlePath.c_str());
    setResourceBundle(WJ_BundlePath.c_str());
  }

  YCQ::AgentConfig config;
  YCQ::ConfigParser parser;
  struct stat configStat;
  // Only a missing file ends reading quietly; any other stat failure falls through to the parser,
  // which then reports it.
  if (stat(YZ2_ConfigPath.c_str(), &configStat) != 0 && errno == ENOENT) {
    // The instance configuration is optional.
    QTR1_TRACE_IF(QTR1_FLOW, "No config file \"%s\"; the property file and built-in values "
                  "are used.\n", YZ2_ConfigPath.c_str());
    QTR1_RETURN_VOID();
  }
  if (!YCQ::ConfigParser::parseConfigFromFile(YZ2_ConfigPath.c_str(), config)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to parse config file \"%s\".\n",
                  YZ2_ConfigPath.c_str());
    QTR1_RETURN_VOID();
  }
  YCQ::InstanceConfig* instance = config.getInstance("");
  if (instance == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: config file syntax error - no instance found\"%s\".\n",
                  YZ2_ConfigPath.c_str());
    QTR1_RETURN_VOID();
  }
  // Every entry of every section becomes an agent property, in section order and then entry order;
  // an unreadable value is stored as the empty string.
  for (int s = 0; s < instance->getNumSections(); ++s) {
    YCQ::ConfigSection* section = instance->getSection(s);
    if (section == nullptr) continue;
    YCQ::Array<YCQ::String> names = section->getEntryNames();
    for (unsigned i = 0; i < names.getSize(); ++i) {
      YCQ::String value;
      if (!section->getEntryValue(names[i], value)) value = YCQ::String();
      setAgentProperty(names[i], value);
      const char* key = names[i].c_str();
      // Values whose names isSecretProperty reports are traced as asterisks.
      QTR1_TRACE_IF(QTR1_FLOW, "Got config value %s = %s", key,
                    isSecretProperty(key) ? "********" : (const char*)value.c_str());
    }
  }
  QTR1_RETURN_VOID();
}

namespace {

const char* const kArmThings[] = {
    "armcheck.exe",   "arm4check.exe",  "libarm4.dll",     "armjbridge4.dll",
    "armjbridge.dll", "armnetshim.dll", "armlegacy32.dll", "sysbits.dll",
};

// Copies src over dst through a temporary name beside dst, keeping src's
// modification time. 0, or the Windows code of the failure.
DWORD copyKeepingTime(const char* src, const char* dst, const struct stat& srcStat) {
  FILE* in = fopen(src, "rb");
  if (in == nullptr) return win::errorFromErrno(errno);
  // Made exclusively beside dst: nothing planted in the folder is written
  // through; synced before the rename.
  std::string temp;
  FILE* out = QSF1_CreateTemporaryStream(dst, temp, "wb", srcStat.st_mode & 07777);
  if (out == nullptr) {
    // errno is saved before fclose can overwrite it.
    const int err = errno;
    fclose(in);
    return win::errorFromErrno(err);
  }
  char buffer[65536];
  size_t n;
  int err = 0;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (fwrite(buffer, 1, n, out) != n) {
      err = errno ? errno : EIO;
      break;
    }
  }
  // A read error ends the loop like end of file, so ferror tells them apart; an earlier write
  // error keeps its own code.
  if (err == 0 && ferror(in)) err = EIO;
  fclose(in);
  if (err != 0) {
    // On failure the temporary file is discarded and dst is left untouched.
    QSF1_DiscardTemporaryStream(out, temp);
    return win::errorFromErrno(err);
  }
  if (fflush(out) == 0) {
    // Times are set to whole seconds from the source, so a later copyArmThings pass sees equal
    // times and skips the file; a failed futimes is ignored.
    struct timeval times[2] = {{srcStat.st_atime, 0}, {srcStat.st_mtime, 0}};
    futimes(fileno(out), times);
  }
  if (!QSF1_CommitTemporaryStream(out, temp, dst)) return win::errorFromErrno(errno);
  return 0;
}

}  // namespace

void copyArmThings() {
  QTR1_FUNCTION("copyArmThings");
  std::string absent;  // run-time files the library folder does not hold
  for (const char* name : kArmThings) {
    const std::string src = YZ2_LibDir + "/" + name;
    const std::string dst = YZ2_BaseDir + "/" + name;
    struct stat srcStat, dstStat;
    // A missing source is not an error: two absent names give the trace text libarm4.dll
    // armjbridge.dll.
    if (stat(src.c_str(), &srcStat) != 0 && errno == ENOENT) {
      absent += (absent.empty() ? "" : " ") + std::string(name);
      continue;
    }
    // stat runs again so errno is read for other failures, such as a permission error; that file
    // is then skipped.
    if (stat(src.c_str(), &srcStat) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "stat failed[%d] for src[%s].  Will not attempt to copy.", errno,
                    src.c_str());
      continue;
    }
    // Copies only when stat cannot read dst or the source is strictly newer; equal times, as an
    // earlier copy leaves them, skip the file.
    if (stat(dst.c_str(), &dstStat) == 0 && srcStat.st_mtime <= dstStat.st_mtime) {
      QTR1_TRACE_IF(QTR1_FLOW,
                    "Will NOT copy from %s to %s, since source time[%d] it NOT newer than dest "
                    "time[%d].",
                    src.c_str(), dst.c_str(), (int)srcStat.st_mtime, (int)dstStat.st_mtime);
      continue;
    }
    const DWORD rc = copyKeepingTime(src.c_str(), dst.c_str(), srcStat);
    if (rc == 0) {
      QTR1_TRACE_IF(QTR1_FLOW, "Copied %s to %s", src.c_str(), dst.c_str());
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Failed[%d] to copy %s to %s", (int)rc, src.c_str(), dst.c_str());
    }
  }
  if (!absent.empty())
    QTR1_TRACE_IF(QTR1_FLOW, "ARM run-time files not in %s, not copied: %s", YZ2_LibDir.c_str(),
                  absent.c_str());
  QTR1_RETURN_VOID();
}
