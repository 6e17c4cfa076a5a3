// The SQLite back end over a file made by the fixture writer in tools/.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "SqliteText.h"
#include "yhb.h"
#include "yhb_backend.h"

namespace {

// TNODELST has three rows and one history row, and an open fault that fails one matching open with
// 150. DEMO.DATA holds one row covering several column types.
const char kDescription[] = R"json({
 "hubs": [{"name": "HUB_A", "node": "node_a", "address": "ip:127.0.0.1[1918]",
           "attributes": {"103": 350, "112": 2}}],
 "users": [{"name": "alice", "password": "secret"}],
 "tables": [
  {"name": "Q9SRV.TNODELST",
   "columns": ["NODE CHAR(8) NOT NULL", "NODETYPE CHAR(1)", "NODELIST VARCHAR(32) NOT NULL"],
   "rows": [["n1", "M", "*ALL"], ["n2", "V", "*ALL"], ["n3", null, "other"]],
   "history": [["1261216000000000", "n1", "M", "*ALL"]]},
  {"name": "DEMO.DATA",
   "columns": ["NAME CHAR(4)", "COUNT INTEGER NOT NULL", "SMALL SMALLINT", "CODE BINARY(2)",
               "U NCHAR(6)"],
   "rows": [["ab", 258, -2, {"hex": "1f01"}, "x"]]}],
 "faults": [{"operation": "open", "pattern": "TNODELST.*n2", "status": 150, "count": 1}]
})json";

const char kPath[] = "NCS:{SOCKET=ip:127.0.0.1[1918]} QY/DS:{SERVER=SRVR01 USER=YSZ TERMPATH=INVOWNER OWNER=YSZ}";

// Uses the entry's length, so padding is kept and a null entry gives an empty text.
std::string entryText(const YHB_Entry& e) { return std::string(reinterpret_cast<const char*>(e.data), e.length); }
std::string entryName(const YHB_Entry& e) { return std::string(e.name, e.nameLength); }

class SqliteTest : public ::testing::Test {
 protected:
  // One temporary folder serves the whole suite; mkdtemp replaces the XXXXXX, and the fixture
  // writer turns the JSON into the hub file.
  static void SetUpTestSuite() {
    char dir[] = "/tmp/yhbsqliteXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    folder = dir;
    std::ofstream(folder + "/hub.json") << kDescription;
    std::string command = std::string(YHB_PYTHON) + " " + YHB_FIXTURE_WRITER + " " + folder + "/hub.json " + folder + "/hub.db";
    ASSERT_EQ(0, std::system(command.c_str()));
  }
  static void TearDownTestSuite() {
    std::string command = "rm -rf " + folder;
    ASSERT_EQ(0, std::system(command.c_str()));
  }
  // Each test opens a fresh back end. Installing it arms the fixture's open fault again, so every
  // test starts with that fault in place.
  void SetUp() override {
    YHB_ClearFaults();
    std::string error;
    auto backend = YHB_OpenSqliteBackend(folder + "/hub.db", &error);
    ASSERT_TRUE(backend) << error;
    YHB_SetBackend(backend);  // loads the fixture's faults
    ASSERT_EQ(YHB_OK, sql1cpth(kPath, sql1cpli(), &path));
  }
  void TearDown() override {
    EXPECT_EQ(YHB_OK, SQL1_DropPath(&path));
    YHB_SetBackend(nullptr);
    YHB_ClearFaults();
  }

  // Prepare and create; the status of the first failing step.
  int create(const char* sql) {
    int rc = SQL1_Prepare(path, sql, &statement);
    if (rc) return rc;
    rc = SQL1_CreateRequest(path, statement, 0, nullptr, &request, &result);
    if (rc) return rc;
    EXPECT_EQ(YHB_OK, SQL1_DescribeInput(request, &input));
    EXPECT_EQ(YHB_OK, SQL1_DescribeOutput(request, &row));
    return rc;
  }
  void drop() {
    EXPECT_EQ(YHB_OK, SQL1_DropRequest(&request));
    EXPECT_EQ(YHB_OK, SQL1_DropStatement(&statement));
  }
  // Opens and counts the rows; the first column's texts go to `firsts`.
  int rows(std::vector<std::string>* firsts) {
    int rc = SQL1_Open(request, input);
    if (rc) return rc;
    while ((rc = SQL1_Fetch(result, row)) == YHB_OK) firsts->push_back(entryText(row->entry[0]));
    EXPECT_EQ(YHB_NO_MORE_ROWS, rc);
    EXPECT_EQ(YHB_OK, SQL1_Close(request));
    return YHB_OK;
  }

