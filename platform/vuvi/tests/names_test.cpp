// Subnode names, checksum texts, help texts, client processes, debug level.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "vuvi.h"

// Each case gives the inputs, the name of at most 32 characters expected, and the full name before
// any cut.
TEST(SubnodeNameTest, BuildsSourceApplicationAndRelease) {
  struct Case {
    const char* name;
    const char* appl;
    const char* source;
    const char* rr;
    const char* suffix;
    const char* expected;
    const char* untouched;
  } cases[] = {
      {"short", "MYAPP", "HOSTA", "00", nullptr, "HOSTA:MYAPP00", "HOSTA:MYAPP00"},
      {"suffix before the release", "MYAPP", "HOSTA", "03", "-X", "HOSTA:MYAPP-X03",
       "HOSTA:MYAPP-X03"},
      {"exactly 32 stays whole", "MYAPP", "ABCDEFGHIJKLMNOPQRSTUVWX", "00", nullptr,
       "ABCDEFGHIJKLMNOPQRSTUVWX:MYAPP00", "ABCDEFGHIJKLMNOPQRSTUVWX:MYAPP00"},
      {"long source cut on the left", "MYAPP", "averyveryverylongsourcehostname32", "01", nullptr,
       "verylongsourcehostname32:MYAPP01", "averyveryverylongsourcehostname32:MYAPP01"},
      {"longest application", "ABCDEFGHIJKLMNOPQRST", "HOST_NUMBER_ONE", "12", nullptr,
       "UMBER_ONE:ABCDEFGHIJKLMNOPQRST12", "HOST_NUMBER_ONE:ABCDEFGHIJKLMNOPQRST12"},
  };
  // In the long-source case, the 33-character source plus ":MYAPP01" makes 41 characters, so the
  // nine leading ones, "averyvery", are dropped to reach 32. With the 20-letter application, 15 +
  // 1 + 20 + 2 = 38, so six are dropped and "UMBER_ONE" is left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 33 bytes hold the 32-character limit and its terminator; untouched receives the uncut name.
    char name[33], untouched[71];
    ASSERT_EQ(0, YQZA_SetSubnodeName(c.appl, "GROUP", c.source, c.rr, name, untouched, c.suffix));
    EXPECT_LE(strlen(name), 32u);
    EXPECT_STREQ(c.untouched, untouched);
    EXPECT_STREQ(c.expected, name);
    // The release always ends the name; the names read back.
    EXPECT_EQ(std::string(c.rr), std::string(name + strlen(name) - 2));
    // Three letters and a terminator: the key is the application's first three letters.
    char key[4];
    ASSERT_EQ(0, YQZA_GetApplKeyFromSubNodeName(name, key));
    EXPECT_EQ(std::string(c.appl, 3), key);
    const char* source = YQZA_GetSrcNameFromSubNodeName(name);
    ASSERT_NE(nullptr, source);
    std::string full = c.source;
    // The source read back is the end of the full source, since cuts remove characters from its
    // left.
    EXPECT_EQ(full.substr(full.size() - strlen(source)), source);
  }
}

TEST(SubnodeNameTest, RefusesWhatCannotFormAName) {
  char name[33] = "x", untouched[71] = "y";
  // Code 1 for a missing application or release, an empty source, or a release that is not two
  // characters.
  EXPECT_EQ(1, YQZA_SetSubnodeName(nullptr, "G", "S", "00", name, untouched, nullptr));
  EXPECT_EQ(1, YQZA_SetSubnodeName("MYAPP", "G", "", "00", name, untouched, nullptr));
  EXPECT_EQ(1, YQZA_SetSubnodeName("MYAPP", "G", "S", "0", name, untouched, nullptr));
  EXPECT_EQ(1, YQZA_SetSubnodeName("MYAPP", "G", "S", "001", name, untouched, nullptr));
  EXPECT_EQ(1, YQZA_SetSubnodeName("MYAPP", "G", "S", nullptr, name, untouched, nullptr));
  // Code 2 when application and suffix alone leave no room: 20 + 10 letters, the colon and the
  // two-character release need 33 with no source at all, one over 32.
  EXPECT_EQ(2, YQZA_SetSubnodeName("ABCDEFGHIJKLMNOPQRST", "G", "S", "00", name, untouched,
                                   "SUFFIX_TEN"));
  // After the refusals, both buffers are left empty.
  EXPECT_STREQ("", name);
  EXPECT_STREQ("", untouched);
  // The untouched buffer is optional.
  EXPECT_EQ(0, YQZA_SetSubnodeName("MYAPP", "G", "S", "00", name, nullptr, nullptr));
  // Short inputs come out uncut: source, colon, application, release.
  EXPECT_STREQ("S:MYAPP00", name);
}

