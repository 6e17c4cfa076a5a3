// The take-action command callback, driven through the framework's
// in-process API against a fake hub that records the submitted actions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "QF_Action.h"
#include "agentRegistries.h"
#include "atomicSituations.h"
#include "dchFields.h"
#include "providerTableFixture.h"
#include "samplesList.h"
#include "tableClasses.h"

namespace {

using tabletest::Datagram;
using tabletest::FakeHub;

// Row of TST.SITTAB: originnode 32, value 16, number int4 at 48.
struct SitRow {
  // Packed so the row is exactly the 52 bytes the column table's offsets describe (0, 32 and 48,
  // four bytes for the int4); the static_assert below stops the build if padding or a field change
  // moves them.
  char originnode[32];
  char value[16];
  int32_t number;
} __attribute__((packed));
static_assert(sizeof(SitRow) == 52, "row layout");

const ogxColumnDef kColumns[] = {
    {"originnode", "ORIGINNODE", 0, 32, OGX_COLUMN_TEXT},
    {"value", "VALUE", 32, 16, OGX_COLUMN_TEXT},
    {"number", "NUMBER", 48, 4, OGX_COLUMN_INT4},
};

// Guards g_rows, which a test thread fills and the agent's TakeSample reads during YGW_Sample.
std::mutex g_rowsMu;
std::vector<SitRow> g_rows;  // what each sample of the test table returns

// Blank-padded text columns: node and value are copied without a terminator and the rest stays
// spaces, e.g. "v1" fills value as "v1" followed by 14 blanks.
SitRow makeRow(const std::string& node, const std::string& value) {
  SitRow r;
  memset(&r, ' ', sizeof r);
  memcpy(r.originnode, node.data(), node.size());
  memcpy(r.value, value.data(), value.size());
  r.number = 7;
  return r;
}

class tst_sittab_agent : public qyogx {
 public:
  tst_sittab_agent(RequestDetail* d, ContextInfo* c, TableManager* m) : qyogx(d, c, m) {
    SetRowSize(sizeof(SitRow));
  }
  unsigned long GetColumnInfo(ColumnInfo* info, int column) override {
    return ogxGetColumnInfo(kColumns, 2, info, column);
  }
  int ColumnIsException(char* row, char* column, _IntfOper oper, char* value) override {
    return ogxColumnIsException(this, kColumns, 3, row, column, oper, value);
  }
  // Each sample returns a copy of every row in g_rows at that moment, so a test sets the rows
  // before it calls YGW_Sample.
  unsigned long TakeSample() override {
    std::lock_guard<std::mutex> g(g_rowsMu);
    for (SitRow& r : g_rows) InsertRow(reinterpret_cast<char*>(&r));
    return 0;
  }
};

class tst_sittab_manager : public TableManager {
 public:
  explicit tst_sittab_manager(const char* table) : TableManager("TST", table) {}
  qyogx* CreateRequest(RequestDetail* d, ContextInfo* c) override {
    return new tst_sittab_agent(d, c, this);
  }
};

// One submitted action as the fake hub saw it.
struct Submitted {
  int type = -1;
  std::string owner, node, subnode, name, parms;
  int actionID = 0;
  int utf8 = -1;
  bool hasParms = false;
};

class QFActionTest : public tabletest::ProviderTableTest {
 protected:
  void SetUp() override {
    ProviderTableTest::SetUp();
    // Trace lines are inspected by several tests (QTR1_TakeLines, traced); TearDown sets the mask
    // back to 0x80.
    ASSERT_TRUE(QTR1_SetMasks("0xff"));
    // QF_Action is registered under "*", so the YGW_Action calls below reach it.
    OGX_RegisterCommandCallback("*", QF_Action);
    // Each test gets fresh sample and atomic-situation registries; TearDown deletes them and
    // publishes null, so no later test sees a freed registry.
    setSamplesList(new samplesList());
    setAtomicSituationList(new atomicSituationList());
  }
  void TearDown() override {
    YGW_TestReset();
    delete getSamplesList();
    setSamplesList(nullptr);
    delete getAtomicSituationList();
    setAtomicSituationList(nullptr);
    // Settings that single tests switch on are removed here, so they cannot change the outcome of
    // the tests that follow.
    unsetenv("YQZA_QZC_COMMAND");
    unsetenv("YQZA_TAKE_ACTION_LOGONID");
    unsetenv("YQZA_HTTP_USE_QPRT_LOGONID");
    QTR1_SetMasks("0x80");
    ProviderTableTest::TearDown();
  }

