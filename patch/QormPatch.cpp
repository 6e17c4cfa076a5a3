#include "QormPatch.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Log.h"
#include "MessageCatalog.h"
#include "PatchDescriptor.h"
#include "PatchProcessor.h"
#include "StatusRecord.h"
#include "Util.h"

namespace {

constexpr int kUsageError = 1;
constexpr int kHomeMissing = 2;

void logArguments(int argc, char** argv) {
  PATCH_LOG_TRACE("main %s", "entry");
  for (int i = 0; i < argc; ++i) PATCH_LOG_TRACE("arg[%d]: %s", i, argv[i]);
}

[[noreturn]] void usageExit() {
  printUsage();
  exit(kUsageError);
}

// Stands in for the package and patch processors until the patch run exists.
void notAvailable(const char* what, const std::string& path, StatusRecord* status) {
  char text[1024];
  snprintf(text, sizeof text, "%s is not available in this build: %s", what, path.c_str());
  PATCH_LOG_ERROR("%s", text);
  setStatus(status, kPatchRunNotAvailable, text);
}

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
      "   qormpatch -h <QORM home> -t { <patch_file_directory> | <patch_file> }\n\n"
      "   where\n\n"
      "   -h  Specifies the QORM installation directory\n"
      "   -i  Specifies the path to the directory or patch file to be installed\n"
      "   -t  Generates a report of the actions to be taken by the patch\n\n\n",
      stdout);
  fflush(stdout);
}

void setHomeDir(const std::string& home) {
  std::string path = home;
  if (path.empty() || path.back() != '/') path += '/';
  // The log is not open yet, so this check must not log.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    fprintf(stderr, "%s\n", formatMessage("ERROR_QORM_HOME", path.c_str()).c_str());
    exit(kHomeMissing);
  }
  // There are no short path names here: the value is the trimmed path,
  // quoted when it holds a blank.
  std::string value = path;
  Util::trim(value);
  if (value.find(' ') != std::string::npos) value = "\"" + value + "\"";
  setenv("BRENWICK_HOME", value.c_str(), 1);
}

int installPatch(const std::string& path) {
  PATCH_LOG_TRACE("installPatch(%s) %s", path.c_str(), "entry");
  StatusRecord status;
  notAvailable("Patch installation", path, &status);
  fprintf(stderr, "\n%s\n\n", status.message.c_str());
  PATCH_LOG_TRACE("installPatch(%s) = %d", path.c_str(), status.code);
  return status.code;
}

int testPatch(const std::string& path) {
  PATCH_LOG_TRACE("testPatch(%s) %s", path.c_str(), "entry");
  PATCH_LOG_TRACE("Creating Package Processor object with path [%s]", path.c_str());
  StatusRecord status;
  notAvailable("The patch report", path, &status);
  fprintf(stderr, "\n%s\n\n", status.message.c_str());
  PATCH_LOG_TRACE("testPatch(%s) = %d", path.c_str(), status.code);
  return status.code;
}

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

void testPatchProcessor() {
  printf("----------------------------------------\n");
  printf("- Testing patchProcesser API's\n");
  printf("----------------------------------------\n");
  fflush(stdout);
  StatusRecord status;
  std::string path = Util::getTempDir("yez_winnt_qvma_fp0001.cab");
  // Kept for the life of the process, as the run leaves it.
  static PatchProcessor* processor = nullptr;
  processor = PatchProcessor::createProcessor(path, Util::getHomeDir(), &status);
  if (processor == nullptr) {
    fprintf(stderr, "Can't create patch processor, Error: %s\n", status.message.c_str());
  } else if (!processor->initialize(&status)) {
    fprintf(stderr, "Can't initialize patch processor, Error: %s\n", status.message.c_str());
  } else if (!processor->checkPrereqs(&status)) {
    fprintf(stderr, "%s\n", status.message.c_str());
  } else {
    notAvailable("The patch run", path, &status);
    fprintf(stderr, "%s\n", status.message.c_str());
  }
  fflush(stderr);
}

int qormpatchMain(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[3], "-utest") == 0) {
    setHomeDir(argv[2]);
    initLog();
    logArguments(argc, argv);
    testPatchProcessor();
    return finalReport(0);
  }
  if (argc != 5) usageExit();

  const char* option = nullptr;
  const char* path = nullptr;
  const char* home = nullptr;
  for (int i = 1; i < argc; i += 2) {
    const char* arg = argv[i];
    bool isOption = strcmp(arg, "-vi") == 0 || strcmp(arg, "-i") == 0 || strcmp(arg, "-t") == 0;
    bool isHome = strcmp(arg, "-h") == 0;
    if ((!isOption && !isHome) || i + 1 >= argc) usageExit();
    if (isOption) {
      if (option != nullptr) usageExit();
      option = arg;
      path = argv[i + 1];
    } else {
      if (home != nullptr) usageExit();
      home = argv[i + 1];
    }
  }
  if (home == nullptr || option == nullptr) usageExit();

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
  return finalReport(result);
}
