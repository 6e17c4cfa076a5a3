// Agent messages with the real bundle: formatting, the record's fields, the
// bounded list, the Z6AGNTMSGS sample and its event rows, and concurrent
// senders against samples.
#include <atomic>
#include <map>
#include <set>

#include "AgentTestSupport.h"
#include "ygwz6amb.h"

namespace {

using agenttest::events;
using agenttest::sample;
using agenttest::text;
// Short alias for the Z6AGNTMSGS layout that the text, field and int32At lookups below use to find
// a column in a row.
const Z6TableLayout& kMsgs = kZ6AGNTMSGSLayout;

// Each test starts with a reset framework, an empty message list and no open bundle. It also
// captures trace lines in memory and has Z6AGNTMSGS registered. The registration must return 0, or
// the test stops in SetUp.
class AgentMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    YGW_TestReset();
    resetAgentMessagesForTest();
    // The memory sink is what QTR1_TakeLines reads, so the trace assertions only see lines written
    // after this point.
    QTR1_InstallMemorySink();
    ASSERT_EQ(0u, yz6_z6agntmsgs_register());
  }
  // Clearing the framework and the message list again keeps one test's rows and requests out of
  // the next test.
  void TearDown() override {
    YGW_TestReset();
    resetAgentMessagesForTest();
    QTR1_RemoveMemorySink();
  }
  static void send(const char* key, std::vector<std::string> args = {}, const char* file = "yz2main.cpp",
                   const char* function = "QyMain", int line = 7, int severity = 4) {
    std::vector<icu::Formattable> values;
    for (const std::string& a : args) values.emplace_back(icu::UnicodeString::fromUTF8(a));
    // With no arguments a null array and a count of 0 are passed, not the data pointer of an empty
    // vector.
    sendMessage(key, severity, values.empty() ? nullptr : values.data(), static_cast<int>(values.size()),
                file, function, line);
  }
  // Opens a demand request, takes one sample and closes it, giving the whole message list as rows
  // in the order they were sent.
  static std::vector<std::string> all() {
    unsigned long h = agenttest::open("Z6AGNTMSGS", IntfSampleType_demand);
    std::vector<std::string> rows = sample(h);
    agenttest::close(h);
    return rows;
  }
};

// The first send happens while no bundle is set, and the second after a failed open. Neither one
// produces an event row or a sampled row. The failed open is traced exactly once.
TEST_F(AgentMessagesTest, NothingIsRecordedWithoutAnOpenBundle) {
  unsigned long h = agenttest::open("Z6AGNTMSGS", IntfSampleType_event);
  send("WJ_AGENT_STARTED");
  setResourceBundle("/nonexistent/folder/WJAgentMsgs");
  send("WJ_AGENT_STARTED");
  EXPECT_TRUE(events(h).empty());
  EXPECT_TRUE(sample(h).empty());
  EXPECT_EQ(1u, agenttest::linesWith(QTR1_TakeLines(),
                                     "Could not open resource bundle /nonexistent/folder/WJAgentMsgs").size());
  agenttest::close(h);
}

// Rows come back in send order, so cases[i] pairs with rows[i]. Each id is 10 characters starting
// "YZ6AG000". Each text holds its arguments with no '{' left over and no leading blank.
TEST_F(AgentMessagesTest, EveryKeyOfTheBundleGivesAnIdentifierAndItsText) {
  setResourceBundle(Z6_BUNDLE_PATH);
  struct Case {
    const char* key;
    std::vector<std::string> args;
    const char* mustContain;
  } cases[] = {
      {"WJ_AGENT_STARTED", {}, "started"},
      {"WJ_AGENT_CLIENT_PATTERN_ERROR", {"SIT_C"}, "SIT_C"},
      {"WJ_AGENT_TRANSACTION_PATTERN_ERROR", {"SIT_T"}, "SIT_T"},
      {"OLD_TRANSACTIONS_WARNING", {"12", "345"}, "12 of the 345"},
      {"CLIENTPATTERN_OVERLAP_WARNING", {"NEWC", "OLDC", "WINC"}, "NEWC overlaps the one of situation OLDC"},
      {"TRANSPATTERN_OVERLAP_WARNING", {"NEWT", "OLDT", "WINT"}, "go to situation WINT"},
  };
  for (const Case& c : cases) send(c.key, c.args);
  std::vector<std::string> rows = all();
  ASSERT_EQ(6u, rows.size());
  for (size_t i = 0; i < rows.size(); i++) {
    SCOPED_TRACE(cases[i].key);
    std::string id = text(rows[i], kMsgs, "MSGID");
    EXPECT_EQ(10u, id.size()) << id;
    EXPECT_EQ(0u, id.rfind("YZ6AG000", 0)) << id;
    std::string message = text(rows[i], kMsgs, "MSGTEXT");
    EXPECT_NE(std::string::npos, message.find(cases[i].mustContain)) << message;
    EXPECT_EQ(std::string::npos, message.find('{')) << message;
    EXPECT_NE(' ', message[0]);
  }
  // No "Could not" trace line means every key was found in the bundle.
  EXPECT_TRUE(agenttest::linesWith(QTR1_TakeLines(), "Could not").empty());
}

