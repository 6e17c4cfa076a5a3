// Hub SQL access over the recording back end: login and the hub's
// validation, own paths, the re-connect pass, statements, input values.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "DS_SQLRequest.h"
#include "RecordingBackend.h"
#include "WSQL_Host.h"
#include "WSQL_Hub.h"
#include "qtr1.h"

namespace {

// The address every hub that makeHub registers reports; the shared login expects the built server
// path to begin with an NCS socket clause holding it.
const char kAddress[] = "ip:127.0.0.1[1918]";

// Each test gets a fresh recording back end that knows exactly one user and password, and no host
// context, so every hub path is built in the NCS form.
class SqlAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default-user variables are cleared and the settings reloaded, so the built-in default
    // user is in force unless a test sets one and reloads again.
    unsetenv("YHB_DEFAULT_USER");
    unsetenv("YHB_DEFAULT_PASSWORD");
    YHB_ReloadSettings();
    // Faults injected by an earlier test would otherwise still fire here.
    YHB_ClearFaults();
    WSQL_SetHostContext(nullptr, false);
    backend = std::make_shared<RecordingBackend>();
    backend->addUser("alice", "secret");
    YHB_SetBackend(backend);
  }
  void TearDown() override {
    // The hub is released while its back end is still installed, before the back end is detached.
    hub.reset();
    YHB_SetBackend(nullptr);
    YHB_ClearFaults();
  }

  // The hub HUB_A with its attributes; the ones not given are compatible.
  void makeHub(std::map<int, int32_t> attributes = {}) {
    YHB_HubInfo info;
    info.name = "HUB_A";
    info.node = "node_a";
    info.address = kAddress;
    // Baseline values that the validation cases show give a compatible hub with validation mode 3
    // (112 = 1); the loop below overrides single keys and keeps the rest.
    info.attributes = {{100, 600}, {103, 600}, {11, 1}, {12, 1}, {112, 1}, {108, 1}, {110, 1}, {111, 1}};
    for (auto [k, v] : attributes) info.attributes[k] = v;
    backend->addHub(info);
    // A second makeHub in one test replaces and destroys the previous hub object.
    hub = std::make_unique<WSQL_Hub>("HUB_A", "soap", "HUB_A", nullptr);
  }

  // Fills the logon block as a fixed-width record: every byte blank first, then the user id and
  // password cut to at most 16 bytes with no terminator, so the trace shows the user id padded
  // with trailing blanks.
  static void setLogon(DS_SQLRequest* r, const char* user, const char* password) {
    YHB_Logon* l = r->getLogon();
    std::memset(l, ' ', sizeof(*l));
    std::memcpy(l->userid, user, std::min<size_t>(std::strlen(user), 16));
    std::memcpy(l->password, password, std::min<size_t>(std::strlen(password), 16));
    std::memcpy(l->clientHost, "10.1.1.1", 8);
  }

  // Shared so the test can still read the recorded logons and runs after handing it to the
  // library.
  std::shared_ptr<RecordingBackend> backend;
  std::unique_ptr<WSQL_Hub> hub;
};

TEST_F(SqlAccessTest, SharedLoginLocatesTheHubAndLogsOnAsTheDefaultUser) {
  makeHub();
  DS_SQLSelect s(hub.get(), "SELECT A FROM K.T");
  // Marks the statement for the hub's shared path; login(0) then locates the hub and logs on as
  // the default user, with no client credentials.
  s.shareHubPath();
  ASSERT_EQ(YHB_OK, s.login(0));
  // States as these tests use them: 0 no path, 1 logged on, 2 statement created.
  EXPECT_EQ(1, s.getState());
  EXPECT_STREQ("node_a", hub->getHubNode());
  EXPECT_EQ(0, std::strncmp("NCS:{SOCKET=ip:127.0.0.1[1918]}", hub->getServerPath(), 31));
  EXPECT_EQ(1, hub->getPathState());
  ASSERT_EQ(1u, backend->logons().size());
  EXPECT_EQ("YSZ", backend->logons()[0].user);
  EXPECT_TRUE(backend->logons()[0].shared);
  // A second statement reuses the shared path.
  DS_SQLSelect again(hub.get(), "SELECT A FROM K.T");
  again.shareHubPath();
  ASSERT_EQ(YHB_OK, again.login(0));
  // The count stays at one because the second statement finds the hub's shared path already open.
  EXPECT_EQ(1u, backend->logons().size());
}

