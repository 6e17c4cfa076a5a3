/*
 * Exercises the user-interface library with gtest: command-line validation against a command file
 * written to a fresh temporary folder, message routing by id, prompts fed from a pipe put in place
 * of standard input, the text helpers and the batch sender. The sender is linked here against a
 * YSZ1_HTTPRequest defined in this file, which records each post's URL, body and timeout and
 * answers by post number. That lets the send test check both what was posted and how the answers
 * were concatenated. The recorded state in namespace fake is global and is cleared only in part
 * between sends, so the send checks depend on their order.
 */
#include "ycz.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// Recording stand-in for the SOAP client: answers "A<n>" for the n-th post and
// fails the post whose number is failAt.
namespace fake {
// Filled in call order by YSZ1_HTTPRequest; bodies.size() also numbers the answers, so clearing
// bodies restarts them at "A1".
std::vector<std::string> urls, bodies;
std::vector<int> timeouts;
// Number of the post, counted from 1 since bodies was last cleared, that returns YSZ1_HTTP_STATUS;
// -1 lets every post succeed.
int failAt = -1;
}  // namespace fake

int YSZ1_HTTPRequest(const char* url, const char* body, size_t length, char** response,
                     size_t* responseLength, const HttpRequestParams* params) {
  fake::urls.push_back(url);
  fake::bodies.emplace_back(body, length);
  fake::timeouts.push_back(params->timeoutSeconds);
  std::string answer = "A" + std::to_string(fake::bodies.size());
  *response = strdup(answer.c_str());
  *responseLength = answer.size();
  // The answer is handed back even for the failing post, so the sender's concatenation includes
  // it.
  return static_cast<int>(fake::bodies.size()) == fake::failAt ? YSZ1_HTTP_STATUS : 0;
}

namespace {

// Copies a malloc'd result and frees it; null becomes "<null>" so expectations can tell it from an
// empty text.
std::string take(char* p) {
  std::string s = p != nullptr ? p : "<null>";
  free(p);
  return s;
}

class Validation : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so tmpl then holds the created folder's name.
    char tmpl[] = "/tmp/yczXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder = tmpl;
    // Two subcommands with handlers, one of them requiring -n and -v, and one whose library is
    // "-"; the "#" line must be skipped.
    std::ofstream(folder + "/yczcommands.txt")
        << "# name library function options\n"
           "listthings hubclitest listThings\n"
           "addthing hubclitest addThing -n -v\n"
           "nohandler -\n";
    // Overwrites any existing YCZFILEPATH so inputValidation reads this folder's command file.
    setenv("YCZFILEPATH", folder.c_str(), 1);
  }
  void TearDown() override {
    // The file is removed first because rmdir only removes an empty folder.
    unlink((folder + "/yczcommands.txt").c_str());
    rmdir(folder.c_str());
    unsetenv("YCZFILEPATH");
  }
  std::string folder;
};

TEST_F(Validation, CommandLinesAgainstTheCommandFile) {
  struct Case {
    std::vector<const char*> args;
    int code;
    const char* output;
  } cases[] = {
      {{"hubcli"}, YCZ_NO_SUBCOMMAND, "016E@0"},
      {{"hubcli", "LOGIN", "-s", "h"}, YCZ_VALID, "<null>"},
      {{"hubcli", "logout"}, YCZ_VALID, "<null>"},
      {{"hubcli", "Help"}, YCZ_VALID, "<null>"},
      {{"hubcli", "ListThings"}, YCZ_VALID, "hubclitest@listThings"},
      {{"hubcli", "addthing", "-N", "a", "-v", "b"}, YCZ_VALID, "hubclitest@addThing"},
      {{"hubcli", "addthing", "-n", "a"}, YCZ_MISSING_OPTION, "015E@1@-v"},
      {{"hubcli", "addthing", "-v", "b", "-n"}, YCZ_OPTION_NO_VALUE, "002E@1@-n"},
      {{"hubcli", "nohandler"}, YCZ_VALID, "<null>"},
      {{"hubcli", "other"}, YCZ_UNKNOWN_SUBCOMMAND, "@@"},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    // A non-null starting value shows that inputValidation resets *output to null on paths that
    // produce none, such as the built-ins and "nohandler".
    char* out = reinterpret_cast<char*>(1);
    int code = inputValidation(static_cast<int>(argv.size()), argv.data(), &out);
    std::string label = c.args.size() > 1 ? c.args[1] : "(none)";
    EXPECT_EQ(code, c.code) << label;
    EXPECT_EQ(take(out), c.output) << label;
  }
  // Points YCZFILEPATH at a folder that does not exist, so the file cannot be opened and the error
  // text carries the full path tried.
  unsetenv("YCZFILEPATH");
  setenv("YCZFILEPATH", (folder + "/missing").c_str(), 1);
  char* argv[] = {const_cast<char*>("hubcli"), const_cast<char*>("listthings")};
  char* out = nullptr;
  EXPECT_EQ(inputValidation(2, argv, &out), YCZ_NO_COMMAND_FILE);
  EXPECT_EQ(take(out), "014E@1@" + folder + "/missing/yczcommands.txt");
}

