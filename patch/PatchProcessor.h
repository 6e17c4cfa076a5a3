// One patch cabinet: its unpacking into the product's work folder
// (home + "temp/" + product code, shared by every patch of that product),
// its descriptor, and the admission checks made before it is installed.
//
// Cabinet entries are checked before anything is unpacked: a cabinet with an
// entry that has a ".." component, begins with "/" or a drive letter, holds
// a control character, or would make a target longer than MAX_PATH
// characters is refused as damaged (status 3, PP_CAB_EXTRACT with 13).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PatchDescriptor.h"
#include "StatusRecord.h"

class QORMComponent;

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
  // the whole cabinet, into the work folder. 3 on failure.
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

  // The work folder, without a trailing "/".
  std::string getWorkDir() const;
  // The component type of the file name's target.
  int getComponentType() const;

 private:
  PatchProcessor(const std::string& patchPath, const std::string& home);
  bool unpack(bool descriptorOnly, StatusRecord* status);
  std::string productCode() const;
  QORMComponent* findInstalledProduct(const std::string& productCode) const;

  std::string _patchPath;
  std::string _home;
  std::unique_ptr<PatchDescriptor> _descriptor;
  // The agent instances this patch stopped, by product code.
  std::map<std::string, std::vector<std::string>> _stoppedInstances;
};