  static std::string folder;
  YHB_Handle path, statement, request, result;
  YHB_Descriptor* input = nullptr;
  YHB_Descriptor* row = nullptr;
};
std::string SqliteTest::folder;

TEST_F(SqliteTest, HubsAndUsersComeFromTheReservedTables) {
  const char* node;
  const char* address;
  int count = 1;
  YHB_Handle lookup;
  ASSERT_EQ(YHB_OK, SQL1_LbLookup(0, "HUB_A", &node, &address, &count, &lookup));
  EXPECT_STREQ("node_a", node);
  EXPECT_STREQ("ip:127.0.0.1[1918]", address);
  EXPECT_EQ(YHB_OK, SQL1_DestroyLbLookup(&lookup));
  EXPECT_EQ(YHB_NOT_LOCATED, SQL1_LbLookup(0, "HUB_B", &node, &address, &count, &lookup));
  int32_t value;
  // 103 and 112 come from the fixture; 100 and 11 are not in it, yet still come back as 600 and 1.
  const std::pair<int, int32_t> attributes[] = {{103, 350}, {112, 2}, {100, 600}, {11, 1}};
  for (auto [attribute, expected] : attributes) {
    ASSERT_EQ(YHB_OK, SQL1_QueryPathAttribute(path, attribute, &value));
    EXPECT_EQ(expected, value) << attribute;
  }
  struct Case {
    const char* user;
    const char* password;
    int status;
  } cases[] = {{"alice", "secret", YHB_OK}, {"alice", "Secret", YHB_WRONG_PASSWORD}, {"bob", "secret", YHB_UNKNOWN_USER}};
  for (const Case& c : cases) {
    YHB_Logon l;
    std::memset(&l, ' ', sizeof(l));
    std::memcpy(l.userid, c.user, std::strlen(c.user));
    std::memcpy(l.password, c.password, std::strlen(c.password));
    YHB_Handle own;
    EXPECT_EQ(c.status, sql1cpth(kPath, &l, &own)) << c.user << "/" << c.password;
    if (c.status == YHB_OK) {
      EXPECT_EQ(YHB_OK, SQL1_DropPath(&own));
    }
  }
}

TEST_F(SqliteTest, ColumnTypesFollowTheDeclaredTypes) {
  // Output names are qualified by the last part of the table name, as in DATA.NAME. Expression
  // columns are not name-checked, but no name may contain a second dot.
  ASSERT_EQ(YHB_OK, create("SELECT NAME, COUNT, SMALL, CODE, U, COUNT + 1, NAME || 'z' FROM DEMO.DATA"));
  struct Want {
    uint16_t type;
    uint16_t maxLength;
    const char* name;
  } want[] = {{453, 4, "DATA.NAME"}, {496, 4, "DATA.COUNT"}, {501, 2, "DATA.SMALL"}, {1009, 2, "DATA.CODE"},
              {1023, 6, "DATA.U"},   {496, 4, nullptr},      {449, 256, nullptr}};
  ASSERT_EQ(7, row->used);
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].type, row->entry[i].type);
    EXPECT_EQ(want[i].maxLength, row->entry[i].maxLength);
    if (want[i].name) {
      EXPECT_EQ(want[i].name, entryName(row->entry[i]));
    }
    EXPECT_EQ(std::string::npos, entryName(row->entry[i]).find('.', entryName(row->entry[i]).find('.') + 1));
  }
  ASSERT_EQ(YHB_OK, SQL1_Open(request, input));
  ASSERT_EQ(YHB_OK, SQL1_Fetch(result, row));
  // The CHAR(4) and NCHAR(6) values are blank-padded to their declared widths.
  EXPECT_EQ("ab  ", entryText(row->entry[0]));
  const unsigned char two58[] = {2, 1, 0, 0};
  EXPECT_EQ(0, std::memcmp(two58, row->entry[1].data, 4));
  const unsigned char minusTwo[] = {0xfe, 0xff};
  EXPECT_EQ(0, std::memcmp(minusTwo, row->entry[2].data, 2));
  EXPECT_EQ("\x1f\x01", entryText(row->entry[3]));
  EXPECT_EQ("x     ", entryText(row->entry[4]));
  // COUNT + 1 is 259, stored little-endian as 03 01 00 00.
  const unsigned char two59[] = {3, 1, 0, 0};
  EXPECT_EQ(0, std::memcmp(two59, row->entry[5].data, 4));
  EXPECT_EQ("abz", entryText(row->entry[6]));
  EXPECT_EQ(YHB_NO_MORE_ROWS, SQL1_Fetch(result, row));
  drop();
}

