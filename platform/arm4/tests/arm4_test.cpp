// The ARM 4.0 library on its own: the records it writes, its files, its
// refusals and its seams. Whether the analyzer reads the records is
// arm4_reader_test's part.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arm4.h"
#include "arm4_testing.h"

namespace {

// Fixed clock seconds every test starts from; a data file is named after the clock seconds at
// which it began, so fileName(kT) names the first file a test writes.
constexpr int64_t kT = 1765800000;

using Fields = std::vector<std::string>;

// A missing or unreadable file yields an empty string, which recordsOf turns into no records, so
// tests can ask for records of files that were never written.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits a file into the fields of its records; fails the test when the
// text is not a run of "<BOR>...</EOR>\r\n".
std::vector<Fields> recordsOf(const std::string& text) {
  std::vector<Fields> records;
  size_t at = 0;
  while (at < text.size()) {
    // Each record must begin exactly at `at`; a mismatch is reported, but parsing still goes on to
    // the next terminator so later records are checked too.
    EXPECT_EQ(0u, text.compare(at, 5, "<BOR>")) << "at " << at;
    // The terminator includes "\r\n", so an "</EOR>" without it is not taken as a record's end and
    // shows up as an unframed tail.
    const size_t end = text.find("</EOR>\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unframed tail: " << text.substr(at);
      break;
    }
    // The 5 skips "<BOR>"; for "<BOR>a^b</EOR>\r\n" at 0, end is 8 and the payload is the 3
    // characters "a^b".
    const std::string payload = text.substr(at + 5, end - at - 5);
    // A '<' inside a payload would mean a framing tag leaked into a field, which a reader
    // splitting on the tags could not frame.
    EXPECT_EQ(std::string::npos, payload.find('<')) << payload;
    Fields fields;
    size_t from = 0;
    // Splits on every caret, so neighbouring carets give empty fields: "a^^b" yields "a", "" and
    // "b".
    for (size_t caret; (caret = payload.find('^', from)) != std::string::npos; from = caret + 1)
      fields.push_back(payload.substr(from, caret - from));
    // The text after the last caret, or the whole payload when there is none; an empty payload
    // still gives one empty field.
    fields.push_back(payload.substr(from));
    records.push_back(fields);
    // 8 is the length of "</EOR>\r\n", so `at` lands on the next record's "<BOR>".
    at = end + 8;
  }
  return records;
}

// Makes a fresh folder under /tmp and removes it, with everything in it, when destroyed.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the six X characters in place, so the pattern must be a writable array, not
    // a string literal.
    char pattern[] = "/tmp/arm4testXXXXXX";
    // If mkdtemp fails, _path stays empty and the destructor removes nothing.
    if (mkdtemp(pattern) != nullptr) _path = pattern;
  }
  ~TempDir() {
    const std::string command = "rm -rf '" + _path + "'";
    if (!_path.empty() && system(command.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", _path.c_str());
  }
  const std::string& path() const { return _path; }

 private:
  std::string _path;
};

// Two upper-case hex digits per byte of the identifier, so identifiers can be compared with
// EXPECT_EQ and printed when they differ.
std::string hex(const arm_id_t& id) {
  std::string text;
  char two[3];
  for (unsigned char byte : id.id_u.uint8) {
    snprintf(two, sizeof two, "%02X", byte);
    text += two;
  }
  return text;
}

// A fresh library writing into a temporary folder with its clock at kT.
class Arm4 : public ::testing::Test {
 protected:
  // Settings left by an earlier test are cleared, and the data folder is pointed at this test's
  // folder before the reset, because the reset is where the library reads the environment.
  void SetUp() override {
    unsetenv("ARM4_FAIL");
    unsetenv("ARM4_FILE_SECONDS");
    unsetenv("BRENWICK_HOME");
    setenv("ARM4_DATA_DIR", dir.path().c_str(), 1);
    arm4_test_reset();
    // Set after the reset, as reload does, so every test starts at kT seconds and 0 nanoseconds.
    arm4_test_set_clock(kT, 0);
  }
  // Clears the fake clock and the settings, then resets, so the next test starts from a library
  // with no registrations, handles or open file.
  void TearDown() override {
    arm4_test_clear_clock();
    unsetenv("ARM4_FAIL");
    unsetenv("ARM4_FILE_SECONDS");
    unsetenv("ARM4_DATA_DIR");
    arm4_test_reset();
  }
  // Re-reads the settings after a change of the environment.
  void reload() {
    arm4_test_reset();
    arm4_test_set_clock(kT, 0);
  }

  // Only names starting with "ARM_" are kept, so helper files such as "victim" or "plain" are not
  // counted. Sorting makes the comparison with expected lists independent of readdir's order.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.path().c_str())) {
      while (dirent* e = readdir(d))
        if (strncmp(e->d_name, "ARM_", 4) == 0) names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string fileName(int64_t seconds) const {
    // For pid 4242 and kT this gives "ARM_4242_1765800000.dat"; the pid makes a forked child's
    // file differ from its parent's.
    return "ARM_" + std::to_string(getpid()) + "_" + std::to_string(seconds) + ".dat";
  }
  // Records of this process's file begun at `seconds`; a missing file gives none.
  std::vector<Fields> records(int64_t seconds = kT) const {
    return recordsOf(readFile(dir.path() + "/" + fileName(seconds)));
  }

  // Registers and starts `app` and registers `tran` in it.
  void begin(const char* app = "shop", const char* tran = "checkout", const char* group = nullptr,
             const char* instance = nullptr) {
    // An ASSERT in a void helper only returns from begin; the calling test then goes on with
    // whatever identifiers were set.
    ASSERT_EQ(0, arm_register_application(app, nullptr, 0, nullptr, &appId));
    ASSERT_EQ(0, arm_start_application(&appId, group, instance, 0, nullptr, &appHandle));
    ASSERT_EQ(0, arm_register_transaction(&appId, tran, nullptr, 0, nullptr, &tranId));
  }
  // Starts one transaction of tranId in appHandle, optionally under a parent correlator and
  // optionally returning its own; a failure is recorded and the handle stays 0 unless the library
  // wrote it.
  arm_tran_start_handle_t startOne(const arm_correlator_t* parent = nullptr,
                                   arm_correlator_t* current = nullptr) {
    arm_tran_start_handle_t handle = 0;
    EXPECT_EQ(0, arm_start_transaction(appHandle, &tranId, parent, 0, nullptr, &handle, current));
    return handle;
  }

  // Built before SetUp runs, so the folder exists when ARM4_DATA_DIR is pointed at it.
  TempDir dir;
  // Value-initialised so every byte starts at zero.
  arm_id_t appId{};
  arm_id_t tranId{};
  arm_app_start_handle_t appHandle = 0;
};

}  // namespace

