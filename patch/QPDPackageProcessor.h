// The patches a command-line path stands for (one cabinet or a folder of
// cabinets): those that suit this machine and pass their admission checks,
// in target order ("qbnx", "qhub", "qprts", "qprtd", "qvma"; loading order
// within one target), installed or reported one after another.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "patch/PatchProcessor.h"
#include "patch/StatusRecord.h"

class File;

class QPDPackageProcessor {
 public:
  // Loaded, or null with the reason in `status` (code 0 when no step gave
  // one).
  static QPDPackageProcessor* createProcessor(const std::string& path, StatusRecord* status);
  QPDPackageProcessor(const QPDPackageProcessor&) = delete;
  QPDPackageProcessor& operator=(const QPDPackageProcessor&) = delete;
  virtual ~QPDPackageProcessor();

  // 30 missing path, 31 folder without files, 32 nothing admitted from a
  // folder, 34 a single file that does not apply, or the admission step's
  // code.
  bool load(StatusRecord* status);
  // Whether the file's name suits this platform and an installed component.
  bool isApplicable(const std::string& home, const File& file);
  bool sort();
  // Installs every patch, stopping at the first failure.
  bool run(StatusRecord* status);
  // Prints the report of every patch, stopping at the first failure.
  bool testRun(StatusRecord* status);
  static std::string getCurrentPlatform();

  const std::vector<std::unique_ptr<PatchProcessor>>& getProcessors() const {
    return _processors;
  }

 private:
  explicit QPDPackageProcessor(const std::string& path);
  bool admit(const std::string& patchPath, const std::string& home, StatusRecord* status);

  std::string _path;
  std::vector<std::unique_ptr<PatchProcessor>> _processors;
};
