#include "patchFuzzLog.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "patch/Log.h"

// Defined by libFuzzer: present in the fuzzers, absent in the replay tests,
// whose standard output is the test's report.
extern "C" void __libfuzzer_is_present() __attribute__((weak));

const std::string& patchFuzzHome() {
  static const std::string home = [] {
    char pattern[] = "/tmp/patchfuzzXXXXXX";
    std::string dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    static std::string removed;
    removed = dir;
    atexit([] { (void)!system(("rm -rf '" + removed + "'").c_str()); });
    setenv("BRENWICK_HOME", (dir + "/").c_str(), 1);  // the home ends in "/"
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (&__libfuzzer_is_present != nullptr && null >= 0) {
      // Lines go to standard output, kept open on /dev/null (libFuzzer
      // reports on standard error).
      fflush(stdout);
      dup2(null, STDOUT_FILENO);
      setenv("PATCH_DEBUG", "1", 1);
    } else {
      mkdir((dir + "/patchlogs").c_str(), 0700);
      (void)!symlink("/dev/null", (dir + "/patchlogs/qormpatch.log").c_str());
      unsetenv("PATCH_DEBUG");
    }
    if (null >= 0) close(null);
    initLog();
    return dir + "/";
  }();
  return home;
}
