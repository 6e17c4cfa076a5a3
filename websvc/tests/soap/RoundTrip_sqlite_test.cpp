// SOAP posts against the SQLite hub: what one method writes, the next one
// reads; a reset writes one row per current status row; a persisted query
// is fetched again by its handle with new values.
#include <unistd.h>

#include <fstream>

#include "FixtureHub.h"
#include "SoapFixture.h"
#include "WSQL_Request.h"
#include "yhb_backend.h"

namespace {

// Fixture database for the round trips. TSITSTSH starts with no rows, so any row a query finds
// there was written by an earlier post. ISITSTSH holds S1 on n1 and n2 with DELTASTAT Y, S1 on n3
// with N, and S2 on n1. DEMO.DISK has d1 mounted at "/" and d2 at "/var".
const char kDescription[] = R"json({
 "hubs": [{"name": "HUB_A", "node": "node_a", "address": "ip:127.0.0.1[1918]", "attributes": {"112": 0}}],
 "users": [{"name": "alice", "password": "secret"}],
 "tables": [
  {"name": "Q9SRV.TSITSTSH",
   "columns": ["SITNAME CHAR(32)", "ORIGINNODE CHAR(32)", "ATOMIZE CHAR(128)", "TYPE CHAR(1)", "DELTASTAT CHAR(1)",
               "RESULTS VARCHAR(2000)", "LCLTMSTMP CHAR(16)", "GBLTMSTMP CHAR(16)", "LOCFLAG CHAR(2)", "NODE CHAR(32)"],
   "rows": []},
  {"name": "Q9SRV.ISITSTSH",
   "columns": ["SITNAME CHAR(32)", "ORIGINNODE CHAR(32)", "ATOMIZE CHAR(128)", "TYPE CHAR(1)", "DELTASTAT CHAR(1)"],
   "rows": [["S1", "n1", "a1", "0", "Y"], ["S1", "n2", "a2", "0", "Y"], ["S1", "n3", "a3", "0", "N"],
            ["S2", "n1", "a9", "0", "Y"]]},
  {"name": "DEMO.DISK",
   "columns": ["DISKNAME CHAR(32)", "PCTUSED INTEGER", "MOUNTPT CHAR(64)"],
   "rows": [["d1", 10, "/"], ["d2", 95, "/var"]]}]
})json";

// Builds its own hub over the fixture database from kDescription in SetUp, unlike the SoapTest
// cases that call startHub.
class RoundTripTest : public SoapTest {
 protected:
  void SetUp() override {
    SoapTest::SetUp();
    std::string error;
    // A fatal failure here ends SetUp, so gtest skips the test body instead of running it against
    // a database that was not written.
    ASSERT_TRUE(fixture.WriteAndUse(kDescription, "wsqlsoap", &error)) << error;
    folder = fixture.folder();
    // The name HUB_A matches the hub in kDescription. No server path is given.
    hub = std::make_unique<WSQL_Hub>("HUB_A", "soap", "HUB_A", nullptr);
  }
  // The base TearDown runs first and drops the hub and back end; only then are the fixture files
  // removed.
  void TearDown() override {
    SoapTest::TearDown();
    EXPECT_TRUE(fixture.Remove());
  }
  // The search resumes one character past each match, so overlapping matches count too. For
  // example, "<ROW><ROW>" gives 2 for "<ROW>".
  static int count(const std::string& body, const std::string& what) {
    int n = 0;
    for (size_t at = body.find(what); at != std::string::npos; at = body.find(what, at + 1)) ++n;
    return n;
  }
  FixtureHub fixture;
  std::string folder;
};

// The alert writes a row and a separate QY_Get reads it back. The row should carry the posted
// name, source and item, the user text built from alice, and the hub's node, node_a.
TEST_F(RoundTripTest, AlertRowIsReadBackByQyGet) {
  Posted alert = postBody("<QY_Alert><name>DiskFull</name><source>n7</source><item>/var</item>" + credentials() +
                          "</QY_Alert>");
  ASSERT_EQ(0, alert.status) << alert.fault;
  EXPECT_NE(std::string::npos, alert.body.find("SOAP-CHK:Success")) << alert.body;
  Posted get = postBody("<QY_Get><table>Q9SRV.TSITSTSH</table>" + credentials() + "</QY_Get>");
  ASSERT_EQ(0, get.status) << get.fault;
  // Exactly one row is expected, because the table starts empty.
  EXPECT_EQ(1, count(get.body, "<ROW>")) << get.body;
  for (const char* value : {"DiskFull", "n7", "/var", "USR=alice;DATA=No data was provided~", "node_a"})
    EXPECT_NE(std::string::npos, get.body.find(value)) << value << "\n" << get.body;
}

