/*
 * Reads and writes the run record. load parses its tab-separated lines into `_patches` and
 * `_stopped`. Each mutator changes the in-memory copy and calls save, and when save fails it puts
 * the former copy back so memory matches the file. save rebuilds the whole text from memory and
 * replaces the file, or deletes it when nothing is left. An empty `_path`, which holds before load
 * or when debug mode skips the record, makes save succeed without writing and
 * removeLeftTemporaries do nothing.
 */
#include "patch/RunRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "patch/Log.h"
#include "patch/MessageCatalog.h"
#include "qsf1.h"
#include "win_file.h"

namespace {

const char kRecordFolder[] = "patchlogs";
const char kRecordName[] = "qormpatch.run";
// Reading stops once the text holds at least 1 MiB, so it can exceed that by at most one 8192-byte
// read.
const size_t kRecordLimit = 1 << 20;
// The unpredictable part of a temporary's name (qsf1.h).
const size_t kTemporarySuffix = 6;

// Returns false so callers can return its result directly; the status code is always
// kRunRecordFailed.
bool fail(StatusRecord* status, const std::string& message) {
  PATCH_LOG_ERROR("%s", message.c_str());
  setStatus(status, kRunRecordFailed, message);
  return false;
}

// The string is built with length 4 so NUL is one of the refused characters; a plain literal would
// end at the \0.
bool lineSafe(const std::string& value) {
  return value.find_first_of(std::string("\t\r\n\0", 4)) == std::string::npos;
}

// Splits on every tab and keeps empty fields, so parts[0] always exists: "patch\t/a" gives
// {"patch", "/a"} and "" gives {""}.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return parts;
    start = tab + 1;
  }
}

}  // namespace

// All state is cleared first, so a second load starts empty.
bool RunRecord::load(const std::string& home, StatusRecord* status) {
  _path.clear();
  _patches.clear();
  _stopped.clear();
  struct stat folder;
  if (getenv("PATCH_DEBUG") != nullptr && stat((home + kRecordFolder).c_str(), &folder) != 0) {
    PATCH_LOG_TRACE("No %s folder: the run keeps no record in %s", kRecordFolder, home.c_str());
    return true;
  }
  _path = home + kRecordFolder + "/" + kRecordName;
  // `_path` is already set, so when the file is missing (ENOENT) the record starts empty and later
  // saves create the file.
  int fd = QSF1_OpenTrusted(_path.c_str(), O_RDONLY, 077);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    return fail(status, formatMessage("ERROR_PP_RUN_RECORD_REFUSED", _path.c_str(),
                                      QSF1_ErrorText(errno)));
  }
  std::string text;
  char buffer[8192];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < kRecordLimit) {
    text.append(buffer, static_cast<size_t>(n));
  }
  // errno is saved before close, which may change it.
  int error = errno;
  close(fd);
  // Only a read error fails here; stopping at the size limit leaves n positive.
  if (n < 0) {
    return fail(status, formatMessage("ERROR_PP_RUN_RECORD", _path.c_str(), QSF1_ErrorText(error)));
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A line cut short cannot be there (the file is replaced whole), but is
    // passed over rather than taken for a shorter name.
    if (end == std::string::npos) break;
    std::vector<std::string> parts = fields(text.substr(start, end - start));
    start = end + 1;
    // Lines with an unknown word or the wrong field count are passed over, as is a "file" line
    // before any "patch" line; a repeated "stopped" pair is kept once.
    if (parts[0] == "patch" && parts.size() == 2) {
      _patches.push_back({parts[1], {}});
    } else if (parts[0] == "file" && parts.size() == 2 && !_patches.empty()) {
      _patches.back().files.push_back(parts[1]);
    } else if (parts[0] == "stopped" && parts.size() == 3) {
      if (!isStopped(parts[1], parts[2])) _stopped[parts[1]].push_back(parts[2]);
    } else {
      PATCH_LOG_TRACE("Passing over a line of %s it does not know", _path.c_str());
    }
  }
  for (const Patch& patch : _patches) {
    PATCH_LOG_INFO("An installation of %s was ended before it completed", patch.path.c_str());
  }
  for (const auto& [code, instances] : _stopped) {
    for (const std::string& instance : instances) {
      PATCH_LOG_INFO("Instance [%s] of %s was stopped by an installation that did not complete",
                     instance.c_str(), code.c_str());
    }
  }
  return true;
}

