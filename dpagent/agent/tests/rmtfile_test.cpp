// The remote file table: demand requests that name a definition file through
// their ORIGINNODE and RMTFILE filters, driven through the framework's
// in-process API.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agentRegistries.h"
#include "agentSettings.h"
#include "applicationProbeList.h"
#include "providerTableFixture.h"
#include "q9srv_rmtfile.h"
#include "userDataList.h"

namespace {

// The definitions of the application ABCAPP as the hub would hand them out:
// one group with a key text and a plain integer.
short fakeText(const char* text, int* length, char** out) {
  *out = strdup(text);
  *length = static_cast<int>(strlen(text));
  return 0;
}
short fakeApplications(int* length, char** text, const char*, int) {
  return fakeText("ABCAPP,DISK,P,60,APIS:;", length, text);
}
short fakeAttributes(int* length, char** text, const char*, int) {
  return fakeText("DISK,@Name,D,32:Used,G,4:;", length, text);
}
short fakeHelp(int* length, char** text, const char*, int) {
  return fakeText("Abc disks,DISK,Disk usage,Name,Disk name, , ,Used,Bytes used, , :;", length, text);
}
const userDataListSource kAbcSource = {fakeApplications, fakeAttributes, fakeHelp};

class RmtfileTest : public tabletest::ProviderTableTest {
 protected:
  void SetUp() override {
    ProviderTableTest::SetUp();
    ASSERT_TRUE(QTR1_SetMasks("0x80"));
    probes = new applicationProbeList();
    setApplicationProbeList(probes);
    ASSERT_EQ(q9srv_rmtfile_register(), 0UL);
  }
  void TearDown() override {
    // No sample runs now. The definitions go first: their column tables
    // refer to the table managers the framework reset deletes.
    setApplicationProbeList(nullptr);
    // Entries hold stores that belong to probe threads; none run here.
    for (const char* name : {"ABCAPP"}) {
      if (applDataStore* s = probes->getApplDataStore(name)) {
        probes->cleanUp(name, nullptr, nullptr, nullptr);
        deleteApplDataStore(s);
      }
    }
    delete probes;
    udl.reset();
    YGW_TestReset();
    setUserDataListSource(nullptr);
    YGW_SetInternationalized(1);
    ProviderTableTest::TearDown();
  }

  // The application's definitions built and handed to the probe list, as
  // its probe thread does.
  void definitionsLoaded() {
    setUserDataListSource(&kAbcSource);
    udl = std::make_unique<userDataList>("ABCAPP");
    ASSERT_EQ(udl->errorState(), 0);
    ASSERT_EQ(probes->addEntry(makeApplDataStore("ABCAPP", PROBE_STARTED, udl.get())), 0);
  }
  void writeFile(const std::string& name, const std::string& text) {
    FILE* f = fopen((workDir + "/" + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  unsigned long open(const std::string& origin, const std::string& selector) {
    YGW_OpenParams params;
    params.table = "RMTFILE";
    params.where = {{"ORIGINNODE", "EQ", origin}, {"RMTFILE", "EQ", selector}};
    unsigned long h = 0;
    std::string err;
    EXPECT_EQ(YGW_Open(params, &h, &err), 0) << err;
    return h;
  }
  std::vector<std::string> sample(unsigned long h) {
    std::vector<std::string> rows;
    std::string err;
    EXPECT_EQ(YGW_Sample(h, &rows, &err), 0) << err;
    return rows;
  }
  // The row's text column without its padding.
  static std::string text(const std::string& row, bool utf8 = false) {
    const q9srv_rmtfile_row* r = reinterpret_cast<const q9srv_rmtfile_row*>(row.data());
    std::string s = utf8 ? std::string(r->filerowU8, strnlen(r->filerowU8, sizeof r->filerowU8))
                         : std::string(r->filerow, sizeof r->filerow);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  q9srv_rmtfile_agent* agent(unsigned long h) {
    qyogx* q = qyogx::UseHandle(h);
    if (q == nullptr) return nullptr;
    q->Drop();
    return dynamic_cast<q9srv_rmtfile_agent*>(q);
  }

  applicationProbeList* probes = nullptr;
  std::unique_ptr<userDataList> udl;
};

TEST_F(RmtfileTest, SmallAttributeFileIsOneRow) {
  definitionsLoaded();
  std::string content;
  for (int i = 0; i < 10; ++i) content += "line " + std::to_string(i) + "...\n";  // 10 bytes each
  ASSERT_EQ(content.size(), 100u);
  writeFile("ABCATR01", content);
  unsigned long h = open("SRC:ABCxxxxx01", "*ATTR");
  std::vector<std::string> rows = sample(h);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0]), content.substr(0, 99));
  const auto* r = reinterpret_cast<const q9srv_rmtfile_row*>(rows[0].data());
  EXPECT_EQ(std::string(r->originnode, 32), "SRC:ABCxxxxx01" + std::string(18, ' '));
  EXPECT_EQ(std::string(r->rmtfile, 32), "*ATTR" + std::string(27, ' '));
  ASSERT_NE(agent(h), nullptr);
  EXPECT_EQ(agent(h)->getFileType(), RMTFILE_ATTRIBUTE);
  EXPECT_EQ(std::string(agent(h)->getApplKeyTableName()), "ABCxxxxx");
}

TEST_F(RmtfileTest, LinesJoinedInOrderAndSplitAtChunkSize) {
  definitionsLoaded();
  const std::string a(299, 'a'), b(299, 'b'), c(100, 'c'), d(100, 'd');
  writeFile("ABCCAT01", a + "\n" + b + "\n" + c + "\n" + d + "\n");
  std::vector<std::string> rows = sample(open("SRC:ABC01", "*CAT"));
  // 300-byte lines: two would exceed 511, so a ends the first row; b, c and
  // d (502 bytes) share the second.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text(rows[0]), a);
  EXPECT_EQ(text(rows[1]), b + "\n" + c + "\n" + d);
}

TEST_F(RmtfileTest, LastLineWithoutFeedIsKept) {
  definitionsLoaded();
  writeFile("ABCATR01", "first\nlast");
  std::vector<std::string> rows = sample(open("SRC:ABC01", "*ATT"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0]), "first\nlast");
}

TEST_F(RmtfileTest, ObjectDefinitionUsesUtf8ColumnWithoutDefinitions) {
  YGW_SetInternationalized(1);
  writeFile("ABCODI01", "x\xc3\xa9y\nsecond\n");
  std::vector<std::string> rows = sample(open("SRC:ABC01", "*ODI"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0], true), "x\xc3\xa9y\nsecond");
  EXPECT_EQ(text(rows[0]), "");

