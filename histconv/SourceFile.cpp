/*
 * Moves a history source over its target with a retried rename, and gives the archive it replaces
 * a hidden hard-linked second name so that a failed run can put that archive back. Before each
 * attempt, renameSource drops the previous second name and takes a fresh one through
 * keepEarlierTarget. The caller later drops it with dropEarlierTarget, or calls restoreSource and
 * then putBackEarlierTarget to return it. moveFile, which never replaces a name, does both the
 * restore and the put-back.
 */
#include "SourceFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace histconv {
namespace {

constexpr int kRenameAttempts = 3;
constexpr unsigned kRenameRetrySeconds = 2;

}  // namespace

void sleepSeconds(unsigned seconds) { sleep(seconds); }

bool moveFile(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EEXIST, meaning `to` exists already, ends here as false. Only a file system or kernel without
  // the flag (EINVAL, ENOSYS) falls back to link and unlink.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing name.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  return unlink(from.c_str()) == 0;
}

namespace {

// `folder` keeps its slash so that folder + name rebuilds the path: "a/b/hist" gives "a/b/" and
// "hist", and "hist" gives "" and "hist".
void splitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Name "hist" with pid 42 gives ".hist.keep-42-". The closing dash keeps pid 4 from matching pid
// 42's names, and a negative pid leaves the prefix that every run shares.
std::string keptPrefix(const std::string& name, pid_t pid) {
  if (pid < 0) return "." + name + ".keep-";
  return "." + name + ".keep-" + std::to_string(pid) + "-";
}

}  // namespace

std::vector<std::string> keptNamesOf(const std::string& target, pid_t pid) {
  std::string folder, name;
  splitPath(target, folder, name);
  const std::string prefix = keptPrefix(name, pid);
  std::vector<std::string> names;
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return names;
  while (const struct dirent* entry = readdir(dir)) {
    const std::string found = entry->d_name;
    if (found.compare(0, prefix.size(), prefix) == 0) names.push_back(folder + found);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string keepEarlierTarget(const std::string& target) {
  std::string folder, name;
  splitPath(target, folder, name);
  // The pid tells concurrent runs apart; a number goes past names that a
  // killed run left behind.
  const std::string stem = folder + keptPrefix(name, getpid());
  // The numbers 0 to 99 follow the prefix. When all 100 are taken, or the link fails for another
  // reason, the result is empty.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string kept = stem + std::to_string(attempt);
    if (link(target.c_str(), kept.c_str()) == 0) return kept;
    if (errno != EEXIST) break;  // no earlier target, or no links here
  }
  return "";
}

void putBackEarlierTarget(const std::string& kept, const std::string& target, FILE* out) {
  if (kept.empty()) return;
  // moveFile never replaces, so a file now under `target` stays and the second name is removed
  // instead.
  if (moveFile(kept, target)) {
    fprintf(out, "Earlier version of %s put back\n", target.c_str());
    return;
  }
  (void)dropEarlierTarget(kept);
}

bool dropEarlierTarget(const std::string& kept) {
  // ENOENT counts as done, since the name is already gone.
  return kept.empty() || unlink(kept.c_str()) == 0 || errno == ENOENT;
}

bool renameSource(const std::string& source, const std::string& target, FILE* out,
                  SleepFunction sleep, std::string* kept) {
  for (int attempt = 1;; ++attempt) {
    struct stat earlier {};
    // lstat, so a symbolic link at `target` counts as an earlier target without being followed.
    const bool replaces = lstat(target.c_str(), &earlier) == 0;
    // Taken anew before each attempt: a concurrent run may have replaced
    // the target since the last one.
    if (kept != nullptr) {
      // On the first pass this drops whatever the caller left in `kept`.
      dropEarlierTarget(*kept);
      *kept = replaces ? keepEarlierTarget(target) : "";
    }
    if (rename(source.c_str(), target.c_str()) == 0) {
      if (replaces) {
        fprintf(out, "Found an earlier version of %s\n", target.c_str());
        fprintf(out, "%s will be replaced with new %s\n", target.c_str(), source.c_str());
      }
      break;
    }
    // A failed rename leaves `target` as it was, so its second name is no longer needed.
    if (kept != nullptr) {
      dropEarlierTarget(*kept);
      kept->clear();
    }
    if (attempt == kRenameAttempts) {
      fputs("Rename operation failed. Aborting...\n", out);
      return false;
    }
    fputs("Rename operation failed: Will retry in 2 seconds\n", out);
    fflush(out);
    sleep(kRenameRetrySeconds);
  }
  fprintf(out, "Rename succeeded : %s being renamed to %s\n", source.c_str(), target.c_str());
  return true;
}

bool restoreSource(const std::string& renamed, const std::string& source, FILE* out) {
  if (moveFile(renamed, source)) {
    fprintf(out, "Rename undone : %s renamed back to %s\n", renamed.c_str(), source.c_str());
    return true;
  }
  fprintf(out, "%s kept : %s could not be restored\n", renamed.c_str(), source.c_str());
  return false;
}

}  // namespace histconv