  // A command of the framework's command table for the given subnodes.
  YGW_ActionResult command(const std::string& text, std::vector<std::string> nodes = {"node1"},
                           const char* user = nullptr) {
    YGW_ActionParams params;
    params.command = text;
    params.nodes = std::move(nodes);
    // Without a user argument the request carries no user at all (hasUser stays false), which the
    // log-on ID and URLADD rules depend on.
    if (user != nullptr) {
      params.user = user;
      params.hasUser = true;
    }
    YGW_ActionResult result;
    std::string err;
    // The call itself returns 0 even when the action is refused; the callback's own verdict is in
    // result.rc and result.message (see CommandTableErrors).
    EXPECT_EQ(YGW_Action(params, &result, &err), 0) << err;
    return result;
  }

  // Registers TST.<table>, makes the subnode's sample registry entry
  // online and registered, and opens a situation request on the table with
  // one sampled row; the handle.
  unsigned long situationRequest(const char* table, const std::string& situation,
                                 const std::string& value, int interval = 60,
                                 bool online = true, std::string* subnode = nullptr) {
    EXPECT_EQ(TableManager::RegisterWithManager(new tst_sittab_manager(table)), 0UL);
    // onlineEntry returns the generated subnode name; the row sampled below carries that name as
    // its originnode, which the situation action later traces as its subNode.
    char* name = getSamplesList()->onlineEntry("ABCAPP", table, "GROUP1", "01", "srv1", nullptr);
    EXPECT_NE(name, nullptr);
    std::string node = name != nullptr ? name : "";
    if (subnode != nullptr) *subnode = node;
    // With online false the subnode stays offline, which SituationActionForOfflineSubnodeRefused
    // relies on.
    if (online) getSamplesList()->subnodeOnline(node.c_str());
    {
      std::lock_guard<std::mutex> g(g_rowsMu);
      g_rows = {makeRow(node, value)};
    }
    YGW_OpenParams params;
    params.table = table;
    params.situation = situation;
    params.interval = interval;
    params.sampleType = IntfSampleType_interval;
    unsigned long handle = 0;
    std::string err;
    EXPECT_EQ(YGW_Open(params, &handle, &err), 0) << err;
    std::vector<std::string> rows;
    // Exactly one row is sampled, and situationAction addresses it as row 0.
    EXPECT_EQ(YGW_Sample(handle, &rows, &err), 0) << err;
    EXPECT_EQ(rows.size(), 1u);
    return handle;
  }

  YGW_ActionResult situationAction(unsigned long handle, const std::string& text) {
    YGW_ActionParams params;
    params.command = text;
    params.handle = handle;
    params.row = 0;
    YGW_ActionResult result;
    std::string err;
    EXPECT_EQ(YGW_Action(params, &result, &err), 0) << err;
    return result;
  }