  YGW_SetInternationalized(0);
  rows = sample(open("SRC:ABC01", "*ODI"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0]), "x\xc3\xa9y\nsecond");
}

TEST_F(RmtfileTest, ErrorFlagCases) {
  definitionsLoaded();
  writeFile("ABCATR01", "");
  writeFile("ABCCAT01", std::string(600, 'z') + "\n");
  struct Case {
    const char* origin;
    const char* selector;
  } cases[] = {
      {"SRC:ABC01", "*ATT"},           // empty file
      {"SRC:ABC01", "*CAT"},           // a line longer than a row
      {"SRC:ABC01", "*XYZ"},           // unknown selector
      {"NOCOLON", "*ATT"},             // no source name
      {":ABC01", "*ATT"},              // empty source name
      {"SRC:", "*ATT"},                // nothing after the colon
      {"SRC:AB01", "*ATT"},            // too short for prefix and release
      {"SRC:../xx", "*ATT"},           // prefix not made of name characters
      {"SRC:A/Bxx01", "*ATT"},
      {"SRC:ABCxxxxxZ1", "*ATT"},      // release not two digits
      {"SRC:ABC01", ""},               // no selector
      {"SRC:XYZ01", "*ATT"},           // no definitions of that application
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.selector);
    YGW_OpenParams params;
    params.table = "RMTFILE";
    params.where = {{"ORIGINNODE", "EQ", c.origin}};
    if (*c.selector) params.where.push_back({"RMTFILE", "EQ", c.selector});
    unsigned long h = 0;
    std::string err;
    ASSERT_EQ(YGW_Open(params, &h, &err), 0) << err;
    EXPECT_TRUE(sample(h).empty());
    ASSERT_NE(agent(h), nullptr);
    EXPECT_NE(agent(h)->getErrorFlag(), 0);
    // Once set, later samples do nothing.
    EXPECT_TRUE(sample(h).empty());
  }
}

TEST_F(RmtfileTest, MissingOriginNode) {
  YGW_OpenParams params;
  params.table = "RMTFILE";
  params.where = {{"RMTFILE", "EQ", "*ATT"}};
  unsigned long h = 0;
  std::string err;
  ASSERT_EQ(YGW_Open(params, &h, &err), 0) << err;
  EXPECT_TRUE(sample(h).empty());
  EXPECT_TRUE(traced("Error: ORIGINNODE was NULL."));
}

// A reader that holds the definitions' lock until it is let go.
class LockHolder {
 public:
  explicit LockHolder(userDataList* list) {
    _thread = std::thread([this, list] {
      _result = list->readLocked([this] {
        std::unique_lock<std::mutex> g(_mu);
        _held = true;
        _cv.notify_all();
        _cv.wait_for(g, std::chrono::seconds(20), [this] { return _release; });
      });
    });
    std::unique_lock<std::mutex> g(_mu);
    _cv.wait_for(g, std::chrono::seconds(20), [this] { return _held; });
  }
  ~LockHolder() { release(); }
  bool held() {
    std::lock_guard<std::mutex> g(_mu);
    return _held;
  }
  // Lets the lock go; the reader's result.
  userDataList::lockedReadResult release() {
    {
      std::lock_guard<std::mutex> g(_mu);
      _release = true;
    }
    _cv.notify_all();
    if (_thread.joinable()) _thread.join();
    return _result;
  }

