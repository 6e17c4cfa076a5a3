/*
 * Runs the qormpatch command line. qormpatchMain parses the arguments, then setHomeDir checks the
 * home and publishes it as BRENWICK_HOME before the log is opened. One operation follows: install,
 * test report, descriptor check, or the built-in test. Install, test and the built-in test first
 * acquire a HomeLock on the home and stop with its code when it fails. After the operation,
 * processStartFailed chooses between the fixed start-failure lines with 999 and the normal final
 * report, and the chosen value becomes the exit code.
 */
#include "patch/QormPatch.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "patch/HomeLock.h"
#include "patch/Log.h"
#include "patch/MessageCatalog.h"
#include "patch/PatchDescriptor.h"
#include "patch/PatchProcessor.h"
#include "patch/ProcessRunner.h"
#include "patch/QPDPackageProcessor.h"
#include "patch/StatusRecord.h"
#include "patch/Util.h"

namespace {

// Exit codes for a bad command line and an unusable home; 999 is returned instead of any result
// when a started program could not be launched.
constexpr int kUsageError = 1;
constexpr int kHomeMissing = 2;
constexpr int kStartFailureExit = 999;

// Traces every argument, argv[0] included.
void logArguments(int argc, char** argv) {
  PATCH_LOG_TRACE("main %s", "entry");
  for (int i = 0; i < argc; ++i) PATCH_LOG_TRACE("arg[%d]: %s", i, argv[i]);
}

// Prints the usage to stdout and ends the process with exit code 1; callers rely on it never
// returning.
[[noreturn]] void usageExit() {
  printUsage();
  exit(kUsageError);
}

// Returns `result` unchanged so the caller can pass it straight on as the exit code; a failure
// message names the log folder under the home.
int finalReport(int result) {
  std::string text;
  if (result == 0) {
    text = formatMessage("MAIN_SUCCESSFUL");
  } else {
    std::string logFolder = Util::getHomeDir() + "patchlogs/";
    text = formatMessage("MAIN_NOT_SUCCESSFUL", logFolder.c_str());
  }
  PATCH_LOG_INFO("%s", text.c_str());
  printf("\n%s\n\n", text.c_str());
  fflush(stdout);
  PATCH_LOG_TRACE("main = %d", result);
  return result;
}

}  // namespace

void printUsage() {
  fputs(
      "\nUsage: qormpatch -h <QORM home> [OPTIONS]\n\n"
      "   qormpatch -h <QORM home> -i { <patch_file_directory> | <patch_file> }\n"
      "   qormpatch -h <QORM home> -t { <patch_file_directory> | <patch_file> }\n"
      "   qormpatch -h <QORM home> -vi <patch.ini>\n"
      "   qormpatch <any> <QORM home> -utest\n\n"
      "   where\n\n"
      "   -h      Specifies the QORM installation directory\n"
      "   -i      Specifies the path to the directory or patch file to be installed\n"
      "   -t      Generates a report of the actions to be taken by the patch\n"
      "   -vi     Checks that a patch descriptor (patch.ini) parses\n"
      "   -utest  Built-in test run: installs <QORM home>/temp/yez_winnt_qvma_fp0001.cab\n\n\n",
      stdout);
  fflush(stdout);
}

// The trailing '/' is added before stat and realpath so the checks and the published value agree
// on the folder form.
void setHomeDir(const std::string& home) {
  std::string path = home;
  // E.g. "qorm" becomes "qorm/", and an empty argument becomes "/".
  if (path.empty() || path.back() != '/') path += '/';
  // The value becomes the environment entry every program started reads, so
  // a line break (or a carriage return) in it is refused, not passed on.
  if (path.find_first_of("\r\n") != std::string::npos) {
    fprintf(stderr, "%s\n", formatMessage("ERROR_QORM_HOME_LINE_BREAK").c_str());
    exit(kHomeMissing);
  }
  // The log is not open yet, so this check must not log.
  struct stat info {};
  // stat only proves that the path exists.
  if (stat(path.c_str(), &info) != 0) {
    fprintf(stderr, "%s\n", formatMessage("ERROR_QORM_HOME", path.c_str()).c_str());
    exit(kHomeMissing);
  }
  // Made absolute once, here: the file moves run with the working folder
  // inside the unpacked tree, and the programs started get their own
  // working folders, so a relative home would name other places there.
  if (path[0] != '/') {
    // With a null buffer realpath allocates its result, which is copied into `path` and then
    // freed.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      fprintf(stderr, "%s\n", formatMessage("ERROR_QORM_HOME", path.c_str()).c_str());
      exit(kHomeMissing);
    }
    path = resolved;
    free(resolved);
    // realpath returns no trailing '/', so it is added back.
    if (path.back() != '/') path += '/';
  }
  // There are no short path names here: the value is the trimmed path,
  // quoted when it holds a blank.
  std::string value = path;
  Util::trim(value);
  // E.g. "/opt/my qorm/" is published as "\"/opt/my qorm/\"", quotes included.
  if (value.find(' ') != std::string::npos) value = "\"" + value + "\"";
  // The last argument 1 replaces any BRENWICK_HOME already in the environment.
  setenv("BRENWICK_HOME", value.c_str(), 1);
}