TEST_F(SqliteTest, MarkersTakeTheTypeOfTheirColumn) {
  // Each marker takes its compared column's type and length: NODE is CHAR(8) and NODELIST is
  // VARCHAR(32).
  ASSERT_EQ(YHB_OK, create("SELECT NODE FROM Q9SRV.TNODELST WHERE NODE = ? AND NODELIST = ?"));
  ASSERT_EQ(2, input->used);
  EXPECT_EQ(452, input->entry[0].type);
  EXPECT_EQ(8, input->entry[0].maxLength);
  EXPECT_EQ(448, input->entry[1].type);
  EXPECT_EQ(32, input->entry[1].maxLength);
  // The blank-padded 8 bytes still match the stored n2, and the fixture's open fault is cleared
  // before the run.
  std::memcpy(input->entry[0].data, "n2      ", 8);
  std::memcpy(input->entry[1].data, "*ALL", 4);
  input->entry[1].length = 4;
  std::vector<std::string> found;
  YHB_ClearFaults();
  ASSERT_EQ(YHB_OK, rows(&found));
  EXPECT_EQ((std::vector<std::string>{"n2      "}), found);
  drop();
}

TEST_F(SqliteTest, ABoundValueIsNeverSql) {
  ASSERT_EQ(YHB_OK, create("SELECT NODE FROM Q9SRV.TNODELST WHERE NODELIST = ?"));
  // The value contains quotes and an OR clause. Bound as data, it matches no NODELIST, so nothing
  // is found.
  const char attack[] = "x\" OR \"1\"=\"1";
  std::memcpy(input->entry[0].data, attack, sizeof(attack) - 1);
  input->entry[0].length = sizeof(attack) - 1;
  std::vector<std::string> found;
  ASSERT_EQ(YHB_OK, rows(&found));
  EXPECT_TRUE(found.empty());
  // The same statement finds rows for a real value, so the table is not empty.
  std::memcpy(input->entry[0].data, "*ALL", 4);
  input->entry[0].length = 4;
  // found is still empty here, so its two entries are n1 and n2; n3's NODELIST is different.
  ASSERT_EQ(YHB_OK, rows(&found));
  EXPECT_EQ(2u, found.size());
  drop();
}

TEST_F(SqliteTest, HistoryAndFiltersSelectTheirTables) {
  // HISTORY() reads the history rows, which carry WRITETIME, and the SYSTEM.PARMA term is accepted
  // in the filter; only the one history row for n1 is found.
  ASSERT_EQ(YHB_OK, create("SELECT WRITETIME, NODE FROM Q9SRV.TNODELST AT (\"HUB_A\") HISTORY() WHERE "
                           "SYSTEM.PARMA(\"TIMEOUT\", \"600\", 3) AND NODE = \"n1\";"));
  EXPECT_EQ("TNODELST.WRITETIME", entryName(row->entry[0]));
  std::vector<std::string> found;
  ASSERT_EQ(YHB_OK, rows(&found));
  EXPECT_EQ((std::vector<std::string>{"1261216000000000"}), found);
  drop();
}

TEST_F(SqliteTest, WritesChangeTheTable) {
  const char* steps[] = {
      "INSERT INTO Q9SRV.TNODELST AT (\"*HUB\") ( NODE,NODETYPE,NODELIST) VALUES( \"n9\", \"M\", \"new\" )",
      "UPDATE Q9SRV.TNODELST SET NODETYPE = \"V\" WHERE NODE = \"n9\"",
      "DELETE FROM Q9SRV.TNODELST AT (\"*HUB\") WHERE NODE = \"n9\" AND NODETYPE = \"V\""};
  // The loop takes each element by reference, so &sql - steps is the step's index into after: M
  // after the insert, V after the update, nothing after the delete.
  for (const char* const& sql : steps) {
    ASSERT_EQ(YHB_OK, create(sql)) << sql;
    std::vector<std::string> none;
    ASSERT_EQ(YHB_OK, rows(&none)) << sql;
    drop();
    ASSERT_EQ(YHB_OK, create("SELECT NODETYPE FROM Q9SRV.TNODELST WHERE NODE = \"n9\""));
    std::vector<std::string> found;
    ASSERT_EQ(YHB_OK, rows(&found));
    drop();
    const std::vector<std::string> after[] = {{"M"}, {"V"}, {}};
    EXPECT_EQ(after[&sql - steps], found) << sql;
  }
}

