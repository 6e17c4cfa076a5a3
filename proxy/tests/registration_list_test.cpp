// The registration list: additions by kind, paging, the registration file,
// the binding-handle lookup and the lifetime of replaced bindings.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "RPCBind.h"
#include "OGX_StandaloneProxy.h"
#include "RegistrationList.h"
#include "reg_test_util.h"

namespace {

// A node kind the list does not know.
class StrangeBind : public RegBind {
 public:
  // Kind 7 reaches the unknown-kind branch of the handle lookup, as its trace line "Unknown
  // RegBind object type 7" shows.
  explicit StrangeBind(const char* node) : RegBind(node, 0, 0, "") {}
  int kind() const override { return 7; }
};

// Builds a binding of the asked kind under one node name; any kind not in the switch becomes a
// StrangeBind of kind 7.
RegBind* newOfKind(int kind, const char* node) {
  TestAddress a("ip:127.0.0.1[4000]");
  switch (kind) {
    case REGBIND_HOST: return new HostBind(node);
    case REGBIND_RPC: return newRpc(node, "ip:127.0.0.1[4000]", 1, 2, "old", "P1");
    case REGBIND_SUBNODE: return new SubnodeBind(node, "PARENT", "aff", "YP", "06.10", 4);
    case REGBIND_RPC_NOT_READY: return new RPCBindNotReady(node, 1, 1, "nr", &a.addr, a.length);
  }
  return new StrangeBind(node);
}

// Gives the kind of the node's binding as a number text, or "none" when FindRegistration fails, so
// one string compare covers both outcomes.
std::string kindOf(RegistrationList& list, const char* node) {
  RegBindRef b;
  if (list.FindRegistration(node, &b) != 0) return "none";
  return std::to_string(b->kind());
}

// A second RPC binding of a node already held as RPC is merged. The list keeps the first object
// and takes version, level, affinity, address and patch level from the second, returning
// REGLIST_MERGED.
TEST(RegistrationList, SecondRpcBindUpdatesTheFirst) {
  RegistrationList list;
  RegBind* first = newRpc("N1", "ip:127.0.0.1[4000]", 1, 2, "aff1", "P1");
  ASSERT_EQ(0, list.AddRegistration(first));
  // A merge does not take the second object into the list, so the test's reference still owns and
  // frees it.
  RegBindRef second(newRpc("N1", "ip:127.0.0.1[4111]", 7, 9, "aff2", "P2"));
  EXPECT_EQ(REGLIST_MERGED, list.AddRegistration(second.get()));
  RegBindRef kept;
  ASSERT_EQ(0, list.FindRegistration("N1", &kept));
  EXPECT_EQ(first, kept.get());
  auto* rpc = static_cast<RPCBind*>(kept.get());
  EXPECT_EQ(7, rpc->version());
  EXPECT_EQ(9, rpc->level());
  EXPECT_STREQ("aff2", rpc->affinity());
  char text[80];
  ASSERT_EQ(0, rpc->NodeAddress(text, sizeof text));
  EXPECT_STREQ("ip:127.0.0.1[4111]", text);
  ASSERT_EQ(0, rpc->PatchLevel(text, sizeof text));
  EXPECT_STREQ("P2", text);
  // The handle follows the new address too.
  socket__addr_t bound;
  uint32_t length = sizeof bound;
  status__t st = 0;
  rpc__inq_binding(rpc->handle(), &bound, &length, &st);
  EXPECT_EQ(4111u, socket__inq_port(&bound, length));
}

// RPC and subnode refuse each other and leave the held binding untouched, and two subnodes merge.
// A host or not-ready binding is replaced by whatever arrives, and an RPC is not replaced by a
// not-ready one.
TEST(RegistrationList, AdditionsByKindOfTheHeldBinding) {
  struct Case {
    int held, added;
    int result;
    int kindAfter;
  } cases[] = {
      {REGBIND_SUBNODE, REGBIND_RPC, REGLIST_OTHER_KIND, REGBIND_SUBNODE},
      {REGBIND_RPC, REGBIND_SUBNODE, REGLIST_OTHER_KIND, REGBIND_RPC},
      {REGBIND_SUBNODE, REGBIND_SUBNODE, REGLIST_MERGED, REGBIND_SUBNODE},
      {REGBIND_HOST, REGBIND_RPC, REGLIST_OK, REGBIND_RPC},
      {REGBIND_HOST, REGBIND_HOST, REGLIST_OK, REGBIND_HOST},
      {REGBIND_RPC_NOT_READY, REGBIND_RPC, REGLIST_OK, REGBIND_RPC},
      {REGBIND_RPC_NOT_READY, REGBIND_SUBNODE, REGLIST_OK, REGBIND_SUBNODE},
      {REGBIND_RPC, REGBIND_RPC_NOT_READY, REGLIST_OTHER_KIND, REGBIND_RPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.held) + " then " + std::to_string(c.added));
    RegistrationList list;
    RegBind* held = newOfKind(c.held, "N");
    ASSERT_EQ(0, list.AddRegistration(held));
    // The shared reference keeps the held object alive after a replace. Its address therefore
    // cannot be reused by the new binding, which keeps the identity checks below meaningful.
    RegBindRef keepHeld = RegBindRef::Share(held);
    int32_t levelBefore = held->level();
    RegBindRef added(newOfKind(c.added, "N"));
    int rc = list.AddRegistration(added.get());
    EXPECT_EQ(c.result, rc);
    // Only on REGLIST_OK does the list take the added object; on a merge or a refusal the test's
    // reference still frees it.
    if (rc == REGLIST_OK) added.release();  // the list's use now
    EXPECT_EQ(std::to_string(c.kindAfter), kindOf(list, "N"));
    RegBindRef now;
    ASSERT_EQ(0, list.FindRegistration("N", &now));
    if (c.result == REGLIST_OTHER_KIND) {
      EXPECT_EQ(held, now.get());
      EXPECT_EQ(levelBefore, now->level());  // nothing changed
    } else if (c.result == REGLIST_OK) {
      EXPECT_NE(held, now.get());
    }
    // Whatever the outcome, one node name gives exactly one entry.
    EXPECT_EQ(1, list.Count());
  }
}

