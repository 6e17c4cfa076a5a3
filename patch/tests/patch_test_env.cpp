/*
 * Provides the temporary folders, file helpers and global gtest environment shared by the patch
 * tests. Before any test runs, the environment creates one home folder, publishes it in
 * BRENWICK_HOME and opens the log there; after all tests it deletes that folder. testHome()
 * dereferences the global pointer, so it only works between the environment's SetUp and TearDown.
 */
#include "patch_test_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "patch/Log.h"

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp rewrites the trailing six X characters in place, so pattern itself becomes the created
  // path; if it fails, the test is marked failed and the unchanged pattern is kept.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
  _path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps remove_all from throwing inside a destructor, and any failed
  // removal is ignored.
  std::filesystem::remove_all(_path, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

TempDir* globalHome = nullptr;

class PatchTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    globalHome = new TempDir("qormpatch_home");
    restoreTestLog();
  }
  void TearDown() override {
    delete globalHome;
    globalHome = nullptr;
  }
};

[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new PatchTestEnvironment);

}  // namespace

const std::string& testHome() {
  static std::string home;
  home = globalHome->path() + "/";
  return home;
}

std::string testLogFile() { return testHome() + "patchlogs/qormpatch.log"; }

void restoreTestLog() {
  unsetenv("PATCH_DEBUG");
  setenv("BRENWICK_HOME", testHome().c_str(), 1);
  initLog();
}
