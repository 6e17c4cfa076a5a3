// The installation run of one patch, its report, the descriptor's command
// lists, the version file and the patch history.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "patch/File.h"
#include "patch/Log.h"
#include "patch/MessageCatalog.h"
#include "patch/PatchConstants.h"
#include "patch/PatchFileName.h"
#include "patch/PatchProcessor.h"
#include "patch/ProcessRunner.h"
#include "patch/QORMComponent.h"
#include "patch/RunRecord.h"
#include "patch/Util.h"
#include "patch/Version.h"
#include "qsf1.h"
#include "win_file.h"

namespace {

// Logs the message and stores it with the code in the status.
void fail(StatusRecord* status, int code, const std::string& message) {
  PATCH_LOG_ERROR("%s", message.c_str());
  setStatus(status, code, message);
}

// Written above and below the header lines only when the history file is empty.
const char kHistoryRule[] =
    "################################################################################\n";

// Prints noneId followed by endAfterNone for an empty list; otherwise prints someId and each
// command indented four spaces, then a blank line. Every caller passes "\n", so both forms end
// with a blank line.
void printCommands(const std::vector<std::string>& commands, const char* noneId,
                   const char* someId, const char* endAfterNone) {
  if (commands.empty()) {
    printf("%s\n%s", formatMessage(noneId).c_str(), endAfterNone);
    return;
  }
  printf("%s\n", formatMessage(someId).c_str());
  for (const std::string& command : commands) printf("    %s\n", command.c_str());
  printf("\n");
}

}  // namespace

std::string PatchProcessor::descriptorWorkDir() const {
  // Falls back to the file name's product code before the descriptor is loaded. With a descriptor,
  // this can name another folder than getWorkDir, into which extract unpacks.
  return Util::getTempDir(_descriptor ? _descriptor->getProductCode() : productCode());
}

bool PatchProcessor::run(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::run %s", "entry");
  // The restart file gets this run's own outcome, never a code an earlier
  // operation (cleanUp, the INI reader) left in the record.
  StatusRecord own;
  // A null status is replaced by a local record, so step can still read a failing step's code.
  StatusRecord* record = status != nullptr ? status : &own;
  int code = 0;
  bool done = false;
  // Keeps the code of the step that failed; && stops the chain there, so no later step runs and
  // nothing is undone.
  auto step = [&](bool ok) {
    if (!ok) code = record->code;
    return ok;
  };
  if (_descriptor == nullptr) {
    PATCH_LOG_ERROR("No patch descriptor for: %s", _patchPath.c_str());
  } else {
    done = step(extract(record)) && step(recordBegin(record)) &&
           step(runPrePatchScripts(record)) &&
           step(stopDependents(record)) && step(runPreScripts(record)) &&
           step(moveFiles(record)) && step(updateProductEXEFiles(record)) &&
           step(runPostScripts(record)) && step(updatePatchVerFile(record)) &&
           step(startDependents(record));
  }
  // Runs even without a descriptor or after a failure. It gets 0 on success, otherwise the failing
  // step's code; code stays 0 when there is no descriptor.
  if (!startOSAgentIfNeeded(done ? 0 : code, record)) {
    done = false;
    PATCH_LOG_TRACE(
        "Patch seems to be successfully applied. However, the OS agent could not be restarted");
  }
  // The history line prints the descriptor's fields, so nothing is written without one.
  if (_descriptor != nullptr) updatePatchRegistry(done);
  if (done) sayAgentsNotRunning();
  // Called on failure too; recordEnd itself decides what the record keeps.
  recordEnd(done);
  PATCH_LOG_TRACE("PatchProcessor::run() = %d", done ? 1 : 0);
  return done;
}

void PatchProcessor::setRunRecord(RunRecord* record) {
  _runRecord = record;
  // The normalized path is computed now, so the working folder at this call decides a relative
  // patch path.
  _recordedPath = win::normalizePath(_patchPath);
}