// A binding found by a caller stays readable after the list replaces it, because the found
// reference holds its own share.
TEST(RegistrationList, ReplacedBindingHeldByACallerStaysValid) {
  RegistrationList list;
  RegBind* host = new HostBind("H");
  ASSERT_EQ(0, list.AddRegistration(host));
  RegBindRef held;
  ASSERT_EQ(0, list.FindRegistration("H", &held));
  ASSERT_EQ(0, list.AddRegistration(newRpc("H", "ip:127.0.0.1[4000]")));
  // Replaced in the list, still readable here (AddressSanitizer watches).
  EXPECT_EQ(REGBIND_HOST, held->kind());
  EXPECT_STREQ("H", held->node());
  RegBindRef removed;
  ASSERT_EQ(0, list.FindRegistration("H", &removed));
  // Removal drops only the list's entry, and the reference taken just before still reads the RPC
  // binding. A second removal and a later lookup give REGLIST_NOT_FOUND, and the failed lookup
  // empties the out reference.
  ASSERT_EQ(0, list.RemoveRegistration("H"));
  EXPECT_EQ(REGBIND_RPC, removed->kind());
  EXPECT_EQ(REGLIST_NOT_FOUND, list.RemoveRegistration("H"));
  EXPECT_EQ(REGLIST_NOT_FOUND, list.FindRegistration("H", &removed));
  EXPECT_FALSE(removed);
}

// Seven bindings "N0".."N6" with level i.
void fillSeven(RegistrationList& list) {
  // Odd i gives RPC bindings and even i subnodes, each with level i, so paging covers both kinds
  // and each entry's value can be checked against its index.
  for (int i = 0; i < 7; ++i) {
    std::string node = "N" + std::to_string(i);
    RegBind* b = i % 2 ? static_cast<RegBind*>(newRpc(node.c_str(), "ip:127.0.0.1[4000]", 1, i))
                       : new SubnodeBind(node.c_str(), "P", "affinity", "", "", i);
    ASSERT_EQ(0, list.AddRegistration(b));
  }
}

