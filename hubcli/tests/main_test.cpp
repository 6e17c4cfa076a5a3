/*
 * Tests the client's entry point through run(). A command file maps each subcommand to a shared
 * library and a handler function, and the scripted handler appends one line per call to
 * handler.log. A fake poster records every request in fakesoap::posts and answers through
 * fakesoap::responder. Each test sets the handler's steps with script(), runs the client, then
 * checks the return code, the text on standard error or output, the bodies posted and the token.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HubCli.h"
#include "clientTestUtil.h"
#include "ycz.h"

namespace {

// The command file names the scripted handler by path.
class MainTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The library comes from the HUBCLI_TEST_DIR macro, so every command line naming it points at
    // the same scripted handler.
    const std::string lib = std::string(HUBCLI_TEST_DIR) + "/libhubclitest.so";
    // Each line reads "subcommand library function": "-" gives no handler, none.so does not exist,
    // noSuchHandler is a name the library does not export, and "needs" adds the option "-n".
    writeFile("yczcommands.txt", "listthings " + lib + " listThings\n"
                                 "nohandler -\n"
                                 "nolibrary " + root + "/none.so listThings\n"
                                 "nofunction " + lib + " noSuchHandler\n"
                                 "needs " + lib + " listThings -n\n");
    // Help files are looked up as en_US/ycz<subcommand>Hlp.xml, and the text inside <s> is what
    // gets printed.
    writeFile("en_US/yczsummaryHlp.xml", "<h><s>summary text</s></h>");
    writeFile("en_US/yczlistthingsHlp.xml", "<h><s>list help</s></h>");
  }
  // The last argument of setenv overwrites, so each call replaces the whole script for the next
  // run.
  void script(const std::string& steps) { setenv("HUBCLI_TEST_SCRIPT", steps.c_str(), 1); }
  // If the log does not exist yet, this returns an empty list instead of failing.
  std::vector<std::string> handlerCalls() {
    std::ifstream in(root + "/handler.log");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
};

// The missing-folder message goes only to the trace, so standard output and error stay empty while
// the code is 8.
TEST_F(MainTest, CommandFileFolderUnsetEndsWith8) {
  unsetenv("YCZFILEPATH");
  EXPECT_EQ(run({"hubcli", "listthings"}), 8);
  EXPECT_EQ(out + err, "");
  EXPECT_NE(traceText().find("hubcliMain: YCZFILEPATH environment variable is not set. Pls set the "
                             "correct YCZFILEPATH"),
            std::string::npos);
}

TEST_F(MainTest, ValidationFailures) {
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* message;
  } cases[] = {
      // Unknown subcommand: no message of its own, then its help (none here).
      {{"hubcli", "Other"}, 9, "005E\t-\n004E\t-\tOther\n"},
      // Missing option: the message, then the subcommand's help.
      {{"hubcli", "needs"}, 9, "015E\t-\t-n\n004E\t-\tneeds\n"},
      // Code 9: no help.
      {{"hubcli", "needs", "-n"}, 9, "002E\t-\t-n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.rc) << c.args[1];
    EXPECT_EQ(err, c.message) << c.args[1];
  }
  // A known subcommand whose validation fails shows its help after the message.
  writeFile("en_US/yczneedsHlp.xml", "<h><s>needs help</s></h>");
  // Once the help file exists, the same failure returns 1 instead of 9, and the help is printed on
  // standard output.
  EXPECT_EQ(run({"hubcli", "needs"}), 1);
  EXPECT_EQ(out, "\nneeds help\n");
}

// A count beyond the given arguments is filled with "NULL", an "HP" argument comes back empty, and
// an ID with no count yields no arguments.
TEST(ValidationFailureMessage, ArgumentsAsAnnounced) {
  struct Case {
    const char* output;
    const char* id;
    std::vector<std::string> args;
  } cases[] = {
      {"015E@2@-n", "015E", {"-n", "NULL"}},
      {"015E@1@HP", "015E", {""}},
      {"016E@0", "016E", {}},
      {"017E", "017E", {}},
      {"020E@1@", "020E", {""}},
  };
  for (const Case& c : cases) {
    std::string id;
    EXPECT_EQ(validationFailureMessage(c.output, &id), c.args) << c.output;
    EXPECT_EQ(id, c.id) << c.output;
  }
  std::string longArg(300, 'a');
  std::string id;
  // Each argument is cut to 255 characters, so 300 letters come back as 255.
  EXPECT_EQ(validationFailureMessage("015E@1@" + longArg, &id).at(0), std::string(255, 'a'));
}

// The message names the full command-file path under YCZFILEPATH, and the help line follows it.
TEST_F(MainTest, UnreadableCommandFileShowsItsMessageThenHelp) {
  setenv("YCZFILEPATH", (files + "/missing").c_str(), 1);
  EXPECT_EQ(run({"hubcli", "listthings"}), 9);
  EXPECT_EQ(err, "014E\t-\t" + files + "/missing/yczcommands.txt\n004E\t-\tlistthings\n");
}

// A "-" handler gives 017E with no argument. A missing library and a missing function both give
// 018E naming the library, with code 8.
TEST_F(MainTest, NoHandlerAndMissingLibrary) {
  struct Case {
    const char* sub;
    std::string message;
  } cases[] = {
      {"nohandler", "017E\t-\n"},
      {"nolibrary", "018E\t-\t" + root + "/none.so\n"},
      {"nofunction", "018E\t-\t" + std::string(HUBCLI_TEST_DIR) + "/libhubclitest.so\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run({"hubcli", c.sub}), 8) << c.sub;
    EXPECT_EQ(err, c.message) << c.sub;
  }
}

TEST_F(MainTest, ThreeRequestsThenSendGiveOneBatchOfFour) {
  plantToken(kNow + 60);
  // Only the fourth step sets send, but all four requests are posted. Splitting on ";" means the
  // SQL itself carries no semicolon.
  script("0|N|N|SELECT A FROM T WHERE A < 5;0|N|N|two;0|N|N|three;0|Y|N|four;3|N|Y|");
  // The responder runs after the post is recorded, so the first answer is "[1]".
  fakesoap::responder = [](const fakesoap::Post& p, std::string* answer) {
    *answer = "[" + std::to_string(fakesoap::posts.size()) + "]";
    (void)p;
    return 0;
  };
  // The mixed-case name still finds "listthings".
  EXPECT_EQ(run({"hubcli", "ListThings"}), 3);
  ASSERT_EQ(fakesoap::posts.size(), 4u);
  for (const auto& p : fakesoap::posts) EXPECT_EQ(p.url, "http://h:1920//zhx/soap");
  EXPECT_EQ(fakesoap::posts[0].body,
            "<request><QY_Get><userid>u</userid><password>pw</password><table>Q9SRV.UTCTIME"
            "</table><sql>SELECT A FROM T WHERE A &lt; 5</sql></QY_Get></request>");
  EXPECT_NE(fakesoap::posts[3].body.find("<sql>four</sql>"), std::string::npos);
  std::vector<std::string> calls = handlerCalls();
  ASSERT_EQ(calls.size(), 5u);
  // Nothing has been sent before the first call, so its response is "-". The credentials come from
  // the planted token.
  EXPECT_EQ(calls[0], "call=0 status=0 result=0 user=u password=pw response=-");
  // The fifth call sees all four answers joined in order.
  EXPECT_EQ(calls[4], "call=4 status=0 result=0 user=u password=pw response=[1][2][3][4]");
  // The token's expiry slid after the subcommand.
  EXPECT_EQ(readToken().expiry, std::to_string(kNow + 900));
}

TEST_F(MainTest, DoneAtTheFirstCallSendsNothing) {
  // Done wins over send, so nothing is posted and the handler runs once.
  script("6|Y|Y|");
  EXPECT_EQ(run({"hubcli", "listthings"}), 6);
  EXPECT_TRUE(fakesoap::posts.empty());
  EXPECT_EQ(handlerCalls().size(), 1u);
}

TEST_F(MainTest, NonzeroReturnIsCalledAgainWithTheSameStatus) {
  plantToken(kNow + 60);
  fakesoap::responder = [](const fakesoap::Post&, std::string* answer) {
    *answer = "no";
    return 4;
  };
  script("0|Y|N|one;5|N|N|;5|N|N|;2|N|Y|");
  EXPECT_EQ(run({"hubcli", "listthings"}), 2);
  std::vector<std::string> calls = handlerCalls();
  ASSERT_EQ(calls.size(), 4u);
  // Calls 1 and 2 returned 5 without sending, yet both see the status and answer of the one send
  // made after call 0.
  EXPECT_EQ(calls[1], "call=1 status=4 result=4 user=u password=pw response=no");
  EXPECT_EQ(calls[2], "call=2 status=4 result=4 user=u password=pw response=no");
}

// The handler may keep quiet about a missing answer: the client says it.
TEST_F(MainTest, FailedSendIsSaidOnStandardError) {
  plantToken(kNow + 60);
  fakesoap::responder = [](const fakesoap::Post&, std::string*) { return 5; };
  script("0|Y|N|one;0|N|Y|");
  // The failed send does not change the return code, which comes from the final step.
  EXPECT_EQ(run({"hubcli", "listthings"}), 0);
  EXPECT_NE(err.find(
                "hubcli: a request to http://h:1920 failed (the transfer broke off); the "
                "subcommand got no answer to it"),
            std::string::npos);
  fakesoap::responder = [](const fakesoap::Post&, std::string* answer) {
    *answer = "ok";
    return 0;
  };
  EXPECT_EQ(run({"hubcli", "listthings"}), 0);
  EXPECT_EQ(err.find("hubcli: a request"), std::string::npos);
}

TEST_F(MainTest, OversizeRequestIsNotSentAndFullBatchGoesFirst) {
  plantToken(kNow + 60);
  // 3000 + 3000 fit one batch; the third would overflow it: the pending two
  // go first. LONG9000 is never sent; the handler hears 7.
  script("0|N|N|LONG3000;0|N|N|LONG3000;0|N|N|LONG3000;0|N|N|LONG9000;0|Y|N|end;1|N|Y|");
  EXPECT_EQ(run({"hubcli", "listthings"}), 1);
  ASSERT_EQ(fakesoap::posts.size(), 4u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_NE(fakesoap::posts[i].body.find(std::string(3000, 'x')), std::string::npos) << i;
  EXPECT_NE(fakesoap::posts[3].body.find("<sql>end</sql>"), std::string::npos);
  std::vector<std::string> calls = handlerCalls();
  ASSERT_EQ(calls.size(), 6u);
  // Call 4 follows the LONG9000 step, so it reports status 7 with result 0.
  EXPECT_EQ(calls[4].substr(0, 24), "call=4 status=7 result=0");
}

TEST_F(MainTest, WithoutATokenTheHandlerRunsUnauthorised) {
  setUserAuthorization(1);
  script("0|Y|N|SELECT 1;0|N|Y|");
  EXPECT_EQ(run({"hubcli", "listthings"}), 0);
  // With no token, the authorization flag ends at 0 even though it was set to 1 before.
  EXPECT_EQ(getUserAuthorization(), 0);
  std::vector<std::string> calls = handlerCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "call=0 status=0 result=0 user=- password=- response=-");
  ASSERT_EQ(fakesoap::posts.size(), 1u);
  // Unauthorised requests are still posted, with empty user and password elements.
  EXPECT_NE(fakesoap::posts[0].body.find("<userid></userid><password></password>"),
            std::string::npos);
  EXPECT_FALSE(tokenExists());
}

TEST_F(MainTest, ExpiredTokenIsGoneAndTheSubcommandStillRuns) {
  // An expiry one second before kNow counts as expired.
  plantToken(kNow - 1);
  script("0|N|Y|");
  EXPECT_EQ(run({"hubcli", "listthings"}), 0);
  EXPECT_FALSE(tokenExists());
  EXPECT_EQ(handlerCalls().at(0), "call=0 status=0 result=0 user=- password=- response=-");
}

TEST_F(MainTest, ErrorReports) {
  plantToken(kNow + 60);
  struct Case {
    const char* report;
    int rc;
    const char* message;
  } cases[] = {
      {"123E@S@1@HP", 0, "123E\tyczlistthingsErr.xml\thttp://h:1920\n"},
      {"124W@C@2@a", 0, "124W\tyczcliErr.xml\ta\tNULL\n"},
      {"125E", 8, "013E\t-\n"},
  };
  for (const Case& c : cases) {
    // The handler picks its step by the number of log lines, so the log is cleared for each case
    // to restart at step 0.
    std::remove((root + "/handler.log").c_str());
    // The report is the text of the final, done step, written after a first step that returns 5.
    script(std::string("5|N|N|;0|N|Y|") + c.report);
    EXPECT_EQ(run({"hubcli", "ListThings"}), c.rc) << c.report;
    EXPECT_EQ(err, c.message) << c.report;
  }
}

}  // namespace
