// Committing several stored files together, and finishing or undoing what a
// killed commit left.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config_files.h"
#include "qsf1.h"
#include "ycq_config.h"

namespace YCQ {

namespace files {

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool syncFolderOf(const std::string& path) {
  int fd = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace files

namespace {

using files::baseName;
using files::folderOf;
using files::syncFolderOf;

// "<stored>.tmpXXXXXX" as the safe-file routine names its temporaries.
bool isTemporaryOf(const std::string& name, std::string& stored) {
  static const char kTmp[] = ".tmp";
  const size_t suffix = sizeof kTmp - 1 + 6;
  if (name.size() <= suffix || name.compare(name.size() - suffix, 4, kTmp) != 0) return false;
  for (size_t i = name.size() - 6; i < name.size(); i++)
    if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
  stored = name.substr(0, name.size() - suffix);
  return true;
}

// One of agent pc's stored files (agent file, an instance file) or its
// commit record, by name alone: "<prefix>.cfg", "<prefix>_<I>.cfg" with I
// free of "/", or "<prefix>.cfg.commit".
bool isStoredName(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0 || name.find('/') != std::string::npos) return false;
  std::string rest = name.substr(prefix.size());
  if (rest == ".cfg" || rest == ".cfg.commit") return true;
  return rest.size() > 4 && rest[0] == '_' && rest.compare(rest.size() - 4, 4, ".cfg") == 0;
}

// This program's own: a regular file of the running user, not a link.
bool isOwnFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Renames what the record names over its targets, then removes the record.
// A temporary already gone was renamed before. True when the record is
// gone or was never there.
bool finishRecord(const std::string& record, const std::string& prefix) {
  int fd = QSF1_OpenTrusted(record.c_str(), O_RDONLY, 022);
  // Only this program's own record is acted on; another's is not ours.
  if (fd < 0)
    return errno == ENOENT || errno == ELOOP || errno == QSF1_ENOTREGULAR || errno == QSF1_EOWNER ||
           errno == QSF1_EMODE;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  if (n < 0) return false;
  const std::string folder = folderOf(record) + "/";
  std::vector<std::pair<std::string, std::string>> pairs;
  bool ended = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;  // not written whole
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line == "end") {
      ended = true;
      break;
    }
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    std::string temporary = line.substr(0, tab), target = line.substr(tab + 1), stored;
    // Only a temporary of one of the agent's own files, renamed onto it.
    if (!isTemporaryOf(temporary, stored) || stored != target || !isStoredName(target, prefix) ||
        target.compare(target.size() - 4, 4, ".cfg") != 0)
      return false;
    pairs.emplace_back(folder + temporary, folder + target);
  }
  if (!ended) return false;
  for (const auto& pair : pairs) {
    struct stat st;
    if (lstat(pair.first.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // renamed before
      return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;  // not ours: never moved
    if (rename(pair.first.c_str(), pair.second.c_str()) != 0 && errno != ENOENT) return false;
  }
  if (!syncFolderOf(record)) return false;
  if (unlink(record.c_str()) != 0 && errno != ENOENT) return false;
  (void)syncFolderOf(record);
  return true;
}

}  // namespace

bool ConfigWriter::commit() {
  std::vector<std::pair<std::string, std::string>> staged;
  staged.swap(_staged);
  _staging = false;
  _unfinished = false;
  if (staged.empty()) return true;
  if (staged.size() == 1) {
    if (rename(staged[0].first.c_str(), staged[0].second.c_str()) != 0) {
      unlink(staged[0].first.c_str());
      return false;
    }
    syncFolderOf(staged[0].second);
    return true;
  }
  std::string text;
  for (const auto& file : staged) text += baseName(file.first) + "\t" + baseName(file.second) + "\n";
  text += "end\n";
  bool placed = !_record.empty() && QSF1_ReplaceFile(_record, text, 0600);
  // A record that may not survive is taken back while that is still possible.
  if (placed && !syncFolderOf(_record) && unlink(_record.c_str()) == 0) placed = false;
  if (!placed) {
    for (const auto& file : staged) unlink(file.first.c_str());
    return false;
  }
  // Decided: from here the change is only ever finished. A rename that
  // fails once is tried again; what still fails is left to the next run.
  const std::string name = baseName(_record);
  const std::string prefix = name.substr(0, name.size() - strlen(".cfg.commit"));
  for (int attempt = 0; attempt < 3; attempt++)
    if (finishRecord(_record, prefix)) return true;
  _unfinished = true;
  return false;
}

void ConfigWriter::discard() {
  for (const auto& staged : _staged) unlink(staged.first.c_str());
  _staged.clear();
  _staging = false;
}

void ConfigWriter::noteAgent(const String& pc) {
  String path;
  if (_record.empty() && agentFilePath(pc, path)) _record = path.str() + ".commit";
}

bool ConfigWriter::finishStore(const String& pc) {
  String agent;
  if (!agentFilePath(pc, agent)) return true;
  const std::string agentPath = agent.str(), record = agentPath + ".commit";
  const std::string folder = folderOf(agentPath) + "/";
  const std::string base = baseName(agentPath), prefix = base.substr(0, base.size() - 4);
  // The record's presence and the orphans: temporaries of the agent's own
  // stored files, regular files of the running user.
  auto scan = [&](std::vector<std::string>& orphans) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (struct dirent* e = readdir(dir)) {
      std::string name = e->d_name, stored;
      if (isTemporaryOf(name, stored) && isStoredName(stored, prefix) && isOwnFile(folder + name))
        orphans.push_back(name);
    }
    closedir(dir);
  };
  struct stat st;
  bool hasRecord = lstat(record.c_str(), &st) == 0;
  std::vector<std::string> orphans;
  scan(orphans);
  if (!hasRecord && orphans.empty()) return true;
  ConfigLock lock;
  if (!lock.acquire(agent)) return false;
  if (!finishRecord(record, prefix)) return false;
  orphans.clear();
  scan(orphans);
  for (const std::string& name : orphans) {
    std::string stored;
    isTemporaryOf(name, stored);
    const std::string target = folder + stored;
    if (target == agentPath || target == record) {
      unlink((folder + name).c_str());
      continue;
    }
    // An instance file's temporary may be a live put's: only when its lock
    // is free is it an orphan.
    ConfigLock own;
    if (!own.acquire(target, 0)) continue;
    unlink((folder + name).c_str());
    if (access(target.c_str(), F_OK) != 0) unlink((target + ".lock").c_str());
  }
  if (access(agentPath.c_str(), F_OK) != 0) unlink((agentPath + ".lock").c_str());
  (void)syncFolderOf(agentPath);
  return true;
}

}  // namespace YCQ
