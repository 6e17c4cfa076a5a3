#include "SourceFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace histconv {
namespace {

constexpr int kRenameAttempts = 3;
constexpr unsigned kRenameRetrySeconds = 2;

}  // namespace

void sleepSeconds(unsigned seconds) { sleep(seconds); }

bool moveFile(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing name.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  return unlink(from.c_str()) == 0;
}

bool renameSource(const std::string& source, const std::string& target, FILE* out,
                  SleepFunction sleep) {
  for (int attempt = 1;; ++attempt) {
    struct stat earlier {};
    const bool replaces = lstat(target.c_str(), &earlier) == 0;
    if (rename(source.c_str(), target.c_str()) == 0) {
      if (replaces) {
        fprintf(out, "Found an earlier version of %s\n", target.c_str());
        fprintf(out, "%s will be replaced with new %s\n", target.c_str(), source.c_str());
      }
      break;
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