int installPatch(const std::string& path) {
  PATCH_LOG_TRACE("installPatch(%s) %s", path.c_str(), "entry");
  StatusRecord status;
  int result = 0;
  HomeLock lock;
  // When the lock is held elsewhere or cannot be taken, its message and code end the install
  // before any patch is loaded.
  if (!lock.acquire(Util::getHomeDir(), &status)) {
    fprintf(stderr, "\n%s\n\n", status.message.c_str());
    fflush(stderr);
    PATCH_LOG_TRACE("installPatch(%s) = %d", path.c_str(), status.code);
    return status.code;
  }
  // Declared after `lock`, so the processors are always destroyed while the lock is still held.
  std::unique_ptr<QPDPackageProcessor> packages(
      QPDPackageProcessor::createProcessor(path, &status));
  // A load failure and a run failure are reported alike: the status message on stderr and the
  // status code as the result.
  if (!packages) {
    fprintf(stderr, "\n%s\n\n", status.message.c_str());
    result = status.code;
  } else if (!packages->run(&status)) {
    fprintf(stderr, "\n%s\n\n", status.message.c_str());
    result = status.code;
  }
  packages.reset();
  fflush(stderr);
  PATCH_LOG_TRACE("installPatch(%s) = %d", path.c_str(), result);
  return result;
}

int testPatch(const std::string& path) {
  PATCH_LOG_TRACE("testPatch(%s) %s", path.c_str(), "entry");
  PATCH_LOG_TRACE("Creating Package Processor object with path [%s]", path.c_str());
  StatusRecord status;
  int result = 0;
  HomeLock lock;
  if (!lock.acquire(Util::getHomeDir(), &status)) {
    fprintf(stderr, "\n%s\n\n", status.message.c_str());
    fflush(stderr);
    PATCH_LOG_TRACE("testPatch(%s) = %d", path.c_str(), status.code);
    return status.code;
  }
  std::unique_ptr<QPDPackageProcessor> packages(
      QPDPackageProcessor::createProcessor(path, &status));
  if (!packages) {
    // A null processor with code 0 means no step gave a reason; it is shown as "no patch" on
    // stdout and counts as success.
    if (status.code == 0) {
      printf("\n%s\n\n", formatMessage("QPDPP_TEST_NO_PATCH").c_str());
    } else {
      if (!status.message.empty()) fprintf(stderr, "\n%s\n\n", status.message.c_str());
      result = status.code;
    }
  } else if (!packages->testRun(&status)) {
    // Only a non-empty message is printed, but the code is returned either way.
    if (!status.message.empty()) fprintf(stderr, "%s\n", status.message.c_str());
    result = status.code;
  }
  packages.reset();
  fflush(stdout);
  fflush(stderr);
  PATCH_LOG_TRACE("testPatch(%s) = %d", path.c_str(), result);
  return result;
}

// Takes no lock and reads nothing from the home: it only parses the descriptor, frees it at once
// and reports whether parsing worked.
int validatePatch(const std::string& path) {
  StatusRecord status;
  std::unique_ptr<PatchDescriptor> descriptor = PatchDescriptor::parseFile(path, &status);
  if (!descriptor) {
    fprintf(stderr, "\n%s\n\n", status.message.c_str());
    return status.code;
  }
  descriptor.reset();
  printf("\n%s is valid\n\n", path.c_str());
  fflush(stdout);
  return 0;
}

