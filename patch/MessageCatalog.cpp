/*
 * Maps message ids to English texts and turns them into finished strings. A function-local
 * constant map is built on the first lookup and is only read afterwards. getMessage returns a text
 * as it stands, while formatMessage runs it as a printf format over its variable arguments into a
 * fixed buffer. Both return "!id!" for an id the map lacks, so a missing entry shows up in the
 * output instead of failing.
 */
#include "patch/MessageCatalog.h"

#include <cstdarg>
#include <cstdio>
#include <map>

namespace {

// Filled on first use and never changed afterwards.
const std::map<std::string, std::string>& catalogue() {
  // Keys are unique and compared byte by byte. Each %s or %d consumes one argument in order.
  // ERROR_STOP_AGENT and ERROR_STOP_SERVER name the product twice and so need two arguments; their
  // instance forms need three. The two ...REFUSED texts put their second %s straight after the
  // path, where the argument completes the sentence; HomeLock passes the text QSF1_ErrorText gives
  // for the error. Texts with "\n" become several lines wherever they are written.
  static const std::map<std::string, std::string> texts = {
    {"MAIN_SUCCESSFUL", "Command completed successfully."},
    {"MAIN_NOT_SUCCESSFUL", "Command completed with errors. For more information, see the qormpatch.log file under:\n%s"},
    {"LOG_CANT_WRITE", "Unable to write to log file: %s"},
    {"ERROR_INIFILE_PARSE", "Unable to parse ini file: %s"},
    {"ERROR_INIFILE_PROP", "Properites start before section definition"},
    {"ERROR_INIFILE_CANT_READ", "Unable to read file [%s]: %s"},
    {"ERROR_PATCH_PARSE", "Error parsing patch file"},
    {"ERROR_PATCH_MISSING_SECTION", "Missing required section: %s"},
    {"ERROR_PATCH_MISSING_PROP", "Missing required property: %s"},
    {"PROC_CANT_RUN", "Unable to run %s"},
    {"PROC_BAD_RC", "Bad return code from %s: %d"},
    {"ERROR_QORM_HOME", "Invalid path to QORM home: %s"},
    {"ERROR_START_AGENT", "Unable to start agent for product %s."},
    {"ERROR_START_INST", "Unable to start instance %s of agent for product %s."},
    {"ERROR_STOP_AGENT", "Unable to stop agent for product %s.  The agent for product %s may be running under a different userid and must be manually stopped before applying the patch."},
    {"ERROR_STOP_INST", "Unable to stop instance %s of agent for product %s.  The agent for product %s may be running under a different userid and must be manually stopped before applying the patch."},
    {"ERROR_START_CANT_SU", "Unable to su to user: %s"},
    {"ERROR_START_SERVER", "Unable to start server for product %s."},
    {"ERROR_START_SRV_INST", "Unable to start instance %s of server for product %s."},
    {"ERROR_STOP_SERVER", "Unable to stop server for product %s.  The server for product %s may be running under a different userid and must be manually stopped before applying the patch."},
    {"ERROR_STOP_SRV_INST", "Unable to stop instance %s of server for product %s.  The server for product %s may be running under a different userid and must be manually stopped before applying the patch."},
    {"ERROR_PP_OLD_PATCH", "Can't install backlevel patch version: %s. Installed version is %s"},
    {"ERROR_PP_MISSING_PROD", "The following product code %s for the product being updated cannot be located in the .ver files and therefore, may not be installed at this time.  Verify the product you are attempting to update is actually installed on this system."},
    {"ERROR_PP_MISSING_PREREQ", "Missing patch prerequisite: %s"},
    {"ERROR_PP_PREREQ_VER", "Incorrect prerequisite version for %s. Installed = %s, required = %s."},
    {"PP_CAB_EXTRACT", "Unable to extract CAB file %s: %d"},
    {"PP_SCRIPT_COUNT", "Processing %d scripts."},
    {"PP_TEST_PREPATCHSCRIPT", "The following commands will be executed before agent instances are stopped:"},
    {"PP_TEST_PRESCRIPT", "The following commands will be executed after agent instances are stopped:"},
    {"PP_TEST_POSTSCRIPT", "The following commands will be executed before restarting any previously stopped agents:"},
    {"PP_TEST_NO_PREPATCHSCRIPT", "No commands to be executed before the agent instances are stopped."},
    {"PP_TEST_NO_PRESCRIPT", "No commands to be executed after stopping the agent instances."},
    {"PP_TEST_NO_POSTSCRIPT", "No commands to be executed before starting the agent instances."},
    {"PP_PROCESS_SCRIPT", "Attempting to execute: %s"},
    {"PP_SCRIPT_COMPLETE", "Successfully executed: %s"},
    {"ERROR_PP_SET_CWD", "Could not change current working directory to: %s"},
    {"ERROR_PP_MOVE_FILE", "Could not move file %s to %s. Either the product being updated is still running or the file permissions are restricting access to the file. Verify the product has been stopped and the file permissions are not restricting access and then re-apply the patch."},
    {"PP_NO_FILES", "This patch contains no files to update."},
    {"PP_MOVE_FILES", "Will attempt to move files from %s to %s"},
    {"PP_LIST_FILES", "The following files will be installed or replaced with new files:"},
    {"PP_MOVE_FILE", "Successfully moved file from %s to %s"},
    {"PP_MAKE_DIR", "Creating new directory: %s"},
    {"ERROR_PP_MAKE_DIR", "Unable to create directory: %s"},
    {"ERROR_PP_RM_DIR", "Unable to remove temporary directory: %s"},
    {"ERROR_PP_UPDATE_VRMF", "Could not update VRMF for %s: %s"},
    {"ERROR_PP_UPDATE_HIST", "Unable to update patch history file, %s: %s"},
    {"ERROR_PP_INITIALIZE", "Can't initialize patch."},
    {"ERROR_PP_LOCKED", "Another installation is running in %s. Nothing was changed; run this one again when the other has ended."},
    {"ERROR_QORM_HOME_LINE_BREAK", "Invalid path to QORM home: it holds a line break or a carriage return, which the programs started by the installation could not be given."},
    {"ERROR_PP_RUN_RECORD", "Unable to record the state of the installation in %s: %s"},
    {"ERROR_PP_RUN_RECORD_REFUSED", "The installation record %s %s, so it is not used. Nothing was changed; remove it and run the installation again."},
    {"ERROR_PP_RUN_RECORD_VALUE", "Unable to record the state of the installation: the value [%s] holds a tab, a line break or a NUL byte."},
    {"PP_UNFINISHED_PATCH", "An installation of %s was ended before it completed, and some of its files may not be in place yet. Install that patch again to complete it."},
    {"ERROR_PP_LOCK_FILE", "Unable to lock the installation with %s: %s"},
    {"ERROR_PP_LOCK_REFUSED", "The lock file %s %s, so it is not used. Nothing was changed; remove it and run the installation again."},
    {"PP_AGENT_NOT_RUNNING", "The agent %s (%s) is not running after the installation. Nothing recorded that it ran before, so it was not started; start it if it should run."},
    {"PP_NO_RUNNING_INST", "No instances of running dependent agents to stop or restart."},
    {"PP_LIST_AGENT_INST", "The following agent instances will be stopped during the patch application and restarted afterwards:"},
    {"ERROR_PP_COPY_PRODEXE", "An attempt to copy %s to %s failed."},
    {"PP_LIST_PRODEXES", "The following files will be updated with a new copy of %s"},
    {"QPDPP_PROCESS_DIR", "Processing patch files in directory: %s"},
    {"QPDPP_TEST_NO_PATCH", "There are no patch files applicable to this system."},
    {"QPDPP_PROCESS_PATCH", "Processing patch file: %s"},
    {"ERROR_QPDPP_PATH", "Unable to locate path or file specified: %s"},
    {"ERROR_QPDPP_NO_FILES", "Unable to locate patch files in directory specified: %s"},
    {"ERROR_QPDPP_NO_APPLICABLE", "Unable to locate or install patch files which are applicable to this\nsystem in the directory specified: %s."},
    {"QPDPP_NOT_APPLICABLE", "File is not an applicable patch and will be ignored: %s"},
    {"ERROR_QPDPP_NOT_APPLICABLE", "The patch file %s can not be installed.  Either the current platform architecture or the installed components do not meet the prerequisites of the patch."},
    {"ERROR_QHUB_RUNNING", "The %s file\nincludes updates for the Zestro Enterprise Monitoring Server. The server\nis currently running and must be stopped before the updates can be\napplied. The updates will not be applied at this time. Please stop the\nserver before attempting to install this patch again."},
    {"ERROR_QPRTS_RUNNING", "The %s file\nincludes updates for the Zestro Enterprise Portal Server. The server is\ncurrently running and must be stopped before the updates can be applied.\n The updates will not be applied at this time. Please stop the server\nbefore attempting to install this patch again."},
    {"ERROR_MQHUB_RUNNING", "The %s file\nincludes updates for the Manage Zestro Enterprise Monitoring Services\nconsole. The console is currently running and must be stopped before the\nupdates can be applied. The updates will not be applied at this time.\nPlease stop the console before attempting to install this patch again."},
  };
  // A reference to the static map, valid for the rest of the run, so lookups never copy it.
  return texts;
}

}  // namespace

