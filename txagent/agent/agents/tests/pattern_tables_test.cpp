// The pattern tables: situations' conditions through the framework become
// the analyzer's client and transaction patterns; their close removes them.
#include "AgentTestSupport.h"

#include <fstream>
#include <iterator>

#include "CPatternList.h"

namespace {

using agenttest::int16At;
using agenttest::int32At;
using agenttest::text;
using agenttest::where;
// Layout aliases used to read the client pattern, transaction pattern and message rows.
const Z6TableLayout& kClient = kZ6CLNTPTNSLayout;
const Z6TableLayout& kTran = kZ6TXPTNSLayout;
const Z6TableLayout& kMsgs = kZ6AGNTMSGSLayout;

// The fixture registers the native tables, opens the real bundle, captures trace lines and calls
// agenttest::analyzer() before any request opens.
class PatternTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    YGW_TestReset();
    resetAgentMessagesForTest();
    agenttest::registerNativeTables();
    setResourceBundle(Z6_BUNDLE_PATH);
    QTR1_InstallMemorySink();
    agenttest::analyzer();
  }
  void TearDown() override {
    YGW_TestReset();  // closes the situations, which removes their patterns
    QTR1_RemoveMemorySink();
    resetAgentMessagesForTest();
  }
  // Lists the patterns currently held, by one demand sample of the given table.
  static std::vector<std::string> patterns(const char* table) {
    unsigned long h = agenttest::open(table, IntfSampleType_demand);
    std::vector<std::string> rows = agenttest::sample(h);
    agenttest::close(h);
    return rows;
  }
  // Ten conditions that form one complete transaction group. Appending a second call's result
  // gives a situation with two groups.
  static std::vector<YGW_Condition> fullTransaction(const std::string& app, const std::string& tran) {
    return {where("APPLICATIN", app),  where("APPPATTERN", app),  where("TRANSACTN", tran),
            where("TRANSPATTN", tran), where("COLLINSTCS", "1"),  where("SAMPERCENT", "50"),
            where("AGGAPSUNIQ", "1"),  where("AGGTXSUNIQ", "0"),  where("MRTTHRES", "2000"),
            where("IMPORTANCE", "5")};
  }
};

// A client name with only a host pattern gets "*" for the address pattern, and the reverse also
// holds. AGGUNIQLY defaults to 0 when not given.
TEST_F(PatternTablesTest, ClientNameWithOnePatternTakesStarForTheOther) {
  unsigned long byHost = agenttest::open("Z6CLNTPTNS", IntfSampleType_event, "CP_HOST",
                                         {where("CLIENTNA", "web"), where("CLIENTHOPT", "host*")});
  unsigned long byAddress = agenttest::open("Z6CLNTPTNS", IntfSampleType_event, "CP_ADDR",
                                            {where("CLIENTNA", "lan"), where("CLIENTPPT", "10.1.*")});
  std::vector<std::string> rows = patterns("Z6CLNTPTNS");
  ASSERT_EQ(2u, rows.size());
  std::map<std::string, std::string> byName;
  for (const std::string& r : rows) byName[text(r, kClient, "clientna")] = r;
  ASSERT_EQ(1u, byName.count("web"));
  EXPECT_EQ("host*", text(byName["web"], kClient, "clienthopt"));
  EXPECT_EQ("*", text(byName["web"], kClient, "clientppt"));
  EXPECT_EQ(0, int16At(byName["web"], kClient, "agguniqly"));
  ASSERT_EQ(1u, byName.count("lan"));
  EXPECT_EQ("*", text(byName["lan"], kClient, "clienthopt"));
  EXPECT_EQ("10.1.*", text(byName["lan"], kClient, "clientppt"));
  agenttest::close(byHost);
  agenttest::close(byAddress);
  EXPECT_TRUE(patterns("Z6CLNTPTNS").empty());
}