// Repeats admit's four checks and then run, on one PatchProcessor created directly; setRunRecord
// is never called here.
int testPatchProcessor() {
  printf("----------------------------------------\n");
  printf("- Testing patchProcesser API's\n");
  printf("----------------------------------------\n");
  fflush(stdout);
  StatusRecord status;
  // Held until the process ends, as the processor is.
  static HomeLock lock;
  if (!lock.acquire(Util::getHomeDir(), &status)) {
    fprintf(stderr, "%s\n", status.message.c_str());
    fflush(stderr);
    return status.code;
  }
  // A file in the installation's own temp folder rather than one in a
  // folder anyone can write.
  std::string path = Util::getTempDir("yez_winnt_qvma_fp0001.cab");
  // Kept for the life of the process, as the run leaves it.
  static PatchProcessor* processor = nullptr;
  processor = PatchProcessor::createProcessor(path, Util::getHomeDir(), &status);
  // done is set only when all five steps pass; each failure prints its own message, and a failure
  // whose status code is 0 still returns 1.
  bool done = false;
  if (processor == nullptr) {
    fprintf(stderr, "Can't create patch processor, Error: %s\n", status.message.c_str());
  } else if (!processor->initialize(&status)) {
    fprintf(stderr, "Can't initialize patch processor, Error: %s\n", status.message.c_str());
  } else if (!processor->checkForActivePrograms(&status)) {
    fprintf(stderr, "%s\n", status.message.c_str());
  } else if (!processor->checkPrereqs(&status)) {
    fprintf(stderr, "%s\n", status.message.c_str());
  } else if (!processor->run(&status)) {
    fprintf(stderr, "%s\n", status.message.c_str());
  } else {
    done = true;
  }
  fflush(stderr);
  // The real outcome, not a success whatever happened.
  return done ? 0 : (status.code != 0 ? status.code : 1);
}

// A program could not be started: the run's failure path has run; the two
// fixed lines replace the final report.
int startFailureExit() {
  // The trace mirrors finalReport's "main = " line, so the log ends the same way on either path.
  PATCH_LOG_ERROR("A process could not be started; ending with %d", kStartFailureExit);
  printf("\nA failure occurred while attempting to launch a process to call QORM commands.\n");
  printf("Command completed with errors. For more information, see the qormpatch.log\n\n");
  fflush(stdout);
  PATCH_LOG_TRACE("main = %d", kStartFailureExit);
  return kStartFailureExit;
}

int qormpatchMain(int argc, char** argv) {
  // "-utest" is recognised only as the last of exactly three arguments; argv[1] is ignored and
  // argv[2] is the home.
  if (argc == 4 && strcmp(argv[3], "-utest") == 0) {
    setHomeDir(argv[2]);
    initLog();
    logArguments(argc, argv);
    int result = testPatchProcessor();
    if (processStartFailed()) return startFailureExit();
    return finalReport(result);
  }
  // Otherwise exactly four arguments must follow the program name, as two option-value pairs in
  // either order: "-i x -h /q" and "-h /q -i x" both work.
  if (argc != 5) usageExit();

  const char* option = nullptr;
  const char* path = nullptr;
  const char* home = nullptr;
  // Steps by two so that only odd positions are read as option names and the following position as
  // their value.
  for (int i = 1; i < argc; i += 2) {
    const char* arg = argv[i];
    bool isOption = strcmp(arg, "-vi") == 0 || strcmp(arg, "-i") == 0 || strcmp(arg, "-t") == 0;
    bool isHome = strcmp(arg, "-h") == 0;
    if ((!isOption && !isHome) || i + 1 >= argc) usageExit();
    if (isOption) {
      // A second operation option or a second -h is a usage error, e.g. "-i a -t b".
      if (option != nullptr) usageExit();
      option = arg;
      path = argv[i + 1];
    } else {
      if (home != nullptr) usageExit();
      home = argv[i + 1];
    }
  }
  if (home == nullptr || option == nullptr) usageExit();

  // The home is published before initLog, as setHomeDir requires, since it must not log.
  setHomeDir(home);
  initLog();
  logArguments(argc, argv);

  int result;
  if (strcmp(option, "-i") == 0) {
    result = installPatch(path);
  } else if (strcmp(option, "-t") == 0) {
    result = testPatch(path);
  } else {
    result = validatePatch(path);
  }
  // Checked after every operation, even a successful one, and then overrides its result with 999.
  if (processStartFailed()) return startFailureExit();
  return finalReport(result);
}