TEST_F(SqliteTest, UnknownNamesAndSecondStatementsAreErrors) {
  const char* refused[] = {
      "SELECT NOSUCH FROM Q9SRV.TNODELST",
      "SELECT NODE FROM Q9SRV.NOSUCH",
      "SELECT NODE FROM Q9SRV.TNODELST WHERE NOSUCH = \"n1\"",
      "SELECT NODE FROM Q9SRV.TNODELST; DELETE FROM Q9SRV.TNODELST",
  };
  // Unknown column, unknown table, unknown filter column and a second statement are all SQL_ERROR
  // at prepare time.
  for (const char* sql : refused) EXPECT_EQ(YHB_SQL_ERROR, SQL1_Prepare(path, sql, &statement)) << sql;
  ASSERT_EQ(YHB_OK, create("SELECT COUNT(*) FROM Q9SRV.TNODELST"));  // nothing was deleted
  ASSERT_EQ(YHB_OK, SQL1_Open(request, input));
  ASSERT_EQ(YHB_OK, SQL1_Fetch(result, row));
  // A count of 3 shows the refused DELETE never ran.
  EXPECT_EQ(3, row->entry[0].data[0]);
  drop();
}

TEST_F(SqliteTest, AStatementThatFailsToRunIsNoSuccess) {
  ASSERT_EQ(YHB_OK, create("INSERT INTO Q9SRV.TNODELST (NODE) VALUES (\"n8\")"));  // NODELIST is NOT NULL
  // The missing NOT NULL value fails only when the statement runs. The request then stays closed,
  // so Fetch is WRONG_STATE.
  EXPECT_EQ(YHB_BACKEND_FAILED, SQL1_Open(request, input));
  EXPECT_EQ(YHB_WRONG_STATE, SQL1_Fetch(result, row));  // not open
  drop();
}

TEST_F(SqliteTest, DoubleQuotedTextIsNoIdentifierFallback) {
  // Past the translator: SQLite itself must not read "n1" as a text.
  std::string error;
  auto backend = YHB_OpenSqliteBackend(folder + "/hub.db", &error);
  ASSERT_TRUE(backend);
  YHB_Translation t;
  // The translated text is given straight to the back end, bypassing the translator. In SQLite,
  // "n1" must stay an identifier, and since no column has that name, prepare fails.
  t.sql = "SELECT NODE FROM Q9SRV__TNODELST WHERE NODE = \"n1\"";
  std::unique_ptr<YHB_Statement> s;
  EXPECT_EQ(YHB_SQL_ERROR, backend->prepare("", t, &s));
}

TEST_F(SqliteTest, FixtureFaultsApply) {
  ASSERT_EQ(YHB_OK, create("SELECT NODE FROM Q9SRV.TNODELST WHERE NODE = \"n2\""));
  // The fixture's fault fails the first open with 150; with its count used up, the same Open then
  // succeeds.
  EXPECT_EQ(150, SQL1_Open(request, input));
  EXPECT_EQ(YHB_OK, SQL1_Open(request, input));  // count 1: used up
  drop();
}