TEST_F(SqlAccessTest, SharedLoginUsesTheChangedDefaultUser) {
  setenv("YHB_DEFAULT_USER", "HUBSVC", 1);
  // The reload is what makes the new default user take effect; the hub is made afterwards.
  YHB_ReloadSettings();
  makeHub();
  // No statement text is needed for a login alone.
  DS_SQLSelect s(hub.get(), nullptr);
  s.shareHubPath();
  ASSERT_EQ(YHB_OK, s.login(0));
  ASSERT_EQ(1u, backend->logons().size());
  EXPECT_EQ("HUBSVC", backend->logons()[0].user);
}

TEST_F(SqlAccessTest, UnknownHubIsNotFound) {
  // This hub was never registered with the back end, so locating it fails, no server path is set
  // and the statement stays at state 0.
  hub = std::make_unique<WSQL_Hub>("NO_HUB", "soap", "x", nullptr);
  DS_SQLSelect s(hub.get(), nullptr);
  s.shareHubPath();
  EXPECT_EQ(YHB_NOT_LOCATED, s.login(0));
  EXPECT_EQ(0, s.getState());
  EXPECT_EQ(nullptr, hub->getServerPath());
}

TEST_F(SqlAccessTest, ValidationModeFromTheHubsAttributes) {
  // Each row gives the hub attributes, the validation mode and compatibility the hub should then
  // report, and the login status. Attribute 112 maps 0 to 1, 1 to 3, and both 2 and 7 to 2.
  // Lowering 103 turns the same 112 = 1 into mode 2, while lowering 100 keeps mode 3; an
  // incompatible hub still gets a mode.
  struct Case {
    std::map<int, int32_t> attributes;
    int validate;
    bool compatible;
    int status;
  } cases[] = {
      {{{112, 0}}, 1, true, YHB_OK},
      {{{112, 1}}, 3, true, YHB_OK},
      {{{112, 2}}, 2, true, YHB_OK},
      {{{112, 7}}, 2, true, YHB_OK},
      {{{103, 399}, {112, 1}}, 2, false, YHB_INCOMPATIBLE},
      {{{100, 350}}, 3, false, YHB_INCOMPATIBLE},
      {{{11, 0}}, 3, false, YHB_INCOMPATIBLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.attributes));
    // A fresh back end for each case keeps one case's registered hub and logons out of the next.
    backend = std::make_shared<RecordingBackend>();
    YHB_SetBackend(backend);
    makeHub(c.attributes);
    DS_SQLSelect s(hub.get(), nullptr);
    s.shareHubPath();
    EXPECT_EQ(c.status, s.login(0));
    EXPECT_EQ(c.validate, hub->getValidate());
    EXPECT_EQ(c.compatible, hub->isCompatible());
    // Attributes 9 and 10 are set on compatible hubs only.
    int32_t value = 0;
    int rc = SQL1_QueryPathAttribute(*hub->getPathHandle(), YHB_ATTR_CODEPAGE, &value);
    if (c.compatible) {
      EXPECT_EQ(YHB_OK, rc);
      EXPECT_EQ(1208, value);
      EXPECT_EQ(YHB_OK, SQL1_QueryPathAttribute(*hub->getPathHandle(), YHB_ATTR_OPTIONS, &value));
      EXPECT_EQ(0x3480001, value);
    } else {
      // On an incompatible hub the query fails because the attributes were never set on the shared
      // path.
      EXPECT_NE(YHB_OK, rc);
    }
  }
}

