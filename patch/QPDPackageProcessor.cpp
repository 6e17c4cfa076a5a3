/*
 * Turns a command-line path, one cabinet or a folder of them, into an ordered list of admitted
 * patch processors, then installs them or prints their test reports one after another.
 * createProcessor builds the object and calls load. load filters each file first through
 * isApplicable, which checks the file name's platform and target against the installed components,
 * and then through admit, which creates and checks a processor. sort then puts the list in target
 * order. run and testRun walk the same list, `_processors`, which is the only state and is filled
 * once by load.
 */
#include "patch/QPDPackageProcessor.h"

#include <cstdio>

#include "patch/File.h"
#include "patch/Log.h"
#include "patch/MessageCatalog.h"
#include "patch/PatchConstants.h"
#include "patch/PatchFileName.h"
#include "patch/QORMComponent.h"
#include "patch/RunRecord.h"
#include "patch/Util.h"
#include "win_file.h"

namespace {

// Logs the message as an error and stores both code and message in `status`, so the command line
// can print the message and exit with the code.
void fail(StatusRecord* status, int code, const std::string& message) {
  PATCH_LOG_ERROR("%s", message.c_str());
  setStatus(status, code, message);
}

// The version file whose presence marks component `type` of product `code` as installed under
// `home`.
std::string versionFile(const std::string& home, const std::string& code, int type) {
  return home + kVersionFileDir + versionFileName(code, type);
}

}  // namespace

// On a failed load the partly filled object is deleted; `status` keeps whatever load or an
// admission step wrote into it.
QPDPackageProcessor* QPDPackageProcessor::createProcessor(const std::string& path,
                                                          StatusRecord* status) {
  auto* processor = new QPDPackageProcessor(path);
  if (!processor->load(status)) {
    PATCH_LOG_TRACE("Unable to load patch(s)");
    delete processor;
    return nullptr;
  }
  return processor;
}

QPDPackageProcessor::QPDPackageProcessor(const std::string& path) : _path(path) {}

// Clearing destroys every owned PatchProcessor between the entry and exit trace lines.
QPDPackageProcessor::~QPDPackageProcessor() {
  PATCH_LOG_TRACE("QPDPackageProcessor::~QPDPackageProcessor %s", "entry");
  _processors.clear();
  PATCH_LOG_TRACE("QPDPackageProcessor::~QPDPackageProcessor %s", "exit");
}

std::string QPDPackageProcessor::getCurrentPlatform() { return kCurrentPlatform; }

// The four checks run in order and the first failure ends admission; the processor is kept only
// when all pass, otherwise the unique_ptr destroys it on return.
bool QPDPackageProcessor::admit(const std::string& patchPath, const std::string& home,
                                StatusRecord* status) {
  std::unique_ptr<PatchProcessor> processor(
      PatchProcessor::createProcessor(patchPath, home, status));
  if (!processor) {
    PATCH_LOG_TRACE("Error loading patch: %s", patchPath.c_str());
    return false;
  }
  if (!processor->initialize(status)) {
    PATCH_LOG_TRACE("Error initializing patch: %s", patchPath.c_str());
    return false;
  }
  if (!processor->checkForActivePrograms(status)) {
    PATCH_LOG_TRACE("Patch installation terminated because of an active server.");
    return false;
  }
  if (!processor->checkPrereqs(status)) {
    PATCH_LOG_TRACE("Missing prereqs for patch: %s", patchPath.c_str());
    return false;
  }
  _processors.push_back(std::move(processor));
  PATCH_LOG_TRACE("Patch pushback succeeded.");
  return true;
}