// Returns the raw text with any conversions still in it, so only texts without arguments, such as
// ERROR_INIFILE_PROP, read correctly from here.
std::string getMessage(const std::string& id) {
  const auto& texts = catalogue();
  auto it = texts.find(id);
  // An unknown id comes back wrapped: "NO_SUCH" gives "!NO_SUCH!", never an empty string.
  if (it == texts.end()) return "!" + id + "!";
  return it->second;
}

// There is no printf format attribute here, so the compiler does not check the arguments against
// the text. Each argument must match its conversion in type and count, for example an int for the
// %d of PROC_BAD_RC, PP_CAB_EXTRACT and PP_SCRIPT_COUNT.
std::string formatMessage(const char* id, ...) {
  const auto& texts = catalogue();
  auto it = texts.find(id);
  // This returns before va_start, so the arguments are never read and the id is never treated as a
  // format.
  if (it == texts.end()) return "!" + std::string(id) + "!";
  // A stack buffer of kMessageBufferSize bytes, so one result holds at most 1023 characters.
  char buffer[kMessageBufferSize];
  va_list args;
  va_start(args, id);
  // vsnprintf writes at most sizeof buffer - 1 characters, always terminates, and returns the full
  // length it wanted. A 1500-character result returns 1500 but leaves only the first 1023
  // characters in the buffer.
  int written = vsnprintf(buffer, sizeof buffer, it->second.c_str(), args);
  va_end(args);
  // A negative count means an output error; the buffer is then ignored and the caller gets an
  // empty string, unlike the "!id!" of an unknown id.
  if (written < 0) return std::string();
  // Built from the terminated buffer, so a cut message ends at its 1023rd character.
  return std::string(buffer);
}