TEST_F(SqlAccessTest, IncompatibleHubRefusesOwnLogons) {
  makeHub({{103, 350}});
  DS_SQLSelect s(hub.get(), nullptr);
  setLogon(&s, "alice", "secret");
  // Own logons are refused before any path exists, so the statement stays at state 0.
  EXPECT_EQ(YHB_INCOMPATIBLE, s.login(1));
  EXPECT_EQ(0, s.getState());
}

TEST_F(SqlAccessTest, OwnPathsCheckTheClientsCredentials) {
  struct Case {
    const char* user;
    const char* password;
    int status;
  } cases[] = {{"alice", "secret", YHB_OK}, {"bob", "secret", YHB_UNKNOWN_USER}, {"alice", "guess", YHB_WRONG_PASSWORD}};
  makeHub();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + std::string("/") + c.password);
    DS_SQLSelect s(hub.get(), nullptr);
    setLogon(&s, c.user, c.password);
    EXPECT_EQ(c.status, s.login(1));
    EXPECT_EQ(c.status == YHB_OK ? 1 : 0, s.getState());
    // Even a failed logon reaches the back end and is recorded under the client's user id, not as
    // shared.
    ASSERT_FALSE(backend->logons().empty());
    EXPECT_EQ(c.user, backend->logons().back().user);
    EXPECT_FALSE(backend->logons().back().shared);
  }
}

TEST_F(SqlAccessTest, OwnLogonOnAValidatingHubLeavesTheSharedPath) {
  makeHub({{112, 1}});  // validate 3
  DS_SQLSelect s(hub.get(), nullptr);
  s.shareHubPath();
  setLogon(&s, "alice", "secret");
  ASSERT_EQ(YHB_OK, s.login(1));
  // With validation mode 3 the client's credentials override shareHubPath: the statement opens its
  // own path under the client's user.
  EXPECT_FALSE(s.usesSharedPath());
  EXPECT_EQ("alice", backend->logons().back().user);

  // A new back end and a new hub with mode 1 show the opposite case.
  backend = std::make_shared<RecordingBackend>();
  YHB_SetBackend(backend);
  makeHub({{112, 0}});  // validate 1: no own logons
  DS_SQLSelect shared(hub.get(), nullptr);
  shared.shareHubPath();
  setLogon(&shared, "alice", "secret");
  ASSERT_EQ(YHB_OK, shared.login(1));
  // With mode 1 the credentials are ignored; the only logon recorded is the default user's shared
  // one.
  EXPECT_TRUE(shared.usesSharedPath());
  ASSERT_EQ(1u, backend->logons().size());
  EXPECT_TRUE(backend->logons()[0].shared);
}

TEST_F(SqlAccessTest, CommunicationFailureAfterAKnownPathReconnectsOnce) {
  makeHub();
  DS_SQLSelect first(hub.get(), nullptr);
  first.shareHubPath();
  ASSERT_EQ(YHB_OK, first.login(0));
  // Kept so the test can show afterwards that the old shared path was released.
  YHB_Handle oldShared = *hub->getPathHandle();
  // Fails one logon whose user matches the pattern with status 160, which lies in the 150 to 199
  // range the hub test shows as a communication failure; the next test uses -1 so the fault keeps
  // firing.
  YHB_InjectFault({"logon", "^alice$", 160, 1});
  DS_SQLSelect own(hub.get(), nullptr);
  setLogon(&own, "alice", "secret");
  // Despite the fault the login succeeds. The failure drops the hub's shared path, the hub is
  // located again, a new shared path is created, and the own logon is tried a second time.
  ASSERT_EQ(YHB_OK, own.login(1));
  EXPECT_EQ(1, own.getState());
  int32_t value;
  EXPECT_EQ(YHB_STALE_HANDLE, SQL1_QueryPathAttribute(oldShared, 100, &value));  // dropped
  EXPECT_NE(nullptr, hub->getServerPath());                                      // looked up again
  EXPECT_EQ(1, hub->getPathState());
  std::vector<std::string> users;
  for (const auto& l : backend->logons()) users.push_back(l.user + (l.shared ? "/shared" : ""));
  // The first own logon failed before the back end; the second pass
  // created the shared path again.
  EXPECT_EQ((std::vector<std::string>{"YSZ/shared", "YSZ/shared", "alice"}), users);
}

