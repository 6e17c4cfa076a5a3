/*
 * Provides the Windows file calls (delete, move, copy, make and remove a folder) on top of POSIX
 * calls, reporting errno through the last error as a Windows code. A path listed in the text file
 * named by WIN_LOCKED_FILES counts as held open by another process: deleting it, replacing it or
 * copying over it fails with ERROR_SHARING_VIOLATION, and a move rewrites the list so the entry
 * follows the file. The list is read afresh at each check, under one mutex, and paths are compared
 * after normalizePath so different spellings of one path match.
 */
#include "win_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "qsf1.h"

namespace {

BOOL failWith(DWORD code) {
  SetLastError(code);
  return FALSE;
}

BOOL failErrno() { return failWith(win::errorFromErrno(errno)); }

BOOL succeed() {
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

const char* lockListPath() {
  const char* path = getenv("WIN_LOCKED_FILES");
  // An unset or empty variable turns the whole lock list off.
  return path && *path ? path : nullptr;
}

// One path per line. A trailing carriage return is dropped so lists with CRLF ends still match,
// and blank lines are skipped. An unreadable file gives an empty list.
std::vector<std::string> readLockList() {
  std::vector<std::string> paths;
  const char* list = lockListPath();
  if (!list) return paths;
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(win::normalizePath(line));
  }
  return paths;
}

// Strictly below only: "/a/bc" is not under "/a/b", because the character after the folder must be
// '/'. For the folder "/", any longer path counts.
bool isUnder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder == "/" || path[folder.size()] == '/');
}

std::mutex gLockListMutex;

// Rewrites the list with every entry at or below `from` moved below `to`.
void carryLocks(const std::string& from, const std::string& to) {
  // Example: from "/d" to "/e" turns "/d" into "/e" and "/d/x" into "/e/x", and leaves "/dx"
  // alone. The file is rewritten only when an entry changed, and a failed rewrite does not change
  // the move's result.
  const char* list = lockListPath();
  if (!list) return;
  std::lock_guard<std::mutex> guard(gLockListMutex);
  std::vector<std::string> paths = readLockList();
  bool changed = false;
  for (auto& p : paths) {
    if (p == from) {
      p = to;
      changed = true;
    } else if (isUnder(p, from)) {
      p = to + p.substr(from.size());
      changed = true;
    }
  }
  if (!changed) return;
  std::string text;
  for (auto& p : paths) text += p + '\n';
  (void)QSF1_ReplaceFile(list, text, 0644);
}

}  // namespace

namespace win {

// The path is handled as text, and symbolic links are not resolved. ".." at the root stays at the
// root. With cwd "/home/u", "a/../b/./c" gives "/home/u/b/c". An empty path gives the cwd, and if
// getcwd fails a relative path is taken from "/".
std::string normalizePath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + full;
  }
  std::vector<std::string> parts;
  std::stringstream in(full);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (auto& p : parts) result += "/" + p;
  return result.empty() ? "/" : result;
}

bool isFileLocked(const std::string& path) {
  if (!lockListPath()) return false;
  std::string wanted = normalizePath(path);
  std::lock_guard<std::mutex> guard(gLockListMutex);
  std::vector<std::string> paths = readLockList();
  return std::find(paths.begin(), paths.end(), wanted) != paths.end();
}

// entries is emptied first, so a failure leaves it empty. stat follows links, so a link to a
// folder counts as a folder, and a broken link counts as a file. Names are sorted in byte order.
bool listDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return failErrno();
  std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry e;
    e.name = name;
    struct stat st;
    e.isDirectory = stat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    entries.push_back(e);
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace win

// lstat means a symbolic link is removed itself, even one that points at a folder. A real folder
// is refused with ERROR_ACCESS_DENIED.
BOOL DeleteFileA(const char* path) {
  if (!path || !*path) return failWith(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (lstat(path, &st) != 0) return failErrno();
  if (S_ISDIR(st.st_mode)) return failWith(ERROR_ACCESS_DENIED);
  if (win::isFileLocked(path)) return failWith(ERROR_SHARING_VIOLATION);
  if (unlink(path) != 0) return failErrno();
  return succeed();
}

BOOL MoveFileA(const char* from, const char* to) {
  if (!from || !to || !*from || !*to) return failWith(ERROR_INVALID_PARAMETER);
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
    // EINVAL or ENOSYS means the flag is not supported here. Any other error is returned as it is,
    // so an existing target gives EEXIST and ERROR_ALREADY_EXISTS.
    if (errno != EINVAL && errno != ENOSYS) return failErrno();
    // A file system without RENAME_NOREPLACE: test, then rename.
    struct stat st;
    if (lstat(to, &st) == 0) return failWith(ERROR_ALREADY_EXISTS);
    if (rename(from, to) != 0) return failErrno();
  }
  // Lock entries of the moved file, or of everything below a moved folder, follow it to the new
  // path.
  carryLocks(win::normalizePath(from), win::normalizePath(to));
  return succeed();
}

