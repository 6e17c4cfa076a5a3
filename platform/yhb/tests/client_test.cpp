// The client calls over the recording back end: location, paths, handles,
// statements and descriptors, injected faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "RecordingBackend.h"
#include "yhb.h"

namespace {

// Every hub gets the same eight attribute pairs, which
// AttributesComeFromTheHubAndNineAndTenAreKept reads back.
YHB_HubInfo hub(const std::string& name, const std::string& node, const std::string& address) {
  YHB_HubInfo h;
  h.name = name;
  h.node = node;
  h.address = address;
  h.attributes = {{100, 600}, {103, 600}, {11, 1}, {12, 1}, {112, 1}, {108, 3}, {110, 7}, {111, 8}};
  return h;
}

// Blank-fills the whole block, then copies at most 16 bytes of each text, so the fields are
// space-padded and not NUL-terminated. For example, "alice" becomes "alice" followed by eleven
// spaces, and an empty password becomes sixteen spaces.
YHB_Logon logonOf(const char* user, const char* password) {
  YHB_Logon l;
  std::memset(&l, ' ', sizeof(l));
  std::memcpy(l.userid, user, std::min<size_t>(std::strlen(user), 16));
  std::memcpy(l.password, password, std::min<size_t>(std::strlen(password), 16));
  return l;
}

const char kPath[] = "NCS:{SOCKET=ip:127.0.0.1[1918]} QY/DS:{SERVER=SRVR01 USER=YSZ TERMPATH=INVOWNER OWNER=YSZ}";

class ClientTest : public ::testing::Test {
 protected:
  // The default-logon variables are unset and the settings reloaded, so sql1cpli starts from its
  // built-in values in every test.
  void SetUp() override {
    unsetenv("YHB_DEFAULT_USER");
    unsetenv("YHB_DEFAULT_PASSWORD");
    YHB_ReloadSettings();
    YHB_ClearFaults();
    backend = std::make_shared<RecordingBackend>();
    backend->addHub(hub("HUB_A", "node_a", "ip:127.0.0.1[1918]"));
    backend->addUser("alice", "secret");
    YHB_SetBackend(backend);
  }
  void TearDown() override {
    YHB_SetBackend(nullptr);
    YHB_ClearFaults();
  }

  // Uses the default block from sql1cpli, which the back end records as a shared logon.
  YHB_Handle sharedPath() {
    YHB_Handle path;
    EXPECT_EQ(YHB_OK, sql1cpth(kPath, sql1cpli(), &path));
    return path;
  }

  // Prepares and creates `sql` on a shared path.
  void createRequest(const char* sql) {
    path = sharedPath();
    ASSERT_EQ(YHB_OK, SQL1_Prepare(path, sql, &statement));
    ASSERT_EQ(YHB_OK, SQL1_CreateRequest(path, statement, 0, nullptr, &request, &result));
    ASSERT_EQ(YHB_OK, SQL1_DescribeInput(request, &input));
    ASSERT_EQ(YHB_OK, SQL1_DescribeOutput(request, &row));
  }