 private:
  std::mutex _mu;
  std::condition_variable _cv;
  bool _held = false;
  bool _release = false;
  userDataList::lockedReadResult _result = userDataList::kReadLockFailed;
  std::thread _thread;
};

TEST_F(RmtfileTest, FileIsReadUnderTheDefinitionsLock) {
  definitionsLoaded();
  writeFile("ABCATR01", "one\ntwo\n");
  unsigned long h = open("SRC:ABC01", "*ATT");
  std::vector<std::string> rows;
  {
    LockHolder holder(udl.get());
    ASSERT_TRUE(holder.held());
    auto sampled = std::async(std::launch::async, [&] { return sample(h); });
    // The sample cannot read while another reader holds the lock.
    EXPECT_EQ(sampled.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(holder.release(), userDataList::kReadDone);
    ASSERT_EQ(sampled.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    rows = sampled.get();
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(text(rows[0]), "one\ntwo");
  // The lock was released: a later reader gets it at once.
  bool ran = false;
  EXPECT_EQ(udl->readLocked([&] { ran = true; }), userDataList::kReadDone);
  EXPECT_TRUE(ran);
  // Nor does the object-definition file, read without definitions, wait.
  writeFile("ABCODI01", "odi\n");
  EXPECT_EQ(sample(open("SRC:ABC01", "*ODI")).size(), 1u);
}

TEST_F(RmtfileTest, ReaderThatThrowsLeavesTheLockFree) {
  definitionsLoaded();
  EXPECT_THROW(static_cast<void>(udl->readLocked([] { throw std::runtime_error("reader failed"); })),
               std::runtime_error);
  bool ran = false;
  EXPECT_EQ(udl->readLocked([&] { ran = true; }), userDataList::kReadDone);
  EXPECT_TRUE(ran);
  EXPECT_EQ(udl->errorState(), 0);
}

// Samples on several framework threads while the definitions' lock-guarded
// state keeps changing; under AddressSanitizer any overlap that touches freed
// or unguarded memory fails the run.
TEST_F(RmtfileTest, SamplesWhileTheDefinitionsChange) {
  definitionsLoaded();
  std::string content;
  for (int i = 0; i < 40; ++i) content += "line " + std::to_string(i) + " of the attribute file\n";
  writeFile("ABCATR01", content);
  constexpr int kSamplers = 4;
  constexpr int kSamples = 25;
  std::vector<unsigned long> handles;
  for (int i = 0; i < kSamplers; ++i) handles.push_back(open("SRC:ABC01", "*ATT"));

  std::atomic<bool> done{false};
  std::atomic<int> changes{0};
  std::thread changer([&] {
    while (!done) {
      // Each rebuilds a text the list owns and frees the one before.
      const char* tables = udl->tableNameList(1);
      const char* groups = udl->attrGroupList(1);
      EXPECT_NE(tables, nullptr);
      EXPECT_NE(groups, nullptr);
      EXPECT_EQ(udl->setTableName("DISK"), 1);
      EXPECT_EQ(udl->anyNumericalAttrs(nullptr), 1);
      ++changes;
    }
  });
  std::vector<std::thread> samplers;
  std::vector<std::vector<std::string>> texts(kSamplers);
  for (int i = 0; i < kSamplers; ++i) {
    samplers.emplace_back([&, i] {
      for (int n = 0; n < kSamples; ++n) {
        std::vector<std::string> rows;
        std::string err;
        if (YGW_Sample(handles[static_cast<size_t>(i)], &rows, &err) != 0) {
          texts[static_cast<size_t>(i)].push_back("sample failed: " + err);
          continue;
        }
        std::string joined;
        for (const std::string& row : rows) joined += (joined.empty() ? "" : "\n") + text(row);
        texts[static_cast<size_t>(i)].push_back(joined);
      }
    });
  }
  for (std::thread& t : samplers) t.join();
  done = true;
  changer.join();

  EXPECT_GT(changes.load(), 0);
  const std::string want = content.substr(0, content.size() - 1);
  for (int i = 0; i < kSamplers; ++i) {
    ASSERT_EQ(texts[static_cast<size_t>(i)].size(), static_cast<size_t>(kSamples));
    for (const std::string& got : texts[static_cast<size_t>(i)]) EXPECT_EQ(got, want);
  }
  EXPECT_EQ(udl->errorState(), 0);
}

}  // namespace
