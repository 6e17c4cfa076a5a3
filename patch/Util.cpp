/*
 * Implements the installer's shared helpers: trimming and splitting text, reading a whole file or
 * its lines, host and user lookups, paths built on BRENWICK_HOME, version-file checks and a search
 * for a running configuration console. readFileByLines works on readFile's buffer, and getTempDir
 * and the version-file checks start from getHomeDir. When BRENWICK_HOME is unset, getHomeDir is
 * empty, so getTempDir("x") gives the relative path "temp/x". Failures come back as error numbers,
 * empty strings or false.
 */
#include "patch/Util.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <new>

#include "patch/Log.h"
#include "patch/PatchConstants.h"
#include "win_proclist.h"

namespace {

constexpr int kBadArgument = 22;  // EINVAL, the installer's catch-all number
constexpr size_t kMaxUserName = 256;
// getcwd fails when the path and its terminating zero need more than this, so getCwd returns an
// empty string for a working folder longer than 1023 characters.
constexpr size_t kCwdBufferSize = 1024;

// Only tests whether home + kVersionFileDir + the product's file name exists; the file is not
// opened or read.
bool versionFileExists(const char* productCode, int type) {
  return Util::pathExists(Util::getHomeDir() + kVersionFileDir + versionFileName(productCode, type));
}

}  // namespace

// Example: " \tab c\r\n" becomes "ab c"; a text of blanks only, or an empty one, ends empty.
void Util::trim(std::string& text) {
  static const char kBlanks[] = " \t\r\n";
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  // A non-blank character was found above, so last >= first and the length last - first + 1 is at
  // least 1.
  size_t last = text.find_last_not_of(kBlanks);
  text = text.substr(first, last - first + 1);
}

// Example: ",a,,b," with delimiters "," gives {"a", "b"}; an empty text gives no pieces. With
// empty delimiters, a non-empty text comes back as one piece.
std::vector<std::string> Util::tokenize(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  size_t at = text.find_first_not_of(delimiters);
  while (at != std::string::npos) {
    size_t end = text.find_first_of(delimiters, at);
    pieces.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    // The search resumes after the delimiter that ended this piece; npos after the last piece ends
    // the loop.
    at = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
  }
  return pieces;
}

bool Util::pathExists(const std::string& path) {
  PATCH_LOG_TRACE("Util::pathExists(%s) %s", path.c_str(), "entry");
  // stat follows symbolic links, so a link whose target is missing counts as absent.
  struct stat info {};
  bool exists = stat(path.c_str(), &info) == 0;
  if (!exists) PATCH_LOG_TRACE("Path does not exist: %s", path.c_str());
  PATCH_LOG_TRACE("Util::pathExists(%s) %s", path.c_str(), "exit");
  return exists;
}

int Util::readFile(const std::string& path, std::unique_ptr<char[]>& buffer, size_t* length) {
  PATCH_LOG_TRACE("Util::readFile(%s) %s", path.c_str(), "entry");
  // Emptying the buffer first means every failing branch below returns with it empty.
  buffer.reset();
  int result = 0;
  struct stat info {};
  FILE* file = nullptr;
  if (path.empty()) {
    PATCH_LOG_ERROR("filename omitted");
    result = kBadArgument;
  } else if (stat(path.c_str(), &info) != 0) {
    // Falls back to 22 in case stat failed without setting errno.
    result = errno != 0 ? errno : kBadArgument;
    PATCH_LOG_ERROR("unable to stat file: %s", path.c_str());
  } else if (S_ISDIR(info.st_mode)) {
    PATCH_LOG_TRACE("Directory specified instead of a file: %s", path.c_str());
    result = kBadArgument;
  } else if ((file = fopen(path.c_str(), "rb")) == nullptr) {
    PATCH_LOG_ERROR("unable to open file: %s", path.c_str());
    result = kBadArgument;
  } else if (info.st_size < 0 || info.st_size > INT_MAX - 1) {
    result = kBadArgument;
  } else {
    size_t size = static_cast<size_t>(info.st_size);
    // The nothrow form returns null instead of throwing, which the check below turns into error
    // 22.
    buffer.reset(new (std::nothrow) char[size + 1]);
    if (!buffer) {
      PATCH_LOG_ERROR("Unable to allocate file buffer: %s", path.c_str());
      result = kBadArgument;
    } else {
      // A short read is not an error: the zero byte goes right after the bytes actually read, and
      // `length` gets that count, not the size stat reported.
      size_t got = fread(buffer.get(), 1, size, file);
      buffer[got] = '\0';
      if (length != nullptr) *length = got;
    }
  }
  // The file is closed on every path that opened it, including the size and allocation failures.
  if (file != nullptr) fclose(file);
  PATCH_LOG_TRACE("Util::readFile(%s)=%d(%p) %s", path.c_str(), result,
                  static_cast<void*>(buffer.get()), "exit");
  return result;
}