  std::shared_ptr<RecordingBackend> backend;
  YHB_Handle path, statement, request, result;
  YHB_Descriptor* input = nullptr;
  YHB_Descriptor* row = nullptr;
};

TEST_F(ClientTest, LookupGivesNodeAndAddressOfKnownHubsOnly) {
  const char* node = nullptr;
  const char* address = nullptr;
  int count = 1;
  YHB_Handle lookup;
  // count goes in as 1 and comes back 1 for the single known hub; the look-up handle must be
  // destroyed, and an unknown hub name gives NOT_LOCATED.
  ASSERT_EQ(YHB_OK, SQL1_LbLookup(0x40000000, "HUB_A", &node, &address, &count, &lookup));
  EXPECT_STREQ("node_a", node);
  EXPECT_STREQ("ip:127.0.0.1[1918]", address);
  EXPECT_EQ(1, count);
  EXPECT_EQ(YHB_OK, SQL1_DestroyLbLookup(&lookup));
  EXPECT_EQ(YHB_NOT_LOCATED, SQL1_LbLookup(0x40000000, "NO_HUB", &node, &address, &count, &lookup));
}

TEST_F(ClientTest, DefaultLogonBlockComesFromSettings) {
  // With both variables unset, the default user is YSZ padded to 16 bytes and the password is all
  // blanks.
  EXPECT_EQ(0, std::memcmp(sql1cpli()->userid, "YSZ             ", 16));
  EXPECT_EQ(0, std::memcmp(sql1cpli()->password, "                ", 16));
  setenv("YHB_DEFAULT_USER", "SHAREDUSERNAME_LONGER", 1);
  setenv("YHB_DEFAULT_PASSWORD", "pw", 1);
  YHB_ReloadSettings();
  // The 21-character user is cut to its first 16 bytes.
  EXPECT_EQ(0, std::memcmp(sql1cpli()->userid, "SHAREDUSERNAME_L", 16));
  YHB_Handle path = sharedPath();
  // Making a path with the default block causes exactly one logon, recorded as shared and under
  // the cut name.
  ASSERT_EQ(1u, backend->logons().size());
  EXPECT_EQ("SHAREDUSERNAME_L", backend->logons()[0].user);
  EXPECT_TRUE(backend->logons()[0].shared);
  EXPECT_EQ(YHB_OK, SQL1_DropPath(&path));
}

TEST_F(ClientTest, OwnPathsNeedAUserOfTheTableWithItsPassword) {
  struct Case {
    const char* user;
    const char* password;
    int status;
  } cases[] = {
      {"alice", "secret", YHB_OK},
      {"mallory", "secret", YHB_UNKNOWN_USER},
      {"alice", "wrong", YHB_WRONG_PASSWORD},
      {"alice", "", YHB_WRONG_PASSWORD},
      {"YSZ", "x", YHB_UNKNOWN_USER},  // the shared user with another password is an own logon
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    YHB_Logon l = logonOf(c.user, c.password);
    YHB_Handle path;
    EXPECT_EQ(c.status, sql1cpth(kPath, &l, &path));
    if (c.status == YHB_OK) {
      EXPECT_EQ(YHB_OK, SQL1_DropPath(&path));
    }
    // Even a failed logon is recorded, and every case's logon must be an own logon rather than a
    // shared one.
    ASSERT_FALSE(backend->logons().empty());
    EXPECT_FALSE(backend->logons().back().shared);
  }
}

TEST_F(ClientTest, PathToAnUnknownAddressIsNotLocated) {
  YHB_Handle path;
  // An address no hub has gives NOT_LOCATED, while text with no recognisable parts gives
  // BAD_ARGUMENT.
  EXPECT_EQ(YHB_NOT_LOCATED, sql1cpth("NCS:{SOCKET=ip:10.0.0.1[1]} QY/DS:{}", sql1cpli(), &path));
  EXPECT_EQ(YHB_BAD_ARGUMENT, sql1cpth("garbage", sql1cpli(), &path));
}

TEST_F(ClientTest, AttributesComeFromTheHubAndNineAndTenAreKept) {
  YHB_Handle path = sharedPath();
  const std::pair<int, int32_t> fromHub[] = {{100, 600}, {103, 600}, {11, 1}, {12, 1},
                                             {112, 1},   {108, 3},   {110, 7}, {111, 8}};
  for (auto [attribute, expected] : fromHub) {
    // The preset -5 makes the test fail if a query returns OK without writing the value.
    int32_t value = -5;
    EXPECT_EQ(YHB_OK, SQL1_QueryPathAttribute(path, attribute, &value)) << attribute;
    EXPECT_EQ(expected, value) << attribute;
  }
  int32_t value;
  // Attribute 9 has no value until it is set. Attributes 9 and 10 accept a value and read it back,
  // while attribute 103, which comes from the hub, refuses to be set.
  EXPECT_EQ(YHB_BAD_ARGUMENT, SQL1_QueryPathAttribute(path, 9, &value));
  EXPECT_EQ(YHB_OK, SQL1_SetPathAttribute(path, 9, 1208));
  EXPECT_EQ(YHB_OK, SQL1_SetPathAttribute(path, 10, 0x3480001));
  EXPECT_EQ(YHB_OK, SQL1_QueryPathAttribute(path, 9, &value));
  EXPECT_EQ(1208, value);
  EXPECT_EQ(YHB_OK, SQL1_QueryPathAttribute(path, 10, &value));
  EXPECT_EQ(0x3480001, value);
  EXPECT_EQ(YHB_BAD_ARGUMENT, SQL1_SetPathAttribute(path, 103, 1));
  EXPECT_EQ(YHB_OK, SQL1_DropPath(&path));
}

// Only the low 16 bits of a handle's sequence are compared. For example, adding 0x10000 leaves the
// handle valid, while flipping bit 0 or bit 15 (0x8000) makes it stale. An unchanged calls() count
// shows every stale handle is refused before the back end is reached.
TEST_F(ClientTest, StaleHandlesGiveTwoAndReachNoBackEnd) {
  createRequest("SELECT A FROM K.T");
  size_t calls = backend->calls();
  YHB_Handle stale = request;
  stale.sequence ^= 1;  // low 16 bits differ
  YHB_Handle stalePath = path;
  stalePath.sequence += 0x10000;  // high bits are not checked
  int32_t value;
  EXPECT_EQ(YHB_STALE_HANDLE, SQL1_Open(stale, input));
  EXPECT_EQ(YHB_STALE_HANDLE, SQL1_Fetch(stale, row));
  EXPECT_EQ(YHB_STALE_HANDLE, SQL1_DropRequest(&stale));
  EXPECT_EQ(YHB_OK, SQL1_QueryPathAttribute(stalePath, 100, &value));
  stalePath.sequence ^= 0x8000;
  EXPECT_EQ(YHB_STALE_HANDLE, SQL1_Prepare(stalePath, "SELECT A FROM K.T", &statement));
  EXPECT_EQ(calls, backend->calls());
  // A dropped object's old handle is stale too.
  YHB_Handle old = request;
  EXPECT_EQ(YHB_OK, SQL1_DropRequest(&request));
  EXPECT_EQ(YHB_STALE_HANDLE, SQL1_Open(old, nullptr));
  EXPECT_EQ(YHB_OK, SQL1_DropStatement(&statement));
  EXPECT_EQ(YHB_OK, SQL1_DropPath(&path));
  EXPECT_EQ(calls, backend->calls());
}

TEST_F(ClientTest, RowsArriveTypedWithQualifiedNames) {
  backend->script("FROM K\\.T",
                  {Column("T.NAME", 452, 8), Column("T.COUNT", 497, 4), Column("T.CODE", 1008, 2),
                   Column("T.NOTE", 449, 10), Column("T.SMALL", 500, 2)},
                  {{"ab", "-2", "\x1f\x01", "hello", "7"}, {"<null>", "258", "", "a much longer note", "-1"}});
  createRequest("SELECT NAME, COUNT, CODE, NOTE, SMALL FROM K.T");
  ASSERT_EQ(5, row->used);
  EXPECT_EQ(std::string("T.NAME"), std::string(row->entry[0].name, row->entry[0].nameLength));
  EXPECT_EQ(452, row->entry[0].type);
  EXPECT_EQ(8, row->entry[0].maxLength);
  EXPECT_EQ(4, row->entry[1].maxLength);
  // Fetch before Open and a second Open are both WRONG_STATE, and so is a second Close later on.
  EXPECT_EQ(YHB_WRONG_STATE, SQL1_Fetch(result, row));  // not open
  ASSERT_EQ(YHB_OK, SQL1_Open(request, input));
  EXPECT_EQ(YHB_WRONG_STATE, SQL1_Open(request, input));
  ASSERT_EQ(YHB_OK, SQL1_Fetch(result, row));
  // The fixed 8-byte column pads "ab" with blanks to its full width and reports length 8.
  EXPECT_EQ(std::string("ab      "), std::string(reinterpret_cast<char*>(row->entry[0].data), 8));
  EXPECT_EQ(8, row->entry[0].length);
  // -2 as a 4-byte little-endian integer: fe ff ff ff.
  const unsigned char minusTwo[] = {0xfe, 0xff, 0xff, 0xff};
  EXPECT_EQ(0, std::memcmp(minusTwo, row->entry[1].data, 4));
  EXPECT_EQ(2, row->entry[2].length);
  EXPECT_EQ(0x1f, row->entry[2].data[0]);
  // The varying column keeps its real length of 5 for "hello".
  EXPECT_EQ(5, row->entry[3].length);
  EXPECT_EQ(7, row->entry[4].data[0]);
  ASSERT_EQ(YHB_OK, SQL1_Fetch(result, row));
  EXPECT_EQ(0, row->entry[0].length);  // null
  // 258 is 0x102, stored little-endian as 02 01 00 00.
  const unsigned char two58[] = {0x02, 0x01, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(two58, row->entry[1].data, 4));
  // "a much longer note" has 18 characters and is cut to the column's maximum of 10.
  EXPECT_EQ(10, row->entry[3].length);  // cut to the maximum
  // -1 in the 2-byte column fills both bytes, so the second byte is 0xff.
  EXPECT_EQ(0xff, row->entry[4].data[1]);
  EXPECT_EQ(YHB_NO_MORE_ROWS, SQL1_Fetch(result, row));
  EXPECT_EQ(YHB_OK, SQL1_Close(request));
  EXPECT_EQ(YHB_WRONG_STATE, SQL1_Close(request));
  EXPECT_EQ(YHB_OK, SQL1_DropRequest(&request));
  EXPECT_EQ(YHB_OK, SQL1_DropStatement(&statement));
  EXPECT_EQ(YHB_OK, SQL1_DropPath(&path));
}

TEST_F(ClientTest, InputsReachTheBackEndAsTheirCells) {
  // The fourth argument scripts the input columns, so the statement's two markers take these
  // types.
  backend->script("INSERT", {}, {}, {Column("T.C1", 452, 4), Column("T.C2", 496, 4)});
  createRequest("INSERT INTO K.T AT (\"*HUB\") (C1, C2) VALUES (?, ?)");
  ASSERT_EQ(2, input->used);
  std::memcpy(input->entry[0].data, "ab  ", 4);
  const unsigned char five[] = {5, 0, 0, 0};
  std::memcpy(input->entry[1].data, five, 4);
  input->entry[1].length = 4;
  ASSERT_EQ(YHB_OK, SQL1_Open(request, input));
  ASSERT_EQ(1u, backend->runs().size());
  // The back end receives the inputs as texts: the fixed "ab  " arrives without its trailing
  // blanks, and the little-endian integer 5 arrives as "5".
  EXPECT_EQ((std::vector<std::string>{"ab", "5"}), backend->runs()[0].inputs);
  // The translated text drops the AT clause and turns K.T into K__T.
  EXPECT_EQ("INSERT INTO K__T (C1, C2) VALUES (?, ?)", backend->translated().back());
  EXPECT_EQ(YHB_OK, SQL1_DropRequest(&request));
  EXPECT_EQ(YHB_OK, SQL1_DropStatement(&statement));
  EXPECT_EQ(YHB_OK, SQL1_DropPath(&path));
}

TEST_F(ClientTest, RefusedStatementsFailAtPrepare) {
  backend->refuse("NOSUCH", YHB_SQL_ERROR);
  YHB_Handle path = sharedPath();
  YHB_Handle s;
  EXPECT_EQ(YHB_SQL_ERROR, SQL1_Prepare(path, "SELECT NOSUCH FROM K.T", &s));
  size_t prepared = backend->prepared().size();
  // Two statements in one text are refused before the back end, so no prepare is recorded for
  // them.
  EXPECT_EQ(YHB_SQL_ERROR, SQL1_Prepare(path, "SELECT A FROM K.T; DELETE FROM K.T", &s));
  EXPECT_EQ(prepared, backend->prepared().size());  // refused before the back end
  EXPECT_EQ(YHB_OK, SQL1_DropPath(&path));
}

// Each fault names an operation, a pattern and a count; a count of 1 fails the first matching call
// only, and the next identical call succeeds.
TEST_F(ClientTest, InjectedFaultsByOperationPatternAndCount) {
  backend->script("K\\.T", {Column("T.A", 449, 4)}, {{"1"}, {"2"}});
  YHB_InjectFault({"lookup", "HUB_A", 160, 1});
  const char* node;
  const char* address;
  int count = 1;
  YHB_Handle lookup;
  EXPECT_EQ(160, SQL1_LbLookup(0, "HUB_A", &node, &address, &count, &lookup));
  EXPECT_EQ(YHB_OK, SQL1_LbLookup(0, "HUB_A", &node, &address, &count, &lookup));
  EXPECT_EQ(YHB_OK, SQL1_DestroyLbLookup(&lookup));

  YHB_InjectFault({"logon", "^alice$", 1010, 1});
  YHB_Logon alice = logonOf("alice", "secret");
  YHB_Handle own;
  EXPECT_EQ(1010, sql1cpth(kPath, &alice, &own));
  EXPECT_EQ(YHB_OK, sql1cpth(kPath, &alice, &own));
  EXPECT_EQ(YHB_OK, SQL1_DropPath(&own));

  // A fault whose pattern matches none of these statements never applies, whatever its count.
  YHB_InjectFault({"open", "OTHER", 150, -1});  // another pattern: never applies here
  YHB_InjectFault({"open", "K\\.T", 155, 1});
  YHB_InjectFault({"fetch", "", 514, 1});
  createRequest("SELECT A FROM K.T");
  EXPECT_EQ(155, SQL1_Open(request, input));
  // The failed Open did not run the statement.
  EXPECT_TRUE(backend->runs().empty());  // the statement was not run
  ASSERT_EQ(YHB_OK, SQL1_Open(request, input));
  // Under the fetch fault, whose pattern is empty, the first Fetch reports NO_MORE_ROWS and the
  // next one returns a row.
  EXPECT_EQ(YHB_NO_MORE_ROWS, SQL1_Fetch(result, row));
  EXPECT_EQ(YHB_OK, SQL1_Fetch(result, row));
  EXPECT_EQ(YHB_OK, SQL1_DropRequest(&request));

  YHB_InjectFault({"prepare", "K\\.T", 107, 1});
  YHB_InjectFault({"create", "K\\.T", 199, 1});
  YHB_Handle s, r, res;
  EXPECT_EQ(107, SQL1_Prepare(path, "SELECT A FROM K.T", &s));
  ASSERT_EQ(YHB_OK, SQL1_Prepare(path, "SELECT A FROM K.T", &s));
  EXPECT_EQ(199, SQL1_CreateRequest(path, s, 0, nullptr, &r, &res));
  EXPECT_EQ(YHB_OK, SQL1_DropStatement(&s));
  // The statement that createRequest made is dropped here, because this test has no TearDown drop.
  EXPECT_EQ(YHB_OK, SQL1_DropStatement(&statement));
  EXPECT_EQ(YHB_OK, SQL1_DropPath(&path));
}

// With no back end installed and YHB_DATABASE unset, a look-up finds no hub and a path fails with
// NO_BACKEND.
TEST(ClientWithoutBackend, NoDatabaseLocatesNoHub) {
  unsetenv("YHB_DATABASE");
  YHB_SetBackend(nullptr);
  const char* node;
  const char* address;
  int count = 1;
  YHB_Handle lookup;
  EXPECT_EQ(YHB_NOT_LOCATED, SQL1_LbLookup(0, "HUB_A", &node, &address, &count, &lookup));
  YHB_Handle path;
  EXPECT_EQ(YHB_NO_BACKEND, sql1cpth(kPath, sql1cpli(), &path));
}

}  // namespace