TEST_F(SqlAccessTest, PersistentCommunicationFailureIsAbandoned) {
  makeHub();
  DS_SQLSelect first(hub.get(), nullptr);
  first.shareHubPath();
  ASSERT_EQ(YHB_OK, first.login(0));
  YHB_InjectFault({"logon", "^alice$", 160, -1});
  DS_SQLSelect own(hub.get(), nullptr);
  setLogon(&own, "alice", "secret");
  // After the single re-connect pass the second failure's status comes back unchanged and the
  // statement stays without a path.
  EXPECT_EQ(160, own.login(1));
  EXPECT_EQ(0, own.getState());
  size_t tries = 0;
  for (const auto& l : backend->logons()) tries += l.user == "alice";
  EXPECT_EQ(0u, tries);  // injected before the back end, twice
}

TEST_F(SqlAccessTest, TraceShowsPasswordsOnlyAsXs) {
  makeHub();
  // Trace lines are captured in memory for the test to inspect.
  QTR1_InstallMemorySink();
  ASSERT_TRUE(QTR1_SetMasks("0xff"));
  // A correct and a wrong password; the wrong one must produce the error line checked below.
  for (const char* password : {"secret", "wrongpassword"}) {
    DS_SQLSelect s(hub.get(), nullptr);
    setLogon(&s, "alice", password);
    (void)s.login(1);
  }
  std::vector<std::string> lines = QTR1_TakeLines();
  // The masks are lowered before the sink is removed, so later tests do not keep tracing this
  // widely.
  QTR1_SetMasks("0x80");
  QTR1_RemoveMemorySink();
  bool good = false, bad = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(std::string::npos, line.find("secret")) << line;
    EXPECT_EQ(std::string::npos, line.find("wrongpassword")) << line;
    // Each password is shown as one x per character, so 'secret' becomes 6 x's and 'wrongpassword'
    // 13; the user id keeps its 16-byte blank padding.
    good |= line.find("Create Path Logon 'alice           ' 'xxxxxx' '10.1.1.1        '") != std::string::npos;
    bad |= line.find("Create Path Error st=1005 for 'alice           ' 'xxxxxxxxxxxxx'") != std::string::npos;
  }
  EXPECT_TRUE(good);
  EXPECT_TRUE(bad);
}

