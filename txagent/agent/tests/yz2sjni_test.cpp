// The parts of the Java bridge that need no VM: option texts, the options
// file, the log-off handler, and a thread that cannot attach (this process
// has no VM).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "automation_capsule.h"
#include "ogx_types.h"
#include "qtr1.h"
#include "yz2sjni.h"

namespace {

// Each dash starts a new piece and gets put back in front of it. Text before the first dash
// becomes a piece too, so "Xfirst" gives "-Xfirst". A dash inside a value also splits:
// "-Dname=a-b" gives "-Dname=a" and "-b". Pieces that are empty after trailing blanks and tabs are
// cut are dropped. So "---" gives nothing, and in "  -X - -Y" only "X " and "Y" survive as "-X"
// and "-Y".
TEST(JvmOptions, SplitAtEveryDashWithoutTrailingBlanks) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"-Xmx256m -Xms64m", {"-Xmx256m", "-Xms64m"}},
      {"-Xmx256m\t -Xms64m  ", {"-Xmx256m", "-Xms64m"}},
      {"-Dname=a-b", {"-Dname=a", "-b"}},
      {"--X", {"-X"}},
      {"  -X - -Y", {"-X", "-Y"}},
      {"Xfirst -Y", {"-Xfirst", "-Y"}},
      {"", {}},
      {"---", {}},
  };
  // The case text is streamed into the failure message, so a failing case names its input.
  for (const Case& c : cases) EXPECT_EQ(c.pieces, splitJvmOptions(c.text)) << c.text;
  // A null text is accepted and gives no pieces rather than crashing.
  EXPECT_TRUE(splitJvmOptions(nullptr).empty());
}