// Three cases by what the path is: missing (code 30), a folder, or a single file.
bool QPDPackageProcessor::load(StatusRecord* status) {
  PATCH_LOG_TRACE("QPDPackageProcessor::load() %s", "entry");
  const std::string home = Util::getHomeDir();
  File path(_path);
  bool loaded = true;
  if (!path.exists()) {
    fail(status, 30, formatMessage("ERROR_QPDPP_PATH", _path.c_str()));
    loaded = false;
  } else if (path.isDirectory()) {
    PATCH_LOG_INFO("%s", formatMessage("QPDPP_PROCESS_DIR", path.getName().c_str()).c_str());
    const std::vector<File> files = path.getFiles();
    if (files.empty()) {
      fail(status, 31, formatMessage("ERROR_QPDPP_NO_FILES", _path.c_str()));
      loaded = false;
    } else {
      for (const File& file : files) {
        PATCH_LOG_INFO("%s", formatMessage("QPDPP_PROCESS_PATCH", file.getName().c_str()).c_str());
        if (!isApplicable(home, file)) {
          PATCH_LOG_INFO("%s",
                         formatMessage("QPDPP_NOT_APPLICABLE", file.getPath().c_str()).c_str());
          continue;
        }
        // The first applicable file that fails admission stops the loop, so later files in the
        // folder are not examined.
        if (!admit(file.getPath(), home, status)) {
          loaded = false;
          break;
        }
      }
      // Also reached after that break: when every file was inapplicable, or the first applicable
      // one failed admission, nothing was admitted and code 32 replaces any status set before.
      if (_processors.empty()) {
        fail(status, 32, formatMessage("ERROR_QPDPP_NO_APPLICABLE", _path.c_str()));
        loaded = false;
      }
    }
  } else if (path.isFile()) {
    if (isApplicable(home, path)) {
      loaded = admit(_path, home, status);
    } else {
      fail(status, 34, formatMessage("ERROR_QPDPP_NOT_APPLICABLE", _path.c_str()));
      loaded = false;
    }
  }
  // Only a successful load with more than one patch is reordered.
  if (loaded && _processors.size() > 1) sort();
  PATCH_LOG_TRACE("QPDPackageProcessor::load() %s retval: [%d]", "exit", loaded ? 1 : 0);
  return loaded;
}

// A file applies only when its name parses, its platform equals this build's platform, and its
// target names a component whose version file exists for the product code; an unknown target never
// applies.
bool QPDPackageProcessor::isApplicable(const std::string& home, const File& file) {
  PatchFileName name(file.getName());
  bool applicable = false;
  if (!name.isValid()) {
    PATCH_LOG_TRACE(
        "Specified filename: %s, is not a valid patch filename, therefore the file is not an "
        "applicable patch.",
        file.getName().c_str());
    return false;
  }
  if (name.getPlatform() != getCurrentPlatform()) {
    PATCH_LOG_TRACE(
        "Platform specified in patch filename: %s, does not match current platform: %s. Patch is "
        "not applicable.",
        name.getPlatform().c_str(), getCurrentPlatform().c_str());
    return false;
  }
  const std::string& target = name.getTarget();
  // The product code as written in the file name.
  std::vector<std::string> tokens = Util::tokenize(file.getName(), "_");
  // The product code is the text before the first '_' of the whole file name, e.g. "yez" for
  // yez_winnt_qvma_fp0001.cab; an empty token list gives an empty code.
  const std::string code = tokens.empty() ? std::string() : tokens[0];
  // The hub, portal server and portal client targets need both the machine-wide version file and
  // the product's own one; qvma and qbnx need only the product's.
  if (target == "qhub") {
    applicable = Util::hubServerVerFileExists() &&
                 Util::pathExists(versionFile(home, code, kHubServerComponent));
    if (!applicable) PATCH_LOG_TRACE("QHUB support not installed for: %s", code.c_str());
  } else if (target == "qprts") {
    applicable = Util::portalServerVerFileExists() &&
                 Util::pathExists(versionFile(home, code, kPortalServerComponent));
    if (!applicable) PATCH_LOG_TRACE("QPRTS support not installed for: %s", code.c_str());
  } else if (target == "qprtd") {
    applicable = Util::portalClientVerFileExists() &&
                 Util::pathExists(versionFile(home, code, kPortalClientComponent));
    if (!applicable) PATCH_LOG_TRACE("QPRTS support not installed for: %s", code.c_str());
  } else if (target == "qvma") {
    applicable = Util::pathExists(versionFile(home, code, kAgentComponent));
    if (!applicable) PATCH_LOG_TRACE("QVMA support not installed for: %s", code.c_str());
  } else if (target == "qbnx") {
    applicable = Util::pathExists(versionFile(home, code, kCliComponent));
    if (!applicable) PATCH_LOG_TRACE("QBNX support not installed for: %s", code.c_str());
  } else {
    PATCH_LOG_TRACE("Unknown Target: %s", target.c_str());
  }
  PATCH_LOG_TRACE("QPDPackageProcessor::isApplicable() retval: [%d]", applicable ? 1 : 0);
  return applicable;
}