BOOL MoveFileExA(const char* from, const char* to, DWORD flags) {
  // rename replaces an existing target in one step. A folder target, or a target on the lock list,
  // is refused beforehand.
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return MoveFileA(from, to);
  if (!from || !to || !*from || !*to) return failWith(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (lstat(to, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return failWith(ERROR_ACCESS_DENIED);
    if (win::isFileLocked(to)) return failWith(ERROR_SHARING_VIOLATION);
  }
  if (rename(from, to) != 0) return failErrno();
  carryLocks(win::normalizePath(from), win::normalizePath(to));
  return succeed();
}

BOOL CopyFileA(const char* from, const char* to, BOOL failIfExists) {
  if (!from || !to || !*from || !*to) return failWith(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (stat(from, &st) != 0) return failErrno();
  if (S_ISDIR(st.st_mode)) return failWith(ERROR_ACCESS_DENIED);
  struct stat target;
  bool exists = stat(to, &target) == 0;
  if (exists && failIfExists) return failWith(ERROR_FILE_EXISTS);
  if (exists && S_ISDIR(target.st_mode)) return failWith(ERROR_ACCESS_DENIED);
  if (exists && win::isFileLocked(to)) return failWith(ERROR_SHARING_VIOLATION);

  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return failErrno();
  // Made exclusively beside the target under an unpredictable name: a link
  // planted at a guessed name is never written through.
  std::string temporary;
  // The source's permission bits, setuid, setgid and sticky included, are given to the copy.
  int out = QSF1_CreateTemporaryBeside(to, temporary, st.st_mode & 07777);
  if (out < 0) {
    int saved = errno;
    close(in);
    errno = saved;
    return failErrno();
  }
  char buffer[65536];
  ssize_t n;
  bool ok = true;
  while ((n = read(in, buffer, sizeof buffer)) > 0) {
    char* p = buffer;
    // The inner loop finishes writes that were cut short.
    while (n > 0) {
      ssize_t w = write(out, p, static_cast<size_t>(n));
      if (w < 0) {
        ok = false;
        break;
      }
      p += w;
      n -= w;
    }
    if (!ok) break;
  }
  if (n < 0) ok = false;
  // fsync puts the data on disk before a name can point at it.
  if (ok && fsync(out) != 0) ok = false;
  // errno is saved so that the closes do not hide the first failure's cause.
  int saved = errno;
  close(in);
  if (close(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && failIfExists) {
    // Only a target that is still absent is filled.
    if (link(temporary.c_str(), to) != 0) {
      ok = false;
      saved = errno;
    }
    unlink(temporary.c_str());
  } else if (ok && rename(temporary.c_str(), to) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    errno = saved;
    if (saved == EEXIST) return failWith(ERROR_FILE_EXISTS);
    return failErrno();
  }
  return succeed();
}

BOOL CreateDirectoryA(const char* path, void*) {
  if (!path || !*path) return failWith(ERROR_INVALID_PARAMETER);
  // Mode 0777 is narrowed by the umask. A missing parent folder is reported as
  // ERROR_PATH_NOT_FOUND, where errorFromErrno would give ERROR_FILE_NOT_FOUND.
  if (mkdir(path, 0777) != 0) {
    if (errno == ENOENT) return failWith(ERROR_PATH_NOT_FOUND);
    return failErrno();
  }
  return succeed();
}

BOOL RemoveDirectoryA(const char* path) {
  if (!path || !*path) return failWith(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (lstat(path, &st) != 0) return failErrno();
  // lstat means a link to a folder is not a folder here, and fails with ERROR_DIRECTORY.
  if (!S_ISDIR(st.st_mode)) return failWith(ERROR_DIRECTORY);
  if (rmdir(path) != 0) {
    // rmdir may report a non-empty folder as EEXIST. ENOTEMPTY reaches ERROR_DIR_NOT_EMPTY through
    // errorFromErrno.
    if (errno == EEXIST) return failWith(ERROR_DIR_NOT_EMPTY);
    return failErrno();
  }
  return succeed();
}