TEST_F(SqliteTest, FixtureHoldsNoClearPassword) {
  std::ifstream file(folder + "/hub.db", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  // The raw file contains the user name but not the clear password.
  EXPECT_EQ(std::string::npos, bytes.find("secret"));
  EXPECT_NE(std::string::npos, bytes.find("alice"));
}

// Statements of one text are compiled once and kept between requests; what a
// request sees must be as if each were compiled afresh.
class KeptStatementTest : public SqliteTest {
 protected:
  // Adds a second back end on the same file plus a raw connection that plays another program
  // changing the hub file.
  void SetUp() override {
    SqliteTest::SetUp();
    std::string error;
    backend = YHB_OpenSqliteBackend(folder + "/hub.db", &error);
    ASSERT_TRUE(backend) << error;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((folder + "/hub.db").c_str(), &other));
  }
  void TearDown() override {
    // DEMO__KEPT is dropped before the connection closes, so every test starts without it.
    exec("DROP TABLE IF EXISTS DEMO__KEPT");
    sqlite3_close(other);
    backend.reset();
    SqliteTest::TearDown();
  }
  // Runs SQL on a second connection, as another program on the hub file would.
  void exec(const char* sql) { ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, sql, nullptr, nullptr, nullptr)) << sql; }
  // Translates the hub text, then prepares it on this fixture's back end, passing the hub text
  // along with the translation. A failure is only EXPECTed, so callers assert on the returned
  // pointer.
  std::unique_ptr<YHB_Statement> prepare(const char* hubSql) {
    YHB_Translation t;
    std::string error;
    EXPECT_EQ(YHB_OK, YHB_Translate(hubSql, &t, &error)) << error;
    std::unique_ptr<YHB_Statement> s;
    EXPECT_EQ(YHB_OK, backend->prepare(hubSql, t, &s)) << hubSql;
    return s;
  }
  static std::vector<std::string> texts(const std::vector<YHB_Row>& rows) {
    std::vector<std::string> out;
    // A cell that is not bytes shows as "?".
    for (const YHB_Row& r : rows) out.push_back(r.at(0).kind == YHB_Cell::kBytes ? r.at(0).bytes : "?");
    return out;
  }

  std::shared_ptr<YHB_Backend> backend;
  sqlite3* other = nullptr;
};

TEST_F(KeptStatementTest, ColumnsFollowASchemaChangeByAnotherConnection) {
  exec("CREATE TABLE DEMO__KEPT (NAME CHAR(4))");
  const char sql[] = "SELECT NAME FROM DEMO.KEPT";
  // The second round meets the kept statement. After the table is recreated with other columns,
  // the same text must report VARCHAR(20) and still only the one selected column.
  for (int round = 0; round < 2; ++round) {  // the second round meets a kept statement
    auto s = prepare(sql);
    ASSERT_TRUE(s);
    ASSERT_EQ(1u, s->outputs().size());
    // Masking the low bit compares the type whatever that bit holds.
    EXPECT_EQ(YHB_CHAR, s->outputs()[0].type & ~1u);
    EXPECT_EQ(4, s->outputs()[0].length);
  }
  exec("DROP TABLE DEMO__KEPT");
  exec("CREATE TABLE DEMO__KEPT (NAME VARCHAR(20), EXTRA INTEGER)");
  exec("INSERT INTO DEMO__KEPT VALUES ('long name', 7)");
  auto s = prepare(sql);
  ASSERT_TRUE(s);
  ASSERT_EQ(1u, s->outputs().size());
  EXPECT_EQ(YHB_VARCHAR, s->outputs()[0].type & ~1u);
  EXPECT_EQ(20, s->outputs()[0].length);
  std::vector<YHB_Row> rows;
  ASSERT_EQ(YHB_OK, s->run({}, &rows));
  EXPECT_EQ((std::vector<std::string>{"long name"}), texts(rows));
}

TEST_F(KeptStatementTest, StatementsOfOneTextHeldAtOnceRunApart) {
  const char sql[] = "SELECT NODE FROM Q9SRV.TNODELST WHERE NODE = ?";
  // Both statements are held at once and each runs with its own bound value.
  auto first = prepare(sql);
  auto second = prepare(sql);
  ASSERT_TRUE(first && second);
  std::vector<YHB_Row> a, b;
  ASSERT_EQ(YHB_OK, first->run({YHB_Cell::Bytes("n1")}, &a));
  ASSERT_EQ(YHB_OK, second->run({YHB_Cell::Bytes("n3")}, &b));
  EXPECT_EQ((std::vector<std::string>{"n1"}), texts(a));
  EXPECT_EQ((std::vector<std::string>{"n3"}), texts(b));
  first.reset();
  second.reset();
  // A kept statement starts with no value bound: a missing input is null.
  auto again = prepare(sql);
  ASSERT_TRUE(again);
  std::vector<YHB_Row> none;
  ASSERT_EQ(YHB_OK, again->run({}, &none));
  EXPECT_TRUE(none.empty());
  std::vector<YHB_Row> c;
  ASSERT_EQ(YHB_OK, again->run({YHB_Cell::Bytes("n2")}, &c));
  EXPECT_EQ((std::vector<std::string>{"n2"}), texts(c));
}