// A situation with no conditions adds no pattern and traces the warning plus one line for each
// missing column. It sends one YZ6AG0002E message of severity 6 that names the situation and has
// its source in yz6cpagt.cpp.
TEST_F(PatternTablesTest, ClientSituationWithoutConditionsAddsNoneAndSendsAMessage) {
  unsigned long messages = agenttest::open("Z6AGNTMSGS", IntfSampleType_event, "MSGS");
  unsigned long h = agenttest::open("Z6CLNTPTNS", IntfSampleType_event, "CP_EMPTY");
  EXPECT_TRUE(patterns("Z6CLNTPTNS").empty());
  std::vector<std::string> lines = QTR1_TakeLines();
  for (const char* expected :
       {"Warning: pattern was not added because not all required columns were defined for sitation CP_EMPTY",
        "\t Client Name was not defined", "\t Client Hostname Pattern was not defined",
        "\t Client IP Address Patternwas not defined"})
    EXPECT_EQ(1u, agenttest::linesWith(lines, expected).size()) << expected;
  std::vector<std::string> events = agenttest::events(messages, 2000);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("YZ6AG0002E", text(events[0], kMsgs, "msgid"));
  EXPECT_EQ(6, int32At(events[0], kMsgs, "severity"));
  EXPECT_NE(std::string::npos, text(events[0], kMsgs, "msgtext").find("situation CP_EMPTY"));
  EXPECT_EQ(0u, text(events[0], kMsgs, "msgsource").rfind("yz6cpagt.cpp, ", 0));
  agenttest::close(h);
  agenttest::close(messages);
}

// Conditions are grouped in order, and each group of name, host pattern, address pattern and
// AGGUNIQLY becomes one pattern. The trailing lone CLIENTNA "trailing" is incomplete and adds no
// third row.
TEST_F(PatternTablesTest, TwoCompleteClientGroupsAddTwoPatternsInOrder) {
  unsigned long h = agenttest::open(
      "Z6CLNTPTNS", IntfSampleType_event, "CP_TWO",
      {where("CLIENTNA", "first"), where("CLIENTHOPT", "a*"), where("CLIENTPPT", "1.*"),
       where("AGGUNIQLY", "1"), where("CLIENTNA", "second"), where("CLIENTHOPT", "b*"),
       where("CLIENTPPT", "2.*"), where("AGGUNIQLY", "0"), where("CLIENTNA", "trailing")});
  std::vector<std::string> rows = patterns("Z6CLNTPTNS");
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("first", text(rows[0], kClient, "clientna"));
  EXPECT_EQ("a*", text(rows[0], kClient, "clienthopt"));
  EXPECT_EQ("1.*", text(rows[0], kClient, "clientppt"));
  EXPECT_EQ(1, int16At(rows[0], kClient, "agguniqly"));
  EXPECT_EQ("second", text(rows[1], kClient, "clientna"));
  EXPECT_EQ(0, int16At(rows[1], kClient, "agguniqly"));
  agenttest::close(h);
  // The close removes every pattern its situation added.
  EXPECT_TRUE(patterns("Z6CLNTPTNS").empty());
}

// TP_TWO adds two patterns and TP_OTHER one, 3 in all. Closing TP_TWO removes only its own two,
// leaving TP_OTHER's "o".
TEST_F(PatternTablesTest, TwoCompleteTransactionGroupsGoWithTheirSituationsClose) {
  std::vector<YGW_Condition> conditions = fullTransaction("shop", "buy");
  for (const YGW_Condition& c : fullTransaction("bank", "pay")) conditions.push_back(c);
  unsigned long other = agenttest::open("Z6TXPTNS", IntfSampleType_event, "TP_OTHER", fullTransaction("o", "o"));
  unsigned long h = agenttest::open("Z6TXPTNS", IntfSampleType_event, "TP_TWO", conditions);
  std::vector<std::string> rows = patterns("Z6TXPTNS");
  ASSERT_EQ(3u, rows.size());
  agenttest::close(h);
  rows = patterns("Z6TXPTNS");
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("o", text(rows[0], kTran, "applicatin"));
  agenttest::close(other);
  EXPECT_TRUE(patterns("Z6TXPTNS").empty());
}