TEST_F(Arm4, StartAndStopWriteTheRecordsOfTheFormat) {
  begin("shop", "checkout", "g1", "i1");
  // The start record carries these nanoseconds, so field 11 reads "5".
  arm4_test_set_clock(kT, 5);
  const arm_tran_start_handle_t handle = startOne();
  arm4_test_set_clock(kT + 1, 250000000);
  // The stop record writes ARM_STATUS_ABORTED as "1", followed by the stop time's seconds and
  // nanoseconds.
  ASSERT_EQ(0, arm_stop_transaction(handle, ARM_STATUS_ABORTED, 0, nullptr));

  // The stop at kT+1 still goes to the file begun at kT, since one second is less than the file's
  // age limit.
  ASSERT_EQ(std::vector<std::string>{fileName(kT)}, files());
  const std::vector<Fields> r = records();
  ASSERT_EQ(2u, r.size());
  const Fields& s = r[0];
  // Every start record has 16 caret-separated fields.
  ASSERT_EQ(16u, s.size());
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::string h = std::to_string(handle);
  EXPECT_EQ("start", s[0]);
  EXPECT_EQ(h, s[1]);
  EXPECT_EQ("shop", s[2]);
  EXPECT_EQ("g1", s[3]);
  EXPECT_EQ("i1", s[4]);
  EXPECT_LE(s[5].size(), 15u);
  // The address field is checked only for its shape: three dots and at most 15 characters.
  EXPECT_EQ(3, std::count(s[5].begin(), s[5].end(), '.')) << s[5];
  EXPECT_EQ(host, s[6]);
  EXPECT_EQ("checkout", s[7]);
  EXPECT_EQ("0", s[8]);
  EXPECT_EQ("", s[9]);
  EXPECT_EQ(std::to_string(kT), s[10]);
  EXPECT_EQ("5", s[11]);
  EXPECT_EQ(s[14], s[12]);  // a top-level transaction is its own root
  EXPECT_EQ("", s[13]);
  // A 32-digit upper-case hex field holds 16 bytes of the transaction's own identifier.
  EXPECT_EQ(32u, s[14].size());
  EXPECT_EQ(std::string::npos, s[14].find_first_not_of("0123456789ABCDEF"));
  EXPECT_EQ(h, s[15]);  // and its own instance root
  // A stop record has five fields: kind, handle, status, seconds and nanoseconds.
  EXPECT_EQ((Fields{"stop", h, "1", std::to_string(kT + 1), "250000000"}), r[1]);
}

