/*
 * Lists, creates, truncates and measures files and directories, and sleeps in a way that can be
 * interrupted, all through POSIX calls. listDirectory gathers matching names, sorts them, and
 * builds a calloc'ed list by pushing each node onto the head, which leaves the list in reverse
 * order. The caller releases that list with freeFileListNodes. MAX_PATH_CHARS limits the paths
 * built here.
 */
#include "FileRoutines.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <vector>

namespace {

constexpr size_t MAX_PATH_CHARS = 260;

void sleepMs(long ms) {
  if (ms <= 0) return;
  // The milliseconds are split into seconds and nanoseconds; for example, 1500 ms becomes {1,
  // 500000000}.
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  // On EINTR, nanosleep has stored the time still left in `t`, so the loop sleeps only for what
  // remains.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

bool isDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FILE_LIST_NODE* listDirectory(const char* directory, const char* pattern) {
  if (directory == nullptr || pattern == nullptr) return nullptr;
  // The combined length must stay at or below 260; a directory of 200 characters with a pattern of
  // 60 gives 261 and is refused.
  if (strlen(directory) + strlen(pattern) + 1 >= MAX_PATH_CHARS + 1) return nullptr;
  DIR* dir = opendir(directory);
  if (dir == nullptr) return nullptr;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (fnmatch(pattern, entry->d_name, 0) == 0) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());

  FILE_LIST_NODE* head = nullptr;
  for (const std::string& name : names) {
    if (strlen(directory) + 1 + name.size() > MAX_PATH_CHARS) continue;
    auto* node = static_cast<FILE_LIST_NODE*>(calloc(1, sizeof(FILE_LIST_NODE)));
    // When an allocation fails, the nodes built so far are returned.
    if (node == nullptr) break;
    snprintf(node->path, sizeof node->path, "%s/%s", directory, name.c_str());
    node->next = head;
    head = node;
  }
  return head;
}

void freeFileListNodes(FILE_LIST_NODE* list) {
  while (list != nullptr) {
    FILE_LIST_NODE* next = list->next;
    free(list);
    list = next;
  }
}

void makeDirectory(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  (void)mkdir(path, 0777);
}

int makeDirectories(const char* path) {
  if (path == nullptr || path[0] == '\0') return 1;
  char copy[MAX_PATH_CHARS + 1];
  size_t n = strlen(path);
  if (n > MAX_PATH_CHARS) return 1;
  memcpy(copy, path, n + 1);
  // A trailing slash is dropped, but "/" on its own is kept.
  if (n > 1 && copy[n - 1] == '/') copy[--n] = '\0';
  if (isDirectory(copy)) return 0;

  // Walk the components, creating each missing level.
  for (size_t i = 1; i <= n; ++i) {
    if (copy[i] != '/' && copy[i] != '\0') continue;
    char saved = copy[i];
    copy[i] = '\0';
    // EEXIST is accepted because another creator may have made the level in the meantime.
    if (!isDirectory(copy) && mkdir(copy, 0777) != 0 && errno != EEXIST) return 1;
    copy[i] = saved;
  }
  return isDirectory(copy) ? 0 : 1;
}

int truncateFile(const char* path, int32_t length) {
  if (path == nullptr || path[0] == '\0') return 1;
  int fd = open(path, O_RDWR);
  if (fd < 0) return 2;
  int rc = 0;
  // A negative length is refused before lseek and gives 3.
  if (length < 0 || lseek(fd, length, SEEK_SET) < 0)
    rc = 3;
  else if (ftruncate(fd, length) != 0)
    rc = 4;
  // A close failure is reported only when no earlier step failed.
  if (close(fd) != 0 && rc == 0) rc = 5;
  return rc;
}

bool getFileSize64(const char* path, int64_t* size) {
  if (path == nullptr) return false;
  struct stat st;
  if (stat(path, &st) != 0) return false;
  if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
  return true;
}

void sleepWhileRunning(long milliseconds, const std::atomic<bool>& stop) {
  if (milliseconds <= 0) return;
  // For example, 450 ms sleeps 50 ms first without checking `stop`, then two slices of 200 ms.
  sleepMs(milliseconds % 200);
  for (long slices = milliseconds / 200; slices > 0; --slices) {
    if (stop.load()) return;
    sleepMs(200);
  }
}
