// depotcli's flow in-process, without a product: the argument checks, the
// password taken out of argv, and an instance whose servers cannot be made.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "DatastoreManagement.h"
#include "DepotCli.h"

namespace fs = std::filesystem;

namespace {

// A registry root without any class registration.
class DepotTest : public ::testing::Test {
 protected:
  // Points WIN_REGISTRY_ROOT at a fresh, empty directory, so no server class is registered and
  // initialize is expected to fail in every test.
  void SetUp() override {
    char pattern[] = "/tmp/depottest-XXXXXX";
    // mkdtemp replaces the X's in the buffer in place and returns null on failure.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    _root = pattern;
    setenv("WIN_REGISTRY_ROOT", _root.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("WIN_REGISTRY_ROOT");
    fs::remove_all(_root);
  }

  // Runs depotMain on writable copies of `args`; keeps them in `_argv`.
  int run(const std::vector<std::string>& args, std::string& out) {
    // _storage outlives the call, so a test can read afterwards what depotMain did to each
    // argument; _storage[0] is the program name, so _storage[5] is argv[5].
    _storage.clear();
    _storage.push_back("depotcli");
    for (const auto& a : args) _storage.push_back(a);
    std::vector<char*> argv;
    for (auto& s : _storage) argv.push_back(&s[0]);
    // The list ends with a null pointer, as a real argv does.
    argv.push_back(nullptr);
    std::ostringstream stream;
    int result = depot::depotMain(static_cast<int>(_storage.size()), argv.data(), stream);
    out = stream.str();
    return result;
  }

  std::string _root;
  std::vector<std::string> _storage;
};

TEST_F(DepotTest, ThePasswordOfCodes1And2IsBlankedInTheArguments) {
  const std::string password = "hunter2-secret";
  const std::string blanks(password.size(), ' ');
  struct Case {
    std::vector<std::string> args;
    int result;
  } cases[] = {
      {{"1", "p1", "/nowhere", "user", password, "s1", "1"}, depot::kInitFailed},
      {{"2", "p1", "/nowhere", "user", password, "s1", "1"}, depot::kInitFailed},
      // A wrong count still does not leave it there.
      {{"1", "p1", "/nowhere", "user", password, "s1"}, depot::kNoArguments},
      {{"2", "p1", "/nowhere", "user", password}, depot::kNoArguments},
  };
  // In every case argv[5] holds the password. It must come back as blanks, and the password must
  // be absent from the output, whether the command ran or was rejected by its count.
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(run(c.args, out), c.result) << c.args[0];
    EXPECT_EQ(_storage[5], blanks) << c.args[0];
    EXPECT_EQ(out.find(password), std::string::npos) << out;
  }
  // Without a password argument nothing is overwritten.
  std::string out;
  // Code 11 takes no password, so argv[5] is the script name and must be left as it was.
  EXPECT_EQ(run({"11", "p1", "/nowhere", "user", "script-name", "1"}, out), depot::kInitFailed);
  EXPECT_EQ(_storage[5], "script-name");
  EXPECT_NE(out.find("scriptName=|script-name|"), std::string::npos) << out;
}

// With no registered servers initialize returns 1, and each later call must return its failed
// value at once; projectFile still works from the kept texts.
TEST_F(DepotTest, AFailedInstanceAnswersAtOnce) {
  depot::DatastoreManagement manager;
  EXPECT_EQ(manager.initialize("p1", "/projects"), 1);
  EXPECT_EQ(manager.projectFile(), "/projects/p1.qpj");
  EXPECT_NE(manager.projectExists("p1"), 0);
  EXPECT_EQ(manager.createProject(), -1);
  EXPECT_EQ(manager.createDatastore(), -1);
  EXPECT_EQ(manager.login("user", ""), -1);
  EXPECT_EQ(manager.addScript("s1", 1), -1);
  EXPECT_EQ(manager.deleteScript("s1"), -1);
  EXPECT_EQ(manager.release(), 0);
}

TEST_F(DepotTest, ServersThatCannotBeMadeEndTheCommandWithItsLines) {
  std::string out;
  // The initialize error line must be followed directly by the release line, with no project check
  // after it.
  EXPECT_EQ(run({"30", "p1", "/nowhere"}, out), depot::kInitFailed);
  EXPECT_NE(out.find("ERROR: DatastoreManagement initialization failed with status=|1|\n"
                     "Releasing DatastoreManager instance\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Checking for the existence"), std::string::npos) << out;
  EXPECT_NE(out.find("Exit depotcli.main() returnCode=|-8|\n"), std::string::npos) << out;
  // A failed run creates nothing at the project path.
  EXPECT_FALSE(fs::exists("/nowhere"));
}

}  // namespace
