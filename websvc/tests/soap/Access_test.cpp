// The hub's user access lists through the parser: a query-only user's
// writes are refused before anything reaches the hub; an update user's run.
#include "SoapFixture.h"

namespace {

class AccessTest : public SoapTest {
 protected:
  // Starts the hub, then gives it one query-only list and one update list; each case below posts
  // as both users, so both lists must be set before any post.
  void SetUp() override {
    SoapTest::SetUp();
    startHub();
    hub->setQueryUsers(userList({"quser"}));
    hub->setUpdateUsers(userList({"uuser"}));
  }
};

TEST_F(AccessTest, QueryUserMayOnlyRead) {
  const struct {
    const char* label;
    const char* body;  // the method element's content, credentials added
    const char* method;
    const char* statement;  // what the update user's run sends
  } cases[] = {
      {"QY_Get delete", "<table>DEMO.DISK</table><action>delete</action><filter>DISKNAME;EQ;d1</filter>", "QY_Get",
       "DELETE FROM DEMO.DISK"},
      {"QY_Get insert", "<table>DEMO.DISK</table><action>insert</action><row><column name=\"DISKNAME\">d9</column></row>",
       "QY_Get", "INSERT INTO DEMO.DISK"},
      {"QY_SQL delete", "<table>DEMO.DISK</table><sql>DELETE FROM DEMO.DISK</sql>", "QY_SQL", "DELETE FROM DEMO.DISK"},
      {"QY_WTO", "<data>hello</data>", "QY_WTO", "FROM Q9SRV.CLACTLCL"},
      {"QY_Alert", "<name>S1</name><source>n1</source>", "QY_Alert", "INSERT INTO Q9SRV.TSITSTSH"},
  };
  // Each case posts the refused request first and the allowed one second, so the prepared count
  // taken before the refused post measures that post alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string open = std::string("<") + c.method + ">";
    std::string close = std::string("</") + c.method + ">";
    size_t before = prepared().size();
    Posted refused = postBody(open + c.body + credentials("quser", "qpw") + close);
    EXPECT_EQ(6, refused.status);
    EXPECT_EQ("Hub User Access List Validation Failed.", refused.fault);
    EXPECT_TRUE(refused.clientFault);
    // The count must not grow, because the refusal happens in the parser before any statement is
    // prepared for the hub.
    EXPECT_EQ(before, prepared().size()) << lastPrepared();

    Posted allowed = postBody(open + c.body + credentials("uuser", "upw") + close);
    EXPECT_EQ(0, allowed.status) << allowed.fault;
    // Only a substring is checked, since the prepared text carries clauses around the statement,
    // e.g. the AT clause on the alert insert.
    EXPECT_NE(std::string::npos, lastPrepared().find(c.statement)) << lastPrepared();
  }
}

TEST_F(AccessTest, QueryUserReadsAndUnknownUserIsRefused) {
  Posted read = postBody("<QY_Get><table>DEMO.DISK</table>" + credentials("quser", "qpw") + "</QY_Get>");
  EXPECT_EQ(0, read.status) << read.fault;
  Posted select = postBody("<QY_SQL><table>DEMO.DISK</table><sql>SELECT DISKNAME FROM DEMO.DISK</sql>" +
                           credentials("quser", "qpw") + "</QY_SQL>");
  EXPECT_EQ(0, select.status) << select.fault;
  // credentials() with no arguments sends the fixture's default user, which is on neither list, so
  // even a plain read is refused.
  Posted stranger = postBody("<QY_Get><table>DEMO.DISK</table>" + credentials() + "</QY_Get>");
  EXPECT_EQ(6, stranger.status);
  EXPECT_EQ("Hub User Access List Validation Failed.", stranger.fault);
}

}  // namespace