TEST_F(SqlAccessTest, StatementRunsThroughItsStates) {
  makeHub();
  // Statements matching the pattern return two output columns and two rows and take one input
  // column; the first column is returned blank-padded to 6 bytes and the second as a 4-byte
  // integer.
  backend->script("FROM K\\.T", {Column("T.NAME", 452, 6), Column("T.N", 496, 4)}, {{"ab", "7"}, {"cd", "-1"}},
                  {Column("T.NAME", 452, 6)});
  DS_SQLSelect s(hub.get(), "SELECT NAME, N FROM K.T WHERE NAME = ?");
  s.shareHubPath();
  // Create and open need a login first; open and setInputValue then need a created statement.
  EXPECT_EQ(DS_WRONG_STATE, s.create());
  EXPECT_EQ(DS_WRONG_STATE, s.open());
  ASSERT_EQ(YHB_OK, s.login(0));
  EXPECT_EQ(DS_WRONG_STATE, s.open());
  EXPECT_EQ(DS_WRONG_STATE, s.setInputValue(0, "ab"));
  ASSERT_EQ(YHB_OK, s.create());
  EXPECT_EQ(2, s.getState());
  // Fetch and close need an open cursor, and drop is refused while one is open.
  EXPECT_EQ(DS_WRONG_STATE, s.fetch());
  EXPECT_EQ(DS_WRONG_STATE, s.close());
  ASSERT_EQ(YHB_OK, s.setInputValue(0, "ab"));
  ASSERT_EQ(YHB_OK, s.open());
  EXPECT_EQ(DS_WRONG_STATE, s.drop());
  // A bare fetch moves to the next row; fetch(column, buffer) copies one column of that row.
  ASSERT_EQ(YHB_OK, s.fetch());
  char buffer[8] = {};
  ASSERT_EQ(YHB_OK, s.fetch(0, buffer));
  EXPECT_EQ(std::string("ab    "), std::string(buffer, 6));
  int32_t n = 0;
  ASSERT_EQ(YHB_OK, s.fetch(1, &n));
  EXPECT_EQ(7, n);
  // Only columns 0 and 1 exist, so column 2 is refused.
  EXPECT_EQ(DS_WRONG_STATE, s.fetch(2, buffer));
  ASSERT_EQ(YHB_OK, s.fetch());
  EXPECT_EQ(YHB_NO_MORE_ROWS, s.fetch());
  ASSERT_EQ(YHB_OK, s.close());
  // Column fetches are refused once the cursor is closed.
  EXPECT_EQ(DS_WRONG_STATE, s.fetch(0, buffer));
  ASSERT_EQ(YHB_OK, s.drop());
  // Dropping the statement keeps the shared path, so the state goes back to 1, not 0.
  EXPECT_EQ(1, s.getState());
  ASSERT_EQ(1u, backend->runs().size());
  // The single run saw exactly the one input value set before open.
  EXPECT_EQ((std::vector<std::string>{"ab"}), backend->runs()[0].inputs);
}

TEST_F(SqlAccessTest, InputValuesByType) {
  makeHub();
  backend->script("INSERT", {}, {},
                  {Column("T.C", 452, 6), Column("T.I", 496, 4), Column("T.B", 1008, 2), Column("T.U", 1022, 4),
                   Column("T.V", 448, 5), Column("T.S", 500, 2), Column("T.B1", 1009, 1), Column("T.W", 1018, 3)});
  DS_SQLRequest s(hub.get(), "INSERT INTO K.T (C, I, B, U, V, S, B1, W) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  s.shareHubPath();
  ASSERT_EQ(YHB_OK, s.login(0));
  ASSERT_EQ(YHB_OK, s.create());
  // Each row sets one input column and checks the entry's full bytes and its length. Column 0, 6
  // bytes: "ab" is blank-padded, "abcdefgh" is cut to 6, and a length of 1 takes only "x"; the
  // length stays 6. Column 1 stores -300 as four bytes, low byte first (0xFFFFFED4 gives d4 fe ff
  // ff). Giving that column a length of 2 is refused and the earlier value stays.
  struct Case {
    int column;
    const char* text;
    int length;
    int status;
    std::string bytes;  // the entry's data, maximum length
    int actual;         // the entry's actual length
  } cases[] = {
      {0, "ab", -1, YHB_OK, "ab    ", 6},
      {0, "abcdefgh", -1, YHB_OK, "abcdef", 6},
      {0, "xyz", 1, YHB_OK, "x     ", 6},
      {1, "-300", -1, YHB_OK, std::string("\xd4\xfe\xff\xff", 4), 4},
      {1, "12", 2, DS_WRONG_STATE, std::string("\xd4\xfe\xff\xff", 4), 4},
      {2, "0x1F", -1, YHB_OK, std::string("\x1f\x00", 2), 2},
      {2, "ZZ", -1, YHB_OK, "ZZ", 2},
      {3, "n", -1, YHB_OK, "n   ", 4},
      {4, "abcdefg", -1, YHB_OK, "abcde", 5},
      {4, "ab", -1, YHB_OK, "abcde", 2},
      {5, "0x10", -1, YHB_OK, std::string("\x10\x00", 2), 2},
      {5, "-2", -1, YHB_OK, std::string("\xfe\xff", 2), 2},
      {6, "0xAB", -1, YHB_OK, "\xab", 1},
      {7, "uvwxyz", -1, YHB_OK, "uvw", 3},
      {8, "x", -1, DS_WRONG_STATE, "", 0},
  };
  // One entry for each of the 8 scripted input columns.
  YHB_Descriptor* in = s.getInputDescriptor();
  ASSERT_NE(nullptr, in);
  ASSERT_EQ(8, in->used);
  // Hex text such as "0x1F" is stored as a number, low byte first (1f 00); "ZZ" is not hex and is
  // kept as text. Column 4, 5 bytes: "abcdefg" is cut to 5, then "ab" sets the length to 2 but
  // leaves the old "cde" behind it. Column 5 turns "-2" into fe ff.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + " " + c.text);
    EXPECT_EQ(c.status, s.setInputValue(c.column, c.text, c.length));
    // Column 8 lies past the 8 entries and was refused, so there is no entry to check.
    if (c.column >= in->used) continue;
    const YHB_Entry& e = in->entry[c.column];
    EXPECT_EQ(c.bytes, std::string(reinterpret_cast<const char*>(e.data), c.bytes.size()));
    EXPECT_EQ(c.actual, e.length);
  }
  // The integer overload writes 258 as 02 01 00 00, but it is refused on the character column 0.
  EXPECT_EQ(YHB_OK, s.setInputValue(1, int32_t{258}));
  EXPECT_EQ(0, std::memcmp("\x02\x01\x00\x00", in->entry[1].data, 4));
  EXPECT_EQ(DS_WRONG_STATE, s.setInputValue(0, int32_t{1}));
  const unsigned char raw[] = {1, 2, 3};
  // The raw-bytes overload copies exactly 3 bytes into column 4 and sets its length to 3.
  EXPECT_EQ(YHB_OK, s.setInputValue(4, static_cast<const void*>(raw), 3));
  EXPECT_EQ(3, in->entry[4].length);
  EXPECT_EQ(0, std::memcmp(raw, in->entry[4].data, 3));
}