TEST_F(RoundTripTest, ResetInsertsOneRowPerCurrentStatusRow) {
  Posted reset = postBody("<QY_Reset><name>S1</name>" + credentials() + "</QY_Reset>");
  ASSERT_EQ(0, reset.status) << reset.fault;
  // Filtering on DELTASTAT N selects only the rows the reset wrote.
  Posted get = postBody("<QY_Get><table>Q9SRV.TSITSTSH</table><filter>DELTASTAT;EQ;N</filter>" + credentials() +
                        "</QY_Get>");
  ASSERT_EQ(0, get.status) << get.fault;
  // S1 has two raised rows (n1, n2); n3 is not raised and S2 is another situation.
  EXPECT_EQ(2, count(get.body, "<ROW>")) << get.body;
  EXPECT_NE(std::string::npos, get.body.find("n1")) << get.body;
  EXPECT_NE(std::string::npos, get.body.find("n2")) << get.body;
  EXPECT_EQ(std::string::npos, get.body.find("n3")) << get.body;
  EXPECT_EQ(std::string::npos, get.body.find("a9")) << get.body;
}

// The first query runs with a d1 filter and persist set. It is then resumed by its handle with a
// d2 filter, and finally resumed with no new values, which must fail and end it.
TEST_F(RoundTripTest, PersistedQueryIsFetchedAgainByItsHandle) {
  Posted first = postBody("<QY_Get persist=\"yes\"><table>DEMO.DISK</table><filter>DISKNAME;EQ;d1</filter>" +
                          credentials() + "</QY_Get>");
  ASSERT_EQ(0, first.status) << first.fault;
  const std::string head = "<TABLE name=\"DEMO.DISK\" handle=\"";
  size_t at = first.body.find(head);
  ASSERT_NE(std::string::npos, at) << first.body;
  // Takes the text between the opening quote after `head` and the next quote. The length is the
  // closing quote's offset minus the start offset.
  std::string handle = first.body.substr(at + head.size(), first.body.find('"', at + head.size()) - at - head.size());
  ASSERT_FALSE(handle.empty());
  // The handle must be all digits, because it is later parsed with std::stoul.
  ASSERT_EQ(std::string::npos, handle.find_first_not_of("0123456789")) << handle;
  // "/</" matches d1's mount point "/" followed by a closing tag. "/var" is d2's, so the d1 filter
  // must have left it out.
  EXPECT_NE(std::string::npos, first.body.find("/</")) << first.body;
  EXPECT_EQ(std::string::npos, first.body.find("/var")) << first.body;

  Posted again = postBody("<QY_Get handle=\"" + handle + "\"><table>DEMO.DISK</table><filter>DISKNAME;EQ;d2</filter>" +
                          credentials() + "</QY_Get>");
  ASSERT_EQ(0, again.status) << again.fault;
  // The resumed answer keeps the same handle and now returns only d2's row.
  EXPECT_NE(std::string::npos, again.body.find("handle=\"" + handle + "\"")) << again.body;
  EXPECT_NE(std::string::npos, again.body.find("/var")) << again.body;
  EXPECT_EQ(1, count(again.body, "<ROW>")) << again.body;

  // Resuming without new values is refused, and a failed request ends.
  Posted empty = postBody("<QY_Get><handle>" + handle + "</handle><table>DEMO.DISK</table>" + credentials() +
                          "</QY_Get>");
  EXPECT_EQ(1, empty.status);
  EXPECT_EQ("Invalid or missing updates to resume request.", empty.fault);
  Parsed owner;
  // The names are copied without terminators; Parsed zeroes `p` in its constructor, so they stay
  // terminated. They match the user who created the request.
  std::memcpy(owner.p.userid, "alice", 5);
  std::memcpy(owner.p.password, "secret", 6);
  MemoryHttpRequest http("");
  // A null result means the handle no longer finds the request after the failed resume.
  EXPECT_EQ(nullptr, WSQL_Request::locateRequest(static_cast<uint32_t>(std::stoul(handle)), hub.get(), &owner.p, &http));
}

}  // namespace