// For each file, deletes entries in its folder named the file name + ".tmp" + exactly six
// characters, e.g. "qormpatch.run.tmpXXXXXX". lstat keeps links from being followed, and only
// regular files owned by the effective user are removed; names without a '/' are skipped.
void RunRecord::removeLeftTemporaries() const {
  if (_path.empty()) return;
  std::vector<std::string> files{_path};
  for (const Patch& patch : _patches) files.insert(files.end(), patch.files.begin(), patch.files.end());
  for (const std::string& file : files) {
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string folder = file.substr(0, slash + 1);
    const std::string prefix = file.substr(slash + 1) + ".tmp";
    std::vector<win::DirectoryEntry> entries;
    if (!win::listDirectory(folder, entries)) continue;
    for (const win::DirectoryEntry& entry : entries) {
      if (entry.name.size() != prefix.size() + kTemporarySuffix ||
          entry.name.compare(0, prefix.size(), prefix) != 0) {
        continue;
      }
      const std::string left = folder + entry.name;
      struct stat st;
      if (lstat(left.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
      if (unlink(left.c_str()) == 0) {
        PATCH_LOG_TRACE("Removed the temporary an ended installation left: %s", left.c_str());
      } else {
        PATCH_LOG_TRACE("Unable to remove %s: %s", left.c_str(), QSF1_ErrorText(errno));
      }
    }
  }
}

bool RunRecord::isStopped(const std::string& code, const std::string& instance) const {
  auto found = _stopped.find(code);
  return found != _stopped.end() &&
         std::find(found->second.begin(), found->second.end(), instance) != found->second.end();
}

// A patch begun again loses its earlier entry and moves to the end, so each path appears at most
// once.
bool RunRecord::beginPatch(const std::string& path, const std::vector<std::string>& files,
                           StatusRecord* status) {
  std::vector<Patch> former = _patches;
  _patches.erase(std::remove_if(_patches.begin(), _patches.end(),
                                [&](const Patch& p) { return p.path == path; }),
                 _patches.end());
  _patches.push_back({path, files});
  if (save(status)) return true;
  _patches = former;
  return false;
}

bool RunRecord::endPatch(const std::string& path, StatusRecord* status) {
  std::vector<Patch> former = _patches;
  _patches.erase(std::remove_if(_patches.begin(), _patches.end(),
                                [&](const Patch& p) { return p.path == path; }),
                 _patches.end());
  // When no entry had that path nothing changed, and nothing is written.
  if (_patches.size() == former.size() || save(status)) return true;
  _patches = former;
  return false;
}

bool RunRecord::addStopped(const std::string& code, const std::string& instance,
                           StatusRecord* status) {
  // An instance already recorded returns true without writing.
  if (isStopped(code, instance)) return true;
  Instances former = _stopped;
  _stopped[code].push_back(instance);
  if (save(status)) return true;
  _stopped = former;
  return false;
}

bool RunRecord::forgetStopped(const std::string& code, StatusRecord* status) {
  Instances former = _stopped;
  if (code.empty()) {
    _stopped.clear();
  } else {
    _stopped.erase(code);
  }
  // Comparing map sizes detects a change: erasing an absent code or clearing an empty map leaves
  // the size alone, and nothing is written.
  if (_stopped.size() == former.size() || save(status)) return true;
  _stopped = former;
  return false;
}

// The whole text is built before the file is touched, so a refused value leaves the file as it
// was.
bool RunRecord::save(StatusRecord* status) {
  if (_path.empty()) return true;  // not loaded: a run without a record
  std::string text;
  // Rejects the entry at its first unsafe value; the partial line then left in `text` is never
  // written because save returns at once.
  auto add = [&](std::initializer_list<const std::string*> values) {
    bool first = true;
    for (const std::string* value : values) {
      if (!lineSafe(*value)) return false;
      if (!first) text += '\t';
      text += *value;
      first = false;
    }
    text += '\n';
    return true;
  };
  const std::string patchWord = "patch", fileWord = "file", stoppedWord = "stopped";
  for (const Patch& patch : _patches) {
    if (!add({&patchWord, &patch.path})) {
      return fail(status, formatMessage("ERROR_PP_RUN_RECORD_VALUE", patch.path.c_str()));
    }
    for (const std::string& file : patch.files) {
      if (!add({&fileWord, &file})) {
        return fail(status, formatMessage("ERROR_PP_RUN_RECORD_VALUE", file.c_str()));
      }
    }
  }
  for (const auto& [code, instances] : _stopped) {
    for (const std::string& instance : instances) {
      if (!add({&stoppedWord, &code, &instance})) {
        return fail(status, formatMessage("ERROR_PP_RUN_RECORD_VALUE",
                                          (code + " " + instance).c_str()));
      }
    }
  }
  // Nothing left means the file is deleted, and a file already absent counts as success.
  if (text.empty()) {
    if (unlink(_path.c_str()) == 0 || errno == ENOENT) return true;
    return fail(status, formatMessage("ERROR_PP_RUN_RECORD", _path.c_str(), QSF1_ErrorText(errno)));
  }
  // The file is written with mode 0600.
  if (QSF1_ReplaceFile(_path, text, 0600)) return true;
  return fail(status, formatMessage("ERROR_PP_RUN_RECORD", _path.c_str(), QSF1_ErrorText(errno)));
}