// Only "-D" options whose name (the part before the first '=') ends in "password", ignoring case,
// are masked. "-Dpasswordfile=x" and "-Dyz6.t=password" keep their text because their names do not
// end that way. "-Xpassword" is not "-D", and "-Dpassword" has no '='. An empty value is still
// shown masked.
TEST(JvmOptions, PasswordPropertiesAreMaskedInTraces) {
  struct Case {
    const char* option;
    const char* shown;
  } cases[] = {
      {"-Dyz6.password=s3", "-Dyz6.password=********"},
      {"-DDB_PASSWORD=s3", "-DDB_PASSWORD=********"},
      {"-DPassword=", "-DPassword=********"},
      {"-Dpasswordfile=x", "-Dpasswordfile=x"},
      {"-Dyz6.t=password", "-Dyz6.t=password"},
      {"-Xpassword=x", "-Xpassword=x"},
      {"-Dpassword", "-Dpassword"},
      {"vfprintf", "vfprintf"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, shownJvmOption(c.option)) << c.option;
}

// Writes a raw options file and reads it back through SimpleJNI::loadVMOptions, starting at a
// chosen slot.
class OptionsFile : public ::testing::Test {
 protected:
  void write(const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  void TearDown() override { remove(path.c_str()); }
  // Starts the count at `start` so only the options appended past it are returned, as when the
  // file follows options already in the array; each one must carry no extraInfo.
  std::vector<std::string> load(int capacity, int start) {
    JavaVMOption options[MAX_JVM_OPTIONS] = {};
    int count = start;
    SimpleJNI::loadVMOptions(path.c_str(), options, capacity, count);
    std::vector<std::string> added;
    for (int i = start; i < count; ++i) {
      added.push_back(options[i].optionString);
      EXPECT_EQ(nullptr, options[i].extraInfo);
      free(options[i].optionString);  // the caller owns the copies
    }
    return added;
  }
  // One file per test and process: ctest runs the cases side by side.
  std::string path = ::testing::TempDir() + "yz2sjni_options_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                     std::to_string(getpid()) + ".txt";
};

// CR and LF are stripped, so "\r\n" endings work; the empty line adds no option; a last line
// without a line end is still read.
TEST_F(OptionsFile, LinesLoseTheirLineEndsAndEmptyLinesAreSkipped) {
  write("-Dyz6.t=a\r\n\r\n-Xmx256m\n-Dlast=1");
  EXPECT_EQ((std::vector<std::string>{"-Dyz6.t=a", "-Xmx256m", "-Dlast=1"}),
            load(MAX_JVM_OPTIONS, 8));
}

// With capacity 10 and start 8 only two slots are free, so "-Dc=3" is left. With start equal to
// capacity nothing is read. A 1502-character line is read by fgets in a 1024-byte buffer: first
// 1023 characters, then the remaining 479 with the newline stripped, so it becomes two options.
TEST_F(OptionsFile, StopsAtCapacityAndReadsLongLinesInPieces) {
  write("-Da=1\n-Db=2\n-Dc=3\n");
  EXPECT_EQ((std::vector<std::string>{"-Da=1", "-Db=2"}), load(10, 8));
  EXPECT_TRUE(load(MAX_JVM_OPTIONS, MAX_JVM_OPTIONS).empty());

  write("-D" + std::string(1500, 'x') + "\n");
  std::vector<std::string> pieces = load(MAX_JVM_OPTIONS, 0);
  ASSERT_EQ(2u, pieces.size());
  EXPECT_EQ(1023u, pieces[0].size());
  EXPECT_EQ(1502u - 1023u, pieces[1].size());
}

// A file that cannot be opened leaves the count where it was.
TEST_F(OptionsFile, MissingFileAddsNothing) {
  EXPECT_TRUE(load(MAX_JVM_OPTIONS, 8).empty());
}

// Only CTRL_LOGOFF_EVENT is reported as handled; every other control type, including plain numbers
// outside the named ones, gets FALSE.
TEST(LogoffHandler, HandlesOnlyTheLogoffEvent) {
  EXPECT_EQ(TRUE, logoffHandler(CTRL_LOGOFF_EVENT));
  const DWORD others[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_SHUTDOWN_EVENT, 3, 4};
  for (DWORD other : others)
    EXPECT_EQ(FALSE, logoffHandler(other)) << other;
}

// Without a VM no thread can attach: every operation gives its failure
// result and touches nothing.
TEST(NoVM, EveryOperationFailsWithoutCallingJava) {
  // The whole test depends on no VM having been created in this test process.
  ASSERT_EQ(nullptr, SimpleJNI::_pJavaVM);
  QTR1_InstallMemorySink();
  // The first call creates this thread's instance and tries to attach, which fails and writes the
  // error line captured below.
  SimpleJNI* jni = SimpleJNI::getThreadInstance();
  ASSERT_NE(nullptr, jni);
  // The same thread gets the same object back instead of a new one.
  EXPECT_EQ(jni, SimpleJNI::getThreadInstance());
  EXPECT_EQ(nullptr, jni->_pThreadEnv);
  std::vector<std::string> lines = QTR1_TakeLines();
  EXPECT_FALSE(lines.empty());
  for (const std::string& l : lines) EXPECT_EQ("Error: AttachCurrentThread failed", l);

  // Without a thread env, the operations that return 1 on failure (take action, the lifecycle
  // calls, removeObject) give 1, and the worker and cursor operations give 0.
  QyogxAutomationCapsule capsule("cmd", "u", nullptr, 0, 0);
  EXPECT_EQ(1, jni->handleTakeAction(&capsule));
  EXPECT_EQ(1, jni->startAgent());
  EXPECT_EQ(1, SimpleJNI::runInitialization(nullptr));
  EXPECT_EQ(1, SimpleJNI::runShutdown(nullptr));
  EXPECT_EQ(0, jni->initializeWorker("yz6/agent/RealmRequest"));
  EXPECT_EQ(0, jni->findClass("x"));
  EXPECT_EQ(0, jni->constructClass("x"));
  EXPECT_EQ(0, jni->loadMethodIDs());
  EXPECT_EQ(0, jni->takeSampleConstructor());
  EXPECT_EQ(0, jni->takeSample());
  EXPECT_EQ(0, jni->takeSampleDestructor());
  EXPECT_EQ(0, jni->next());
  EXPECT_EQ(0, jni->getInt(1));
  EXPECT_EQ(0, jni->storeObject("S"));
  EXPECT_EQ(1, jni->removeObject("S"));
  EXPECT_EQ(0, jni->loadObject("S"));
  // The field starts non-blank so the test can see getString fill every byte with blanks and
  // getStringNoPad fill every byte with NUL characters.
  char field[4] = {'x', 'x', 'x', 'x'};
  jni->getString(0, field, 4);
  EXPECT_EQ("    ", std::string(field, 4));
  jni->getStringNoPad(0, field, 4);
  EXPECT_EQ(std::string(4, '\0'), std::string(field, 4));
  jni->setInterval(1);
  jni->setConfigProperty("k", "v");
  ROZ1_OZUZOROVEV f{};
  jni->addFilter(&f);
  // The failed calls leave the worker class and object unset.
  EXPECT_EQ(nullptr, jni->workerClass);
  EXPECT_EQ(nullptr, jni->workerObject);
  QTR1_RemoveMemorySink();
}

}  // namespace