TEST(Display, OneTabSeparatedLineOnTheStreamOfItsKind) {
  char* args[] = {const_cast<char*>("w"), const_cast<char*>("http://h:1")};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  displayMsg("007I", args, "yczloginErr.xml", 1, 2, 1);
  displayMsg("008W", nullptr, "yczloginErr.xml", 1, 0, 1);
  // A null file is written as "-", and with argc 0 nothing follows it.
  displayMsg("013E", nullptr, nullptr, 1, 0, 1);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "007I\tyczloginErr.xml\tw\thttp://h:1\n");
  EXPECT_EQ(err, "008W\tyczloginErr.xml\n013E\t-\n");
}

TEST(Text, HelpersTable) {
  char* out = nullptr;
  ASSERT_EQ(ToLower("ListThings", &out), 0);
  EXPECT_EQ(take(out), "listthings");
  struct Case {
    const char* in;
    const char* cdata;
    const char* white;
  } cases[] = {
      {"<a>x</a>", "<a>x</a>", "<a>x</a>"},
      {"<h><![CDATA[<r><m>t</m></r>]]></h>", "<r><m>t</m></r>", "<h><![CDATA[<r><m>t</m></r>]]></h>"},
      {"a\r\nb\tc\rd", "a\r\nb\tc\rd", "a\nb c\rd"},
      {"<![CDATA[open", "<![CDATA[open", "<![CDATA[open"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(fillWithCDATA(c.in, &out), 0);
    EXPECT_EQ(take(out), c.cdata) << c.in;
    ASSERT_EQ(translateWhitsSpace(c.in, &out), 0);
    EXPECT_EQ(take(out), c.white) << c.in;
  }
  EXPECT_EQ(fillWithCDATA(nullptr, &out), 1);
  EXPECT_EQ(out, nullptr);
}

TEST(Prompt, ReadsOneLineFromStandardInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The first line ends in CR LF to check that the CR is removed; the second is longer than the
  // password limit of 6, and "rest" stays unread.
  const char text[] = "alice\r\nse&cret-too-long\nrest";
  ASSERT_EQ(write(fds[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fds[1]);
  // Saves the real standard input and puts the pipe's read end in its place; clearerr drops any
  // end-of-file state stdin kept from before.
  int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  clearerr(stdin);
  testing::internal::CaptureStderr();
  std::string user = take(getUserName(50, 0));
  // The pipe is no terminal, so echo is left alone and no newline follows the hidden entry, which
  // gives the captured "User name: Password: ".
  std::string password = take(getPassword(6));
  std::string prompts = testing::internal::GetCapturedStderr();
  // Restores the saved descriptor and clears the end-of-file the pipe left on stdin, so later
  // tests read the real input.
  dup2(saved, 0);
  close(saved);
  clearerr(stdin);
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(password, "se&cre");
  EXPECT_EQ(prompts, "User name: Password: ");
}

TEST(Send, EachRequestOnItsOwnInOrderStoppingAtTheFirstFailure) {
  ConnectionRecord c = {const_cast<char*>("http://"), const_cast<char*>("1920"),
                        const_cast<char*>("hub"), const_cast<char*>("u"), nullptr,
                        {100, 0, "", 0, 300}};
  std::string batch = "<request><QY_Get>1</QY_Get></request><request><QY_Get>2</QY_Get></request>"
                      "<request><QY_Get>3</QY_Get></request>";
  // The slot starts with malloc'd text, which issueSoapRequest frees before filling it.
  char* slot = strdup("old");
  int status = -1;
  fake::failAt = -1;
  EXPECT_EQ(issueSoapRequest(&c, nullptr, &batch[0], &status, &slot), 0);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(fake::bodies.size(), 3u);
  EXPECT_EQ(fake::bodies[1], "<request><QY_Get>2</QY_Get></request>");
  for (const std::string& u : fake::urls) EXPECT_EQ(u, "http://hub:1920//zhx/soap");
  EXPECT_EQ(fake::timeouts[0], 300);
  EXPECT_STREQ(slot, "A1A2A3");

  // timeouts is not cleared, but only its first entry is ever checked.
  fake::bodies.clear();
  fake::urls.clear();
  // The second post fails, so the third is never sent, the status equals the failing result and
  // the slot holds the two answers received.
  fake::failAt = 2;
  EXPECT_EQ(issueSoapRequest(&c, nullptr, &batch[0], &status, &slot), YSZ1_HTTP_STATUS);
  EXPECT_EQ(status, YSZ1_HTTP_STATUS);
  EXPECT_EQ(fake::bodies.size(), 2u);
  EXPECT_STREQ(slot, "A1A2");

  std::string empty;
  // An empty std::string's data is an empty C string, so no post happens and the slot becomes an
  // empty, not null, text.
  EXPECT_EQ(issueSoapRequest(&c, nullptr, &empty[0], &status, &slot), 0);
  EXPECT_STREQ(slot, "");
  free(slot);
}

}  // namespace
