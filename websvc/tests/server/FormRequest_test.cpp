/*
 * Drives WSQL_ParseRequest with URL-encoded form queries against the engine fixture, and judges
 * each request three ways: the value it returns, the status of the first header written and the
 * page body, plus the SQL the back end recorded as prepared. Every call to run replaces the
 * previous MemoryHttpRequest, so status() and the body describe only the latest request. Access
 * tests fill the hub's query and update user lists before running. The hub-list tests compare
 * yszxhubs.xml in the temporary directory to show that refused requests leave it untouched.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MemoryHttpRequest.h"
#include "ServerFixture.h"
#include "WSQL_FormRequest.h"
#include "engine/EngineFixture.h"

namespace {

// Builds a LinkedList of strdup'ed copies for the hub's user lists; nothing in these tests frees
// the list or the strings.
websvc::LinkedList* users(std::initializer_list<const char*> names) {
  auto* list = new websvc::LinkedList();
  for (const char* n : names) list->AppendEntry(strdup(n));
  return list;
}

// Credentials the fixture's back end accepts, with no leading &, so callers add the separator
// themselves.
const std::string kAlice = "userid=alice&password=secret";

// The engine over the recording back end (a validating hub, user alice),
// and a web-service directory for the pages the handlers serve.
class FormTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // mkdtemp rewrites pattern in place and returns it, so dir copies the name before the local
    // array goes out of scope.
    char pattern[] = "/tmp/websvc-form-XXXXXX";
    dir = mkdtemp(pattern);
    chmod(dir.c_str(), 0755);  // published: its pages are served only when others may reach them
    setenv("YSZ_DIRECTORY", dir.c_str(), 1);
    // Called only after YSZ_DIRECTORY names the new directory, since the pages the handlers serve,
    // such as default.htm, are expected from there.
    WSQL_FixDirectory();
    writeFile(dir + "/default.htm", "default page");
    std::vector<YHB_Column> columns = {{YHB_CHAR, 8, "T.A"}};
    // Scripts the back end's answer for FROM K.T: one CHAR column of width 8 named T.A with a
    // single row "row1", which the start test looks for in the reply.
    backend->script("FROM K.T", columns, {{"row1"}});
  }
  void TearDown() override {
    EngineTest::TearDown();
    // Removes the whole temporary directory, including any yszxhubs.xml a hub test wrote.
    system(("rm -rf " + dir).c_str());
  }

  // Runs a form request with `query` at path /soap/.
  int run(const std::string& query) {
    // Replacing the request discards the headers and body of the previous run.
    request.reset(new MemoryHttpRequest(query));
    request->pathInfo = "/soap/";
    request->client = "127.0.0.9:4711";
    return WSQL_ParseRequest(request.get(), hub.get());
  }
  // -1 means nothing was written at all, as with a login that carries a stray third parameter;
  // otherwise only the first header's status is reported.
  int status() const { return request->headers.empty() ? -1 : request->headers[0].status; }

  std::string dir;
  std::unique_ptr<MemoryHttpRequest> request;
};

// Appends count pairs, each led by & and ended by its index: repeat("parma=P;", 2) gives
// "&parma=P;0&parma=P;1".
std::string repeat(const std::string& pair, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "&" + pair + std::to_string(i);
  return out;
}

// Every malformed start request must return 1 with the failure page showing 25 and 1 in its table,
// and must fail before anything is prepared. Ten parma values are the limit, so an eleventh parma
// or target, or a name after ten parmas, is refused, as are a parma without ;, a two-part filter,
// a missing table and a 17-character user id.
TEST_F(FormTest, BadParametersGiveTheFailurePageWithStatusOne) {
  struct Case {
    const char* what;
    std::string query;
  } cases[] = {
      {"eleventh parma", "action=start&table=K.T&" + kAlice + repeat("parma=P;", 11)},
      {"eleventh target", "action=start&table=K.T&" + kAlice + repeat("targets=n", 11)},
      {"name after ten parmas", "action=start&table=K.T&" + kAlice + repeat("parma=P;", 10) + "&name=S"},
      {"parma without ;", "action=start&table=K.T&" + kAlice + "&parma=novalue"},
      {"filter with one ;", "action=start&table=K.T&" + kAlice + "&filter=A;EQ"},
      {"no table", "action=start&" + kAlice},
      {"17-character user id", "action=start&table=K.T&userid=aaaaaaaaaaaaaaaaa&password=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(1, run(c.query));
    EXPECT_NE(std::string::npos, request->body.find("Request Failed")) << request->body;
    EXPECT_NE(std::string::npos, request->body.find("<TD>25</TD><TD>1</TD><TD>Unable to start request.</TD>"));
    EXPECT_EQ(0, status());
  }
  // Checked once after all the cases: none of the refused requests reached the back end.
  EXPECT_TRUE(backend->prepared().empty());
  // The tenth parma is accepted.
  EXPECT_EQ(0, run("action=start&table=K.T&" + kAlice + repeat("parma=P;", 10)));
}

// Action names are matched case-sensitively ("Start" fails), and a parameter named actionx is not
// an action. These requests still return 0, but they write the Error 400 page.
TEST_F(FormTest, UnknownActionsGetTheError400Page) {
  for (const char* query : {"action=bogus", "actionx=1", "action=Start&table=K.T"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(0, run(query));
    EXPECT_EQ(0x7C4C8016, status());
    EXPECT_NE(std::string::npos, request->body.find("<H1>Error 400</H1>"));
  }
}

// A start with xsl adds the stylesheet processing instruction and echoes the user id with an
// emptied password, so the secret does not appear in the reply. The logon the back end records
// must be alice's own, not a shared one.
TEST_F(FormTest, EngineActionsLogOnWithTheFormCredentials) {
  EXPECT_EQ(0, run("action=start&table=K.T&column=A&xsl=s.xsl&" + kAlice));
  EXPECT_EQ(0, status());
  std::string body = request->body;
  EXPECT_NE(std::string::npos, body.find("<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\" ?>")) << body;
  EXPECT_NE(std::string::npos, body.find("<userid>alice</userid><password></password>")) << body;
  EXPECT_EQ(std::string::npos, body.find("secret"));
  EXPECT_NE(std::string::npos, body.find("row1"));
  bool own = false;
  for (const auto& l : backend->logons()) own = own || (l.user == "alice" && !l.shared);
  EXPECT_TRUE(own);

  // The filter carries the three ;-separated parts that a two-part filter lacks, so this delete
  // reaches the back end as DELETE FROM K.T.
  EXPECT_EQ(0, run("action=delete&table=K.T&filter=A;EQ;x&" + kAlice));
  ASSERT_FALSE(backend->prepared().empty());
  EXPECT_NE(std::string::npos, backend->prepared().back().find("DELETE FROM K.T")) << backend->prepared().back();
}

// Without userid and password the validating hub returns 401 and prepares no DELETE. A wrong
// password returns 1005 instead, with the same header status.
TEST_F(FormTest, AValidatingHubRefusesRequestsWithoutCredentials) {
  EXPECT_EQ(401, run("action=delete&table=K.T&filter=A;EQ;x"));
  EXPECT_EQ(0x7C4C8017, status());
  EXPECT_NE(std::string::npos, request->body.find("<TD>401</TD>"));
  for (const std::string& sql : backend->prepared()) EXPECT_EQ(std::string::npos, sql.find("DELETE")) << sql;

  EXPECT_EQ(1005, run("action=start&table=K.T&userid=alice&password=wrong"));
  EXPECT_EQ(0x7C4C8017, status());
}

// reader is only on the query list, so a delete returns 6 with the failure page while a start by
// the same user succeeds; no DELETE is prepared at any point.
TEST_F(FormTest, FormWritesFollowTheHubAccessLists) {
  backend->addUser("reader", "pw");
  hub->setQueryUsers(users({"reader"}));
  hub->setUpdateUsers(users({"alice"}));
  EXPECT_EQ(6, run("action=delete&table=K.T&filter=A;EQ;x&userid=reader&password=pw"));
  EXPECT_NE(std::string::npos, request->body.find("Request Failed"));
  EXPECT_EQ(0, run("action=start&table=K.T&userid=reader&password=pw"));
  for (const std::string& sql : backend->prepared()) EXPECT_EQ(std::string::npos, sql.find("DELETE")) << sql;
}

// A successful login answers with default.htm. A wrong password returns 1005 with the
// invalid-credentials text, and a 17-character password is refused with 401 before it is checked.
TEST_F(FormTest, FormLogin) {
  EXPECT_EQ(0, run("action=login&userid=alice&password=secret"));
  EXPECT_EQ("default page", request->body);
  EXPECT_EQ(1005, run("action=login&userid=alice&password=nope"));
  EXPECT_EQ(0x7C4C8017, status());
  EXPECT_NE(std::string::npos, request->body.find("Invalid user ID or password."));
  EXPECT_EQ(401, run("action=login&userid=alice&password=" + std::string(17, 'p')));
  EXPECT_EQ(0x7C4C8017, status());
  // A third parameter: nothing is written.
  EXPECT_EQ(1, run("action=login&userid=alice&password=secret&x=1"));
  EXPECT_TRUE(request->headers.empty());
  EXPECT_TRUE(request->body.empty());
}

// Adding or deleting hubs needs an update user. Missing credentials, a query-only user and a bad
// password all get 401 for both actions, and the file stays as written.
TEST_F(FormTest, HubListChangesNeedAnUpdateUser) {
  backend->addUser("reader", "pw");
  hub->setQueryUsers(users({"reader"}));
  hub->setUpdateUsers(users({"alice"}));
  // The file starts with no hubs, so any unwanted write shows up in the comparisons below.
  writeFile(dir + "/yszxhubs.xml", "<ENTERPRISE>\n</ENTERPRISE>\n");
  const std::string add = "action=addhub&zhxname=N&servicename=n&aliasname=a";
  for (const std::string& who : {std::string(""), std::string("&userid=reader&password=pw"),
                                 std::string("&userid=alice&password=bad")}) {
    SCOPED_TRACE(who);
    EXPECT_EQ(401, run(add + who));
    EXPECT_EQ(0x7C4C8017, status());
    EXPECT_NE(std::string::npos, request->body.find("Error 401"));
    // %231 is the URL encoding of #1, the hub position form that WSQL_Remove_Hubs takes.
    EXPECT_EQ(401, run("action=delhub&DelHubList=%231" + who));
  }
  EXPECT_EQ("<ENTERPRISE>\n</ENTERPRISE>\n", readFile(dir + "/yszxhubs.xml"));
  // Incomplete requests by an update user.
  EXPECT_EQ(1, run("action=addhub&zhxname=N&servicename=n&" + kAlice));
  EXPECT_NE(std::string::npos, request->body.find("<TD>1</TD>"));
  EXPECT_EQ(1, run("action=addhub&zhxname=N&servicename=n&aliasname=a%0Ab&" + kAlice));
  EXPECT_EQ(1, run("action=delhub&DelHubList=2&" + kAlice));
  EXPECT_EQ(1, run("action=delhub&" + kAlice));
  EXPECT_EQ("<ENTERPRISE>\n</ENTERPRISE>\n", readFile(dir + "/yszxhubs.xml"));
  // A well-formed delete of position 1 succeeds even though the file lists no hubs, and it answers
  // with the default page.
  EXPECT_EQ(0, run("action=delhub&DelHubList=%231&" + kAlice));
  EXPECT_EQ("default page", request->body);
}

}  // namespace
