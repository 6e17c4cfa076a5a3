// Patch cabinets and installations for the patch processor's tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch/PatchProcessor.h"
#include "installer_fixture.h"

// A version file: name, product code, VRMF, component id.
struct VersionFile {
  std::string fileName;
  std::string productCode;
  std::string vrmf;
  std::string componentId;
};

// A descriptor for `code` at the dotted `version`; `prereqs` are lines of
// its [PreReqs] section.
std::string patchIni(const std::string& code, const std::string& version,
                     const std::string& prereqs = "");

// Paths below a folder ("sub/" for folders) with their sizes.
using Tree = std::map<std::string, uintmax_t>;
Tree treeOf(const std::string& folder, const std::string& except = "");

class PatchProcessorTest : public ::testing::Test {
 protected:
  // A cabinet home + "patches/" + name of the staged files.
  std::string makePatch(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& files);
  std::unique_ptr<PatchProcessor> processorFor(const std::string& path);
  // New version files and running list; the registry is built again.
  void resetInstallation(const std::vector<VersionFile>& installed,
                         const std::vector<std::string>& running);

  InstallerHome install;
  int _stages = 0;
};
