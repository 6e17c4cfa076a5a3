#include "patchFuzzLog.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Log.h"

const std::string& patchFuzzHome() {
  static const std::string home = [] {
    char pattern[] = "/tmp/patchfuzzXXXXXX";
    std::string dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    mkdir((dir + "/patchlogs").c_str(), 0700);
    if (symlink("/dev/null", (dir + "/patchlogs/qormpatch.log").c_str()) != 0) {
      // An existing link from an earlier run is as good.
    }
    static std::string removed;
    removed = dir;
    atexit([] {
      for (const char* f : {"/patchlogs/qormpatch.log", "/input.ini", "/written.ini", "/patch.ini"})
        unlink((removed + f).c_str());
      rmdir((removed + "/patchlogs").c_str());
      rmdir(removed.c_str());
    });
    setenv("BRENWICK_HOME", (dir + "/").c_str(), 1);  // the home ends in "/"
    unsetenv("PATCH_DEBUG");
    initLog();
    return dir + "/";
  }();
  return home;
}
