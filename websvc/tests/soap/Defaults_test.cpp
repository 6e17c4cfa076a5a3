// The method defaults: the rows the status and activation methods insert,
// the commands of QY_WTO and QY_Thresholds, and QY_Get's catalog checks,
// through posts whose statements and inputs the recording back end keeps.
#include <algorithm>
#include <ctime>

#include "SoapFixture.h"

namespace {

// 2025-12-06 05:46:40 UTC as the row time stamp.
const char kStamp[] = "1251206054640000";

class DefaultsTest : public SoapTest {
 protected:
  // TZ is forced to UTC and the test clock is pinned before the hub starts, so every generated
  // stamp equals kStamp on any host; the twelve-character user is added for the cases that check
  // truncation to ten characters.
  void SetUp() override {
    SoapTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    QKV1_SetTestClock(1765000000);
    backend->addUser("abcdefghijkl", "pw12");
    startHub();
  }
  // The pinned clock is cleared before the base teardown so no later test inherits the fixed time.
  void TearDown() override {
    QKV1_ClearTestClock();
    SoapTest::TearDown();
  }
  // The inputs of the last run of a statement whose text holds `part`.
  std::vector<std::string> lastInputs(const std::string& part) {
    // Every recorded run is scanned and a match overwrites the last one, so the result is the
    // inputs of the latest matching run; with no match it stays empty and the vector comparison
    // fails instead of crashing.
    std::vector<std::string> found;
    for (const auto& run : backend->runs())
      if (run.hubSql.find(part) != std::string::npos) found = run.inputs;
    return found;
  }
  // Counts executed runs, not prepared texts, so a statement run once per subselect row is counted
  // that many times.
  int runsOf(const std::string& part) {
    int n = 0;
    for (const auto& run : backend->runs()) n += run.hubSql.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
};

// QY_Alert names its source, so no subselect against the current-status table is needed and all
// ten columns are bound as input markers.
TEST_F(DefaultsTest, AlertInsertsTheWholeStatusRowWithoutSubselect) {
  Posted r = postBody("<QY_Alert><name>S1</name><source>src</source><item>it1</item>" + credentials() + "</QY_Alert>");
  ASSERT_EQ(0, r.status) << r.fault;
  std::string sql = lastPrepared();
  EXPECT_EQ(
      "INSERT INTO Q9SRV.TSITSTSH AT (\"*HUB\") ( SITNAME,ORIGINNODE,ATOMIZE,TYPE,DELTASTAT,RESULTS,LCLTMSTMP,"
      "GBLTMSTMP,LOCFLAG,NODE) VALUES( ?, ?, ?, ?, ?, ?, ?, ?, ?, ? )",
      sql);
  // Inputs follow the statement's column order: name, source, item, type defaulted to "0", delta
  // "Y", a results text built from the user plus a no-data note, the same stamp twice, a two-blank
  // flag and the hub's node.
  EXPECT_EQ((std::vector<std::string>{"S1", "src", "it1", "0", "Y", "USR=alice;DATA=No data was provided~", kStamp,
                                      kStamp, "  ", "node_a"}),
            lastInputs("INSERT INTO Q9SRV.TSITSTSH"));
  // Every prepared text is checked, not only the last, so no step along the way queried the status
  // table ISITSTSH.
  for (const auto& text : prepared()) EXPECT_EQ(std::string::npos, text.find("ISITSTSH")) << text;
}

// Calls parse and defaults directly without posting, so the column list and subselect can be
// inspected before anything runs.
TEST_F(DefaultsTest, ResetWithoutSourceBuildsTheSubselectAndMovesTheKeysFirst) {
  Parsed d;
  ASSERT_EQ(0, d.parse(envelope("<QY_Reset><timestamp>1251206000000000</timestamp><name>S1</name>" + credentials() +
                                "</QY_Reset>")));
  ASSERT_EQ(0, d.defaults(hub.get()));
  // The given timestamp is placed in LCLTMSTMP instead of the pinned clock, and the key columns
  // lead the list so each subselect row can fill them.
  EXPECT_EQ((std::vector<std::string>{"SITNAME", "ORIGINNODE", "ATOMIZE", "TYPE", "LCLTMSTMP", "DELTASTAT", "RESULTS",
                                      "GBLTMSTMP", "LOCFLAG", "NODE"}),
            d.columnNames());
  // With no source, ORIGINNODE stays empty here and gets its value from the subselect row.
  EXPECT_EQ("", d.column("ORIGINNODE"));
  EXPECT_EQ("N", d.column("DELTASTAT"));
  EXPECT_EQ("USR=alice~", d.column("RESULTS"));
  EXPECT_EQ("1251206000000000", d.column("LCLTMSTMP"));
  // Both flags are needed: the subselect supplies the key values and the input markers let each of
  // its rows be bound into the insert.
  EXPECT_TRUE(d.p.options & OPT_SUBSELECT);
  EXPECT_TRUE(d.p.options & OPT_INPUT_MARKERS);
  EXPECT_STREQ("Q9SRV.TSITSTSH", d.p.name);
  EXPECT_STREQ(
      "SELECT SITNAME, ORIGINNODE, ATOMIZE, TYPE, DELTASTAT FROM Q9SRV.ISITSTSH AT (\"*HUB\") WHERE SITNAME = \"S1\" "
      "AND DELTASTAT = \"Y\"",
      d.p.subSql);
}

// Each status method selects the current rows in the delta state it moves from and writes its own:
// acknowledge reads "Y" and writes "A", resurface reads "A" and writes "E", reset reads "Y" and
// writes "N".
TEST_F(DefaultsTest, SubselectConditionsPerMethod) {
  const struct {
    const char* method;
    const char* elements;
    const char* tail;
    const char* delta;
  } cases[] = {
      {"QY_Acknowledge", "", " AND DELTASTAT = \"Y\"", "A"},
      {"QY_Resurface", "", " AND DELTASTAT = \"A\"", "E"},
      {"QY_Reset", "<source>n1</source><item>i&quot;1</item>",
       " AND DELTASTAT = \"Y\" AND ORIGINNODE = \"n1\" AND ATOMIZE = N\"i\"\"1\"", "N"},
  };
  // In the reset case a source and an item add conditions; the item's quote, given as an entity,
  // is doubled inside an N"..." literal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    Parsed d;
    ASSERT_EQ(0, d.parse(envelope(std::string("<") + c.method + "><name>S1</name>" + c.elements + credentials() +
                                  "</" + c.method + ">")));
    ASSERT_EQ(0, d.defaults(hub.get()));
    EXPECT_EQ(c.delta, d.column("DELTASTAT"));
    ASSERT_NE(nullptr, d.p.subSql);
    std::string sub = d.p.subSql;
    // Only the part from WHERE onward is compared, because the select list and table are the same
    // for every method.
    EXPECT_EQ(std::string("WHERE SITNAME = \"S1\"") + c.tail, sub.substr(sub.find("WHERE"))) << sub;
  }
}

// The scripted back end answers the ISITSTSH select with two rows, so the reset must run that
// select once and then one insert per returned row.
TEST_F(DefaultsTest, ResetInsertsOneRowPerSubselectRowTakingItsKeys) {
  backend->script("ISITSTSH",
                  {Column("SITNAME", 452, 32), Column("ORIGINNODE", 452, 32), Column("ATOMIZE", 452, 128),
                   Column("TYPE", 452, 1), Column("DELTASTAT", 452, 1)},
                  {{"S1", "n1", "a1", "0", "Y"}, {"S1", "n2", "a2", "1", "Y"}});
  Posted r = postBody("<QY_Reset><name>S1</name>" + credentials() + "</QY_Reset>");
  ASSERT_EQ(0, r.status) << r.fault;
  EXPECT_EQ(1, runsOf("FROM Q9SRV.ISITSTSH"));
  EXPECT_EQ(2, runsOf("INSERT INTO Q9SRV.TSITSTSH"));
  std::vector<std::vector<std::string>> keys;
  for (const auto& run : backend->runs()) {
    if (run.hubSql.find("INSERT INTO") == std::string::npos) continue;
    // The first five inputs come from the subselect row, except the delta status, where the
    // reset's own "N" replaces the row's "Y".
    ASSERT_GE(run.inputs.size(), 5u);
    std::vector<std::string> key(run.inputs.begin(), run.inputs.begin() + 5);
    // Values taken from the subselect's row come with its CHAR padding.
    for (auto& k : key) k.erase(k.find_last_not_of(' ') + 1);
    keys.push_back(key);
  }
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"S1", "n1", "a1", "0", "N"}, {"S1", "n2", "a2", "1", "N"}}),
            keys);
}

