// Windows file calls on POSIX files, with Windows last errors.
//
// Files in use: Windows refuses to delete or overwrite a file that another
// process holds open but lets it be renamed. Linux never refuses, so the
// setting WIN_LOCKED_FILES names a file that lists such paths, one a line
// (compared as absolute paths with "." and ".." resolved, without following
// links). Deleting or overwriting a listed file fails with
// ERROR_SHARING_VIOLATION; renaming it (or a folder above it) carries the
// entry to the new name in that list file. The list is read at every call.
#pragma once

#include <string>
#include <vector>

#include "win_base.h"
#include "win_errors.h"

// Deletes a file (not a folder): ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED for a folder, ERROR_SHARING_VIOLATION when in use.
BOOL DeleteFileA(const char* path);
// Renames a file or folder; never replaces an existing target
// (ERROR_ALREADY_EXISTS).
BOOL MoveFileA(const char* from, const char* to);
// MoveFileExA flag: an existing target is replaced in one step (rename(2)),
// so it is never missing; a target in use gives ERROR_SHARING_VIOLATION
// and a folder ERROR_ACCESS_DENIED, both with nothing moved.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
// MoveFileA, or with MOVEFILE_REPLACE_EXISTING the replacing rename.
BOOL MoveFileExA(const char* from, const char* to, DWORD flags);
// Copies a regular file with its mode. With `failIfExists` an existing
// target gives ERROR_FILE_EXISTS; otherwise the target is replaced, unless
// it is in use (ERROR_SHARING_VIOLATION). The target appears whole or not.
BOOL CopyFileA(const char* from, const char* to, BOOL failIfExists);
// Creates one folder (its parent must exist): ERROR_ALREADY_EXISTS,
// ERROR_PATH_NOT_FOUND. The security attributes are ignored.
BOOL CreateDirectoryA(const char* path, void* securityAttributes);
// Removes an empty folder: ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY for a file.
BOOL RemoveDirectoryA(const char* path);

namespace win {

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
};

// The entries of a folder in byte order of their names, without "." and
// "..". False with the last error set when the folder cannot be read.
[[nodiscard]] bool listDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries);

// True when the path is listed in WIN_LOCKED_FILES.
bool isFileLocked(const std::string& path);

// The path with each component that does not exist replaced by the first
// entry of its folder (in byte order) that matches it without regard to
// letter case; empty when a component has no match. An existing path comes
// back as written.
std::string matchIgnoringCase(const std::string& path);

// The path made absolute against the working folder, with "//", "." and ".."
// resolved as text and no trailing "/".
std::string normalizePath(const std::string& path);

}  // namespace win