// The expected stamp is the 16-character form of kP0 + 30, plus its terminator. Both timestamp
// fields must equal it.
TEST_F(AgentMessagesTest, RowCarriesEveryFieldOfTheRecord) {
  setResourceBundle(Z6_BUNDLE_PATH);
  send("WJ_AGENT_STARTED", {}, "a\\b\\yz2main.cpp", "QyMain", 7, 4);
  std::vector<std::string> rows = all();
  ASSERT_EQ(1u, rows.size());
  const std::string& r = rows[0];
  char stamp[17] = {};
  formatTimestamp(agenttest::kP0 + 30, stamp);
  // field returns the raw fixed-width column: 32 bytes for node, component and id, 1024 for the
  // text and 512 for the source.
  EXPECT_EQ(z6test::padded(OGX_GetOriginnode(), 32), agenttest::field(r, kMsgs, "ORIGINNODE"));
  EXPECT_EQ(stamp, agenttest::field(r, kMsgs, "MSGDATTIME"));
  EXPECT_EQ(stamp, agenttest::field(r, kMsgs, "SDATE_TIME"));
  EXPECT_EQ(4, agenttest::int32At(r, kMsgs, "SEVERITY"));
  EXPECT_EQ(z6test::padded("MimeticAgent", 32), agenttest::field(r, kMsgs, "COMPONENT"));
  EXPECT_EQ(z6test::padded("YZ6AG0001I", 32), agenttest::field(r, kMsgs, "MSGID"));
  EXPECT_EQ(z6test::padded("The transaction tracking agent has started.", 1024),
            agenttest::field(r, kMsgs, "MSGTEXT"));
  EXPECT_EQ(z6test::padded("yz2main.cpp, QyMain, line 7", 512), agenttest::field(r, kMsgs, "MSGSOURCE"));
}

// Only a backslash ends a directory, so "a/b/yz2main.cpp" stays whole. A trailing backslash leaves
// an empty name, and the source then starts with ", ".
TEST_F(AgentMessagesTest, SourceTextsKeepTheNameAfterTheLastBackslash) {
  setResourceBundle(Z6_BUNDLE_PATH);
  const std::pair<const char*, const char*> cases[] = {
      {"a\\b\\yz2main.cpp", "yz2main.cpp, QyMain, line 7"},
      {"a/b/yz2main.cpp", "a/b/yz2main.cpp, QyMain, line 7"},
      {"yz2main.cpp", "yz2main.cpp, QyMain, line 7"},
      {"dir\\", ", QyMain, line 7"},
  };
  for (const auto& c : cases) send("WJ_AGENT_STARTED", {}, c.first, "QyMain", 7);
  std::vector<std::string> rows = all();
  ASSERT_EQ(4u, rows.size());
  for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(cases[i].second, text(rows[i], kMsgs, "MSGSOURCE"));
}

// With the test bundle, the first two keys yield only an identifier (7 and 10 characters) and an
// empty text. ONE_ARGUMENT's text is its argument alone.
TEST_F(AgentMessagesTest, ShapesOfFormattedTexts) {
  setResourceBundle(Z6_TEST_BUNDLE_PATH);
  send("SHORT_TEXT");
  send("EXACTLY_TEN");
  send("ONE_ARGUMENT", {"a sentence."});
  std::vector<std::string> rows = all();
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("ABCDEFG", text(rows[0], kMsgs, "MSGID"));
  EXPECT_EQ("", text(rows[0], kMsgs, "MSGTEXT"));
  EXPECT_EQ("ABCDEFGHIJ", text(rows[1], kMsgs, "MSGID"));
  EXPECT_EQ("", text(rows[1], kMsgs, "MSGTEXT"));
  EXPECT_EQ("YZ6TS0001I", text(rows[2], kMsgs, "MSGID"));
  EXPECT_EQ(z6test::padded("a sentence.", 1024), agenttest::field(rows[2], kMsgs, "MSGTEXT"));
}