// The data folder is writable by every instrumented application: a link
// planted at the next data file's name is never written through.
TEST_F(Arm4, ALinkAtTheDataFileIsNeverWrittenThrough) {
  const std::string victim = dir.path() + "/victim";
  {
    // The inner scope closes the stream, so "precious" is flushed before the link is made.
    std::ofstream(victim) << "precious";
  }
  const std::string data = dir.path() + "/" + fileName(kT);
  // The link is planted at the exact name the first record would be written to.
  ASSERT_EQ(0, symlink(victim.c_str(), data.c_str()));
  begin();
  arm_tran_start_handle_t refused = 0;
  // The start fails with WRITE_FAILED instead of following the link, so no handle is given out.
  EXPECT_EQ(ARM4_ERR_WRITE_FAILED,
            arm_start_transaction(appHandle, &tranId, nullptr, 0, nullptr, &refused, nullptr));
  EXPECT_EQ("precious", readFile(victim));
  struct stat st;
  // lstat looks at the link itself, not its target, so this checks that the link was neither
  // followed nor replaced.
  ASSERT_EQ(0, lstat(data.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // Once the link is gone, records land in the data file again.
  ASSERT_EQ(0, unlink(data.c_str()));
  // With the clock at kT+1, the next file is named after kT+1, and both the start and the stop of
  // this transaction land there as two records.
  arm4_test_set_clock(kT + 1, 0);
  ASSERT_EQ(0, arm_stop_transaction(startOne(), ARM_STATUS_GOOD, 0, nullptr));
  EXPECT_EQ(2u, records(kT + 1).size());
  EXPECT_EQ("precious", readFile(victim));
}

TEST_F(Arm4, ApplicationsWithoutGroupOrInstanceLeaveThoseFieldsEmpty) {
  begin();
  // Only a start is written, so the file holds exactly one record.
  startOne();
  const std::vector<Fields> r = records();
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ("", r[0][3]);
  EXPECT_EQ("", r[0][4]);
}

TEST_F(Arm4, RegisteringAndStartingWriteNothing) {
  begin();
  // A data file is made only by the first record, not by registering or starting an application.
  EXPECT_TRUE(files().empty());
}

TEST_F(Arm4, HandlesCarryTheProcessIdAndNeverRepeat) {
  begin();
  // The application handle is included so that application and transaction handles are checked
  // together for the pid and for uniqueness.
  std::vector<int64_t> handles = {appHandle};
  for (int i = 0; i < 100; ++i) handles.push_back(startOne());
  // The upper 32 bits of every handle hold the pid, leaving the lower bits to tell handles apart.
  for (int64_t handle : handles) EXPECT_EQ(getpid(), handle >> 32);
  std::sort(handles.begin(), handles.end());
  // After sorting, any duplicate handles would be neighbours, so adjacent_find reaching end proves
  // all 101 handles differ.
  EXPECT_EQ(handles.end(), std::adjacent_find(handles.begin(), handles.end()));
}

TEST_F(Arm4, TheSameNameGivesTheSameIdentifier) {
  arm_id_t a1, a2, b, ta1, ta2, tb;
  ASSERT_EQ(0, arm_register_application("a", nullptr, 0, nullptr, &a1));
  ASSERT_EQ(0, arm_register_application("a", nullptr, 0, nullptr, &a2));
  ASSERT_EQ(0, arm_register_application("b", nullptr, 0, nullptr, &b));
  ASSERT_EQ(0, arm_register_transaction(&a1, "t", nullptr, 0, nullptr, &ta1));
  ASSERT_EQ(0, arm_register_transaction(&a2, "t", nullptr, 0, nullptr, &ta2));
  ASSERT_EQ(0, arm_register_transaction(&b, "t", nullptr, 0, nullptr, &tb));
  EXPECT_EQ(hex(a1), hex(a2));
  EXPECT_NE(hex(a1), hex(b));
  // A transaction identifier depends on its application and its name: ta1 equals ta2 because a1
  // equals a2, while tb differs because it belongs to "b".
  EXPECT_EQ(hex(ta1), hex(ta2));
  EXPECT_NE(hex(ta1), hex(tb));
  EXPECT_NE(hex(a1), hex(ta1));

  // Each registration is undone once; the last takes the transactions.
  arm_app_start_handle_t handle;
  // "a" was registered twice, so after one destroy it can still be started; only the second
  // destroy removes it.
  ASSERT_EQ(0, arm_destroy_application(&a1, 0, nullptr));
  EXPECT_EQ(0, arm_start_application(&a1, nullptr, nullptr, 0, nullptr, &handle));
  ASSERT_EQ(0, arm_destroy_application(&a1, 0, nullptr));
  EXPECT_EQ(ARM4_ERR_UNKNOWN_APP_ID, arm_start_application(&a1, nullptr, nullptr, 0, nullptr, &handle));
  EXPECT_EQ(ARM4_ERR_UNKNOWN_APP_ID, arm_destroy_application(&a1, 0, nullptr));
  arm_tran_start_handle_t tran;
  // Destroying the last registration also drops "a"'s transactions, so ta1 is unknown even though
  // the handle from the start above is still live.
  EXPECT_EQ(ARM4_ERR_UNKNOWN_TRAN_ID, arm_start_transaction(handle, &ta1, nullptr, 0, nullptr, &tran, nullptr));
}

TEST_F(Arm4, ACallerChosenIdentifierIsKeptButNotForTwoNames) {
  arm_id_t chosen{};
  // An identifier chosen by the caller, with only its first byte nonzero.
  chosen.id_u.uint8[0] = 7;
  arm_id_t out;
  ASSERT_EQ(0, arm_register_application("a", &chosen, 0, nullptr, &out));
  EXPECT_EQ(hex(chosen), hex(out));
  // The same chosen identifier under a second name is refused with UNKNOWN_APP_ID, and the
  // registration of "a" is kept.
  EXPECT_EQ(ARM4_ERR_UNKNOWN_APP_ID, arm_register_application("b", &chosen, 0, nullptr, &out));
  arm_id_t tran{};
  tran.id_u.uint8[0] = 9;
  ASSERT_EQ(0, arm_register_transaction(&chosen, "t", &tran, 0, nullptr, &out));
  EXPECT_EQ(hex(tran), hex(out));
  // Likewise, a chosen transaction identifier already used for "t" is refused for "u".
  EXPECT_EQ(ARM4_ERR_UNKNOWN_TRAN_ID, arm_register_transaction(&chosen, "u", &tran, 0, nullptr, &out));
}

TEST_F(Arm4, StopApplicationDiscardsItsOpenTransactions) {
  begin();
  const arm_tran_start_handle_t done = startOne();
  const arm_tran_start_handle_t open1 = startOne();
  const arm_tran_start_handle_t open2 = startOne();
  ASSERT_EQ(0, arm_stop_transaction(done, ARM_STATUS_GOOD, 0, nullptr));
  // Stopping the application writes one two-field "discard" record for each transaction still
  // open, here open1 and open2 but not done.
  ASSERT_EQ(0, arm_stop_application(appHandle, 0, nullptr));

  std::vector<std::string> discarded;
  for (const Fields& f : records())
    if (f[0] == "discard") {
      EXPECT_EQ(2u, f.size());
      discarded.push_back(f[1]);
    }
  // The discard records may come in any order, so both lists are sorted before comparing.
  std::sort(discarded.begin(), discarded.end());
  std::vector<std::string> expected = {std::to_string(open1), std::to_string(open2)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, discarded);
  // After the discard, neither the transaction handles nor the application handle are known any
  // longer.
  EXPECT_EQ(ARM4_ERR_UNKNOWN_TRAN_HANDLE, arm_stop_transaction(open1, 0, 0, nullptr));
  EXPECT_EQ(ARM4_ERR_UNKNOWN_APP_HANDLE, arm_stop_application(appHandle, 0, nullptr));
}

TEST_F(Arm4, AChildTakesRootParentAndInstanceRootFromItsParentsCorrelator) {
  begin();
  arm_correlator_t rootCorr, childCorr;
  const arm_tran_start_handle_t root = startOne(nullptr, &rootCorr);
  const arm_tran_start_handle_t child = startOne(&rootCorr, &childCorr);
  const arm_tran_start_handle_t grandchild = startOne(&childCorr);
  const std::vector<Fields> r = records();
  ASSERT_EQ(3u, r.size());
  // The root's own identifier (field 14) should reappear as the root field of all its descendants.
  const std::string rootOwn = r[0][14];
  EXPECT_EQ(std::to_string(child), r[1][1]);
  // For a child, the root (12) and the parent (13) are both the root's own identifier, and the
  // instance root (15) is the root's handle.
  EXPECT_EQ(rootOwn, r[1][12]);
  EXPECT_EQ(rootOwn, r[1][13]);
  EXPECT_EQ(std::to_string(root), r[1][15]);
  EXPECT_NE(rootOwn, r[1][14]);
  EXPECT_EQ(std::to_string(grandchild), r[2][1]);
  EXPECT_EQ(rootOwn, r[2][12]);
  // The grandchild's parent field is the child's own identifier, while its root and instance root
  // still come from the top.
  EXPECT_EQ(r[1][14], r[2][13]);
  EXPECT_EQ(std::to_string(root), r[2][15]);
}

TEST_F(Arm4, ACorrelatorNotMadeHereIsRefused) {
  begin();
  arm_correlator_t good;
  startOne(nullptr, &good);
  arm_correlator_t zero{};
  // Each copy differs from a correlator the library made: all zero bytes, a caret at byte 10 that
  // would split a field, or eight bytes at offset 68 cleared.
  arm_correlator_t caret = good;
  caret.opaque[10] = '^';
  arm_correlator_t noRoot = good;
  memset(noRoot.opaque + 68, 0, 8);
  for (const arm_correlator_t* bad : {&zero, &caret, &noRoot}) {
    arm_tran_start_handle_t handle = 0;
    EXPECT_EQ(ARM4_ERR_BAD_CORRELATOR,
              arm_start_transaction(appHandle, &tranId, bad, 0, nullptr, &handle, nullptr));
  }
  // Each refused start writes nothing, so only the good transaction's record is in the file.
  EXPECT_EQ(1u, records().size());
}

TEST_F(Arm4, NamesTheReaderCannotFrameAreRefused) {
  struct Case {
    std::string name;
    int32_t charset;
    bool accepted;
  };
  // Names must be 1 to 255 bytes and free of the caret, angle brackets and control bytes. In
  // charset 106 they must also be well-formed UTF-8, so "café" passes there but not in charset 3,
  // while broken, overlong, surrogate and out-of-range sequences fail. The four-byte emoji passes.
  const Case cases[] = {
      {"a", 3, true},
      {std::string(255, 'a'), 3, true},
      {"", 3, false},
      {std::string(256, 'a'), 3, false},
      {"a^b", 106, false},
      {"a<b", 106, false},
      {"a>b", 106, false},
      {"a\tb", 106, false},
      {"a\rb", 106, false},
      {"a\x7f", 106, false},
      {"caf\xc3\xa9", 106, true},
      {"caf\xc3\xa9", 3, false},
      {"\xc3\x28", 106, false},          // broken sequence
      {"\xc0\xaf", 106, false},          // overlong "/"
      {"\xed\xa0\x80", 106, false},      // surrogate
      {"\xf4\x90\x80\x80", 106, false},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", 106, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in " + std::to_string(c.charset));
    // A one-entry buffer carrying only the charset sub-buffer.
    arm_subbuffer_charset_t charset = {{ARM_SUBBUFFER_CHARSET}, c.charset, 0};
    arm_subbuffer_t* subs[] = {&charset.header};
    arm_buffer4_t buffer = {1, subs};
    const arm_error_t expected = c.accepted ? 0 : ARM4_ERR_BAD_NAME;
    arm_id_t id, tran;
    EXPECT_EQ(expected, arm_register_application(c.name.c_str(), nullptr, 0, &buffer, &id));
    const std::string app = "app" + std::to_string(c.charset);
    // A valid name registered with the same buffer gives an application whose charset then governs
    // the transaction name, group and instance checked below.
    ASSERT_EQ(0, arm_register_application(app.c_str(), nullptr, 0, &buffer, &id));
    EXPECT_EQ(expected, arm_register_transaction(&id, c.name.c_str(), nullptr, 0, nullptr, &tran));
    arm_app_start_handle_t handle;
    // Group and instance may be empty.
    const arm_error_t part = c.accepted || c.name.empty() ? 0 : ARM4_ERR_BAD_NAME;
    EXPECT_EQ(part, arm_start_application(&id, c.name.c_str(), nullptr, 0, nullptr, &handle));
    EXPECT_EQ(part, arm_start_application(&id, nullptr, c.name.c_str(), 0, nullptr, &handle));
  }
  // Neither refusals nor registrations write a data file.
  EXPECT_TRUE(files().empty());
}

TEST_F(Arm4, OnlyUsAsciiAndUtf8AreAccepted) {
  struct Case {
    int32_t charset;
    arm_error_t expected;
  };
  for (const Case& c : {Case{3, 0}, Case{106, 0}, Case{4, ARM4_ERR_BAD_CHARSET},
                        Case{1015, ARM4_ERR_BAD_CHARSET}}) {
    SCOPED_TRACE(c.charset);
    arm_subbuffer_charset_t charset = {{ARM_SUBBUFFER_CHARSET}, c.charset, 0};
    // The array holds a null entry and an unread format before the charset; registration succeeds
    // for 3 and 106, so both entries are passed over and the charset is still found.
    arm_subbuffer_t other = {102};  // a format this library does not read
    arm_subbuffer_t* subs[] = {nullptr, &other, &charset.header};
    arm_buffer4_t buffer = {3, subs};
    arm_id_t id;
    EXPECT_EQ(c.expected, arm_register_application("a", nullptr, 0, &buffer, &id));
  }
  arm_message_buffer_t msg;
  // The message call also checks its charset, so 4 is refused there too.
  EXPECT_EQ(ARM4_ERR_BAD_CHARSET, arm_get_error_message(4, ARM4_ERR_BAD_NAME, msg));
}

TEST_F(Arm4, MalformedArgumentsAreRefused) {
  begin();
  // A negative count and a nonzero count with no array are both malformed buffers.
  arm_buffer4_t negative = {-1, nullptr};
  arm_buffer4_t noArray = {1, nullptr};
  arm_id_t id;
  arm_id_t unknown{};
  arm_app_start_handle_t ah;
  arm_tran_start_handle_t th;
  struct Case {
    const char* what;
    arm_error_t got;
    arm_error_t expected;
  };
  // Every call runs while the array is being built, in order, before any result is checked;
  // appHandle + 1000 and 12345 are handles that were never given out.
  const Case cases[] = {
      {"null name", arm_register_application(nullptr, nullptr, 0, nullptr, &id), ARM4_ERR_NULL_ARGUMENT},
      {"null app id out", arm_register_application("a", nullptr, 0, nullptr, nullptr), ARM4_ERR_NULL_ARGUMENT},
      {"negative count", arm_register_application("a", nullptr, 0, &negative, &id), ARM4_ERR_BAD_BUFFER},
      {"no array", arm_register_application("a", nullptr, 0, &noArray, &id), ARM4_ERR_BAD_BUFFER},
      {"null destroy id", arm_destroy_application(nullptr, 0, nullptr), ARM4_ERR_NULL_ARGUMENT},
      {"null start id", arm_start_application(nullptr, nullptr, nullptr, 0, nullptr, &ah), ARM4_ERR_NULL_ARGUMENT},
      {"null handle out", arm_start_application(&appId, nullptr, nullptr, 0, nullptr, nullptr), ARM4_ERR_NULL_ARGUMENT},
      {"unknown app id", arm_start_application(&unknown, nullptr, nullptr, 0, nullptr, &ah), ARM4_ERR_UNKNOWN_APP_ID},
      {"unknown app id tran", arm_register_transaction(&unknown, "t", nullptr, 0, nullptr, &id), ARM4_ERR_UNKNOWN_APP_ID},
      {"null tran name", arm_register_transaction(&appId, nullptr, nullptr, 0, nullptr, &id), ARM4_ERR_NULL_ARGUMENT},
      {"null tran id", arm_start_transaction(appHandle, nullptr, nullptr, 0, nullptr, &th, nullptr), ARM4_ERR_NULL_ARGUMENT},
      {"null tran handle out", arm_start_transaction(appHandle, &tranId, nullptr, 0, nullptr, nullptr, nullptr), ARM4_ERR_NULL_ARGUMENT},
      {"unknown app handle", arm_start_transaction(appHandle + 1000, &tranId, nullptr, 0, nullptr, &th, nullptr), ARM4_ERR_UNKNOWN_APP_HANDLE},
      {"unknown tran id", arm_start_transaction(appHandle, &unknown, nullptr, 0, nullptr, &th, nullptr), ARM4_ERR_UNKNOWN_TRAN_ID},
      {"bad buffer start", arm_start_transaction(appHandle, &tranId, nullptr, 0, &noArray, &th, nullptr), ARM4_ERR_BAD_BUFFER},
      {"unknown tran handle", arm_stop_transaction(12345, 0, 0, nullptr), ARM4_ERR_UNKNOWN_TRAN_HANDLE},
      {"unknown app handle stop", arm_stop_application(12345, 0, nullptr), ARM4_ERR_UNKNOWN_APP_HANDLE},
      {"null message buffer", arm_get_error_message(3, ARM4_ERR_BAD_NAME, nullptr), ARM4_ERR_NULL_ARGUMENT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.got) << c.what;
  // None of these refused calls writes a data file.
  EXPECT_TRUE(files().empty());
}

TEST_F(Arm4, TransactionsOfAnotherApplicationAreNotStartedHere) {
  begin("one", "t");
  arm_id_t other, otherTran;
  ASSERT_EQ(0, arm_register_application("two", nullptr, 0, nullptr, &other));
  ASSERT_EQ(0, arm_register_transaction(&other, "t", nullptr, 0, nullptr, &otherTran));
  arm_tran_start_handle_t handle;
  // A transaction of the same name "t" registered under "two" is not known to a start of
  // application "one".
  EXPECT_EQ(ARM4_ERR_UNKNOWN_TRAN_ID,
            arm_start_transaction(appHandle, &otherTran, nullptr, 0, nullptr, &handle, nullptr));
}

TEST_F(Arm4, AStatusOutsideTheFourIsRefusedAndTheTransactionStaysOpen) {
  begin();
  const arm_tran_start_handle_t handle = startOne();
  // Only statuses 0 to 3 are accepted; a refused stop writes nothing and the transaction stays
  // open.
  EXPECT_EQ(ARM4_ERR_BAD_STATUS, arm_stop_transaction(handle, 4, 0, nullptr));
  EXPECT_EQ(ARM4_ERR_BAD_STATUS, arm_stop_transaction(handle, -1, 0, nullptr));
  EXPECT_EQ(1u, records().size());
  EXPECT_EQ(0, arm_stop_transaction(handle, ARM_STATUS_UNKNOWN, 0, nullptr));
  // The status field of the stop record is the third field, here "3".
  EXPECT_EQ("3", records()[1][2]);
}

TEST_F(Arm4, WithoutADataFolderNothingIsWritten) {
  struct Case {
    const char* dataDir;  // null: unset
    const char* home;
  };
  const std::string missing = dir.path() + "/missing";
  const std::string file = dir.path() + "/plain";
  std::ofstream(file) << "x";
  // A folder that does not exist, a plain file, no setting at all, and a home with no agtqorm6
  // folder under it.
  const Case cases[] = {{missing.c_str(), nullptr}, {file.c_str(), nullptr}, {nullptr, nullptr},
                        {nullptr, dir.path().c_str()}};  // no agtqorm6 below the home
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dataDir ? c.dataDir : "-") + " " + (c.home ? c.home : "-"));
    if (c.dataDir) setenv("ARM4_DATA_DIR", c.dataDir, 1); else unsetenv("ARM4_DATA_DIR");
    if (c.home) setenv("BRENWICK_HOME", c.home, 1); else unsetenv("BRENWICK_HOME");
    // The settings are read again at the reset, so each case's environment takes effect.
    reload();
    begin();
    arm_tran_start_handle_t handle;
    // Registering and starting succeed; the missing folder shows only when the first record has to
    // be written.
    EXPECT_EQ(ARM4_ERR_NO_DATA_DIR, arm_start_transaction(appHandle, &tranId, nullptr, 0, nullptr, &handle, nullptr));
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(Arm4, TheDefaultFolderIsTheAgentsUnderTheHome) {
  // The default data folder is home + "/agtqorm6/arm/log/yz6", made here because the library does
  // not create it.
  const std::string arm = dir.path() + "/agtqorm6/arm/log/yz6";
  ASSERT_EQ(0, system(("mkdir -p '" + arm + "'").c_str()));
  // The second home is wrapped in double quotes and ends in a slash; both forms must resolve to
  // the same folder.
  for (const std::string& home : {dir.path(), "\"" + dir.path() + "/\""}) {
    SCOPED_TRACE(home);
    unsetenv("ARM4_DATA_DIR");
    setenv("BRENWICK_HOME", home.c_str(), 1);
    reload();
    begin();
    startOne();
    char path[4096];
    arm4_test_current_file(path, sizeof path);
    EXPECT_EQ(arm + "/" + fileName(kT), path);
  }
  // Both passes share the pid and the clock second, so their two start records go to one file.
  EXPECT_EQ(2u, recordsOf(readFile(arm + "/" + fileName(kT))).size());
}

TEST_F(Arm4, EveryCodeOfTheLibraryHasAMessageAndNoOtherDoes) {
  arm_message_buffer_t msg;
  // The library's codes are the contiguous range from ARM4_ERR_NO_MESSAGE to
  // ARM4_ERR_NULL_ARGUMENT. Filling the buffer with 'x' means that an unwritten or unterminated
  // message shows up in strlen.
  for (arm_error_t code = ARM4_ERR_NO_MESSAGE; code <= ARM4_ERR_NULL_ARGUMENT; ++code) {
    SCOPED_TRACE(code);
    memset(msg, 'x', sizeof msg);
    EXPECT_EQ(0, arm_get_error_message(ARM_CHARSET_ASCII, code, msg));
    EXPECT_GT(strlen(msg), 10u);
    EXPECT_EQ(0, arm_get_error_message(ARM_CHARSET_UTF8, code, msg));
  }
  // Codes outside the range, including 0 and a positive one, return NO_MESSAGE and leave an empty
  // string.
  for (arm_error_t code : {0, -1, -100, -116, -999, 5}) {
    SCOPED_TRACE(code);
    memset(msg, 'x', sizeof msg);
    EXPECT_EQ(ARM4_ERR_NO_MESSAGE, arm_get_error_message(ARM_CHARSET_ASCII, code, msg));
    EXPECT_STREQ("", msg);
  }
}

TEST_F(Arm4, Arm4FailMakesTheNamedCallFailWithoutEffect) {
  enum Call { REG_APP, START_APP, REG_TRAN, START_TRAN, STOP_TRAN, STOP_APP, DESTROY, MESSAGE };
  struct Case {
    const char* setting;
    Call call;
    arm_error_t code;
  };
  // ARM4_FAIL is a comma-separated list of call names, each with an optional "=code". Spaces are
  // ignored, unknown names are skipped, and a value that is not a number falls back to
  // ARM4_ERR_INJECTED.
  const Case cases[] = {
      {"arm_register_application", REG_APP, ARM4_ERR_INJECTED},
      {"arm_start_application=-3", START_APP, -3},
      {" arm_register_transaction = 5 ", REG_TRAN, 5},
      {"nosuchcall,arm_start_transaction", START_TRAN, ARM4_ERR_INJECTED},
      {"arm_stop_transaction=-7", STOP_TRAN, -7},
      {"arm_stop_application=x", STOP_APP, ARM4_ERR_INJECTED},  // not a code: the default
      {"arm_destroy_application=-2", DESTROY, -2},
      {"arm_get_error_message=-8", MESSAGE, -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    setenv("ARM4_FAIL", c.setting, 1);
    reload();
    // The named call must return its case's code, and every other call must return 0.
    auto expect = [&](Call call, arm_error_t rc) { EXPECT_EQ(call == c.call ? c.code : 0, rc) << call; };
    arm_id_t id;
    // Filling with 0xAB makes it visible whether a failing call wrote its output.
    memset(&id, 0xAB, sizeof id);
    const arm_id_t untouched = id;
    expect(REG_APP, arm_register_application("a", nullptr, 0, nullptr, &id));
    if (c.call == REG_APP) {
      EXPECT_EQ(hex(untouched), hex(id));
      continue;
    }
    arm_app_start_handle_t app = 0;
    expect(START_APP, arm_start_application(&id, nullptr, nullptr, 0, nullptr, &app));
    if (c.call == START_APP) {
      EXPECT_EQ(0, app);
      // The failed start left the registration in place, so destroying it succeeds.
      EXPECT_EQ(0, arm_destroy_application(&id, 0, nullptr));
      continue;
    }
    arm_id_t tran = untouched;
    expect(REG_TRAN, arm_register_transaction(&id, "t", nullptr, 0, nullptr, &tran));
    if (c.call == REG_TRAN) {
      EXPECT_EQ(hex(untouched), hex(tran));
      continue;
    }
    arm_tran_start_handle_t handle = 0;
    expect(START_TRAN, arm_start_transaction(app, &tran, nullptr, 0, nullptr, &handle, nullptr));
    if (c.call == START_TRAN) {
      EXPECT_EQ(0, handle);
      // A failed start writes no record, so no file exists.
      EXPECT_TRUE(files().empty());
      continue;
    }
    expect(STOP_TRAN, arm_stop_transaction(handle, 0, 0, nullptr));
    expect(STOP_APP, arm_stop_application(app, 0, nullptr));
    // The failed stop left the application started, so a further transaction can still be started
    // in it.
    if (c.call == STOP_APP) {  // still started
      arm_tran_start_handle_t again = 0;
      EXPECT_EQ(0, arm_start_transaction(app, &tran, nullptr, 0, nullptr, &again, nullptr));
    }
    expect(DESTROY, arm_destroy_application(&id, 0, nullptr));
    if (c.call == DESTROY) {  // still registered
      EXPECT_EQ(0, arm_start_application(&id, nullptr, nullptr, 0, nullptr, &app));
    }
    arm_message_buffer_t msg = "unchanged";
    expect(MESSAGE, arm_get_error_message(3, ARM4_ERR_BAD_NAME, msg));
    if (c.call == MESSAGE) {
      EXPECT_STREQ("unchanged", msg);
    }
    // The stop that failed left the transaction open, so stopping the application discarded it,
    // giving a start record and then a discard.
    if (c.call == STOP_TRAN) {
      // Still open when the application stopped: discarded.
      const std::vector<Fields> r = records();
      ASSERT_EQ(2u, r.size());
      EXPECT_EQ((Fields{"discard", std::to_string(handle)}), r[1]);
    }
    // Every case uses the same pid and clock second, so the file is removed to keep one case's
    // records out of the next.
    ASSERT_EQ(0, system(("rm -f '" + dir.path() + "'/ARM_*").c_str()));
  }
}

TEST_F(Arm4, Arm4FailNamesSeveralCalls) {
  // Both entries of the list take effect at once.
  setenv("ARM4_FAIL", "arm_stop_transaction=-7,arm_get_error_message=-8", 1);
  reload();
  begin();
  const arm_tran_start_handle_t handle = startOne();
  EXPECT_EQ(-7, arm_stop_transaction(handle, 0, 0, nullptr));
  arm_message_buffer_t msg;
  EXPECT_EQ(-8, arm_get_error_message(3, ARM4_ERR_BAD_NAME, msg));
}

TEST_F(Arm4, ANewFileBeginsOnceTheCurrentOneIsOldEnough) {
  struct Case {
    const char* setting;  // null: unset
    int64_t seconds;
  };
  // Values such as 10 and 600 are used as the file age in seconds; 0, 601, "ten" and an unset
  // value all give 300.
  for (const Case& c : {Case{nullptr, 300}, Case{"10", 10}, Case{"600", 600}, Case{"0", 300},
                        Case{"601", 300}, Case{"ten", 300}}) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    // Removes the previous case's files, which would otherwise share the name begun at kT.
    ASSERT_EQ(0, system(("rm -f '" + dir.path() + "'/ARM_*").c_str()));
    if (c.setting) setenv("ARM4_FILE_SECONDS", c.setting, 1); else unsetenv("ARM4_FILE_SECONDS");
    reload();
    begin();
    startOne();
    // One nanosecond before the age is reached, records still go to the file begun at kT.
    arm4_test_set_clock(kT + c.seconds - 1, 999999999);
    startOne();
    EXPECT_EQ(std::vector<std::string>{fileName(kT)}, files());
    // At exactly kT + seconds a new file begins, named after that second; with 10 this is kT+10,
    // holding the third start while the first file keeps two.
    arm4_test_set_clock(kT + c.seconds, 0);
    startOne();
    EXPECT_EQ((std::vector<std::string>{fileName(kT), fileName(kT + c.seconds)}), files());
    EXPECT_EQ(2u, records(kT).size());
    EXPECT_EQ(1u, records(kT + c.seconds).size());
  }
}

TEST_F(Arm4, AShortWriteLeavesNoPartOfTheRecord) {
  begin();
  const arm_tran_start_handle_t first = startOne();
  const std::string path = dir.path() + "/" + fileName(kT);
  const off_t whole = static_cast<off_t>(readFile(path).size());
  // The file may grow by 20 more bytes: the next record is cut short.
  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
  // process.
  ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &previous));
  struct rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(whole + 20);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &tight));
  arm_tran_start_handle_t second = 0;
  const arm_error_t rc = arm_start_transaction(appHandle, &tranId, nullptr, 0, nullptr, &second, nullptr);
  const arm_error_t stopRc = arm_stop_transaction(first, 0, 0, nullptr);
  // The limit and the handler are restored before any check, so the remaining checks run with
  // normal limits.
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(ARM4_ERR_WRITE_FAILED, rc);
  EXPECT_EQ(ARM4_ERR_WRITE_FAILED, stopRc);
  // The file keeps its earlier size after both failed writes, so no partial record is left behind.
  EXPECT_EQ(whole, static_cast<off_t>(readFile(path).size()));
  // The failed stop left the transaction open; now it is written whole.
  ASSERT_EQ(0, arm_stop_transaction(first, 0, 0, nullptr));
  const std::vector<Fields> r = records();
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ("stop", r[1][0]);
}