  bool nextAction(Submitted* out, int waitMs = 3000) {
    Datagram d;
    // Waits up to waitMs for the next provideAction datagram the fake hub received; false when
    // none came in time.
    if (!hub.receiveRequest(DCH_dc_provideAction, &d, waitMs)) return false;
    for (auto& f : FakeHub::fields(d)) {
      const std::string& v = f.second;
      switch (f.first) {
        case DCH_actionType: out->type = YQZ0_FieldInt16(v.data()); break;
        case DCH_actionUTF8: out->utf8 = YQZ0_FieldInt16(v.data()); break;
        case DCH_actionOwner: out->owner = v; break;
        case DCH_hostAddr: break;
        case DCH_actionName: out->name = v; break;
        case DCH_actionParms: out->parms = v; out->hasParms = true; break;
        // The action ID field is copied as four raw bytes, so it is only compared between
        // submissions, never read as a number with a meaning.
        case DCH_actionID: memcpy(&out->actionID, v.data(), 4); break;
        default: break;
      }
    }
    return true;
  }
  // A short wait used to prove that nothing was submitted; true as soon as any provideAction
  // datagram arrives.
  bool anyAction(int waitMs = 300) {
    Datagram d;
    return hub.receiveRequest(DCH_dc_provideAction, &d, waitMs);
  }
};

// The single message a refused situation action returns (offline subnode, duplicate atomic value),
// unlike the specific texts of command-table errors.
constexpr const char* kGeneric =
    "Error occurred while performing action. Check agent log file for details.";

// A single-quoted name comes back wrapped in double quotes, and the text after the closing quote
// becomes the parms with or without a blank between. A trailing blank, as in "ping ", still sets
// hasParms with empty parms, and leading blanks are skipped.
TEST(QFSplitCommand, Table) {
  struct Case {
    const char* command;
    int rc;
    const char* name;
    bool hasParms;
    const char* parms;
    const char* status;
  } cases[] = {
      {"'Stop DB' now", 0, "\"Stop DB\"", true, "now", ""},
      {"'Stop DB'now", 0, "\"Stop DB\"", true, "now", ""},
      {"'Stop DB'", 0, "\"Stop DB\"", false, "", ""},
      {"'Restart Server' -k", 0, "\"Restart Server\"", true, "-k", ""},
      {"'Stop DB", 1, "", false, "",
       "Error: Invalid action command string. No closing single quote was found."},
      {"''", 1, "", false, "", "Error: Action command string is empty."},
      {"'' x", 1, "", false, "", "Error: Action command string is empty."},
      {"ping -n 3 host", 0, "ping", true, "-n 3 host", ""},
      {"  ping", 0, "ping", false, "", ""},
      {"ping ", 0, "ping", true, "", ""},
      {"   ", 1, "", false, "", "Error: cannot determine actionName from command string:    "},
      {"", 1, "", false, "", "Error: cannot determine actionName from command string: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string name, parms, status;
    // Starts true so the cases expecting false show that the function clears it.
    bool hasParms = true;
    EXPECT_EQ(QF_SplitCommand(c.command, &name, &parms, &hasParms, &status), c.rc);
    EXPECT_EQ(status, c.status);
    // On failure only the status text is checked; name and parms are not defined then.
    if (c.rc != 0) continue;
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(hasParms, c.hasParms);
    EXPECT_EQ(parms, c.parms);
  }
}

// The shown text ends right after the first PASSWORD= in any letter case. A LOGONID= is dropped
// together with the blank before it and everything after it. E.g. "a PASSWORD=pw LOGONID=x" is cut
// at the password first and gives "a PASSWORD=".
TEST(QFShownText, MasksSecrets) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"ping host", "ping host"},
      {"login USER=a PASSWORD=secret x", "login USER=a PASSWORD="},
      {"run -x LOGONID=admin<e*n*d> PASSWORD=pw", "run -x"},
      {"PASSWORD=pw", "PASSWORD="},
      {" LOGONID=admin<e*n*d>", ""},
      {"a PASSWORD=pw LOGONID=x", "a PASSWORD="},
      // Any letter case, as the hub masks its traces and rows.
      {"login password=secret", "login password="},
      {"login Password=secret x", "login Password="},
      {"run -x logonid=admin<e*n*d>", "run -x"},
  };
  for (const Case& c : cases) EXPECT_EQ(QF_ShownText(c.text), c.shown) << c.text;
}