// A missing key and a text that cannot be formatted are each traced once, but both still add a
// row. The missing key's row has an empty id and text and keeps its source.
TEST_F(AgentMessagesTest, MissingKeyAndBadPatternAreTracedAndStillRecorded) {
  setResourceBundle(Z6_TEST_BUNDLE_PATH);
  send("NO_SUCH_KEY");
  send("BAD_FORMAT", {"x"});
  std::vector<std::string> lines = QTR1_TakeLines();
  EXPECT_EQ(1u, agenttest::linesWith(lines, "Could not find message for key NO_SUCH_KEY").size());
  EXPECT_EQ(1u, agenttest::linesWith(lines, "Failed to format message for key BAD_FORMAT").size());
  std::vector<std::string> rows = all();
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("", text(rows[0], kMsgs, "MSGID"));
  EXPECT_EQ("", text(rows[0], kMsgs, "MSGTEXT"));
  EXPECT_EQ("yz2main.cpp, QyMain, line 7", text(rows[0], kMsgs, "MSGSOURCE"));
}

// A text whose UTF-8 form is too long is cut before a character, never in it.
TEST_F(AgentMessagesTest, LongTextsAreCutAtACharacterBoundary) {
  setResourceBundle(Z6_TEST_BUNDLE_PATH);
  std::string twoByte;
  // 700 two-byte characters make 1400 bytes. The 511-byte ASCII source below shows the limit is
  // one byte under the field, so 1023 here. Cutting at 1023 would split the 512th character, so
  // 1022 bytes (511 characters) remain.
  for (int i = 0; i < 700; i++) twoByte += "\xC3\xA9";  // 1400 bytes
  std::string longFunction(600, 'f');
  std::string threeByteFile;
  // 200 three-byte characters make 600 bytes. The 511-byte limit falls inside the 171st character,
  // so the source is cut back to 510 bytes.
  for (int i = 0; i < 200; i++) threeByteFile += "\xE2\x82\xAC";  // 600 bytes
  send("ONE_ARGUMENT", {twoByte}, "x.cpp", longFunction.c_str());
  send("ONE_ARGUMENT", {"ok"}, threeByteFile.c_str(), "f");
  std::vector<std::string> rows = all();
  ASSERT_EQ(2u, rows.size());
  std::string msg = text(rows[0], kMsgs, "MSGTEXT");
  EXPECT_EQ(twoByte.substr(0, 1022), msg);
  std::string source = text(rows[0], kMsgs, "MSGSOURCE");
  // "x.cpp, " plus 600 one-byte 'f's passes 511 bytes, and since every byte is a whole character
  // the cut lands exactly at 511.
  EXPECT_EQ(511u, source.size());
  EXPECT_EQ(0u, source.rfind("x.cpp, fff", 0));
  std::string source2 = text(rows[1], kMsgs, "MSGSOURCE");
  EXPECT_EQ(threeByteFile.substr(0, 510), source2);  // 170 whole characters
}

// Every sample type returns the same full list. The demand request has an empty situation name,
// and the others are opened as SIT_M.
TEST_F(AgentMessagesTest, EverySampleTypeListsTheMessages) {
  setResourceBundle(Z6_TEST_BUNDLE_PATH);
  send("ONE_ARGUMENT", {"first"});
  send("ONE_ARGUMENT", {"second"});
  for (int type : {IntfSampleType_undefined, IntfSampleType_exception, IntfSampleType_demand,
                   IntfSampleType_event}) {
    unsigned long h = agenttest::open("Z6AGNTMSGS", type, type == IntfSampleType_demand ? "" : "SIT_M");
    std::vector<std::string> rows = sample(h);
    ASSERT_EQ(2u, rows.size()) << "sample type " << type;
    EXPECT_EQ("first", text(rows[0], kMsgs, "MSGTEXT"));
    EXPECT_EQ("second", text(rows[1], kMsgs, "MSGTEXT"));
    agenttest::close(h);
  }
}

