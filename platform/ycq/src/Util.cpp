/*
 * Process and file helpers. They resolve the Brenwick home and config folders from BRENWICK_HOME,
 * give the short host name, and look paths up with a case-insensitive fallback for the find,
 * exists and delete calls. The rest run a command with captured output, read a file into a
 * malloc'd buffer, copy a file through a temporary, and tighten the permissions on one of the
 * user's own files.
 */
#include "ycq_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qsf1.h"
#include "win_process.h"

namespace YCQ {

bool Util::getBrenwickHomeDir(String& dir) {
  dir = String();
  const char* env = getenv("BRENWICK_HOME");
  if (!env) return false;
  std::string home(env);
  // Example: a value of "/opt/b" in double quotes becomes /opt/b/. A value of only two quote marks
  // becomes empty and returns false.
  if (home.size() >= 2 && home.front() == '"' && home.back() == '"')
    home = home.substr(1, home.size() - 2);
  if (home.empty()) return false;
  if (home.back() != '/') home.push_back('/');
  dir = String(home);
  return true;
}

bool Util::getBrenwickConfigDir(String& dir) {
  if (!getBrenwickHomeDir(dir)) return false;
  // This relies on the home folder always ending in '/'.
  dir.append("agtqorm6/");
  return true;
}

}  // namespace YCQ

namespace YCQ {

String Util::getHostName() {
  char name[256] = {};
  // The zeroed buffer and the size minus one keep a terminating NUL even on truncation. Example:
  // "host1.lab" returns "host1".
  if (gethostname(name, sizeof name - 1) != 0) return String();
  std::string host(name);
  return String(host.substr(0, host.find('.')));
}

namespace {

// The path as written when it exists, else the one entry of each folder
// whose name matches ignoring case (the first in listing order).
bool locate(const std::string& path, std::string& found) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    found = path;
    return true;
  }
  // Each component that exists is kept as written, and a missing one is replaced by a listing
  // entry that matches ignoring case. Example: "/Etc/hosts" resolves to "/etc/hosts".
  std::string current = path.size() && path[0] == '/' ? "/" : "";
  size_t at = current.size();
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    at = slash + 1;
    // Empty parts from "//" or a trailing slash are skipped, so the result has no doubled slashes.
    if (part.empty()) continue;
    std::string folder = current.empty() ? "." : current;
    std::string next = current + (current.empty() || current.back() == '/' ? "" : "/") + part;
    if (lstat(next.c_str(), &st) != 0) {
      DIR* dir = opendir(folder.c_str());
      if (!dir) return false;
      std::string match;
      while (struct dirent* e = readdir(dir)) {
        if (strcasecmp(e->d_name, part.c_str()) == 0) {
          match = e->d_name;
          break;
        }
      }
      closedir(dir);
      // Any component with no match at all makes the whole lookup fail.
      if (match.empty()) return false;
      next = current + (current.empty() || current.back() == '/' ? "" : "/") + match;
    }
    current = next;
  }
  found = current;
  return true;
}

}  // namespace

bool Util::findPath(const String& path, String& found) {
  std::string match;
  if (path.isEmpty() || !locate(path.str(), match)) return false;
  found = String(match);
  return true;
}

bool Util::pathExists(const String& path) {
  std::string found;
  return !path.isEmpty() && locate(path.str(), found);
}

bool Util::deleteFile(const String& path) {
  std::string found;
  if (path.isEmpty() || !locate(path.str(), found)) return false;
  // The located path is removed, so asking for /tmp/A.txt may delete /tmp/a.txt.
  return unlink(found.c_str()) == 0;
}

// The environment and the flag are ignored. It returns false only when the child cannot start or
// the wait fails; any exit code still returns true.
bool Util::runCommandEnv(const String& command, const char* const* /*environment*/, int& exitCode,
                         String& output, String& error, const String& input, bool /*flag*/) {
  win::ProcessOptions options;
  options.input = win::InputMode::kText;
  options.inputText = input.str();
  options.output = win::OutputMode::kCapture;
  options.error = win::OutputMode::kCapture;
  win::ChildProcess child;
  DWORD startError = 0;
  if (!child.start(command.str(), options, &startError)) return false;
  std::string out, err;
  child.drain([&](const char* d, size_t n) { out.append(d, n); },
              [&](const char* d, size_t n) { err.append(d, n); });
  if (!child.wait(INFINITE)) return false;
  exitCode = child.status();
  output = String(out);
  error = String(err);
  return true;
}

}  // namespace YCQ

namespace YCQ {

// Returns 0 or an errno value. On success *buffer is NUL-terminated and is the caller's to free();
// on failure it stays null.
int Util::readFile(const String& path, char** buffer) {
  *buffer = nullptr;
  FILE* f = std::fopen(path.str().c_str(), "rb");
  if (!f) return errno;
  std::string data;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, n);
  // A read error discards whatever was read and returns EIO.
  int rc = std::ferror(f) ? EIO : 0;
  std::fclose(f);
  if (rc) return rc;
  char* out = static_cast<char*>(std::malloc(data.size() + 1));
  if (!out) return ENOMEM;
  std::memcpy(out, data.data(), data.size());
  out[data.size()] = '\0';
  *buffer = out;
  return 0;
}

int Util::copyFile(const String& source, const String& dir, const String& name) {
  FILE* in = std::fopen(source.str().c_str(), "rb");
  if (!in) return errno;
  struct stat st;
  // The copy gets the source's permissions exactly, whatever the umask.
  mode_t mode = fstat(fileno(in), &st) == 0 ? (st.st_mode & 0777) : 0644;
  // dir is joined to name as is, so it must end in '/'.
  std::string target = dir.str() + name.str();
  // Replaced through a synced temporary: a link planted at the name is never
  // followed and a failed copy leaves the old file.
  std::string temporary;
  int fd = QSF1_CreateTemporaryBeside(target, temporary, mode);
  if (fd < 0) {
    int rc = errno;
    std::fclose(in);
    return rc;
  }
  char chunk[4096];
  size_t n;
  int rc = 0;
  while (rc == 0 && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    // Short writes are resumed, EINTR is retried, and a zero-byte write counts as EIO.
    for (size_t done = 0; rc == 0 && done < n;) {
      ssize_t w = write(fd, chunk + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) rc = w < 0 ? errno : EIO;
      else done += static_cast<size_t>(w);
    }
  }
  if (rc == 0 && std::ferror(in)) rc = EIO;
  std::fclose(in);
  if (rc != 0) {
    close(fd);
    unlink(temporary.c_str());
    return rc;
  }
  // When the commit fails without setting errno, EIO is returned.
  if (!QSF1_CommitTemporary(fd, temporary, target)) return errno ? errno : EIO;
  return 0;
}

bool Util::takeOverOwnFile(const std::string& path, mode_t mode) {
  struct stat st;
  // Nothing is done, and true is returned, unless the path is the user's own regular file and is
  // writable by group or others.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) == 0)
    return true;
  // A plain open of the safe-file routine takes it over: the bits beyond
  // `mode` go, on a fresh file, so no descriptor opened before keeps a hold.
  int fd = QSF1_OpenTrusted(path.c_str(), O_RDONLY, 077 & ~mode, mode);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace YCQ
