/*
 * Wraps one path together with its stat results (existence, file or folder, modification time,
 * size), which refresh records at construction; a folder's path always ends in "/", so
 * File(parent, name) can simply join the two. Both child lists are filled lazily, in one pass of
 * loadDir, the first time either is asked for, and copies duplicate the lists deeply. The remove,
 * move, copy, mkdir and rmdir calls act through the Win32 file calls and update only the cached
 * fields they change, never stat'ing again. A move onto a target in use renames that target aside
 * and queues the new name in PendingFileRenameOperations for deletion at the next reboot.
 */
#include "patch/File.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "patch/Log.h"
#include "patch/Util.h"
#include "win_file.h"
#include "win_registry.h"

namespace {

const char kSessionManagerKey[] = "SYSTEM\\CurrentControlset\\Control\\Session Manager";
const char kPendingValue[] = "PendingFileRenameOperations";
// One cap covers both the value read back and the value written, so a value written here always
// fits the next read.
const DWORD kPendingBufferSize = 2048;
const int kRenameTries = 10;

// access follows links, so a link whose target is missing counts as absent.
bool pathPresent(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

const char* lastErrorText() { return win::errorText(GetLastError()); }

// True when the path itself (one trailing "/" ignored) is a symbolic link.
bool isLink(const std::string& path) {
  std::string own = path;
  // The trailing "/" is dropped because lstat on "link/" resolves the link instead of describing
  // it.
  if (own.size() > 1 && own.back() == '/') own.pop_back();
  struct stat st;
  return lstat(own.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Deletes the link itself, never what it points to.
bool removeLink(const std::string& path) {
  std::string own = path;
  if (own.size() > 1 && own.back() == '/') own.pop_back();
  if (DeleteFileA(own.c_str())) return true;
  PATCH_LOG_TRACE("Unable to delete file [%s]: %s", own.c_str(), lastErrorText());
  return false;
}


}  // namespace

File::File(const std::string& path) : _path(path) { refresh(); }

// The parent path is expected to end in "/"; refresh guarantees that only for folders, and any
// other parent is joined with no separator.
File::File(const File& parent, const std::string& name) : _path(parent._path + name) { refresh(); }

File::File(const File& other)
    : _path(other._path),
      _exists(other._exists),
      _isFile(other._isFile),
      _isDirectory(other._isDirectory),
      _lastModified(other._lastModified),
      _size(other._size) {
  // Deep copies mean two Files never share a child list.
  if (other._files) _files = std::make_unique<std::vector<File>>(*other._files);
  if (other._directories) _directories = std::make_unique<std::vector<File>>(*other._directories);
}

File& File::operator=(const File& other) {
  if (this != &other) {
    // A copy is built first and then moved in; the self check skips all of this when an object is
    // assigned to itself.
    File copy(other);
    _path = copy._path;
    _exists = copy._exists;
    _isFile = copy._isFile;
    _isDirectory = copy._isDirectory;
    _lastModified = copy._lastModified;
    _size = copy._size;
    _files = std::move(copy._files);
    _directories = std::move(copy._directories);
  }
  return *this;
}

File::~File() = default;

void File::refresh() {
  // Dropping the lists makes the next getFiles or getDirectories list the folder again.
  _files.reset();
  _directories.reset();
  _lastModified = 0;
  _size = 0;
  _exists = pathPresent(_path);
  std::string statPath = _path;
  // "/" stays itself; any other trailing "/" goes.
  if (statPath.size() > 1 && statPath.back() == '/') statPath.pop_back();
  struct stat st;
  // stat follows links, so a link to a missing target fails here with ENOENT and is treated as
  // absent without logging.
  if (stat(statPath.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      PATCH_LOG_ERROR("Unable to determine file/directory for path: %s. %s", _path.c_str(),
                      strerror(errno));
    }
    _exists = false;
    _isFile = false;
    _isDirectory = false;
    return;
  }
  _isDirectory = S_ISDIR(st.st_mode);
  // Anything that is not a folder, including devices and sockets, counts as a file.
  _isFile = !_isDirectory;
  // Time and size are narrowed to 32 bits.
  _lastModified = static_cast<int32_t>(st.st_mtime);
  _size = static_cast<int32_t>(st.st_size);
  // For example, a folder "/a/b" becomes "/a/b/", which getName, getParent and child joining all
  // rely on.
  if (_isDirectory && (_path.empty() || _path.back() != '/')) _path += '/';
}

bool File::isAbsolute() const { return !_path.empty() && _path[0] == '/'; }

std::string File::getAbsolutePath() const {
  if (isAbsolute()) return _path;
  std::string cwd = Util::getCwd();
  // For example, cwd "/w" and path "x/y" give "/w/x/y".
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  return cwd + _path;
}

std::string File::getParent() const {
  if (_isDirectory) {
    // The search starts before the trailing "/". For "/a/b/" it finds index 2 and returns "/a/";
    // "x/" has no earlier slash and is returned whole.
    size_t slash = _path.size() >= 2 ? _path.rfind('/', _path.size() - 2) : std::string::npos;
    return slash == std::string::npos ? _path : _path.substr(0, slash + 1);
  }
  size_t slash = _path.rfind('/');
  // For example, "/a/f" gives "/a/" and a bare "f" gives "".
  return slash == std::string::npos ? "" : _path.substr(0, slash + 1);
}

std::string File::getName() const {
  if (_isDirectory) {
    size_t slash = _path.size() >= 2 ? _path.rfind('/', _path.size() - 2) : std::string::npos;
    if (slash == std::string::npos) return _path;
    // For "/a/b/" the slash is at 2, so substr(3, 1) yields "b", with the trailing "/" left out.
    return _path.substr(slash + 1, _path.size() - slash - 2);
  }
  size_t slash = _path.rfind('/');
  // A path with no slash, or one ending in "/", is returned whole.
  if (slash == std::string::npos || slash + 1 == _path.size()) return _path;
  return _path.substr(slash + 1);
}

const std::vector<File>& File::getFiles() {
  if (!_files) loadDir();
  return *_files;
}

const std::vector<File>& File::getDirectories() {
  if (!_directories) loadDir();
  return *_directories;
}

void File::loadDir() {
  PATCH_LOG_TRACE("loadDir() %s", "entry");
  _files = std::make_unique<std::vector<File>>();
  _directories = std::make_unique<std::vector<File>>();
  std::vector<win::DirectoryEntry> entries;
  // A missing folder, a non-folder or a failed listing leaves both lists empty rather than
  // reporting an error.
  if (_exists && _isDirectory && win::listDirectory(_path, entries)) {
    for (const auto& entry : entries) {
      (entry.isDirectory ? _directories : _files)->emplace_back(*this, entry.name);
    }
  }
  PATCH_LOG_TRACE("loadDir() %s", "exit");
}

bool File::remove() {
  // The cached state decides this call, so the result may be stale if the file changed after
  // refresh.
  if (!_exists || !_isFile) return false;
  if (!DeleteFileA(_path.c_str())) {
    PATCH_LOG_TRACE("Unable to delete file [%s]: %s", _path.c_str(), lastErrorText());
    return false;
  }
  // Only _exists is cleared; _isFile and the other fields keep their old values.
  _exists = false;
  return true;
}

bool File::moveFile(const std::string& target, bool overwrite) {
  PATCH_LOG_TRACE("moveFile %s", "entry");
  if (!_exists || !_isFile) {
    PATCH_LOG_TRACE("%s does not exist or is not a file", _path.c_str());
    PATCH_LOG_TRACE("moveFile %s", "exit");
    return false;
  }
  if (overwrite && pathPresent(target)) {
    // Renamed over the target in one step, so that a run ended at any
    // moment leaves the old file or the new one at its name.
    PATCH_LOG_TRACE("replacing existing target: %s", target.c_str());
    if (MoveFileExA(_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      // On success only the path changes; size and time keep the values of the old name.
      _path = target;
      PATCH_LOG_TRACE("moveFile %s", "exit");
      return true;
    }
    // Any error other than a sharing violation ends the move with nothing changed.
    if (GetLastError() != ERROR_SHARING_VIOLATION) {
      PATCH_LOG_TRACE("unable to rename: %s to %s. %s", _path.c_str(), target.c_str(),
                      lastErrorText());
      PATCH_LOG_TRACE("moveFile %s", "exit");
      return false;
    }
    // A target in use cannot be replaced, only renamed away.
    std::string replacement = target;
    // For example, "/d/a.dll" is first renamed to "/d/a.dlx", and each failed try appends another
    // x, giving "/d/a.dlxx" and so on, for up to kRenameTries names.
    if (replacement.size() > 1) replacement.back() = 'x';
    for (int attempt = 1; attempt <= kRenameTries; ++attempt) {
      PATCH_LOG_TRACE("Rename %s to %s to replace file.", target.c_str(), replacement.c_str());
      if (MoveFileA(target.c_str(), replacement.c_str())) {
        PATCH_LOG_TRACE(
            "Rename succeeded, queue %s for reboot delete. File will not be removed until next "
            "reboot.",
            replacement.c_str());
        // The renamed old file lives on until the reboot; the loop stops at the first rename that
        // works.
        queueFileDelete(replacement);
        break;
      }
      PATCH_LOG_TRACE("Rename failed for %s.", replacement.c_str());
      if (attempt == kRenameTries) {
        PATCH_LOG_TRACE("Exceeded the maximum number of retries.");
      } else {
        PATCH_LOG_TRACE("Choosing another value for renaming the file.");
        replacement += 'x';
      }
    }
  }
  // The plain move runs whether or not the renaming above worked, and it is also the only step
  // when overwrite is false or the target is absent.
  bool moved = MoveFileA(_path.c_str(), target.c_str());
  if (!moved) {
    PATCH_LOG_TRACE("unable to rename: %s to %s. %s", _path.c_str(), target.c_str(),
                    lastErrorText());
  } else {
    _path = target;
  }
  PATCH_LOG_TRACE("moveFile %s", "exit");
  return moved;
}

bool File::copyFile(const std::string& target, bool failIfExists) {
  PATCH_LOG_TRACE("copyFile %s", "entry");
  bool copied = false;
  if (!_exists || !_isFile) {
    PATCH_LOG_TRACE("%s does not exist or is not a file", _path.c_str());
  } else {
    // The copy replaces an existing target in one rename; the target is
    // never deleted first.
    copied = CopyFileA(_path.c_str(), target.c_str(), failIfExists ? TRUE : FALSE);
    if (copied) {
      PATCH_LOG_TRACE("Successful copy of: %s to %s.", _path.c_str(), target.c_str());
    } else {
      PATCH_LOG_TRACE("Unable to copy: %s to %s. %s", _path.c_str(), target.c_str(),
                      lastErrorText());
    }
  }
  PATCH_LOG_TRACE("copyFile %s", "exit");
  return copied;
}

bool File::mkdir() {
  PATCH_LOG_TRACE("File::mkdir %s", "entry");
  // An absolute path keeps its leading "/": without it the walk would
  // create the folders below the working folder.
  std::string built = isAbsolute() ? "/" : "";
  bool failed = false;
  for (const std::string& piece : Util::tokenize(_path, "/")) {
    built += piece + "/";
    if (!pathPresent(built)) {
      PATCH_LOG_TRACE("creating dir: %s", built.c_str());
      if (!CreateDirectoryA(built.c_str(), nullptr)) {
        failed = true;
        break;
      }
      // The return value of chmod is not checked.
      chmod(built.c_str(), 0755);  // whatever the umask
    }
  }
  if (!failed) {
    if (_path.empty() || _path.back() != '/') _path += '/';
    _isDirectory = true;
    _isFile = false;
    _exists = true;
  }
  PATCH_LOG_TRACE("File::mkdir = %d", _exists ? 1 : 0);
  // On failure the cached state is left untouched, so the return value is whatever _exists held
  // before.
  return _exists;
}

bool File::rmdir() {
  PATCH_LOG_TRACE("File::rmdir %s", "entry");
  bool removed = false;
  // This depends on the cached _isDirectory, so a File made before its folder existed needs
  // refresh or mkdir first.
  if (!_isDirectory) {
    PATCH_LOG_TRACE("%s is not a directory", _path.c_str());
  } else {
    // A link to a folder stands for the folder: the link goes, its target
    // stays as it is.
    removed = isLink(_path) ? removeLink(_path) : removeTree();
    // Only _exists is cleared; the child lists stay as they were loaded.
    if (removed) _exists = false;
  }
  PATCH_LOG_TRACE("File::rmdir =%d", removed ? 1 : 0);
  return removed;
}

// Links are never followed: one found in the tree, whatever it points to
// (a folder, a file, nothing), is deleted as an entry of its own folder.
bool File::removeTree() {
  bool failed = false;
  // getFiles fills both lists, and the loop over _directories below depends on that.
  getFiles();
  for (File& file : *_files) {
    // A link entry is deleted by name; a regular file goes through remove, which needs its cached
    // state.
    if (isLink(file.getPath()) ? !removeLink(file.getPath()) : !file.remove()) {
      PATCH_LOG_TRACE("Unable to delete file: %s", file.getPath().c_str());
      failed = true;
    }
  }
  // A file that cannot be deleted stops the walk before any subfolder is touched, which leaves
  // this folder partly emptied.
  if (failed) return false;
  for (File& folder : *_directories) {
    if (isLink(folder.getPath())) {
      if (!removeLink(folder.getPath())) {
        PATCH_LOG_TRACE("Unable to delete file: %s", folder.getPath().c_str());
        failed = true;
      }
    } else if (!folder.removeTree()) {
      failed = true;
    }
  }
  if (failed) return false;
  std::string absolute = getAbsolutePath();
  // The folder goes last, once every entry below it has been removed.
  if (!RemoveDirectoryA(absolute.c_str())) {
    DWORD code = GetLastError();
    PATCH_LOG_TRACE("Unable to delete directory [%s]: rc = %d, %s", absolute.c_str(),
                    static_cast<int>(code), win::errorText(code));
    return false;
  }
  return true;
}

void File::queueFileDelete(const std::string& path) {
  PATCH_LOG_TRACE("queueFileDelete %s", "entry");
  HKEY key = nullptr;
  // Full access is needed because the value is read and then written back.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_ALL_ACCESS, &key) !=
      ERROR_SUCCESS) {
    PATCH_LOG_TRACE(
        "Cannot open HKLM\\SYSTEM\\CurrentControlset\\Control\\Session Manager, cannot queue "
        "delete for %s",
        path.c_str());
    PATCH_LOG_TRACE("queueFileDelete %s", "exit");
    return;
  }
  uint8_t buffer[kPendingBufferSize];
  DWORD size = sizeof buffer;
  DWORD type = REG_MULTI_SZ;
  // type is both input and output, and the query may overwrite it with the stored type.
  LONG rc = RegQueryValueExA(key, kPendingValue, nullptr, &type, buffer, &size);
  // A value too large for the buffer is left alone and nothing is queued.
  if (rc == ERROR_MORE_DATA) {
    PATCH_LOG_TRACE("Cannot queue delete for %s, need %d bytes, buffer overflow.", path.c_str(),
                    static_cast<int>(size));
    RegCloseKey(key);
    PATCH_LOG_TRACE("queueFileDelete %s", "exit");
    return;
  }
  std::string source = "\\??\\";
  // The prefix marks an NT path; a path holding a blank is wrapped in double quotes.
  source += path.find(' ') != std::string::npos ? "\"" + path + "\"" : path;
  std::string value;
  if (rc == ERROR_SUCCESS && size > 0) {
    // The new source goes over the closing zero byte.
    value.assign(reinterpret_cast<const char*>(buffer), size - 1);
  } else {
    // A missing or empty value starts a new multi-string, and the type is reset after the query
    // may have changed it.
    type = REG_MULTI_SZ;
  }
  value += source;
  value.append(3, '\0');  // source terminator, empty target, closing zero
  // The result must fit the same 2048 bytes, or the next query of the value would overflow.
  if (value.size() > kPendingBufferSize) {
    PATCH_LOG_TRACE("Cannot queue delete for %s, need %d bytes, buffer overflow.", path.c_str(),
                    static_cast<int>(value.size()));
    RegCloseKey(key);
    PATCH_LOG_TRACE("queueFileDelete %s", "exit");
    return;
  }
  rc = RegSetValueExA(key, kPendingValue, 0, type, reinterpret_cast<const uint8_t*>(value.data()),
                      static_cast<DWORD>(value.size()));
  if (rc != ERROR_SUCCESS) {
    PATCH_LOG_TRACE("Failed to update PendingFileRenameOperations value, RC=%d", static_cast<int>(rc));
    PATCH_LOG_TRACE("File %s could not be queued for deletion.", path.c_str());
  } else {
    PATCH_LOG_TRACE("File %s queued for deletion.", path.c_str());
  }
  RegCloseKey(key);
  PATCH_LOG_TRACE("queueFileDelete %s", "exit");
}