// A quoted action name is submitted with owner _POLNAME_, type 1 and utf8 0, while the name SNMP
// gets owner "SNMP Control"; the two submissions carry different action IDs.
TEST_F(QFActionTest, CommandTableOwnersAndRouting) {
  YGW_ActionResult r = command("'Stop DB' now");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.message, "Command was submitted.");
  Submitted a;
  ASSERT_TRUE(nextAction(&a));
  EXPECT_EQ(a.type, 1);
  EXPECT_EQ(a.owner, "_POLNAME_");
  EXPECT_EQ(a.name, "\"Stop DB\"");
  EXPECT_EQ(a.parms, "now");
  EXPECT_EQ(a.utf8, 0);

  r = command("SNMP walk 1.3.6");
  EXPECT_EQ(r.rc, 0);
  Submitted s;
  ASSERT_TRUE(nextAction(&s));
  EXPECT_EQ(s.owner, "SNMP Control");
  EXPECT_EQ(s.name, "SNMP");
  EXPECT_EQ(s.parms, "walk 1.3.6");
  EXPECT_NE(s.actionID, a.actionID);
}

// An empty subnode list and an unterminated quote are both refused with their own message, and
// neither reaches the hub.
TEST_F(QFActionTest, CommandTableErrors) {
  YGW_ActionResult r = command("ping host", {});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.message, "Error: No subnodes in the action request.");
  r = command("'Stop DB");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.message, "Error: Invalid action command string. No closing single quote was found.");
  EXPECT_FALSE(anyAction());
}

// With YQZA_TAKE_ACTION_LOGONID=Y, " LOGONID=<first word of the user><e*n*d>" is appended to the
// parms. "admin from console" yields admin, and a command with no parms gets parms beginning with
// that blank.
TEST_F(QFActionTest, LogonIdAppended) {
  setenv("YQZA_TAKE_ACTION_LOGONID", "Y", 1);
  rereadSettings();
  ASSERT_EQ(command("restart -x", {"node1"}, "admin from console").rc, 0);
  Submitted a;
  ASSERT_TRUE(nextAction(&a));
  EXPECT_EQ(a.parms, "-x LOGONID=admin<e*n*d>");
  ASSERT_EQ(command("restart", {"node1"}, "admin").rc, 0);
  Submitted b;
  ASSERT_TRUE(nextAction(&b));
  EXPECT_EQ(b.parms, " LOGONID=admin<e*n*d>");
  // The appended log-on ID never reaches the trace.
  for (const std::string& line : QTR1_TakeLines())
    EXPECT_EQ(line.find("LOGONID=admin"), std::string::npos) << line;
}

// URLADD refuses a USER= value containing a blank. When the request's user text has a blank, its
// first word replaces the owner; otherwise the owner stays _POLNAME_ and a note is traced.
TEST_F(QFActionTest, UrlAddUserRule) {
  // A user ID with a blank is refused.
  YGW_ActionResult r = command("DP_CONFIG URLADD URL=http://x USER=a b CACHE=1", {"node1"}, "bob x");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.message, "Error: embedded blank not allowed in User ID parameter for URL Add.");
  EXPECT_FALSE(anyAction());
  // The capsule's user (its first word) becomes the owner.
  r = command("DP_CONFIG URLADD URL=http://x USER=ab CACHE=1", {"node1"}, "bob console");
  EXPECT_EQ(r.rc, 0);
  Submitted a;
  ASSERT_TRUE(nextAction(&a));
  EXPECT_EQ(a.owner, "bob");
  // A user text without blank keeps the owner.
  r = command("DP_CONFIG URLADD URL=http://x USER=ab CACHE=1", {"node1"}, "bob");
  EXPECT_EQ(r.rc, 0);
  Submitted b;
  ASSERT_TRUE(nextAction(&b));
  EXPECT_EQ(b.owner, "_POLNAME_");
  EXPECT_TRUE(traced("Note: did not find userid value"));
}

