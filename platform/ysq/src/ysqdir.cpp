// Directory listing on opendir/readdir, sorted by name.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ysqdir.h"

// Holds a whole listing read at open time: the folder actually opened, its entry names sorted by
// byte value, and the index of the next name ysqqprdd hands out.
struct YSQ_DirRecord {
  std::string folder;
  std::vector<std::string> names;
  size_t next = 0;
};

namespace {

bool isSettingName(const char* name) {
  if (name[0] == '\0' || isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
  return true;
}

bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// With YSQ_DIR_BY_NAME a non-empty environment variable of that name gives the folder; an unset
// setting-like name that is not itself a folder falls back to ".", so "YSQ_TEST_DIR" unset lists
// the current folder while "/tmp/x" stays as given.
std::string resolve(const char* name, int mode) {
  if (mode != YSQ_DIR_BY_NAME) return name;
  const char* value = getenv(name);
  if (value != nullptr && value[0] != '\0') return value;
  if (isSettingName(name) && !isFolder(name)) return ".";
  return name;
}

}  // namespace

int ysqqpopd(const char* name, int mode, YSQ_Dir* dir) {
  if (dir == nullptr || name == nullptr) return EINVAL;
  *dir = nullptr;
  std::string folder = resolve(name, mode);
  DIR* stream = opendir(folder.c_str());
  if (stream == nullptr) return errno;
  YSQ_DirRecord* record = new (std::nothrow) YSQ_DirRecord;
  if (record == nullptr) {
    closedir(stream);
    return ENOMEM;
  }
  record->folder = folder;
  // readdir returns null both at the end and on failure, so errno is zeroed first and only a
  // changed errno marks a failure.
  errno = 0;
  while (struct dirent* entry = readdir(stream)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    record->names.emplace_back(entry->d_name);
  }
  int failed = errno;
  closedir(stream);
  if (failed != 0) {
    delete record;
    return failed;
  }
  std::sort(record->names.begin(), record->names.end());
  *dir = record;
  return 0;
}

int ysqqprdd(YSQ_Dir dir, char name[YSQ_DIR_NAME_SIZE]) {
  if (dir == nullptr || name == nullptr) return EINVAL;
  if (dir->next >= dir->names.size()) return YSQ_DIR_END;
  const std::string& entry = dir->names[dir->next++];
  // Longer names are cut to YSQ_DIR_NAME_SIZE - 1 bytes so the terminator always fits.
  size_t n = std::min(entry.size(), static_cast<size_t>(YSQ_DIR_NAME_SIZE - 1));
  memcpy(name, entry.data(), n);
  name[n] = '\0';
  return 0;
}

int ysqqpqdr(YSQ_Dir dir, char* folder, size_t size) {
  if (dir == nullptr || folder == nullptr || size == 0) return EINVAL;
  // The folder plus its terminator must fit: "." needs a size of at least 2.
  if (dir->folder.size() + 1 > size) {
    folder[0] = '\0';
    return ERANGE;
  }
  memcpy(folder, dir->folder.c_str(), dir->folder.size() + 1);
  return 0;
}

int ysqqpcld(YSQ_Dir dir) {
  delete dir;
  return 0;
}