TEST_F(KeptStatementTest, AnExpressionColumnIsTypedByTheDataEachTime) {
  exec("CREATE TABLE DEMO__KEPT (NAME CHAR(4), COUNT INTEGER)");
  const char sql[] = "SELECT MAX(COUNT) FROM DEMO.KEPT";
  {
    auto s = prepare(sql);
    ASSERT_TRUE(s);
    // With no rows, MAX gives null and the column comes back varying; once a row exists, it comes
    // back integer.
    EXPECT_EQ(YHB_VARCHAR, s->outputs().at(0).type & ~1u);  // no row: null
  }
  exec("INSERT INTO DEMO__KEPT VALUES ('a', 5)");
  auto s = prepare(sql);
  ASSERT_TRUE(s);
  EXPECT_EQ(YHB_INTEGER, s->outputs().at(0).type & ~1u);
}

TEST_F(KeptStatementTest, AStatementOutlivesItsBackEnd) {
  auto s = prepare("SELECT NODE FROM Q9SRV.TNODELST WHERE NODE = \"n1\"");
  ASSERT_TRUE(s);
  // The statement still runs after its back end is released and uninstalled.
  backend.reset();
  YHB_SetBackend(nullptr);
  std::vector<YHB_Row> rows;
  ASSERT_EQ(YHB_OK, s->run({}, &rows));
  EXPECT_EQ(1u, rows.size());
}

// Hub and user rows are read once and kept while the hub file is unchanged;
// every change by another program, committed, must show on the next call.
class KeptRowTest : public KeptStatementTest {
 protected:
  // Rows added by these tests are deleted through the raw connection before the base TearDown.
  void TearDown() override {
    exec("DELETE FROM YHB__USERS WHERE NAME = 'carol'");
    exec("DELETE FROM YHB__HUBS WHERE NAME = 'HUB_C'");
    KeptStatementTest::TearDown();
  }
  // Changes salt and hash together, so only the given password matches afterwards.
  void setUser(const char* salt, const char* password) {
    std::string sql = std::string("UPDATE YHB__USERS SET SALT = '") + salt + "', HASH = '" +
                      YHB_PasswordHash(salt, password) + "' WHERE NAME = 'carol'";
    exec(sql.c_str());
  }
  // Status of the look-up by name, by node and by address, and what each found.
  std::string hubs(const char* name, const char* node, const char* address) {
    YHB_HubInfo a, b, c;
    int byName = backend->lookupHub(name, false, &a);
    int byNode = backend->lookupHub(node, true, &b);
    int byAddress = backend->lookupHubByAddress(address, &c);
    return std::to_string(byName) + ":" + a.node + ":" + a.address + ":" + std::to_string(a.attributes[103]) + " " +
           std::to_string(byNode) + ":" + b.name + " " + std::to_string(byAddress) + ":" + c.name;
  }
};

TEST_F(KeptRowTest, ALogonFollowsUserChangesByAnotherConnection) {
  auto logon = [&](const char* password) { return backend->logon("carol", password, false); };
  EXPECT_EQ(YHB_UNKNOWN_USER, logon("one"));
  EXPECT_EQ(YHB_UNKNOWN_USER, logon("one"));
  // Not committed yet: the old state, then the new one at once after the commit.
  exec("BEGIN");
  std::string insert = "INSERT INTO YHB__USERS VALUES ('carol', 's1', '" + YHB_PasswordHash("s1", "one") + "')";
  exec(insert.c_str());
  EXPECT_EQ(YHB_UNKNOWN_USER, logon("one"));
  exec("COMMIT");
  EXPECT_EQ(YHB_OK, logon("one"));
  EXPECT_EQ(YHB_WRONG_PASSWORD, logon("two"));
  EXPECT_EQ(YHB_OK, logon("one"));
  setUser("s2", "two");
  EXPECT_EQ(YHB_WRONG_PASSWORD, logon("one"));
  EXPECT_EQ(YHB_OK, logon("two"));
  // Only the salt changes: the same password gives another hash.
  exec("UPDATE YHB__USERS SET SALT = 's3' WHERE NAME = 'carol'");
  EXPECT_EQ(YHB_WRONG_PASSWORD, logon("two"));
  exec("DELETE FROM YHB__USERS WHERE NAME = 'carol'");
  EXPECT_EQ(YHB_UNKNOWN_USER, logon("two"));
  // Changes to carol leave alice's logon intact.
  EXPECT_EQ(YHB_OK, backend->logon("alice", "secret", false));  // others untouched
}