// Builds a new list by walking kTargetOrder and, for each target, moving in every processor whose
// file name has that target as its third '_' field, so loading order holds within one target. A
// moved-from entry is null, and the null check keeps it from being read again on later targets.
bool QPDPackageProcessor::sort() {
  if (_processors.size() <= 1) return true;
  std::vector<std::unique_ptr<PatchProcessor>> sorted;
  for (const char* target : kTargetOrder) {
    for (auto& processor : _processors) {
      if (!processor) continue;
      std::vector<std::string> tokens =
          Util::tokenize(File(processor->getPatchFilename()).getName(), "_");
      // Names with fewer than three '_' fields match no target.
      if (tokens.size() >= 3 && tokens[2] == target) sorted.push_back(std::move(processor));
    }
  }
  _processors = std::move(sorted);
  return true;
}

bool QPDPackageProcessor::run(StatusRecord* status) {
  PATCH_LOG_TRACE("QPDPackageProcessor::run %s", "entry");
  // What an installation ended before it completed left behind is taken
  // over: its patch, given again, is installed again, and the agents it
  // stopped are started with those of this run.
  RunRecord record;
  // A record that cannot be read stops the run before any patch is touched.
  if (!record.load(Util::getHomeDir(), status)) return false;
  // Temporaries left by an ended run are cleared before any processor can write new ones beside
  // the same files.
  record.removeLeftTemporaries();
  // Every processor shares this one local record, which lives only until run returns.
  for (auto& processor : _processors) processor->setRunRecord(&record);
  // Only unfinished patches that are not among those given now are reported, on stderr and in the
  // log; the match compares win::normalizePath of each processor's file name with the recorded
  // path.
  for (const RunRecord::Patch& patch : record.unfinished()) {
    bool given = false;
    for (auto& processor : _processors) {
      given = given || win::normalizePath(processor->getPatchFilename()) == patch.path;
    }
    if (given) continue;
    std::string text = formatMessage("PP_UNFINISHED_PATCH", patch.path.c_str());
    PATCH_LOG_INFO("%s", text.c_str());
    fprintf(stderr, "\n%s\n", text.c_str());
  }
  // cleanUp runs before and after each patch; on a failure the function returns at once, skipping
  // the second cleanUp and every later patch.
  for (auto& processor : _processors) {
    processor->cleanUp(status);
    if (!processor->run(status)) {
      PATCH_LOG_TRACE("Unable to apply patch: %s",
                      processor->getPatchDescriptor()->getPatchDescriptiveName().c_str());
      return false;
    }
    processor->cleanUp(status);
  }
  PATCH_LOG_TRACE("QPDPackageProcessor::run %s", "exit");
  return true;
}

// With nothing loaded it prints the no-patch message and counts as success.
bool QPDPackageProcessor::testRun(StatusRecord* status) {
  if (_processors.empty()) {
    std::string text = formatMessage("QPDPP_TEST_NO_PATCH");
    PATCH_LOG_INFO("%s", text.c_str());
    printf("\n%s\n\n", text.c_str());
    fflush(stdout);
    return true;
  }
  // Each report is headed by a separator line, the file name and the descriptive name, and stdout
  // is flushed so the heading is out before the processor's test run begins.
  for (auto& processor : _processors) {
    processor->cleanUp(status);
    printf("\n======================================================================\n");
    printf("%s\n    %s\n\n",
           formatMessage("QPDPP_PROCESS_PATCH", processor->getPatchFilename().c_str()).c_str(),
           processor->getPatchDescriptor()->getPatchDescriptiveName().c_str());
    fflush(stdout);
    if (!processor->testRun(status)) {
      PATCH_LOG_TRACE("Unable to apply patch: %s",
                      processor->getPatchDescriptor()->getPatchDescriptiveName().c_str());
      return false;
    }
    processor->cleanUp(status);
  }
  return true;
}