bool PatchProcessor::recordBegin(StatusRecord* status) {
  // Without a run record the step passes and nothing is written.
  if (_runRecord == nullptr) return true;
  // Every target the run may replace: the tree's files, the executable's
  // copies and the version file.
  std::vector<std::string> files;
  const std::string source = sourceTree();
  std::error_code error;
  // A missing source tree adds no tree files; the copies and the version file are still listed.
  if (std::filesystem::is_directory(source, error)) {
    // The walk stops quietly at the first error, and the files listed so far are kept.
    for (auto it = std::filesystem::recursive_directory_iterator(source, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      // Each file's path under the source tree is joined to home: source file "bin/x" becomes home
      // + "bin/x".
      files.push_back(_home + std::filesystem::relative(it->path(), source, error).string());
    }
  }
  // Only the tree's files are sorted; the executable copies and the version file follow in the
  // order they are added.
  std::sort(files.begin(), files.end());
  std::vector<File> copies;
  // The result is ignored; whatever copies were found are recorded.
  findProductEXEFiles(copies, status);
  for (const File& copy : copies) files.push_back(copy.getAbsolutePath());
  files.push_back(getPatchVerFileName(*_descriptor, _home, _patchPath));
  return _runRecord->beginPatch(_recordedPath, files, status);
}

void PatchProcessor::recordEnd(bool done) {
  if (_runRecord == nullptr) return;
  // The run is over either way: a failure here is logged and leaves a
  // record that the next run takes over.
  // A failed run keeps its patch and the agents it left stopped.
  StatusRecord scratch;
  // Only a completed run clears the stopped agents and then ends the patch; endPatch runs only if
  // that clearing succeeded. scratch absorbs any failure.
  if (done && _runRecord->forgetStopped("", &scratch)) {
    _runRecord->endPatch(_recordedPath, &scratch);
  }
}

bool PatchProcessor::testRun(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::testRun %s", "entry");
  bool done = false;
  if (_descriptor == nullptr) {
    PATCH_LOG_ERROR("No patch descriptor for: %s", _patchPath.c_str());
  } else {
    printCommands(_descriptor->getPrePatchCommands(), "PP_TEST_NO_PREPATCHSCRIPT",
                  "PP_TEST_PREPATCHSCRIPT", "\n");
    fflush(stdout);
    // The dependents are printed whatever extract later does, and their result does not decide
    // testRun's outcome.
    printDependentsList(status);
    printCommands(_descriptor->getPreCommands(), "PP_TEST_NO_PRESCRIPT", "PP_TEST_PRESCRIPT",
                  "\n");
    fflush(stdout);
    // Extraction writes the work folder; the post commands are printed only when it and both
    // listings succeed.
    done = extract(status) && listFiles(status) && listProductEXEFiles(status);
    if (done) {
      printCommands(_descriptor->getPostCommands(), "PP_TEST_NO_POSTSCRIPT",
                    "PP_TEST_POSTSCRIPT", "\n");
    }
    fflush(stdout);
  }
  PATCH_LOG_TRACE("PatchProcessor::testRun() = %d", done ? 1 : 0);
  return done;
}

bool PatchProcessor::runScripts(const std::vector<std::string>& commands, StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::runScripts %s", "entry");
  // The caller's folder is saved so that it can be restored after the commands, whatever their
  // outcome.
  const std::string former = Util::getCwd();
  const std::string workDir = descriptorWorkDir();
  // Commands run from the descriptor's work folder, so relative paths in them resolve there.
  if (!Util::changeDir(workDir)) {
    fail(status, 24, formatMessage("ERROR_PP_SET_CWD", workDir.c_str()));
    PATCH_LOG_TRACE("PatchProcessor::runScripts() = %d", 0);
    return false;
  }
  PATCH_LOG_INFO("%s", formatMessage("PP_SCRIPT_COUNT", static_cast<int>(commands.size())).c_str());
  bool done = true;
  for (const std::string& command : commands) {
    PATCH_LOG_INFO("%s", formatMessage("PP_PROCESS_SCRIPT", command.c_str()).c_str());
    int exitCode = 0;
    std::string output, error;
    // The command is a whole command line; its first word names the program.
    if (!runCommandLine(command, &exitCode, &output, &error)) {
      // -1 is a placeholder code; runList replaces it with the list's own failure code.
      fail(status, -1, formatMessage("PROC_CANT_RUN", command.c_str()));
      done = false;
      break;
    }
    if (exitCode != 0) {
      fail(status, -1, formatMessage("PROC_BAD_RC", command.c_str(), exitCode));
      // Output is logged as an error only on failure; on success it goes to trace.
      PATCH_LOG_ERROR("stdOut: %s", output.c_str());
      PATCH_LOG_ERROR("stdErr: %s", error.c_str());
      done = false;
      break;
    }
    PATCH_LOG_INFO("%s", formatMessage("PP_SCRIPT_COMPLETE", command.c_str()).c_str());
    PATCH_LOG_TRACE("stdOut: %s", output.c_str());
    PATCH_LOG_TRACE("stdErr: %s", error.c_str());
  }
  // Restored even after a failed command; a failed restore sets 24 over any earlier status.
  if (!Util::changeDir(former)) {
    fail(status, 24, formatMessage("ERROR_PP_SET_CWD", former.c_str()));
    done = false;
  }
  PATCH_LOG_TRACE("PatchProcessor::runScripts() = %d", done ? 1 : 0);
  return done;
}

namespace {

bool runList(PatchProcessor& processor, const std::vector<std::string>& commands, int failure,
             StatusRecord* status) {
  // An empty list passes without changing folders or touching the status.
  if (commands.empty()) return true;
  if (processor.runScripts(commands, status)) return true;
  // Whatever code runScripts left, -1 or 24, becomes this list's code; the message stays.
  if (status != nullptr) status->code = failure;
  return false;
}

}  // namespace

bool PatchProcessor::runPrePatchScripts(StatusRecord* status) {
  // Pre-patch commands fail with 22, before any agent is stopped.
  return runList(*this, _descriptor->getPrePatchCommands(), 22, status);
}

bool PatchProcessor::runPreScripts(StatusRecord* status) {
  // Pre commands fail with 21, after the dependents are stopped.
  return runList(*this, _descriptor->getPreCommands(), 21, status);
}

bool PatchProcessor::runPostScripts(StatusRecord* status) {
  // Post commands fail with 23, after the files are moved.
  return runList(*this, _descriptor->getPostCommands(), 23, status);
}

std::string PatchProcessor::getPatchVerFileName(const PatchDescriptor& descriptor,
                                                const std::string& home,
                                                const std::string& patchPath) {
  PatchFileName name(File(patchPath).getName());
  const std::string target = name.getTarget();
  // Repeats getComponentType's mapping, because this static function has no processor to ask.
  int type = target == "qhub"    ? kHubServerComponent
             : target == "qprts" ? kPortalServerComponent
             : target == "qprtd" ? kPortalClientComponent
             : target == "qbnx"  ? kCliComponent
                                 : kAgentComponent;
  std::string code = type == kCliComponent ? std::string("YCZ") : descriptor.getProductCode();
  return home + kVersionFileDir + versionFileName(code, type);
}

bool PatchProcessor::updatePatchVerFile(StatusRecord* status) {
  PATCH_LOG_TRACE("PatchProcessor::updatePatchVerFile %s", "entry");
  std::string path = getPatchVerFileName(*_descriptor, _home, _patchPath);
  // The case-insensitive search runs only when the exact path is missing; an empty result keeps
  // the path, and the read below then fails.
  if (!Util::pathExists(path)) {
    // The installer may have written the name in other letters.
    std::string found = win::matchIgnoringCase(path);
    if (!found.empty()) path = found;
  }
  std::vector<std::string> lines;
  // A nonzero result is an errno value, passed to strerror below.
  int error = Util::readFileByLines(path, lines);
  bool done = false;
  const std::string version = _descriptor->getVersion()->getVersionString();
  // The set is built with length 3, so the NUL byte is part of it and not taken as its end.
  if (version.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    // The descriptor's parts are taken as written: one holding a line break
    // would add a line of its own to the installer's file.
    fail(status, 28, formatMessage("ERROR_PP_UPDATE_VRMF", path.c_str(),
                                   "the patch's version holds a line break or a NUL byte"));
  } else if (error != 0) {
    fail(status, 28, formatMessage("ERROR_PP_UPDATE_VRMF", path.c_str(), strerror(error)));
  } else {
    // Written beside the file and renamed over it, so a crash leaves the
    // old file or the new one, never half of it; the temporary is made
    // exclusively, so nothing planted in the folder is written through.
    struct stat old {};
    // The old file's permission bits are kept; 0644 when it cannot be read.
    const mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 0777) : 0644;
    std::string temporary;
    FILE* out = QSF1_CreateTemporaryStream(path, temporary, "w", mode);
    if (out == nullptr) {
      fail(status, 28, formatMessage("ERROR_PP_UPDATE_VRMF", path.c_str(), strerror(errno)));
    } else {
      const std::string vrmf = "VRMF=" + version;
      for (const std::string& line : lines) {
        // Every line starting with "VRMF" is replaced by the new line; all others are written
        // unchanged, each ended with "\n".
        fprintf(out, "%s\n", line.compare(0, 4, "VRMF") == 0 ? vrmf.c_str() : line.c_str());
      }
      // The commit renames the temporary over the file, so readers see either the old file or the
      // new one.
      if (QSF1_CommitTemporaryStream(out, temporary, path)) {
        done = true;
      } else {
        fail(status, 28, formatMessage("ERROR_PP_UPDATE_VRMF", path.c_str(), strerror(errno)));
      }
    }
  }
  PATCH_LOG_TRACE("PatchProcessor::updatePatchVerFile = %d", done ? 1 : 0);
  return done;
}