TEST_F(SqlAccessTest, CleanInputValueByType) {
  makeHub();
  backend->script("INSERT", {}, {}, {Column("T.C", 452, 3), Column("T.I", 496, 4), Column("T.V", 448, 3), Column("T.U", 1022, 2)});
  DS_SQLRequest s(hub.get(), "INSERT INTO K.T (C, I, V, U) VALUES (?, ?, ?, ?)");
  s.shareHubPath();
  ASSERT_EQ(YHB_OK, s.login(0));
  ASSERT_EQ(YHB_OK, s.create());
  ASSERT_EQ(YHB_OK, s.setInputValue(0, "abc"));
  ASSERT_EQ(YHB_OK, s.setInputValue(1, int32_t{-1}));
  ASSERT_EQ(YHB_OK, s.setInputValue(2, "xyz"));
  ASSERT_EQ(YHB_OK, s.setInputValue(3, "uv"));
  // After cleaning, character columns are all blanks, the integer is all zero bytes, and column 2
  // still holds "xyz".
  const char* expected[] = {"   ", "\0\0\0\0", "xyz", "  "};
  const size_t sizes[] = {3, 4, 3, 2};
  for (int i = 0; i < 4; ++i) {
    YHB_Entry* e = s.cleanInputValue(i);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0, std::memcmp(expected[i], e->data, sizes[i])) << i;
  }
  EXPECT_EQ(nullptr, s.cleanInputValue(4));  // the number of entries
  // Indexes outside 0 to 3 give no entry.
  EXPECT_EQ(nullptr, s.cleanInputValue(-1));
}