int Util::readFileByLines(const std::string& path, std::vector<std::string>& lines) {
  PATCH_LOG_TRACE("Util::readFileByLines(%s) %s", path.c_str(), "entry");
  lines.clear();
  std::unique_ptr<char[]> buffer;
  // Uses readFile's zero byte as the end of the text, so the loop needs no length.
  int result = readFile(path, buffer);
  if (result == 0) {
    const char* text = buffer.get();
    size_t start = 0;
    size_t at = 0;
    // Scanning stops at the first zero byte, so anything after a zero byte inside the file is not
    // split into lines.
    for (; text[at] != '\0'; ++at) {
      size_t breakLength = 0;
      if (text[at] == '\n') {
        breakLength = 1;
      } else if (text[at] == '\r' && text[at + 1] == '\n') {
        breakLength = 2;
      }
      if (breakLength == 0) continue;
      // Skips empty lines; e.g. "a\n\nb\n" gives {"a", "b", ""}, and "a\r\nb" gives {"a", "b"}.
      if (at > start) lines.emplace_back(text + start, at - start);
      // Moves past the LF of a CR LF pair; the loop's increment then steps onto the first
      // character after the break.
      at += breakLength - 1;
      start = at + 1;
    }
    // Always adds the text after the last break, even when it is empty, so an empty file gives one
    // empty line.
    lines.emplace_back(text + start, at - start);
  }
  PATCH_LOG_TRACE("Util::readFileByLines(%s) %s", path.c_str(), "exit");
  return result;
}

std::string Util::getComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps its last byte zero, so the name is terminated even
  // if gethostname truncates it.
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

std::string Util::getUserName() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char scratch[4096];
  // The entry's strings must fit the 4096-byte scratch buffer; if lookup fails or finds no entry
  // for the effective uid, the name is empty.
  if (getpwuid_r(geteuid(), &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr) {
    PATCH_LOG_TRACE("Unable to get user name, defaulting to empty");
    return std::string();
  }
  return std::string(found->pw_name).substr(0, kMaxUserName);
}

std::string Util::getHomeDir() {
  const char* value = getenv("BRENWICK_HOME");
  if (value == nullptr) return std::string();
  std::string home = value;
  // Strips only one pair, and only when both ends are quotes; a lone `"` (size 1) is returned as
  // it is.
  if (home.size() >= 2 && home.front() == '"' && home.back() == '"') {
    return home.substr(1, home.size() - 2);
  }
  return home;
}

// No separator is added, so this relies on the home ending with "/".
std::string Util::getTempDir(const std::string& name) { return getHomeDir() + "temp/" + name; }

std::string Util::getCwd() {
  char folder[kCwdBufferSize];
  if (getcwd(folder, sizeof folder) == nullptr) return std::string();
  return folder;
}

bool Util::changeDir(const std::string& path) { return chdir(path.c_str()) == 0; }

bool Util::hubServerVerFileExists() { return versionFileExists(kHubServerProduct, 1); }

bool Util::portalServerVerFileExists() { return versionFileExists(kPortalServerProduct, 2); }

bool Util::portalClientVerFileExists() { return versionFileExists(kPortalClientProduct, 3); }

// Example: "a/./b/./c" gives "a/b/./c"; only the first occurrence is reduced, and a path without
// "/./" is returned unchanged.
std::string Util::removeDotSegment(const std::string& path) {
  size_t at = path.find("/./");
  if (at == std::string::npos) return path;
  // Skipping two characters drops "/." and keeps the second "/".
  return path.substr(0, at) + path.substr(at + 2);
}

bool Util::isConfigConsoleRunning() {
  std::vector<win::ProcessEntry> processes;
  if (!win::snapshotProcesses(processes)) {
    fputs("Unable to determine if the Manage Zestro Enterpirse Monitoring Services is active.\n",
          stdout);
    fflush(stdout);
    return false;
  }
  // Any user can start a program of that name: only root's or this
  // installer's user's process, running an executable under the home, is
  // the console.
  std::string home;
  // realpath resolves links and ".." in the home. When it fails, home stays empty, every process
  // is skipped below and the result is false.
  if (char* real = realpath(getHomeDir().c_str(), nullptr)) {
    home = real;
    free(real);
    // The trailing "/" keeps the prefix test from matching a sibling folder whose name starts with
    // the home's name.
    if (home.empty() || home.back() != '/') home += '/';
  }
  for (const auto& process : processes) {
    // The image name is cut to 259 characters before the case-insensitive comparison.
    if (strcasecmp(process.imageName.substr(0, 259).c_str(), "yuzconfg.exe") != 0) continue;
    uid_t real = 0, effective = 0;
    std::string executable;
    if (home.empty() || !win::readProcessUsers(process.pid, real, effective) ||
        !win::readProcessExecutable(process.pid, executable))
      continue;
    // Both the real and the effective user must each be root or this process's real user.
    const bool ownUser = (real == 0 || real == getuid()) && (effective == 0 || effective == getuid());
    // The executable must lie below the resolved home; comparing the first home.size() characters
    // makes this a prefix test.
    if (ownUser && executable.compare(0, home.size(), home) == 0) return true;
  }
  return false;
}