// With YQZA_QZC_COMMAND=Y the message command is posted to the framework instead of the hub, and
// each doubled quote inside MSG arrives as an escaped quote.
TEST_F(QFActionTest, MessageCommandReachesFramework) {
  setenv("YQZA_QZC_COMMAND", "Y", 1);
  rereadSettings();
  YGW_ActionResult r =
      command("Virivoru_Message CAT=Ops SEV=2 MSG=\"Disk \"\"C\"\" is full\"  ");
  EXPECT_EQ(r.rc, 0);
  std::vector<std::string> msgs = YGW_Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_NE(msgs[0].find("Ops"), std::string::npos) << msgs[0];
  EXPECT_NE(msgs[0].find("2"), std::string::npos) << msgs[0];
  EXPECT_NE(msgs[0].find("Disk \\\"C\\\" is full"), std::string::npos) << msgs[0];
  EXPECT_FALSE(anyAction());

  // A missing value, or one that begins with another key, posts nothing;
  // the result is still 0.
  const struct {
    const char* parms;
    const char* error;
  } refused[] = {
      {"CAT=Ops MSG=hello", "Error: No SEV= value supplied."},
      {"SEV=2 MSG=hello", "Error: No CAT= value supplied."},
      {"CAT= SEV=2 MSG=hello", "Error: No CAT= value supplied."},
      {"CAT=Ops SEV=2", "Error: No MSG= value supplied."},
      {"CAT=Ops SEV=2 MSG=  ", "Error: No MSG= value supplied."},
      {"SEV=2 MSG= CAT=Ops", "Error: No MSG= value supplied."},
  };
  // Messages accumulate, so the count staying at 1 shows that no refused case posted anything.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.parms);
    // Clears the trace so that only this case's error lines are counted below.
    QTR1_TakeLines();
    r = command(std::string("Virivoru_Message ") + c.parms);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(YGW_Messages().size(), 1u);
    size_t errors = 0;
    for (const std::string& line : QTR1_TakeLines())
      if (line.find("Error: No ") != std::string::npos) {
        ++errors;
        EXPECT_NE(line.find(c.error), std::string::npos) << line;
      }
    EXPECT_EQ(errors, 1u);
  }
}

// Without the setting the message command is an ordinary action and goes to the hub under its own
// name.
TEST_F(QFActionTest, MessageCommandWithoutSettingGoesToProviders) {
  ASSERT_EQ(command("Virivoru_Message CAT=Ops SEV=2 MSG=x").rc, 0);
  EXPECT_TRUE(YGW_Messages().empty());
  Submitted a;
  ASSERT_TRUE(nextAction(&a));
  EXPECT_EQ(a.name, "Virivoru_Message");
}

// Local_Action runs the command on this host (touch must create the file), submits nothing to the
// hub, and traces its return code but not the password.
TEST_F(QFActionTest, LocalActionRunsCommandWithoutTracingSecret) {
  const std::string file = workDir + "/made";
  // The shell comment keeps the secret out of the command's effect (no
  // stray file in the working folder) while the text still carries it.
  YGW_ActionResult r = command("Local_Action touch " + file + " #PASSWORD=hunter2");
  EXPECT_EQ(r.rc, 0);
  struct stat st;
  EXPECT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_FALSE(anyAction());
  bool sawRc = false;
  for (const std::string& line : QTR1_TakeLines()) {
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    if (line.find("Received rc 0 from Local_Action") != std::string::npos) sawRc = true;
  }
  EXPECT_TRUE(sawRc);
}

// Masking applies only to the trace: the submitted parms keep the password and get the log-on ID
// appended, while the received-command trace line shows the text cut after PASSWORD=.
TEST_F(QFActionTest, NoTraceLineShowsPassword) {
  setenv("YQZA_TAKE_ACTION_LOGONID", "Y", 1);
  rereadSettings();
  ASSERT_EQ(command("login USER=x PASSWORD=topsecret", {"node1"}, "admin").rc, 0);
  Submitted a;
  ASSERT_TRUE(nextAction(&a));
  EXPECT_EQ(a.parms, "USER=x PASSWORD=topsecret LOGONID=admin<e*n*d>");
  ASSERT_EQ(command("'Sec Cmd' PASSWORD=topsecret").rc, 0);
  ASSERT_TRUE(nextAction(&a));
  bool sawReceived = false;
  for (const std::string& line : QTR1_TakeLines()) {
    EXPECT_EQ(line.find("topsecret"), std::string::npos) << line;
    if (line == "Received action command string <login USER=x PASSWORD=>") sawReceived = true;
  }
  EXPECT_TRUE(sawReceived);
}