TEST_F(SqlAccessTest, StaleSharedHandleGivesTwoAndReachesNoBackEnd) {
  makeHub();
  DS_SQLSelect first(hub.get(), nullptr);
  first.shareHubPath();
  ASSERT_EQ(YHB_OK, first.login(0));
  // Flipping the low bit breaks the match between the handle and the library's recorded check
  // value without changing the handle's object.
  hub->getPathHandle()->sequence ^= 1;  // the recorded check value no longer matches
  // Saved to show that nothing after the failure reaches the back end.
  size_t calls = backend->calls();
  DS_SQLSelect s(hub.get(), "SELECT A FROM K.T");
  s.shareHubPath();
  EXPECT_EQ(YHB_STALE_HANDLE, s.login(0));  // setting attributes 9 and 10 on the shared path
  EXPECT_EQ(0, s.getState());
  EXPECT_EQ(DS_WRONG_STATE, s.create());
  // The failed login made no back-end calls and prepared nothing, so create could not reach the
  // back end either.
  EXPECT_EQ(calls, backend->calls());
  EXPECT_TRUE(backend->prepared().empty());
  hub->getPathHandle()->sequence ^= 1;  // give the hub back its handle to release
}

TEST_F(SqlAccessTest, FailingOpenOnAnOwnPathDropsThePath) {
  makeHub();
  // Fails one open matching the table with status 155, inside the 150 to 199 communication range.
  YHB_InjectFault({"open", "K\\.T", 155, 1});
  DS_SQLSelect s(hub.get(), "SELECT A FROM K.T");
  setLogon(&s, "alice", "secret");
  ASSERT_EQ(YHB_OK, s.login(1));
  ASSERT_EQ(YHB_OK, s.create());
  EXPECT_EQ(155, s.open());
  // The statement's own path is dropped, so it goes back to state 0 rather than 1.
  EXPECT_EQ(0, s.getState());
  EXPECT_EQ(nullptr, hub->getServerPath());  // reported: the next login looks the hub up
}

TEST_F(SqlAccessTest, RefusedStatementReturnsToNoPathOnAnOwnPath) {
  makeHub();
  backend->refuse("NOSUCH", YHB_SQL_ERROR);
  DS_SQLSelect s(hub.get(), "SELECT NOSUCH FROM K.T");
  setLogon(&s, "alice", "secret");
  ASSERT_EQ(YHB_OK, s.login(1));
  // When the statement is refused on an own path, the path is given up as well.
  EXPECT_EQ(YHB_SQL_ERROR, s.create());
  EXPECT_EQ(0, s.getState());
  DS_SQLSelect shared(hub.get(), "SELECT NOSUCH FROM K.T");
  shared.shareHubPath();
  ASSERT_EQ(YHB_OK, shared.login(0));
  EXPECT_EQ(YHB_SQL_ERROR, shared.create());
  // On the shared path the refusal leaves the statement logged on, because that path belongs to
  // the hub.
  EXPECT_EQ(1, shared.getState());
}

// Adds 1000 so that a completion with status 0 can be told apart from the atomic's initial 0,
// which the wait loop tests for.
void completed(int status, void* argument) { static_cast<std::atomic<int>*>(argument)->store(status + 1000); }

TEST_F(SqlAccessTest, AsynchronousOpenCompletesOnTheLibrarysThread) {
  makeHub();
  backend->script("K\\.T", {Column("T.A", 449, 4)}, {{"1"}});
  std::atomic<int> status{0};
  YHB_Completion notify;
  notify.kind = YHB_NOTIFY_ROUTINE;
  notify.routine = completed;
  notify.argument = &status;
  DS_SQLSelect s(hub.get(), "SELECT A FROM K.T");
  s.shareHubPath();
  ASSERT_EQ(YHB_OK, s.login(0));
  // The notify block makes the open asynchronous: open returns at once and the routine later runs
  // on the library's thread.
  ASSERT_EQ(YHB_OK, s.create(0, &notify));
  ASSERT_EQ(YHB_OK, s.open());
  // Waits at most 12000 × 5 ms, that is 60 seconds, for the routine to fire.
  for (int i = 0; i < 12000 && status == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(1000, status.load());
  EXPECT_EQ(YHB_OK, s.fetch());
  EXPECT_EQ(YHB_NO_MORE_ROWS, s.fetch());
}

}  // namespace