TEST(SubnodeNameTest, ReadingBackMalformedNames) {
  char key[4] = "zzz";
  // Without a colon there is no application part, so the result is code 1 and an emptied key.
  EXPECT_EQ(1, YQZA_GetApplKeyFromSubNodeName("NOCOLON", key));
  EXPECT_STREQ("", key);
  // Code 2 when the part after the colon has fewer than three letters.
  EXPECT_EQ(2, YQZA_GetApplKeyFromSubNodeName("HOST:AB", key));
  EXPECT_EQ(1, YQZA_GetApplKeyFromSubNodeName(nullptr, key));
  // Null for no colon, an empty source or a null name.
  EXPECT_EQ(nullptr, YQZA_GetSrcNameFromSubNodeName("NOCOLON"));
  EXPECT_EQ(nullptr, YQZA_GetSrcNameFromSubNodeName(":MYAPP00"));
  EXPECT_EQ(nullptr, YQZA_GetSrcNameFromSubNodeName(nullptr));
  // The source ends at the colon, so the dots of an address stay in it.
  EXPECT_STREQ("10.0.0.1", YQZA_GetSrcNameFromSubNodeName("10.0.0.1:MYAPP00"));
}

TEST(ChecksumTextTest, StableShortAndDistinct) {
  // CRC-16/CCITT-FALSE of "123456789" is 0x29B1: table names of earlier
  // runs depend on this never changing.
  EXPECT_STREQ("10673", YQZA_ComputeChecksumOnAttrGroup("123456789"));
  std::set<std::string> seen;
  // Six groups, the empty one included, must give six different texts.
  const char* groups[] = {"G1", "G2", "DPLOG", "ACTION", "PROCESS_TABLE", ""};
  for (const char* g : groups) {
    std::string text = YQZA_ComputeChecksumOnAttrGroup(g);
    EXPECT_LE(text.size(), 5u) << g;
    EXPECT_EQ(text, YQZA_ComputeChecksumOnAttrGroup(g)) << g;
    seen.insert(text);
  }
  EXPECT_EQ(6u, seen.size());
}

TEST(HelpTextTest, SeparatorsBecomeBlanks) {
  // Comma, semicolon and colon each become one blank in place, so the text keeps its length and
  // "%" stays.
  char text[] = "Load, in %; see: docs";
  YQZA_validateHelpText(text);
  EXPECT_STREQ("Load  in %  see  docs", text);
  YQZA_validateHelpText(nullptr);  // no effect, no crash
}

TEST(ClientProcessTest, StartsWithoutAShellAndPassesQuotedArguments) {
  // The quotes group "exit 7" into one argument for sh -c, so exit code 7 shows the line was split
  // as quoted.
  long pid = YQZA_StartDPprocess("sh -c \"exit 7\"");
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(pid, waitpid(static_cast<pid_t>(pid), &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(7, WEXITSTATUS(status));
}

TEST(ClientProcessTest, CommandTextIsNotInterpreted) {
  // A shell would run the second command; without one, ";" is an argument.
  char marker[] = "/tmp/vuvi_process_XXXXXX";
  int fd = mkstemp(marker);
  ASSERT_GE(fd, 0);
  close(fd);
  unlink(marker);
  // Split without a shell, true gets ";", "touch" and the path as arguments, and ignores them.
  std::string command = std::string("true ; touch ") + marker;
  long pid = YQZA_StartDPprocess(command.c_str());
  ASSERT_GT(pid, 0);
  int status = 0;
  waitpid(static_cast<pid_t>(pid), &status, 0);
  EXPECT_NE(0, access(marker, F_OK));
  unlink(marker);
}

TEST(ClientProcessTest, ChildDoesNotInheritBlockedOrIgnoredSignals) {
  // The agent's threads block SIGTERM and may ignore SIGINT; the client must
  // still be stoppable by them.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  // The signal is blocked and ignored only around the start, then restored, so the test process is
  // left as before.
  ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &block, &old));
  struct sigaction ignore {}, oldInt {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  // The shell sends itself SIGINT first. Had the ignore been inherited, it would go on to SIGTERM
  // and, were that blocked too, exit 3, so only SIGINT as the ending signal shows neither setting
  // reached the child.
  long pid = YQZA_StartDPprocess("sh -c \"kill -INT $$; kill -TERM $$; exit 3\"");
  sigaction(SIGINT, &oldInt, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(pid, waitpid(static_cast<pid_t>(pid), &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGINT, WTERMSIG(status));
}

TEST(ClientProcessTest, FailuresGiveMinusOne) {
  EXPECT_EQ(-1, YQZA_StartDPprocess(nullptr));
  // A line of blanks has no program word. A path that does not exist also gives -1, not a child
  // that exits.
  EXPECT_EQ(-1, YQZA_StartDPprocess("   "));
  EXPECT_EQ(-1, YQZA_StartDPprocess("/nonexistent/program --flag"));
}