TEST_F(PatternTablesTest, TransactionTextsAloneTakeTheDefaults) {
  // The trace masks are set before the open so that the yz6tpagt column-name lines are captured.
  ASSERT_TRUE(QTR1_SetMasks("CLog=0x40,*=0x80"));
  unsigned long h = agenttest::open("Z6TXPTNS", IntfSampleType_event, "TP_DEFAULTS",
                                    {where("APPLICATIN", "shop"), where("APPPATTERN", "shop*"),
                                     where("TRANSACTN", "buy"), where("TRANSPATTN", "buy*")});
  std::vector<std::string> rows = patterns("Z6TXPTNS");
  ASSERT_EQ(1u, rows.size());
  const std::string& r = rows[0];
  EXPECT_EQ("shop", text(r, kTran, "applicatin"));
  EXPECT_EQ("shop*", text(r, kTran, "apppattern"));
  EXPECT_EQ("buy", text(r, kTran, "transactn"));
  EXPECT_EQ("buy*", text(r, kTran, "transpattn"));
  // Defaults for the columns not given: COLLINSTCS 0, SAMPERCENT 100, AGGAPSUNIQ 0, AGGTXSUNIQ 1,
  // MRTTHRES 10000000 and IMPORTANCE 99.
  EXPECT_EQ(0, int16At(r, kTran, "collinstcs"));
  EXPECT_EQ(100, int32At(r, kTran, "sampercent"));
  EXPECT_EQ(0, int16At(r, kTran, "aggapsuniq"));
  EXPECT_EQ(1, int16At(r, kTran, "aggtxsuniq"));
  EXPECT_EQ(10000000, int32At(r, kTran, "mrtthres"));
  EXPECT_EQ(99, int16At(r, kTran, "importance"));
  std::vector<std::string> columns = agenttest::linesWith(QTR1_TakeLines(), "yz6tpagt:: Column Name=");
  QTR1_Reload();
  // Exactly one column line is traced for each condition, in the order the conditions were given.
  EXPECT_EQ((std::vector<std::string>{"yz6tpagt:: Column Name=APPLICATIN", "yz6tpagt:: Column Name=APPPATTERN",
                                      "yz6tpagt:: Column Name=TRANSACTN", "yz6tpagt:: Column Name=TRANSPATTN"}),
            columns);
  agenttest::close(h);
}

// -1 and 65535 are "not given" for 16-bit fields; a 32-bit field keeps
// 65535; a value of an unexpected length counts as 0; texts lose their
// padding.
TEST_F(PatternTablesTest, TransactionValueRules) {
  // The last two arguments of where set the value's form. SAMPERCENT's length of 3 is the one the
  // error trace reports, and it ends up as 0.
  unsigned long h = agenttest::open(
      "Z6TXPTNS", IntfSampleType_event, "TP_VALUES",
      {where("APPLICATIN", "abc"), where("APPPATTERN", ""), where("TRANSACTN", "t"),
       where("TRANSPATTN", "*"), where("COLLINSTCS", "-1"), where("IMPORTANCE", "65535", 496, 4),
       where("SAMPERCENT", "abc", 452, 3), where("MRTTHRES", "65535", 496, 4),
       where("AGGAPSUNIQ", "1"), where("AGGTXSUNIQ", "0")});
  std::vector<std::string> rows = patterns("Z6TXPTNS");
  ASSERT_EQ(1u, rows.size());
  const std::string& r = rows[0];
  // The text columns are rewritten at full width: "abc" padded to 128 bytes and the empty
  // application pattern as 255 blanks.
  EXPECT_EQ(z6test::padded("abc", 128), agenttest::field(r, kTran, "applicatin"));
  EXPECT_EQ(std::string(255, ' '), agenttest::field(r, kTran, "apppattern"));
  EXPECT_EQ(0, int16At(r, kTran, "collinstcs"));
  // IMPORTANCE 65535 in a 16-bit column counts as not given and takes the default 99. MRTTHRES
  // keeps 65535 because it is 32-bit.
  EXPECT_EQ(99, int16At(r, kTran, "importance"));
  EXPECT_EQ(0, int32At(r, kTran, "sampercent"));
  EXPECT_EQ(65535, int32At(r, kTran, "mrtthres"));
  EXPECT_EQ(1, int16At(r, kTran, "aggapsuniq"));
  EXPECT_EQ(0, int16At(r, kTran, "aggtxsuniq"));
  EXPECT_EQ(1u, agenttest::linesWith(QTR1_TakeLines(), "Error: unexpected valuelen[3]").size());
  agenttest::close(h);
}