// A situation action is owned by the situation's name, its text is split into name and parms as
// for commands, and it is routed to the subnode named in the sampled row.
TEST_F(QFActionTest, SituationActionGoesToSubnodesProvider) {
  std::string subnode;
  unsigned long h = situationRequest("SITTAB01", "MySit", "v1", 60, true, &subnode);
  YGW_ActionResult r = situationAction(h, "restart now");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.message, "Command was submitted.");
  Submitted a;
  ASSERT_TRUE(nextAction(&a));
  EXPECT_EQ(a.owner, "MySit");
  EXPECT_EQ(a.name, "restart");
  EXPECT_EQ(a.parms, "now");
  EXPECT_TRUE(traced("subNode    : <" + subnode + ">"));
}

// An offline subnode makes the callback return the generic refusal without submitting anything.
TEST_F(QFActionTest, SituationActionForOfflineSubnodeRefused) {
  unsigned long h = situationRequest("SITTAB01", "MySit", "v1", 60, false);
  YGW_ActionResult r = situationAction(h, "restart now");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.message, kGeneric);
  EXPECT_FALSE(anyAction());
}

// The clock is set by hand. A repeat 30 seconds later, inside the 60-second interval, for the same
// atomic value diskC (the row's value column) is refused as a duplicate; at 200 seconds it is
// accepted again.
TEST_F(QFActionTest, AtomicValueOncePerInterval) {
  QKV1_SetTestClock(1000000);
  ASSERT_NE(getAtomicSituationList()->addEntry("AtomSit", 1), nullptr);
  unsigned long h = situationRequest("SITTAB01", "AtomSit", "diskC", 60);
  Submitted a;
  EXPECT_EQ(situationAction(h, "cleanup").rc, 0);
  ASSERT_TRUE(nextAction(&a));

  QKV1_SetTestClock(1000030);
  YGW_ActionResult r = situationAction(h, "cleanup");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.message, kGeneric);
  EXPECT_FALSE(anyAction());
  EXPECT_TRUE(traced("Duplicate action request for atomic attribute value <diskC>"));

  // Once the interval has passed the clean-up drops the value.
  QKV1_SetTestClock(1000200);
  EXPECT_EQ(situationAction(h, "cleanup").rc, 0);
  EXPECT_TRUE(nextAction(&a));
}

// An atomic situation whose row has an empty value is refused and submits nothing.
TEST_F(QFActionTest, AtomicEmptyValueRefused) {
  ASSERT_NE(getAtomicSituationList()->addEntry("AtomSit", 1), nullptr);
  unsigned long h = situationRequest("SITTAB01", "AtomSit", "", 60);
  EXPECT_EQ(situationAction(h, "cleanup").rc, 1);
  EXPECT_FALSE(anyAction());
}

// Only OTHER01 is in the registry. For LOCALTIME the row's originnode, the subnode itself, becomes
// the action node, as the traced line shows.
TEST_F(QFActionTest, LocalTimeTableUsesSubnodeWithoutOriginalName) {
  // No registry entry carries the table name LOCALTIME: the subnode itself is
  // the action node; any other table refuses.
  EXPECT_EQ(TableManager::RegisterWithManager(new tst_sittab_manager("LOCALTIME")), 0UL);
  char* name = getSamplesList()->onlineEntry("ABCAPP", "OTHER01", "GROUP1", "01", "srv1", nullptr);
  ASSERT_NE(name, nullptr);
  std::string node = name;
  getSamplesList()->subnodeOnline(node.c_str());
  {
    std::lock_guard<std::mutex> g(g_rowsMu);
    g_rows = {makeRow(node, "x")};
  }
  YGW_OpenParams params;
  params.table = "LOCALTIME";
  params.situation = "TimeSit";
  unsigned long h = 0;
  std::string err;
  ASSERT_EQ(YGW_Open(params, &h, &err), 0) << err;
  std::vector<std::string> rows;
  ASSERT_EQ(YGW_Sample(h, &rows, &err), 0) << err;
  EXPECT_EQ(situationAction(h, "sync").rc, 0);
  Submitted a;
  ASSERT_TRUE(nextAction(&a));
  EXPECT_TRUE(traced("Action for LOCALTIME or UTCTIME. Using actionNode <" + node + ">"));
}

}  // namespace