// With one send past MAX_AGENT_MESSAGES, the first is dropped, so row i holds the text of message
// i + 2.
TEST_F(AgentMessagesTest, TheThousandAndFirstMessageDropsTheOldest) {
  setResourceBundle(Z6_TEST_BUNDLE_PATH);
  for (int i = 1; i <= MAX_AGENT_MESSAGES + 1; i++) send("ONE_ARGUMENT", {std::to_string(i)});
  std::vector<std::string> rows = all();
  ASSERT_EQ(static_cast<size_t>(MAX_AGENT_MESSAGES), rows.size());
  for (size_t i = 0; i < rows.size(); i++)
    ASSERT_EQ(std::to_string(i + 2), text(rows[i], kMsgs, "MSGTEXT")) << "row " << i;
}

// Each open event request gets each message once, and events drains what it returns. After first
// is closed, second gets only "4", not the first three again.
TEST_F(AgentMessagesTest, EveryMessagePushesOneRowToEachOpenRequest) {
  setResourceBundle(Z6_TEST_BUNDLE_PATH);
  unsigned long first = agenttest::open("Z6AGNTMSGS", IntfSampleType_event);
  unsigned long second = agenttest::open("Z6AGNTMSGS", IntfSampleType_exception, "SIT1");
  for (int i = 1; i <= 3; i++) send("ONE_ARGUMENT", {std::to_string(i)});
  for (unsigned long h : {first, second}) {
    std::vector<std::string> rows = events(h, 2000);
    ASSERT_EQ(3u, rows.size());
    for (int i = 0; i < 3; i++) EXPECT_EQ(std::to_string(i + 1), text(rows[i], kMsgs, "MSGTEXT"));
  }
  agenttest::close(first);
  send("ONE_ARGUMENT", {"4"});
  std::vector<std::string> rows = events(second, 2000);
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("4", text(rows[0], kMsgs, "MSGTEXT"));
  agenttest::close(second);
}

// Four senders against a sampling thread: every sample is a whole list (each
// sender's messages in order, none torn) and grows until it is full.
TEST_F(AgentMessagesTest, ConcurrentSendersAndSamples) {
  // The last check expects a full list, so kSenders * kEach = 1600 messages must be at least
  // MAX_AGENT_MESSAGES.
  setResourceBundle(Z6_TEST_BUNDLE_PATH);
  constexpr int kSenders = 4, kEach = 400;
  std::atomic<int> running{kSenders};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; s++)
    senders.emplace_back([s, &running] {
      for (int i = 0; i < kEach; i++) send("ONE_ARGUMENT", {std::to_string(s) + ":" + std::to_string(i)});
      running--;
    });
  unsigned long h = agenttest::open("Z6AGNTMSGS", IntfSampleType_demand);
  size_t last = 0;
  bool more = true;
  while (more) {
    // The flag is read before sampling, so one more sample is always taken after every sender has
    // finished.
    more = running.load() > 0;
    std::vector<std::string> rows = sample(h);
    ASSERT_LE(rows.size(), static_cast<size_t>(MAX_AGENT_MESSAGES));
    // A sample never shrinks: the list only grows until it is full and then stays full.
    ASSERT_GE(rows.size(), last);
    last = rows.size();
    // next holds the last index seen for each sender. A strictly higher index for each later row
    // proves the sender's order survived and no entry was torn.
    std::map<int, int> next;
    for (const std::string& r : rows) {
      ASSERT_EQ("YZ6TS0001I", text(r, kMsgs, "MSGID"));
      std::string m = text(r, kMsgs, "MSGTEXT");
      size_t colon = m.find(':');
      ASSERT_NE(std::string::npos, colon) << m;
      int sender = std::stoi(m.substr(0, colon)), index = std::stoi(m.substr(colon + 1));
      auto it = next.find(sender);
      if (it != next.end()) {
        ASSERT_GT(index, it->second) << m;
      }
      next[sender] = index;
    }
  }
  for (std::thread& t : senders) t.join();
  // After the join, every sender's messages have been added, so the list is full.
  EXPECT_EQ(static_cast<size_t>(MAX_AGENT_MESSAGES), sample(h).size());
  agenttest::close(h);
}

}  // namespace