void PatchProcessor::updatePatchRegistry(bool result) {
  PATCH_LOG_TRACE("PatchProcessor::updatePatchRegistry %s", "entry");
  // The format gives 19 characters, well within the buffer.
  char date[49] = "";
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(date, sizeof date, "%m/%d/%Y %H:%M:%S", &local);
  PatchFileName name(File(_patchPath).getName());
  const std::string path = _home + "patchlogs/patches.hist";
  // Opened to append with mode 0644 for a new file; a failure is only logged, so the run's result
  // does not change.
  FILE* history = QSF1_OpenStream(path.c_str(), "a", 0644);
  if (history == nullptr) {
    PATCH_LOG_ERROR("%s", formatMessage("ERROR_PP_UPDATE_HIST", path.c_str(), QSF1_ErrorText(errno)).c_str());
  } else {
    // Moved to the end so that ftell gives the file's size; 0 means a new file, which gets the
    // header first.
    fseek(history, 0, SEEK_END);
    if (ftell(history) == 0) {
      fputs(kHistoryRule, history);
      fputs("# Haldor Zestro Monitoring Patch History File\n", history);
      fputs("#\n", history);
      fputs("# Format: <Product Code> | <Architecture> | <Comp> | <Patch Name> | PASS/FAIL | "
            "<user> | <date>\n",
            history);
      fputs(kHistoryRule, history);
    }
    // Fields are separated by " | ", with the patch name padded to 20 characters and the user to
    // 15, matching the header's format line.
    fprintf(history, "%s | %s | %s | %-20s | %s | %-15s | %s\n",
            _descriptor->getProductCode().c_str(), name.getFullPlatform().c_str(),
            name.getTarget().c_str(), _descriptor->getPatchName().c_str(),
            result ? "PASS" : "FAIL", Util::getUserName().c_str(), date);
    fclose(history);
  }
  PATCH_LOG_TRACE("PatchProcessor::updatePatchRegistry %s", "exit");
}