// The complete group is added as one pattern, and the trailing APPLICATIN "later" adds nothing and
// sends no message. TP_PART lacks the application pattern and transaction name, so only those two
// are traced, and one YZ6AG0003E is sent.
TEST_F(PatternTablesTest, CompleteTransactionGroupIsAddedAtOnceAndAMissingTextIsReported) {
  std::vector<YGW_Condition> conditions = fullTransaction("shop", "buy");
  conditions.push_back(where("APPLICATIN", "later"));
  unsigned long messages = agenttest::open("Z6AGNTMSGS", IntfSampleType_event, "MSGS");
  unsigned long complete = agenttest::open("Z6TXPTNS", IntfSampleType_event, "TP_FULL", conditions);
  unsigned long partial = agenttest::open("Z6TXPTNS", IntfSampleType_event, "TP_PART",
                                          {where("APPLICATIN", "a"), where("TRANSPATTN", "b")});
  std::vector<std::string> rows = patterns("Z6TXPTNS");
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("shop", text(rows[0], kTran, "applicatin"));
  EXPECT_EQ(1, int16At(rows[0], kTran, "collinstcs"));
  EXPECT_EQ(50, int32At(rows[0], kTran, "sampercent"));
  EXPECT_EQ(2000, int32At(rows[0], kTran, "mrtthres"));
  EXPECT_EQ(5, int16At(rows[0], kTran, "importance"));
  std::vector<std::string> lines = QTR1_TakeLines();
  EXPECT_EQ(1u, agenttest::linesWith(lines, "for sitation TP_PART").size());
  EXPECT_TRUE(agenttest::linesWith(lines, "\t Application Name was not defined").empty());
  EXPECT_EQ(1u, agenttest::linesWith(lines, "\t Application Pattern was not defined").size());
  EXPECT_EQ(1u, agenttest::linesWith(lines, "\t Transaction Name was not defined").size());
  EXPECT_TRUE(agenttest::linesWith(lines, "\t Transaction Pattern was not defined").empty());
  std::vector<std::string> events = agenttest::events(messages, 2000);
  // This single event shows that the only message came from TP_PART.
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("YZ6AG0003E", text(events[0], kMsgs, "msgid"));
  agenttest::close(partial);
  agenttest::close(complete);
  agenttest::close(messages);
}

// The narrower situation opened after the wider one draws one YZ6AG0006W warning of severity 5
// from CAnalyzer.cpp. The warning names TP_NARROW as the situation that takes transactions
// matching both.
TEST_F(PatternTablesTest, OverlappingTransactionSituationsNameTheWinner) {
  unsigned long messages = agenttest::open("Z6AGNTMSGS", IntfSampleType_event, "MSGS");
  unsigned long wide = agenttest::open("Z6TXPTNS", IntfSampleType_event, "TP_WIDE", fullTransaction("*", "*"));
  unsigned long narrow = agenttest::open("Z6TXPTNS", IntfSampleType_event, "TP_NARROW",
                                         fullTransaction("shop", "buy"));
  std::vector<std::string> events = agenttest::events(messages, 2000);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ("YZ6AG0006W", text(events[0], kMsgs, "msgid"));
  EXPECT_EQ(5, int32At(events[0], kMsgs, "severity"));
  EXPECT_EQ("The transaction pattern of situation TP_NARROW overlaps the one of situation TP_WIDE; "
            "transactions matching both go to situation TP_NARROW.",
            text(events[0], kMsgs, "msgtext"));
  EXPECT_EQ(0u, text(events[0], kMsgs, "msgsource").rfind("CAnalyzer.cpp, ", 0));
  agenttest::close(narrow);
  agenttest::close(wide);
  agenttest::close(messages);
}

// Exception and demand requests with full conditions add no pattern. A request closed under the
// event situation's name SIT_P still removes that situation's pattern, even though the event
// request stays open.
TEST_F(PatternTablesTest, OtherSampleTypesAddNoPatternButTheirCloseRemovesIt) {
  for (const char* table : {"Z6TXPTNS", "Z6CLNTPTNS"}) {
    SCOPED_TRACE(table);
    bool tx = std::string(table) == "Z6TXPTNS";
    std::vector<YGW_Condition> conditions =
        tx ? fullTransaction("shop", "buy")
           : std::vector<YGW_Condition>{where("CLIENTNA", "c"), where("CLIENTHOPT", "h"),
                                        where("CLIENTPPT", "p"), where("AGGUNIQLY", "1")};
    unsigned long situation = agenttest::open(table, IntfSampleType_event, "SIT_P", conditions);
    ASSERT_EQ(1u, patterns(table).size());
    for (int type : {IntfSampleType_exception, IntfSampleType_demand}) {
      unsigned long other = agenttest::open(table, type, "SIT_Q", conditions);
      agenttest::sample(other);
      EXPECT_EQ(1u, patterns(table).size()) << "sample type " << type;
      agenttest::close(other);
    }
    unsigned long sameName = agenttest::open(table, IntfSampleType_exception, "SIT_P", conditions);
    EXPECT_EQ(1u, patterns(table).size());
    agenttest::close(sameName);
    EXPECT_TRUE(patterns(table).empty());
    agenttest::close(situation);
  }
}