TEST_F(KeptRowTest, AHubLookUpFollowsHubChangesByAnotherConnection) {
  const std::string missing = std::to_string(YHB_NOT_LOCATED);
  const std::string none = missing + ":::0 " + missing + ": " + missing + ":";
  EXPECT_EQ(none, hubs("HUB_C", "node_c", "ip:10.0.0.1[1]"));
  exec("INSERT INTO YHB__HUBS VALUES ('HUB_C', 'node_c', 'ip:10.0.0.1[1]', '103=1')");
  EXPECT_EQ("0:node_c:ip:10.0.0.1[1]:1 0:HUB_C 0:HUB_C", hubs("HUB_C", "node_c", "ip:10.0.0.1[1]"));
  exec("UPDATE YHB__HUBS SET ADDRESS = 'ip:10.0.0.2[2]', ATTRIBUTES = '103=2' WHERE NAME = 'HUB_C'");
  // After the address changes, the old address no longer finds HUB_C, while the new one does.
  EXPECT_EQ("0:node_c:ip:10.0.0.2[2]:2 0:HUB_C " + missing + ":", hubs("HUB_C", "node_c", "ip:10.0.0.1[1]"));
  EXPECT_EQ("0:node_c:ip:10.0.0.2[2]:2 0:HUB_C 0:HUB_C", hubs("HUB_C", "node_c", "ip:10.0.0.2[2]"));
  exec("DELETE FROM YHB__HUBS WHERE NAME = 'HUB_C'");
  EXPECT_EQ(missing + ":::0 " + missing + ": " + missing + ":", hubs("HUB_C", "node_c", "ip:10.0.0.2[2]"));
}

TEST_F(KeptRowTest, TheConnectionsOwnWritesShowAtOnce) {
  EXPECT_EQ(YHB_UNKNOWN_USER, backend->logon("carol", "one", false));
  // Writes made through this back end's own statements show on its very next logon or look-up.
  auto insert = prepare("INSERT INTO YHB.USERS (NAME, SALT, HASH) VALUES (?, ?, ?)");
  ASSERT_TRUE(insert);
  std::vector<YHB_Row> rows;
  ASSERT_EQ(YHB_OK, insert->run({YHB_Cell::Bytes("carol"), YHB_Cell::Bytes("s1"),
                                 YHB_Cell::Bytes(YHB_PasswordHash("s1", "one"))},
                                &rows));
  EXPECT_EQ(YHB_OK, backend->logon("carol", "one", false));
  // The hub row is put back as it was by the other connection.
  std::string saved;
  // The attributes are saved first so the other connection can put them back for later tests.
  ASSERT_EQ(SQLITE_OK, sqliteFirstText(other, "SELECT ATTRIBUTES FROM YHB__HUBS WHERE NAME = 'HUB_A'", &saved));
  ASSERT_FALSE(saved.empty());
  YHB_HubInfo before, after;
  ASSERT_EQ(YHB_OK, backend->lookupHub("HUB_A", false, &before));
  EXPECT_EQ(350, before.attributes[103]);
  auto update = prepare("UPDATE YHB.HUBS SET ATTRIBUTES = \"103=7\" WHERE NAME = \"HUB_A\"");
  ASSERT_TRUE(update);
  ASSERT_EQ(YHB_OK, update->run({}, &rows));
  ASSERT_EQ(YHB_OK, backend->lookupHub("HUB_A", false, &after));
  EXPECT_EQ(7, after.attributes[103]);
  // The update replaces all the attributes, so only 103 remains.
  EXPECT_EQ(1u, after.attributes.size());
  exec(("UPDATE YHB__HUBS SET ATTRIBUTES = '" + saved + "' WHERE NAME = 'HUB_A'").c_str());
  ASSERT_EQ(YHB_OK, backend->lookupHub("HUB_A", false, &after));
  EXPECT_EQ(before.attributes, after.attributes);
}

TEST(SqliteOpen, MissingFileIsNoBackEnd) {
  std::string error;
  // A missing file gives no back end, and the error text is filled in.
  EXPECT_EQ(nullptr, YHB_OpenSqliteBackend("/nonexistent/folder/hub.db", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