// The cursor is the index of the next entry, and a page that reaches the end sets it back to 0. A
// count of 0 returns nothing and leaves the cursor as given, and a cursor at or past 7 returns
// nothing with cursor 0. Example: cursor 6 with count 3 gives one entry, N6, and cursor 0.
TEST(RegistrationList, PagesThroughTheBindings) {
  RegistrationList list;
  fillSeven(list);
  struct Step {
    uint32_t cursorIn, count;
    uint32_t returned, cursorOut;
    const char* first;
  } steps[] = {
      {0, 3, 3, 3, "N0"}, {3, 3, 3, 6, "N3"}, {6, 3, 1, 0, "N6"},
      {0, 10, 7, 0, "N0"}, {0, 7, 7, 0, "N0"}, {2, 0, 0, 2, nullptr},
      {7, 3, 0, 0, nullptr}, {0xffffffffu, 3, 0, 0, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.cursorIn) + "/" + std::to_string(s.count));
    OGX_NCS_NodeEntry entries[10];
    // Filling with 0x5a shows which entries the call wrote: the first entry past those returned
    // must still start with that byte.
    memset(entries, 0x5a, sizeof entries);
    // returned starts at 99, so a call that leaves it unset cannot pass the count check.
    uint32_t cursor = s.cursorIn, returned = 99;
    EXPECT_EQ(0, list.GetMatchingEntries(&cursor, s.count, &returned, entries));
    EXPECT_EQ(s.returned, returned);
    EXPECT_EQ(s.cursorOut, cursor);
    if (s.first) {
      EXPECT_STREQ(s.first, entries[0].node);
    }
    for (uint32_t i = 0; i < returned; ++i) {
      // Entries come in node order starting at the cursor, and each carries its binding's level as
      // value, here equal to its index.
      EXPECT_EQ(int32_t(s.cursorIn + i), entries[i].value);
      EXPECT_EQ(std::string("N") + std::to_string(s.cursorIn + i), entries[i].node);
    }
    // Entries beyond those returned stay untouched.
    EXPECT_EQ(0x5a, uint8_t(entries[returned].node[0]));
  }
}

// An entry's text field carries the binding's affinity and its value field the level.
TEST(RegistrationList, EntriesCarryAffinityLevelAndProxyAddress) {
  RegistrationList list;
  ASSERT_EQ(0, list.AddRegistration(newRpc("A", "ip:127.0.0.1[4000]", 1, 5, "aff-a")));
  OGX_NCS_NodeEntry e[1];
  uint32_t cursor = 0, returned = 0;
  list.GetMatchingEntries(&cursor, 1, &returned, e);
  ASSERT_EQ(1u, returned);
  EXPECT_STREQ("aff-a", e[0].text);
  EXPECT_EQ(5, e[0].value);
  // No ip family registered in this process: no proxy address.
  EXPECT_STREQ("", e[0].second);
}

// ---- Registration file ---------------------------------------------------

class RegistrationFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the created directory's name is read back
    // from pattern.
    char pattern[] = "/tmp/ypzregXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    _dir = pattern;
    _path = _dir + "/ypzndlst";
  }
  void TearDown() override {
    // The file is removed first because rmdir only removes an empty directory; failures here, as
    // when no file was written, are ignored.
    unlink(_path.c_str());
    rmdir(_dir.c_str());
  }
  void write(const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the list reads it.
    std::ofstream(_path) << text;
  }
  std::string read() {
    std::ifstream in(_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string _dir, _path;
};

// Each record is "*", then the kind, node, affinity, version and level, then the kind's extra
// lines. RPC adds the address text, subnode adds parent, product and version text, and host adds
// none. The not-ready binding is written as kind 1, so it reads back as a full RPC binding.
TEST_F(RegistrationFile, RoundTripOfEveryKind) {
  RegistrationList out;
  ASSERT_EQ(0, out.AddRegistration(new HostBind("HOST0")));
  ASSERT_EQ(0, out.AddRegistration(newRpc("RPC1", "ip:127.0.0.1[4100]", 3, 4, "aff1")));
  ASSERT_EQ(0, out.AddRegistration(new SubnodeBind("SUB2", "RPC1", "aff2", "YP", "06.10", 8)));
  TestAddress a("ip.pipe:127.0.0.1[4400]");
  ASSERT_EQ(0, out.AddRegistration(new RPCBindNotReady("WAIT4", 5, 6, "aff4", &a.addr, a.length)));
  ASSERT_EQ(0u, out.WriteRegistrationFile(_path.c_str()));
  EXPECT_EQ(
      "*\n0\nHOST0\n\n0\n0\n"
      "*\n1\nRPC1\naff1\n3\n4\nip:127.0.0.1[4100]\n"
      "*\n2\nSUB2\naff2\n0\n8\nRPC1\nYP\n06.10\n"
      "*\n1\nWAIT4\naff4\n5\n6\nip.pipe:127.0.0.1[4400]\n",
      read());

  RegistrationList in;
  ASSERT_EQ(0u, in.ReadRegistrationFile(_path.c_str()));
  ASSERT_EQ(4, in.Count());
  RegBindRef b;
  ASSERT_EQ(0, in.FindRegistration("HOST0", &b));
  EXPECT_EQ(REGBIND_HOST, b->kind());
  ASSERT_EQ(0, in.FindRegistration("RPC1", &b));
  EXPECT_EQ(REGBIND_RPC, b->kind());
  EXPECT_EQ(3, b->version());
  EXPECT_EQ(4, b->level());
  // The RPC binding read back is bound again from its address text, as ownStatus 1 and the
  // matching address show.
  EXPECT_EQ(1, b->ownStatus());
  char text[64];
  ASSERT_EQ(0, b->NodeAddress(text, sizeof text));
  EXPECT_STREQ("ip:127.0.0.1[4100]", text);
  ASSERT_EQ(0, in.FindRegistration("SUB2", &b));
  auto* sub = static_cast<SubnodeBind*>(b.get());
  EXPECT_STREQ("RPC1", sub->parent());
  EXPECT_STREQ("YP", sub->product());
  EXPECT_STREQ("06.10", sub->versionText());
  EXPECT_EQ(8, sub->level());
  ASSERT_EQ(0, in.FindRegistration("WAIT4", &b));
  EXPECT_EQ(REGBIND_RPC, b->kind());  // written as kind 1
  ASSERT_EQ(0, b->NodeAddress(text, sizeof text));
  EXPECT_STREQ("ip.pipe:127.0.0.1[4400]", text);
}

// A record without a leading "*", or with kind 3, 4 or a non-number, gives YPZ_FILE_BAD_RECORD and
// stops the read, keeping the bindings read before it. A file that ends inside a record gives
// YPZ_FILE_OPEN_FAILED. An empty file reads as success with no bindings.
TEST_F(RegistrationFile, MalformedAndMissingFiles) {
  struct Case {
    const char* text;
    uint32_t result;
    int count;  // bindings read before the stop
  } cases[] = {
      {"", 0, 0},
      {"x\n0\nA\n\n0\n0\n", YPZ_FILE_BAD_RECORD, 0},
      {"*\n0\nA\n\n0\n0\n#\n0\nB\n\n0\n0\n", YPZ_FILE_BAD_RECORD, 1},
      {"*\n3\nA\n\n0\n0\n", YPZ_FILE_BAD_RECORD, 0},
      {"*\n4\nA\naff\n0\n0\nip:127.0.0.1[1]\n", YPZ_FILE_BAD_RECORD, 0},
      {"*\nzero\nA\n\n0\n0\n", YPZ_FILE_BAD_RECORD, 0},
      {"*\n", YPZ_FILE_OPEN_FAILED, 0},
      {"*\n1\nA\naff\n", YPZ_FILE_OPEN_FAILED, 0},
      {"*\n0\nA\n\n0\n0", 0, 1},  // a last line without its line end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    RegistrationList list;
    EXPECT_EQ(c.result, list.ReadRegistrationFile(_path.c_str()));
    EXPECT_EQ(c.count, list.Count());
  }
  TraceCapture trace;
  RegistrationList list;
  write("x\n");
  list.ReadRegistrationFile(_path.c_str());
  EXPECT_TRUE(trace.saw("Each entry must start with *!"));
  // With the file gone, reading fails as an open failure, and writing or appending into a
  // directory that does not exist gives the same code.
  unlink(_path.c_str());
  EXPECT_EQ(YPZ_FILE_OPEN_FAILED, list.ReadRegistrationFile(_path.c_str()));
  EXPECT_EQ(YPZ_FILE_OPEN_FAILED, list.WriteRegistrationFile((_dir + "/no/such").c_str()));
  EXPECT_EQ(YPZ_FILE_OPEN_FAILED, list.AppendRegistration((_dir + "/no/such").c_str(),
                                                          RegBindRef(new HostBind("X")).get()));
}

// Of two records for one node the later one wins, and the read rewrites the file so that only that
// record remains.
TEST_F(RegistrationFile, TwoRecordsOfOneNodeAreRewrittenAsOne) {
  write("*\n1\nN\na\n1\n1\nip:127.0.0.1[4000]\n"
        "*\n1\nN\nb\n2\n3\nip:127.0.0.1[4001]\n");
  RegistrationList list;
  ASSERT_EQ(0u, list.ReadRegistrationFile(_path.c_str()));
  EXPECT_EQ(1, list.Count());
  EXPECT_EQ("*\n1\nN\nb\n2\n3\nip:127.0.0.1[4001]\n", read());
}

// Over-long lines are cut to their fields (node 127, affinity 43, parent 127, product 7, version
// text 9 here). The rest of each line is skipped, so the following record still starts at its own
// "*".
TEST_F(RegistrationFile, LongLinesKeepTheirStartAndShiftNothing) {
  std::string node(200, 'n'), affinity(300, 'a'), parent(150, 'p');
  write("*\n2\n" + node + "\n" + affinity + "\n0\n9\n" + parent + "\nPRODUCT-LONG\n" +
        std::string(300, 'v') + "\n*\n0\nNEXT\n\n0\n0\n");
  RegistrationList list;
  ASSERT_EQ(0u, list.ReadRegistrationFile(_path.c_str()));
  ASSERT_EQ(2, list.Count());
  RegBindRef b;
  ASSERT_EQ(0, list.FindRegistration(std::string(127, 'n').c_str(), &b));
  auto* sub = static_cast<SubnodeBind*>(b.get());
  EXPECT_EQ(std::string(43, 'a'), sub->affinity());
  EXPECT_EQ(9, sub->level());
  EXPECT_EQ(std::string(127, 'p'), sub->parent());
  EXPECT_STREQ("PRODUCT", sub->product());
  EXPECT_EQ(std::string(9, 'v'), sub->versionText());
  EXPECT_EQ(0, list.FindRegistration("NEXT", &b));
}

// Appending creates the missing file and adds each record after the last, in the same layout as a
// full write.
TEST_F(RegistrationFile, AppendAddsOneRecord) {
  RegistrationList list;
  RegBindRef b(new SubnodeBind("S", "P", "a", "p", "v", 1));
  ASSERT_EQ(0u, list.AppendRegistration(_path.c_str(), b.get()));
  ASSERT_EQ(0u, list.AppendRegistration(_path.c_str(), RegBindRef(new HostBind("H")).get()));
  EXPECT_EQ("*\n2\nS\na\n0\n1\nP\np\nv\n*\n0\nH\n\n0\n0\n", read());
}

// ---- The process-wide list and the handle lookup ---------------------------

TEST(ProcessRegistrationList, GetRegistrationAnswersByKind) {
  // The process-wide list is created first, and the raw binding objects are handed to it under GR-
  // node names.
  QYOGX_CreateRegistrationList();
  socket__addr_t none{};
  none.family = socket__internet;
  socket__addr_t bogus{};
  bogus.family = 99;
  ASSERT_EQ(0, QYOGX_AddRegistration(newRpc("GR-RPC", "ip:127.0.0.1[4000]")));
  ASSERT_EQ(0, QYOGX_AddRegistration(new RPCBind("GR-NOLEN", 0, 0, "", &none, 0, nullptr)));
  ASSERT_EQ(0, QYOGX_AddRegistration(new RPCBind("GR-BAD", 0, 0, "", &bogus, 16, nullptr)));
  ASSERT_EQ(0, QYOGX_AddRegistration(new SubnodeBind("GR-SUB", "GR-RPC", "", "", "", 0)));
  ASSERT_EQ(0, QYOGX_AddRegistration(new HostBind("GR-HOST")));
  TestAddress a("ip:127.0.0.1[4000]");
  ASSERT_EQ(0, QYOGX_AddRegistration(new RPCBindNotReady("GR-WAIT", 0, 0, "", &a.addr, a.length)));
  ASSERT_EQ(0, QYOGX_AddRegistration(new StrangeBind("GR-ODD")));

  // h is reset to this non-null value before every call, so a reset to null by YGWCOMAG can be
  // seen.
  handle_t h = reinterpret_cast<handle_t>(&a);
  // Each case pairs a return code with its trace line. 207 is an unknown node, 64 an address
  // length of 0 or an unknown kind, and 153 a failed rpc__bind. 55 is a subnode, 60 a host or
  // not-ready binding, and 0 a bound RPC binding with a new handle.
  struct Case {
    const char* target;
    handle_t* out;
    int result;
    const char* trace;
  } cases[] = {
      {nullptr, &h, 1, "Input target is null or empty!"},
      {"", &h, 1, "Input target is null or empty!"},
      {"GR-RPC", nullptr, 1, "Input parm in_handle is null!"},
      {"GR-NONE", &h, 207, "No registration found for target 'GR-NONE'!"},
      {"GR-NOLEN", &h, 64, "Invalid socket len 0, target 'GR-NOLEN'!"},
      {"GR-BAD", &h, 153, "rpc__bind() failed, node 'GR-BAD', error: 0x1c020001 "},
      {"GR-RPC", &h, 0, "copy_bind addr_len 16, node 'GR-RPC'"},
      {"GR-SUB", &h, 55, "Target 'GR-SUB' not a heartbeat node!"},
      {"GR-HOST", &h, 60, "Target 'GR-HOST' not online."},
      {"GR-WAIT", &h, 60, "Target 'GR-WAIT' not online."},
      {"GR-ODD", &h, 64, "Unknown RegBind object type 7, target 'GR-ODD'!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target ? c.target : "(null)");
    TraceCapture trace;
    h = reinterpret_cast<handle_t>(&a);
    EXPECT_EQ(c.result, YGWCOMAG(c.target, c.out));
    EXPECT_TRUE(trace.saw(c.trace)) << trace.all();
    // With a null out pointer there is no handle to examine.
    if (c.out == nullptr) continue;
    // On success the caller receives a new handle bound to the registered port 4000, which the
    // test frees.
    if (c.target && *c.target && c.result == 0) {
      ASSERT_NE(nullptr, h);
      socket__addr_t bound;
      uint32_t length = sizeof bound;
      status__t st = 0;
      rpc__inq_binding(h, &bound, &length, &st);
      EXPECT_EQ(4000u, socket__inq_port(&bound, length));
      rpc__free_handle(h, &st);
    } else if (c.target && *c.target) {
      EXPECT_EQ(nullptr, h);  // set to null before the lookup
    }
  }
  TraceCapture trace;
  // The full printout lists every node on a tab-indented "Node:" line and closes with an end line.
  QYOGX_PrintRegistration(true);
  EXPECT_TRUE(trace.saw("\tContents:"));
  EXPECT_TRUE(trace.saw("\t\tNode: GR-ODD"));
  EXPECT_TRUE(trace.saw(">>> End of RegistrationList"));
}

}  // namespace

namespace {

// The callbacks append their letter, user text, node and flag here, so one string shows both their
// order and their arguments.
std::string g_order;
void noteA(void* user, RegBind* b, const char* flag) {
  g_order += std::string("A") + static_cast<const char*>(user) + b->node() + flag + ";";
}
void noteB(void* user, RegBind* b, const char* flag) {
  g_order += std::string("B") + static_cast<const char*>(user) + b->node() + flag + ";";
}

int stopAtSecond(void* user, RegBind* b) {
  auto* seen = static_cast<std::string*>(user);
  *seen += b->node();
  return seen->size() == 2 ? 42 : 0;
}

// Callbacks run in the order they were added, duplicates included. Removal needs both the function
// and the user pointer to match, removes only the first match, and returns 2 when nothing matches.
TEST(RegistrationCallbacks, RunInListOrderAndRemoveTheFirstMatch) {
  char one[] = "1", two[] = "2";
  ASSERT_EQ(0, OGX_AddRegistrationCallback(noteA, one));
  ASSERT_EQ(0, OGX_AddRegistrationCallback(noteB, two));
  ASSERT_EQ(0, OGX_AddRegistrationCallback(noteA, one));
  RegBindRef b(new HostBind("H"));
  g_order.clear();
  OGX_RunRegistrationCallbacks(b.get(), "Y");
  EXPECT_EQ("A1HY;B2HY;A1HY;", g_order);
  EXPECT_EQ(2, OGX_RemoveRegistrationCallback(noteA, two));  // both values must match
  EXPECT_EQ(0, OGX_RemoveRegistrationCallback(noteA, one));
  g_order.clear();
  OGX_RunRegistrationCallbacks(b.get(), "N");
  EXPECT_EQ("B2HN;A1HN;", g_order);
  EXPECT_EQ(0, OGX_RemoveRegistrationCallback(noteA, one));
  EXPECT_EQ(0, OGX_RemoveRegistrationCallback(noteB, two));
  EXPECT_EQ(2, OGX_RemoveRegistrationCallback(noteB, two));
  g_order.clear();
  OGX_RunRegistrationCallbacks(b.get(), "Y");
  EXPECT_EQ("", g_order);
}

TEST(RegistrationList, ForEachStopsAtTheFirstNonZeroAnswer) {
  RegistrationList list;
  // Added as c, a, b, the bindings are walked in key order. The walk returns the first non-zero
  // answer, 42 at the second node, without visiting c.
  for (const char* n : {"c", "a", "b"}) ASSERT_EQ(0, list.AddRegistration(new HostBind(n)));
  std::string seen;
  EXPECT_EQ(42, list.ForEachRegistration(stopAtSecond, &seen));
  EXPECT_EQ("ab", seen);  // key order
}

}  // namespace