TEST_F(Arm4, AForkedChildWritesItsOwnHandlesToItsOwnFile) {
  begin();
  const arm_tran_start_handle_t parentHandle = startOne();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child uses the application handle and transaction identifier it inherited from the parent.
  if (child == 0) {
    arm_tran_start_handle_t handle = 0;
    const bool ok = arm_start_transaction(appHandle, &tranId, nullptr, 0, nullptr, &handle, nullptr) == 0 &&
                    (handle >> 32) == getpid() && arm_stop_transaction(handle, 0, 0, nullptr) == 0;
    // _exit skips the child's destructors, so its TempDir does not delete the folder the parent
    // still reads, and the result goes back only through the exit status.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  // The child writes to a file named with its own pid, beginning at the same clock second kT.
  const std::string childFile = "ARM_" + std::to_string(child) + "_" + std::to_string(kT) + ".dat";
  const std::vector<Fields> c = recordsOf(readFile(dir.path() + "/" + childFile));
  ASSERT_EQ(2u, c.size());
  // The handle in the child's start record carries the child's pid in its upper 32 bits.
  EXPECT_EQ(std::to_string(child), std::to_string(std::stoll(c[0][1]) >> 32));
  EXPECT_NE(std::to_string(parentHandle), c[0][1]);
  // The parent's file holds only the start written before the fork.
  EXPECT_EQ(1u, records().size());  // the parent's file has only its own record
}