// Closing TP_A removes only its pattern, leaving "b". An exception request's sample returns no
// rows, since only the demand sample lists patterns.
TEST_F(PatternTablesTest, DemandSampleListsPatternsAndClosingRemovesOne) {
  unsigned long a = agenttest::open("Z6TXPTNS", IntfSampleType_event, "TP_A", fullTransaction("a", "x"));
  unsigned long b = agenttest::open("Z6TXPTNS", IntfSampleType_event, "TP_B", fullTransaction("b", "y"));
  std::vector<std::string> rows = patterns("Z6TXPTNS");
  ASSERT_EQ(2u, rows.size());
  agenttest::close(a);
  rows = patterns("Z6TXPTNS");
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("b", text(rows[0], kTran, "applicatin"));
  // Only sample type 3 lists them.
  unsigned long situationSample = agenttest::open("Z6TXPTNS", IntfSampleType_exception, "TP_C");
  EXPECT_TRUE(agenttest::sample(situationSample).empty());
  agenttest::close(situationSample);
  agenttest::close(b);
}

// The framework's TABLES probe creates and destroys a request of each
// table; the patterns stay, including one kept under an empty situation name.
TEST_F(PatternTablesTest, TablesProbeChangesNoPattern) {
  // YGW_Tables reports 17 tables, and afterwards both patterns remain, including the client one
  // under an empty situation name. Closing that empty-named request then removes it.
  unsigned long named = agenttest::open("Z6TXPTNS", IntfSampleType_event, "TP_KEEP", fullTransaction("k", "k"));
  unsigned long unnamed = agenttest::open("Z6CLNTPTNS", IntfSampleType_event, "",
                                          {where("CLIENTNA", "c"), where("CLIENTHOPT", "h")});
  std::vector<YGW_TableDesc> tables;
  std::string err;
  ASSERT_EQ(0, YGW_Tables(&tables, &err)) << err;
  EXPECT_EQ(17u, tables.size());
  EXPECT_EQ(1u, patterns("Z6TXPTNS").size());
  EXPECT_EQ(1u, patterns("Z6CLNTPTNS").size());
  agenttest::close(unnamed);
  EXPECT_TRUE(patterns("Z6CLNTPTNS").empty());
  agenttest::close(named);
}

}  // namespace

// The groups of one situation are written to the pattern file together: it
// holds every pattern of the list, back to back, once the situation is open.
TEST_F(PatternTablesTest, ASituationsGroupsReachThePatternFileTogether) {
  std::vector<YGW_Condition> conditions = fullTransaction("one*", "buy*");
  for (const YGW_Condition& c : fullTransaction("second*", "*sell")) conditions.push_back(c);
  unsigned long h = agenttest::open("Z6TXPTNS", IntfSampleType_event, "TP_GROUPS", conditions);
  // copyTransactionPatterns returns a new[] array of count records that the caller must delete[].
  // Two groups must give count 2.
  CPatternList& list = *agenttest::analyzer()->getPatternList();
  int32_t count = 0;
  TRANSACTION_PATTERN* records = list.copyTransactionPatterns(count);
  ASSERT_EQ(2, count);
  // The records' raw bytes are copied before the array is freed, so they can be compared with the
  // file byte for byte.
  const std::string image(reinterpret_cast<const char*>(records),
                          count * sizeof(TRANSACTION_PATTERN));
  delete[] records;
  // tpatterns.dat in the list's directory must hold exactly these records, back to back, with
  // nothing before, between or after them.
  std::ifstream in(std::string(list.getDirectory()) + "/tpatterns.dat", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(image, file);
  agenttest::close(h);
}