// With an expire, results gain the acknowledging user, three stamps and the expire, and GBLTMSTMP
// takes the expire value; otherwise GBLTMSTMP is the stamp. Acknowledge tags its text TXT and ends
// with ";~", while an alert tags it DATA.
TEST_F(DefaultsTest, AcknowledgeWithExpireAndResultsTexts) {
  const struct {
    const char* label;
    const char* method;
    const char* elements;
    const char* results;
    const char* global;
  } cases[] = {
      {"acknowledge with expire", "QY_Acknowledge", "<expire>60</expire>",
       "USR=alice;IUS=alice;GTM=1251206054640000;LTM=1251206054640000;ATM=1251206054640000;EXP=60~", "60"},
      {"acknowledge with text data", "QY_Acknowledge", "<data>seen it</data>", "USR=alice;TXT=seen it;~", kStamp},
      {"alert with text data", "QY_Alert", "<source>n1</source><data>disk full</data>", "USR=alice;DATA=disk full~",
       kStamp},
      {"resurface", "QY_Resurface", "", "USR=alice~", kStamp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Parsed d;
    ASSERT_EQ(0, d.parse(envelope(std::string("<") + c.method + "><name>S1</name>" + c.elements + credentials() +
                                  "</" + c.method + ">")));
    ASSERT_EQ(0, d.defaults(hub.get()));
    EXPECT_EQ(c.results, d.column("RESULTS"));
    EXPECT_EQ(c.global, d.column("GBLTMSTMP"));
    EXPECT_EQ(kStamp, d.column("LCLTMSTMP"));
  }
  // Without a user id the client's address is the requester.
  MemoryHttpRequest http("", "POST");
  Parsed anonymous;
  ASSERT_EQ(0, anonymous.parse(envelope("<QY_Resurface><name>S1</name></QY_Resurface>")));
  // No credentials are in this body, so the address copied into clientHost becomes the USR value.
  std::memcpy(anonymous.p.clientHost, "10.1.2.3", 8);
  ASSERT_EQ(0, anonymous.defaults(hub.get()));
  EXPECT_EQ("USR=10.1.2.3~", anonymous.column("RESULTS"));
}

TEST_F(DefaultsTest, DataTriplesBecomeAPredicateResults) {
  Parsed d;
  ASSERT_EQ(0, d.parse(envelope("<QY_Alert><name>S1</name><source>n1</source><data><Disk.Disk_Name>d1</Disk.Disk_Name>"
                                "<Disk.Pct_Used>95</Disk.Pct_Used></data>" +
                                credentials() + "</QY_Alert>")));
  // Each child element of data counts as one object.attribute triple.
  EXPECT_EQ(2, d.p.dataCount);
  ASSERT_EQ(0, d.defaults(hub.get()));
  // Each attribute is mapped to its catalog column, Disk_Name to DISKNAME and Pct_Used to PCTUSED,
  // and the list is led by a PARMA predicate on SITNAME.
  EXPECT_EQ("*PREDICATE=SYSTEM.PARMA(\"SITNAME\", \"S1\", 2);DISK.DISKNAME=d1;DISK.PCTUSED=95~", d.column("RESULTS"));

  // The checks run in this order: a dot must be present, then the object must exist, then the
  // attribute; the detail carries the part that failed.
  const struct {
    const char* triple;
    const char* fault;
    const char* detail;
  } refusals[] = {
      {"<NoDot>x</NoDot>", "Invalid alert attribute.  Must be of form object.attribute.", "NoDot"},
      {"<Nothing.Here>x</Nothing.Here>", "Invalid alert attribute.  Object name not found.", "Nothing.Here"},
      {"<Disk.Nope>x</Disk.Nope>", "Invalid alert attribute.  Attribute name not found.", "Nope"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.triple);
    size_t before = prepared().size();
    Posted r = postBody(std::string("<QY_Alert><name>S1</name><source>n1</source><data>") + c.triple + "</data>" +
                        credentials() + "</QY_Alert>");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(c.fault, r.fault);
    EXPECT_EQ(c.detail, r.detail);
    // A refused triple must leave the prepared count unchanged.
    EXPECT_EQ(before, prepared().size());
  }
}

// The type word selects object class and operation; "POLICY" in capitals is recognised and an
// unknown word gets the situation values. The twelve-character user id is cut to ten in LSTUSRPRF.
TEST_F(DefaultsTest, ActivationRowsCutTheRequesterToTen) {
  const struct {
    const char* method;
    const char* type;
    const char* operation;
    const char* objclass;
  } cases[] = {{"QY_Activate", "situation", "R", "5140"}, {"QY_Deactivate", "POLICY", "T", "5130"},
               {"QY_Activate", "other", "R", "5140"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + std::string(" ") + c.type);
    Posted r = postBody(std::string("<") + c.method + "><name>Obj1</name><type>" + c.type + "</type>" +
                        credentials("abcdefghijkl", "pw12") + "</" + c.method + ">");
    ASSERT_EQ(0, r.status) << r.fault;
    // These values are written as literals rather than input markers, so the whole statement text
    // can be compared.
    EXPECT_EQ(std::string("INSERT INTO Q9SRV.TOBJACCL AT (\"*HUB\") ( OBJNAME,OBJCLASS,NODEL,LSTUSRPRF,OPERATION,"
                          "QIBCLASSID,LSTDATE) VALUES( \"Obj1\", \"") +
                  c.objclass + "\", \"node_a\", \"abcdefghij\", \"" + c.operation + "\", \"5625\", \" \" )",
              lastPrepared());
  }
  // A source names the node list itself.
  Parsed d;
  // Without a source NODEL is the hub's node; with one it takes the source, and a short user id is
  // kept whole.
  ASSERT_EQ(0, d.parse(envelope("<QY_Activate><name>Obj1</name><type>situation</type><source>n9</source>" +
                                credentials() + "</QY_Activate>")));
  ASSERT_EQ(0, d.defaults(hub.get()));
  EXPECT_EQ("n9", d.column("NODEL"));
  EXPECT_EQ("alice", d.column("LSTUSRPRF"));
}

// The local command is found by the user id cut to ten characters and the built command; missing
// severity and category become a blank, and quotes in data are doubled.
TEST_F(DefaultsTest, WriteToOperatorSelectsTheLocalCommand) {
  const struct {
    const char* elements;
    const char* command;
  } cases[] = {
      {"<data>hello</data>", "message:severity= ;Category= ;message=hello"},
      {"<data>disk \"x\"</data><severity>2</severity><category>ops</category>",
       "message:severity=2;Category=ops;message=disk \"\"x\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Posted r = postBody(std::string("<QY_WTO>") + c.elements + credentials("abcdefghijkl", "pw12") + "</QY_WTO>");
    ASSERT_EQ(0, r.status) << r.fault;
    std::string sql = lastPrepared();
    EXPECT_NE(std::string::npos, sql.find("FROM Q9SRV.CLACTLCL")) << sql;
    EXPECT_NE(std::string::npos,
              sql.find(std::string("WHERE  ACTSECURE = \"abcdefghij\" AND CLCMD = \"") + c.command + "\""))
        << sql;
  }
}

// Builds a complete thresholds body for situation S1 on node n1, Disk.Pct_Used at 90; extra
// elements go in before the credentials.
std::string thresholdsBody(const std::string& elements) {
  return "<QY_Thresholds><target>n1</target><name>S1</name><thresholdname>Disk.Pct_Used</thresholdname>"
         "<thresholdvalue>90</thresholdvalue>" +
         elements + credentials() + "</QY_Thresholds>";
}

// All commands share one header; a key name and value wrap the threshold in a key element, a
// default adds a default element, and a given overrides document replaces the generated situation
// unchanged.
TEST_F(DefaultsTest, ThresholdsTemplates) {
  const std::string head = "thresh:<?xml version=\"1.0\"?><overrides>";
  const struct {
    const char* label;
    std::string body;
    std::string command;
  } cases[] = {
      {"key and default",
       thresholdsBody("<keyname>Disk.Disk_Name</keyname><keyvalue>C:</keyvalue><thresholddefault>80</thresholddefault>"),
       head + "<situation name=\"S1\"><key column=\"DISKNAME\" value=\"C:\"><threshold column=\"PCTUSED\">90"
              "</threshold></key><default><threshold column=\"PCTUSED\">80</threshold></default></situation>"
              "</overrides>"},
      {"key only, '%' and blank dropped from the key name",
       thresholdsBody("<keyname>Disk.Disk_% Name</keyname><keyvalue>C:</keyvalue>"),
       head + "<situation name=\"S1\"><key column=\"DISKNAME\" value=\"C:\"><threshold column=\"PCTUSED\">90"
              "</threshold></key></situation></overrides>"},
      {"default only", thresholdsBody("<thresholddefault>80</thresholddefault>"),
       head + "<situation name=\"S1\"><threshold column=\"PCTUSED\">90</threshold><default><threshold "
              "column=\"PCTUSED\">80</threshold></default></situation></overrides>"},
      {"neither", thresholdsBody(""),
       head + "<situation name=\"S1\"><threshold column=\"PCTUSED\">90</threshold></situation></overrides>"},
      {"overrides",
       "<QY_Thresholds><target>n1</target><overrides><situation name=\"X\"><threshold column=\"A\">1</threshold>"
       "</situation></overrides>" +
           credentials() + "</QY_Thresholds>",
       head + "<situation name=\"X\"><threshold column=\"A\">1</threshold></situation></overrides>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Posted r = postBody(c.body);
    ASSERT_EQ(0, r.status) << r.fault;
    std::string sql = lastPrepared();
    // The remote command table is filtered by the target node, with the user and the command bound
    // as the two inputs.
    EXPECT_NE(std::string::npos, sql.find("FROM Q9SRV.CLACTRMT WHERE  SYSTEM.PARMA(\"NODELIST\", \"n1\", 2) AND  "
                                          "ACTSECURE = ? AND CLCMD = ?"))
        << sql;
    EXPECT_EQ((std::vector<std::string>{"alice", c.command}), lastInputs("FROM Q9SRV.CLACTRMT"));
  }
}

// Each unknown name is refused with 400 before any statement is prepared.
TEST_F(DefaultsTest, ThresholdsRefuseUnknownNames) {
  const struct {
    std::string body;
    const char* fault;
  } cases[] = {
      {thresholdsBody("<keyname>Disk.Bogus</keyname><keyvalue>C:</keyvalue>"), "Invalid keyname for QY_Thresholds method."},
      {"<QY_Thresholds><target>n1</target><name>S1</name><thresholdname>Disk.Bogus</thresholdname>"
       "<thresholdvalue>90</thresholdvalue>" +
           credentials() + "</QY_Thresholds>",
       "Invalid thresholdname for QY_Thresholds method."},
      {"<QY_Thresholds><target>n1</target><name>S1</name><thresholdname>Nothing.Pct</thresholdname>"
       "<thresholdvalue>90</thresholdvalue>" +
           credentials() + "</QY_Thresholds>",
       "Missing or Invalid Object for key, threshold Name for QY_Thresholds method."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    size_t before = prepared().size();
    Posted r = postBody(c.body);
    EXPECT_EQ(400, r.status);
    EXPECT_EQ(c.fault, r.fault);
    EXPECT_EQ(before, prepared().size());
  }
}

// The parser decodes the entities, so a raw quote and less-than reach the defaults; the same name
// must stay data both in the SQL and in the XML command.
TEST_F(DefaultsTest, SituationNameWithQuoteAndLessThanStaysAValue) {
  // In the subselect the quote is doubled ...
  Parsed d;
  ASSERT_EQ(0, d.parse(envelope("<QY_Reset><name>S&quot;) OR (&quot;1&lt;2</name>" + credentials() + "</QY_Reset>")));
  ASSERT_EQ(0, d.defaults(hub.get()));
  std::string sub = d.p.subSql;
  EXPECT_NE(std::string::npos, sub.find("WHERE SITNAME = \"S\"\") OR (\"\"1<2\" AND DELTASTAT = \"Y\"")) << sub;
  // ... and in the thresholds command the agent receives a well-formed document.
  std::string body = thresholdsBody("");
  // 15 is the length of "<name>S1</name>", the element replaced.
  body.replace(body.find("<name>S1</name>"), 15, "<name>S&quot;&lt;&amp;1</name>");
  Posted r = postBody(body);
  ASSERT_EQ(0, r.status) << r.fault;
  auto inputs = lastInputs("FROM Q9SRV.CLACTRMT");
  ASSERT_EQ(2u, inputs.size());
  std::string command = inputs[1];
  EXPECT_NE(std::string::npos, command.find("<situation name=\"S&quot;&lt;&amp;1\">")) << command;
  YSZ_XML agentView;
  std::string document = command.substr(std::strlen("thresh:"));
  // The command minus its "thresh:" prefix is parsed as XML to prove it is well formed and that
  // the attribute decodes back to the original name.
  ASSERT_EQ(0, agentView.parseMessage(document.c_str(), static_cast<int>(document.size())))
      << agentView.getErrorText();
  char* name = nullptr;
  ASSERT_EQ(0, agentView.findElement("situation"));
  ASSERT_EQ(0, agentView.getAttribute("name", &name));
  EXPECT_STREQ("S\"<&1", name);
}

// Calls WSQL_SetupGetMethod directly: writetime or write_time is known only with history
// requested, in either case of its value, and '%' is dropped from attribute names before lookup.
TEST_F(DefaultsTest, QyGetNotFoundMessages) {
  const struct {
    const char* elements;
    int status;
    const char* fault;
  } cases[] = {
      {"<object>Disk</object><attribute>Bo gus</attribute>", 400, "QY_Get attribute \"Bo gus\" Not Found."},
      {"<table>DEMO.DISK</table><column>NOPE</column>", 400, "QY_Get column \"NOPE\" Not Found."},
      {"<object>Disk</object><afilter>Bogus;EQ;1</afilter>", 400, "QY_Get filter attribute \"Bogus\" Not Found."},
      {"<table>DEMO.DISK</table><filter>NOPE;EQ;1</filter>", 400, "QY_Get filter column \"NOPE\" Not Found."},
      {"<table>DEMO.DISK</table><history>Y</history><column>writetime</column>", 0, ""},
      {"<object>Disk</object><history>y</history><attribute>write_time</attribute>", 0, ""},
      {"<table>DEMO.DISK</table><column>writetime</column>", 400, "QY_Get column \"writetime\" Not Found."},
      {"<object>Disk</object><attribute>Pct_Used%</attribute><afilter>Disk_%Name;EQ;d1</afilter>", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elements);
    Parsed d;
    ASSERT_EQ(0, d.parse(envelope(std::string("<QY_Get>") + c.elements + "</QY_Get>")));
    EXPECT_EQ(c.status, WSQL_SetupGetMethod(&d.http, &d.p));
    EXPECT_EQ(c.fault, d.fault());
  }
}

}  // namespace

namespace {

// Type words map to 0, 1 or 2 without regard to case, the digits map to themselves, an unknown
// word gives 0, and TYPE must appear once in the list.
TEST_F(DefaultsTest, AlertTypeWords) {
  const struct {
    const char* type;
    const char* column;
  } cases[] = {{"sampled", "0"}, {"PURE", "1"}, {"1", "1"}, {"Meta", "2"}, {"2", "2"}, {"other", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Parsed d;
    ASSERT_EQ(0, d.parse(envelope(std::string("<QY_Alert><name>S1</name><source>n1</source><type>") + c.type +
                                  "</type></QY_Alert>")));
    ASSERT_EQ(0, d.defaults(hub.get()));
    EXPECT_EQ(c.column, d.column("TYPE"));
    auto names = d.columnNames();
    EXPECT_EQ(1, std::count(names.begin(), names.end(), "TYPE"));
  }
  // The other status methods ignore a type and take it from the current row.
  Parsed reset;
  ASSERT_EQ(0, reset.parse(envelope("<QY_Reset><name>S1</name><type>pure</type></QY_Reset>")));
  // The parser records no type for a reset, so TYPE stays empty for the subselect row to fill.
  EXPECT_FALSE(reset.p.elements & ELEMENT_TYPE);
  ASSERT_EQ(0, reset.defaults(hub.get()));
  EXPECT_EQ("", reset.column("TYPE"));
}

TEST_F(DefaultsTest, TextsThatDoNotFitTheScratchBufferGiveNoMemory) {
  // A data text of the scratch buffer's full size cannot fit, so the request fails as a server
  // fault and prepares nothing.
  std::string data(WSQL_SCRATCH_SIZE, 'x');
  size_t before = prepared().size();
  Posted r = postBody("<QY_Alert><name>S1</name><source>n1</source><data>" + data + "</data>" + credentials() +
                      "</QY_Alert>");
  EXPECT_EQ(7, r.status);
  EXPECT_EQ("Unable to obtain memory.", r.fault);
  EXPECT_FALSE(r.clientFault);
  EXPECT_EQ(before, prepared().size());
}

// A request whose entity cannot be read.
class UnreadableRequest : public MemoryHttpRequest {
 public:
  using MemoryHttpRequest::MemoryHttpRequest;
  // Returns 6 with no text, which drives the parser's read-failure path.
  int readClient(char** text, int* length) override {
    *text = nullptr;
    *length = 0;
    return 6;
  }
};

TEST_F(DefaultsTest, UnreadableEntityStillGetsAFault) {
  UnreadableRequest http("", "POST", "ignored");
  // Even when nothing could be read, a fault body is written and marked as a server fault.
  EXPECT_EQ(6, WSQL_ParsePostRequest(&http, hub.get()));
  EXPECT_STREQ("Unable to extract client data from posted request.", http.getFaultString());
  EXPECT_NE(std::string::npos, http.body.find("<faultcode>SOAP-ENV:Server</faultcode>")) << http.body;
}

}  // namespace
