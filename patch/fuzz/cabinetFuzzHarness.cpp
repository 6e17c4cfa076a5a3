// A patch cabinet as the installer checks and unpacks it: the input is the
// cabinet file, handed to the patch processor under a patch file name;
// extract() checks every entry, makes the work folder anew and unpacks into
// it, then cleanUp() removes it. A file outside the work folder (beside it,
// in the home) stands as a target an entry could aim at. What must hold:
// every file unpacked lies below the work folder, nothing outside it is
// written or removed, and cleanUp leaves no work folder behind.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "patch/PatchProcessor.h"
#include "patch/StatusRecord.h"
#include "fuzzCorpus.h"
#include "fuzzTarget.h"
#include "patchFuzzLog.h"

const size_t kFuzzMaxInput = 1 << 20;
const char kFuzzTargetName[] = "patch_cabinet";

namespace {

const char kPatchName[] = "yez_winnt_qvma_fp0001.cab";
const char kGuard[] = "guard: outside the work folder";

void put(const std::string& path, const std::string& text) {
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
}

// Every name below `folder` (not following links), relative to `base`.
void walk(const std::string& folder, const std::string& base, std::string* names) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    *names += path.substr(base.size()) + "\n";
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(path, base, names);
  }
  closedir(d);
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  const std::string& home = patchFuzzHome();
  static const bool ready = [&] {
    mkdir((home + "temp").c_str(), 0700);
    mkdir((home + "patches").c_str(), 0700);
    put(home + "guard.txt", kGuard);
    put(home + "temp/guard.txt", kGuard);
    return true;
  }();
  (void)ready;
  const std::string cabinet = home + "patches/" + kPatchName;
  put(cabinet, std::string(reinterpret_cast<const char*>(data), size));
  std::string before;
  walk(home.substr(0, home.size() - 1), home, &before);

  std::unique_ptr<PatchProcessor> processor(PatchProcessor::createProcessor(cabinet, home, nullptr));
  const std::string work = processor->getWorkDir();
  std::string outside;
  PatchProcessor::setExtractedHookForTest([&outside, &work](const std::string& target) {
    if (target.compare(0, work.size() + 1, work + "/") != 0 || target.find("/../") != std::string::npos)
      outside = target;
  });
  StatusRecord status;
  bool extracted = processor->extract(&status);
  bool held = true;
  for (const char* guard : {"guard.txt", "temp/guard.txt"}) {
    if (fuzzReadFile(home + guard) != kGuard) {
      *failure = std::string("the file outside the work folder changed: ") + guard;
      held = false;
    }
  }
  if (held && !outside.empty()) {
    *failure = "unpacked outside the work folder: " + outside;
    held = false;
  }
  if (held && extracted) {
    std::string all;
    walk(home.substr(0, home.size() - 1), home, &all);
    // Everything new lies below the work folder.
    const std::string workName = work.substr(home.size());
    size_t at = 0;
    while (held && at < all.size()) {
      size_t end = all.find('\n', at);
      std::string name = all.substr(at, end - at);
      at = end + 1;
      if (before.find(name + "\n") == std::string::npos && name.compare(0, workName.size(), workName) != 0) {
        *failure = "a new entry outside the work folder: " + name;
        held = false;
      }
    }
  }
  struct stat st;
  if (lstat(work.c_str(), &st) == 0 && !processor->cleanUp(&status)) {
    *failure = "the work folder could not be removed";
    held = false;
  }
  if (held && lstat(work.c_str(), &st) == 0) {
    *failure = "cleanUp left the work folder";
    held = false;
  }
  PatchProcessor::setExtractedHookForTest(nullptr);
  return held;
}
