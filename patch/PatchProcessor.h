// One patch cabinet: its unpacking into the product's work folder
// (home + "temp/" + product code, shared by every patch of that product),
// its descriptor, and the admission checks made before it is installed.
//
// Cabinet entries are checked before anything is unpacked: a cabinet with an
// entry that has a ".." component, begins with "/" or a drive letter, holds
// a control character, or would make a target longer than MAX_PATH
// characters is refused as damaged (status 3, PP_CAB_EXTRACT with 13).
//
// Every unpacking starts from a work folder made anew, and nothing is
// written through a link: an entry whose folders hold a link, or an
// unpacking whose work folder was replaced meanwhile, is refused the same
// way.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "patch/PatchDescriptor.h"
#include "patch/StatusRecord.h"

class File;
class QORMComponent;
class RunRecord;

class PatchProcessor {
 public:
  // A processor without descriptor. Never fails; `status` is not touched.
  static PatchProcessor* createProcessor(const std::string& patchPath, const std::string& home,
                                         StatusRecord* status);
  PatchProcessor(const PatchProcessor&) = delete;
  PatchProcessor& operator=(const PatchProcessor&) = delete;
  virtual ~PatchProcessor();

  // The full path of the cabinet.
  const std::string& getPatchFilename() const { return _patchPath; }
  // Null before initialize.
  const PatchDescriptor* getPatchDescriptor() const { return _descriptor.get(); }

  // extractINI, then parsePatchDescriptor.
  bool initialize(StatusRecord* status);
  // Unpacks patch.ini alone (creating the folders of every other entry), or
  // the whole cabinet, into a fresh work folder (what stood there before is
  // removed). 3 on failure.
  bool extractINI(StatusRecord* status);
  bool extract(StatusRecord* status);
  // Parses <work folder>/patch.ini; the parser's codes 4 to 7.
  bool parsePatchDescriptor(StatusRecord* status);
  // Removes the work folder with its contents; 27 when that fails or the
  // folder is missing.
  bool cleanUp(StatusRecord* status);
  // Refuses a hub server (35) or portal server (36) patch while that server
  // has running instances, and a command-line component patch while the
  // configuration console runs (37). The long text goes to standard error
  // and the log; the status text stays empty.
  bool checkForActivePrograms(StatusRecord* status);
  // Compares the installed versions of the product and of the descriptor's
  // prerequisites with the patch: 9 missing, 10 release or prerequisite too
  // old, 11 patch older than installed. Needs the descriptor.
  bool checkPrereqs(StatusRecord* status);

  // Installs the patch: extract, pre-patch commands, stop the dependent
  // agents, pre commands, move the files, refresh the executable's copies,
  // post commands, rewrite the version file, start the agents. Each step
  // only after all before it succeeded; nothing is rolled back. Then the
  // operating-system agent is restarted when it was stopped, and the result
  // is appended to the patch history.
  bool run(StatusRecord* status);
  // Prints what run would do; changes nothing but the work folder.
  bool testRun(StatusRecord* status);

  // Runs each complete command line in the descriptor's work folder, in
  // order, until one cannot run or exits with a code other than 0 (status
  // -1, which the three list operations replace by 22, 21 and 23).
  bool runScripts(const std::vector<std::string>& commands, StatusRecord* status);
  bool runPrePatchScripts(StatusRecord* status);
  bool runPreScripts(StatusRecord* status);
  bool runPostScripts(StatusRecord* status);
  // Writes the patch's version into the VRMF line of the product's
  // installer version file (through a temporary file beside it); 28.
  bool updatePatchVerFile(StatusRecord* status);
  // home + "InstallQORM/ver/" + code + suffix + ".ver"; the code is "YCZ"
  // for a command-line component patch.
  static std::string getPatchVerFileName(const PatchDescriptor& descriptor, const std::string& home,
                                         const std::string& patchPath);
  // Appends a PASS or FAIL record to home + "patchlogs/patches.hist"; a
  // failure is only logged.
  void updatePatchRegistry(bool result);

  // Stops the running instances the patch affects and records them; 14/15.
  bool stopDependents(StatusRecord* status);
  // Starts the recorded instances again, except the operating-system
  // agent's; 12/13.
  bool startDependents(StatusRecord* status);
  // When the operating-system agent was stopped: writes `code` to its
  // restart file and starts it.
  bool startOSAgentIfNeeded(int code, StatusRecord* status);
  // After a completed installation: says (standard output and log) each
  // agent the patch affects that runs no instance now. A run that ended
  // without a record of what it stopped (an earlier version kept none)
  // leaves such agents down, and nothing else would say so.
  void sayAgentsNotRunning() const;
  // The report's forms: record the affected running instances, print them.
  bool buildDependentsList(StatusRecord* status);
  bool printDependentsList(StatusRecord* status);

  // Moves the work folder's "updated_files" tree into the home folder;
  // 24, 25, 26.
  bool moveFiles(StatusRecord* status);
  bool moveFile(File& file, StatusRecord* status);
  bool listFiles(StatusRecord* status);
  bool listFile(File& file, StatusRecord* status);
  // The other files of home + "agtqorm6" named like the product executable.
  bool findProductEXEFiles(std::vector<File>& list, StatusRecord* status);
  // Overwrites each copy with the installed executable; 33.
  bool updateProductEXEFiles(StatusRecord* status);
  bool listProductEXEFiles(StatusRecord* status);

  // The record this run keeps of what it is in the middle of (null: none).
  // Set before run, with the working folder the patch path is relative to.
  void setRunRecord(RunRecord* record);
  // Writes this patch and the files it replaces into the run record before
  // anything is changed; 29.
  bool recordBegin(StatusRecord* status);

  // The stopped instances by product code.
  const std::map<std::string, std::vector<std::string>>& getStoppedInstances() const {
    return _stoppedInstances;
  }

  // The work folder, without a trailing "/".
  std::string getWorkDir() const;

  // Test seam: called with the target of each file unpacked, right after it
  // is written (null: none).
  static void setExtractedHookForTest(std::function<void(const std::string&)> hook);
  // The component type of the file name's target.
  int getComponentType() const;

 private:
  PatchProcessor(const std::string& patchPath, const std::string& home);
  bool unpack(bool descriptorOnly, StatusRecord* status);
  // Removes whatever stands at the work folder's path (a tree, a file, a
  // link, never following a link) and makes it anew as a real folder
  // (0755); gives its device and inode.
  bool makeFreshWorkDir(dev_t* device, ino_t* inode) const;
  std::string productCode() const;
  // The work folder of the descriptor's product code, where the run's steps
  // look.
  std::string descriptorWorkDir() const;
  std::string sourceTree() const;
  bool dependentsInScope() const;
  std::vector<std::string> dependentsList() const;
  QORMComponent* findInstalledProduct(const std::string& productCode) const;

  // Where the run record is kept up to date, after the run.
  void recordEnd(bool done);
  // The instances startDependents starts: this run's, and those an ended
  // run stopped that are not running now.
  std::map<std::string, std::vector<std::string>> instancesToStart() const;
  bool osAgentToStart() const;
  // Writes the instance into the run record before it is stopped; 29.
  bool recordStop(const std::string& code, const std::string& instance, StatusRecord* status);

  std::string _patchPath;
  std::string _home;
  RunRecord* _runRecord = nullptr;
  // The patch path as recorded: absolute and normalized.
  std::string _recordedPath;
  std::unique_ptr<PatchDescriptor> _descriptor;
  // The agent instances this patch stopped, by product code.
  std::map<std::string, std::vector<std::string>> _stoppedInstances;
};
