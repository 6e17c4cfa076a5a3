/*
 * Provides the helpers shared by the patch processor tests: a patch.ini text builder, a snapshot
 * of a folder tree, a cabinet built from in-memory files, a processor for a cabinet path, and a
 * reset of the fake installation. The reset covers the version files, the running list and the
 * component registry. Tests usually call resetInstallation first, then makePatch, then
 * processorFor on the returned path.
 */
#include "patch_processor_fixture.h"

#include <filesystem>

#include "patch/QORMComponentRegistry.h"
#include "cab_fixture.h"

namespace fs = std::filesystem;

std::string patchIni(const std::string& code, const std::string& version,
                     const std::string& prereqs) {
  std::string text = "[ProductInfo]\nproductCode = " + code + "\npatchName = p\n" +
                     "patchDescriptiveName = A patch\nproductVer = " + version.substr(0, 2) +
                     "\nproductRel = " + version.substr(3, 2) +
                     "\nproductMod = " + version.substr(6, 2) +
                     "\nproductLvl = " + version.substr(9, 2) + "\n";
  // The [PreReqs] section is added only when lines are given, and the caller supplies their
  // newlines.
  if (!prereqs.empty()) text += "[PreReqs]\n" + prereqs;
  return text;
}

Tree treeOf(const std::string& folder, const std::string& except) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string relative = fs::relative(entry.path(), folder).string();
    // Exclusion is by prefix, so everything below an excluded folder is dropped too. An empty
    // `except` keeps every entry.
    if (!except.empty() && relative.compare(0, except.size(), except) == 0) continue;
    if (entry.is_directory()) {
      // Folders are keyed with a trailing slash and size 0, so an empty folder still appears in
      // the tree and in equality checks.
      tree[relative + "/"] = 0;
    } else {
      tree[relative] = entry.file_size();
    }
  }
  return tree;
}

std::string PatchProcessorTest::makePatch(
    const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
  // Each call stages into a new numbered folder, so files from an earlier patch of the same test
  // never get into this cabinet.
  std::string stage = install.path("stage" + std::to_string(++_stages));
  std::vector<std::string> names;
  for (const auto& [file, bytes] : files) {
    fs::create_directories(fs::path(stage + "/" + file).parent_path());
    writeFile(stage + "/" + file, bytes);
    names.push_back(file);
  }
  fs::create_directories(install.path("patches"));
  std::string cabinet = install.path("patches/" + name);
  // An older cabinet of the same name is removed so that a fresh one is written. The staging
  // folder is deleted once the cabinet exists.
  fs::remove(cabinet);
  EXPECT_TRUE(makeCabinet(cabinet, stage, names));
  fs::remove_all(stage);
  return cabinet;
}

std::unique_ptr<PatchProcessor> PatchProcessorTest::processorFor(const std::string& path) {
  // Only the path is needed, so a processor can be made for a cabinet that does not exist. The
  // unique_ptr deletes the processor when it goes out of scope.
  return std::unique_ptr<PatchProcessor>(
      PatchProcessor::createProcessor(path, install.home(), nullptr));
}

void PatchProcessorTest::resetInstallation(const std::vector<VersionFile>& installed,
                                           const std::vector<std::string>& running) {
  fs::remove_all(install.path("InstallQORM/ver"));
  fs::remove_all(install.path("temp"));
  fs::create_directories(install.path("InstallQORM/ver"));
  for (const auto& file : installed) {
    install.addVersionFile(file.fileName, file.productCode, "Product " + file.productCode,
                           file.vrmf, file.componentId);
  }
  install.setRunning(running);
  // The registry is rebuilt after the version files change, so processors made afterwards are
  // built against the new set.
  QORMComponentRegistry::resetInstance();
}
