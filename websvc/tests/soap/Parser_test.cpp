// The SOAP parser through the in-memory request double: refusals and their
// fault texts, the record it fills, and what reaches the hub.
#include "SoapFixture.h"
#include "qtr1.h"

namespace {

// One refused post: the whole entity, the expected status and fault text, and whether the fault is
// a client fault.
struct RefusalCase {
  const char* label;
  std::string text;  // the whole posted entity
  int status;
  const char* fault;
  bool client;
};

// Each case passes every earlier check, so its fault names the first one that fails; the prepared
// count shows no refused request reaches the hub.
TEST_F(SoapTest, RefusalsNameTheFirstFailingCheck) {
  startHub();
  const std::string user = credentials();
  std::string parmas;
  // Ten parmas plus the target, which also takes a parma slot, make eleven, one more than
  // accepted.
  for (int i = 0; i < 10; ++i) parmas += "<parma>P" + std::to_string(i) + ";v</parma>";
  const RefusalCase cases[] = {
      {"action update", envelope("<QY_Get><object>Disk</object><action>update</action>" + user + "</QY_Get>"), 400,
       "Invalid or missing action in query string.", true},
      {"no method", envelope("<QY_Nothing><object>Disk</object>" + user + "</QY_Nothing>"), 400,
       "Invalid or missing QY method in string.", true},
      {"only QY_Login", envelope("<QY_Login>" + user + "</QY_Login>"), 400, "Invalid or missing QY method in string.",
       true},
      {"QY_Action without action", envelope("<QY_Action><table>DEMO.DISK</table>" + user + "</QY_Action>"), 400,
       "Invalid or missing action in query string.", true},
      {"eleventh parma (target is one)",
       envelope("<QY_Get><object>Disk</object><target>n1</target>" + parmas + user + "</QY_Get>"), 1,
       "Unable to start request (1)", false},
      {"parma without ;", envelope("<QY_Get><object>Disk</object><parma>novalue</parma>" + user + "</QY_Get>"), 1,
       "Unable to start request (1)", false},
      {"17-character user id",
       envelope("<QY_Get><object>Disk</object>" + credentials("abcdefghijklmnopq") + "</QY_Get>"), 1,
       "Unable to start request (1)", false},
      {"17-character password",
       envelope("<QY_Get><object>Disk</object>" + credentials("alice", "abcdefghijklmnopq") + "</QY_Get>"), 1,
       "Unable to start request (1)", false},
      {"filter with one ;", envelope("<QY_Get><object>Disk</object><filter>A;EQ</filter>" + user + "</QY_Get>"), 1,
       "Unable to start request (1)", false},
      {"envelope without body",
       "<SOAP-ENV:Envelope><SOAP-ENV:Header/><QY_Get><object>Disk</object></QY_Get></SOAP-ENV:Envelope>", 1,
       "Invalid SOAP message", true},
      {"unknown hub alias", envelope("<QY_Get><object>Disk</object><hub>nowhere</hub>" + user + "</QY_Get>"), 400,
       "Invalid Hub Alias.", true},
      {"no table", envelope("<QY_Get>" + user + "</QY_Get>"), 400,
       "Invalid or missing object or table in request string.", true},
      {"unknown object", envelope("<QY_Get><object>Nothing</object><column>A</column>" + user + "</QY_Get>"), 400,
       "QY_Get object \"Nothing\" Not Found.", true},
      {"unknown table", envelope("<QY_Get><table>DEMO.NONE</table><column>A</column>" + user + "</QY_Get>"), 400,
       "QY_Get table \"DEMO.NONE\" Not Found.", true},
      {"WTO without data", envelope("<QY_WTO><severity>1</severity>" + user + "</QY_WTO>"), 400,
       "Must specify data for QY WTO method", true},
      {"alert without source", envelope("<QY_Alert><name>S</name>" + user + "</QY_Alert>"), 400,
       "Invalid or missing source name for QY_Alert.", true},
      {"results without timestamp",
       envelope("<QY_Reset><name>S</name><results>r</results>" + user + "</QY_Reset>"), 400,
       "Missing timestamp for results in QY status method.", true},
      {"results and data",
       envelope("<QY_Reset><name>S</name><timestamp>1</timestamp><results>r</results><data>d</data>" + user +
                "</QY_Reset>"),
       400, "Results and data cannot both be specified in QY status method.", true},
      {"expire below 1", envelope("<QY_Acknowledge><name>S</name><expire>0</expire>" + user + "</QY_Acknowledge>"),
       400, "Invalid QY_Alert expire value.", true},
      {"status without name", envelope("<QY_Resurface><source>n</source>" + user + "</QY_Resurface>"), 400,
       "Invalid or missing object name.", true},
      {"activation without type", envelope("<QY_Activate><name>S</name>" + user + "</QY_Activate>"), 400,
       "Invalid or missing object name.", true},
      // A meta method reaches its meta request, which wants a logon for an export.
      {"meta method", envelope("<QY_Export><file>x</file></QY_Export>"), 401,
       "Missing Userid or Password for ZHX validation.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    size_t before = prepared().size();
    Posted r = post(c.text);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.fault, r.fault);
    EXPECT_EQ(c.client, r.clientFault);
    // The fault text must also appear in the SOAP fault body returned to the client.
    EXPECT_NE(std::string::npos, r.body.find(std::string("<faultstring>") + c.fault)) << r.body;
    EXPECT_EQ(before, prepared().size()) << "a refused request reached the hub: " << lastPrepared();
  }
}

TEST_F(SoapTest, ParseErrorIsAClientFaultWithTheParsersText) {
  startHub();
  // The element left unclosed gives a parse error whose detail names that element.
  Posted r = post("<QY_Get><object>Disk</object>");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("XML parse error", r.fault);
  EXPECT_TRUE(r.clientFault);
  EXPECT_NE(std::string::npos, r.detail.find("QY_Get")) << r.detail;  // the element left open
  // A closing tag that differs from its opening gives the parser's "mismatched tag" text as
  // detail.
  Posted bad = post("<QY_Get><object>Disk</objekt></QY_Get>");
  EXPECT_EQ("XML parse error", bad.fault);
  EXPECT_NE(std::string::npos, bad.detail.find("mismatched tag")) << bad.detail;
}

// With neither action nor target, the action defaults to "start" and setup adds one NODELIST parma
// of "*ALL" plus the all-nodes option.
TEST_F(SoapTest, QyGetWithoutActionAndTargetQueriesAllNodes) {
  startHub();
  Parsed d;
  ASSERT_EQ(0, d.parse(envelope("<QY_Get><object>Disk</object></QY_Get>")));
  EXPECT_STREQ("start", d.action);
  ASSERT_EQ(0, WSQL_SetupGetMethod(&d.http, &d.p));
  ASSERT_EQ(1, d.p.parmaCount);
  EXPECT_STREQ("NODELIST", d.p.parma[0].name);
  EXPECT_STREQ("*ALL", d.p.parma[0].value);
  EXPECT_TRUE(d.p.options & OPT_ALL_NODES);
  EXPECT_TRUE(d.p.options & OPT_QY_METHOD);
  EXPECT_EQ(METHOD_QY_GET | METHOD_START, d.p.methods);

  // A target is the node list itself.
  Parsed t;
  ASSERT_EQ(0, t.parse(envelope("<QY_Get><object>Disk</object><target>n1</target></QY_Get>")));
  ASSERT_EQ(0, WSQL_SetupGetMethod(&t.http, &t.p));
  ASSERT_EQ(1, t.p.parmaCount);
  EXPECT_STREQ("n1", t.p.parma[0].value);
  EXPECT_FALSE(t.p.options & OPT_ALL_NODES);
}

// The method element is also found one level down inside a root request element, not only inside
// the SOAP body.
TEST_F(SoapTest, RootRequestElementHoldingTheMethodIsAccepted) {
  startHub();
  Posted r = post("<request><QY_Get><object>Disk</object>" + credentials() + "</QY_Get></request>");
  EXPECT_EQ(0, r.status) << r.fault;
  EXPECT_NE(std::string::npos, r.body.find("SOAP-CHK:Success")) << r.body;
  EXPECT_NE(std::string::npos, lastPrepared().find("FROM DEMO.DISK")) << lastPrepared();
}

// Nine parmas plus the target make ten, the most accepted; both the target's NODELIST and the last
// given parma reach the statement.
TEST_F(SoapTest, TenthParmaAcceptedAndSentToTheHub) {
  startHub();
  std::string parmas;
  for (int i = 0; i < 9; ++i) parmas += "<parma>P" + std::to_string(i) + ";v" + std::to_string(i) + "</parma>";
  Posted r = postBody("<QY_Get><table>DEMO.DISK</table><target>n1</target>" + parmas + credentials() + "</QY_Get>");
  ASSERT_EQ(0, r.status) << r.fault;
  std::string sql = lastPrepared();
  EXPECT_NE(std::string::npos, sql.find("SYSTEM.PARMA(\"NODELIST\", \"n1\", 2)")) << sql;
  EXPECT_NE(std::string::npos, sql.find("SYSTEM.PARMA(\"P8\", \"v8\", 2)")) << sql;
}

// A sixteen-character id fills the field with no terminator, so memcmp is used; the shorter
// password is compared with its terminator.
TEST_F(SoapTest, SixteenCharacterUserIdFillsTheField) {
  startHub();
  Parsed d;
  ASSERT_EQ(0, d.parse(envelope("<QY_Get><object>Disk</object>" + credentials("abcdefghijklmnop") + "</QY_Get>")));
  EXPECT_EQ(0, std::memcmp(d.p.userid, "abcdefghijklmnop", 16));
  EXPECT_EQ(0, std::memcmp(d.p.password, "secret\0", 7));
  // ... and logs on with exactly those characters.
  Posted r = postBody("<QY_Get><object>Disk</object>" + credentials("abcdefghijklmnop") + "</QY_Get>");
  ASSERT_EQ(0, r.status) << r.fault;
  bool seen = false;
  // The back end's logon record must carry exactly that id and must not be a shared logon.
  for (const auto& l : backend->logons()) seen = seen || (l.user == "abcdefghijklmnop" && !l.shared);
  EXPECT_TRUE(seen);
}

// When filter and afilter are both given only the filter elements are kept; a filter is split at
// its first two semicolons, so later ones stay in the value.
TEST_F(SoapTest, FilterArrayWinsOverAfilter) {
  startHub();
  Parsed d;
  ASSERT_EQ(0, d.parse(envelope("<QY_Get><object>Disk</object><filter>PCTUSED;GT;80</filter>"
                                "<filter>DISKNAME;EQ;a;b</filter><afilter>Mount_Point;EQ;/</afilter></QY_Get>")));
  ASSERT_EQ(2, d.p.filterCount);
  EXPECT_STREQ("PCTUSED", d.p.filters[0].column);
  EXPECT_STREQ("GT", d.p.filters[0].op);
  EXPECT_STREQ("80", d.p.filters[0].value);
  EXPECT_STREQ("a;b", d.p.filters[1].value);  // split at the first two ";"
  EXPECT_EQ(0, d.p.filters[0].isAttribute);

  Parsed a;
  ASSERT_EQ(0, a.parse(envelope("<QY_Get><object>Disk</object><afilter>Mount_Point;EQ;/</afilter></QY_Get>")));
  ASSERT_EQ(1, a.p.filterCount);
  EXPECT_EQ(1, a.p.filters[0].isAttribute);
}

// A value in dollar signs is checked as a date/time variable, "$yymmdd$" passing and "$mmdd$"
// refused with the value as detail, while plain text passes unchecked.
TEST_F(SoapTest, AfilterDateTimeVariableIsChecked) {
  startHub();
  struct {
    const char* value;
    int status;
  } cases[] = {{"$yymmdd$", 0}, {"plain", 0}, {"$mmdd$", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Posted r = postBody(std::string("<QY_Get><object>Disk</object><afilter>Mount_Point;EQ;") + c.value +
                        "</afilter>" + credentials() + "</QY_Get>");
    EXPECT_EQ(c.status, r.status) << r.fault;
    if (c.status != 0) {
      EXPECT_EQ("Invalid afilter date/time stamp variable.", r.fault);
      EXPECT_EQ(c.value, r.detail);
      EXPECT_TRUE(r.clientFault);
    }
  }
}

// The hub is started with 300 as its second argument, which the parser refuses as incompatible,
// naming the hub in the detail.
TEST_F(SoapTest, IncompatibleHubVersion) {
  startHub(false, 300);
  Posted r = postBody("<QY_Get><object>Disk</object>" + credentials() + "</QY_Get>");
  EXPECT_EQ(400, r.status);
  EXPECT_EQ("HUB Version is incompatible.", r.fault);
  EXPECT_EQ("HUB_A", r.detail);
}

// The hub object names a hub the back end does not list, so no server can be reached and the
// request fails with 400.
TEST_F(SoapTest, UnreachableHub) {
  backend->addHub({"OTHER", "node_o", "ip:127.0.0.1[1]", {}});
  hub = std::make_unique<WSQL_Hub>("HUB_GONE", "soap", "HUB_GONE", nullptr);
  Posted r = postBody("<QY_Get><object>Disk</object>" + credentials() + "</QY_Get>");
  EXPECT_EQ(400, r.status);
  EXPECT_EQ("Unable to contact ZHX server.", r.fault);
}

// A validating hub answers 401 unless both the user id and the password are present.
TEST_F(SoapTest, ValidatingHubNeedsBothCredentials) {
  startHub(true);
  const struct {
    const char* label;
    std::string credentials;
    int status;
  } cases[] = {
      {"none", "", 401},
      {"user only", "<userid>alice</userid>", 401},
      {"password only", "<password>secret</password>", 401},
      {"both", credentials(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Posted r = postBody("<QY_Get><object>Disk</object>" + c.credentials + "</QY_Get>");
    EXPECT_EQ(c.status, r.status) << r.fault;
    if (c.status == 401) {
      EXPECT_EQ("Missing Userid or Password for ZHX validation.", r.fault);
      EXPECT_TRUE(r.clientFault);
    }
  }
}

// The alias is matched without regard to case, "SECOND" finding the hub added as "Second", and
// only that hub gains a server path.
TEST_F(SoapTest, HubAliasPicksTheListedHub) {
  startHub();
  backend->addHub({"HUB_B", "node_b", "ip:127.0.0.1[1919]",
                   {{100, 600}, {103, 600}, {11, 1}, {12, 1}, {112, 0}, {108, 1}, {110, 1}, {111, 1}}});
  WSQL_Hub other("HUB_B", "soap", "Second", nullptr);
  ASSERT_EQ(0, WSQL_AddHubToList(&other));
  Posted r = postBody("<QY_Get><object>Disk</object><hub>SECOND</hub>" + credentials() + "</QY_Get>");
  EXPECT_EQ(0, r.status) << r.fault;
  EXPECT_NE(nullptr, other.getServerPath());  // logged in through the named hub
  EXPECT_EQ(nullptr, hub->getServerPath());
  // The second hub is taken off the list so later tests see only the fixture's hub.
  EXPECT_EQ(0, WSQL_RemoveHubFromList(&other));
}

// Checks run in a fixed order: target, situation name, threshold name and value, then key name and
// key value as a pair; an overrides document still needs a target.
TEST_F(SoapTest, ThresholdsChecksInOrder) {
  startHub();
  const struct {
    const char* elements;
    const char* fault;
  } cases[] = {
      {"<name>S</name><thresholdname>Disk.Pct_Used</thresholdname><thresholdvalue>90</thresholdvalue>",
       "Must specify a target with QY Thresholds method"},
      {"<target>n1</target><thresholdname>Disk.Pct_Used</thresholdname><thresholdvalue>90</thresholdvalue>",
       "Must specify a situation name with QY Thresholds method"},
      {"<target>n1</target><name>S</name><thresholdname>Disk.Pct_Used</thresholdname>",
       "Must specify Threshold Name/Value with QY Thresholds method."},
      {"<target>n1</target><name>S</name><thresholdname>Disk.Pct_Used</thresholdname>"
       "<thresholdvalue>90</thresholdvalue><keyvalue>c</keyvalue>",
       "Must specify a key name with key value for QY Thresholds method"},
      {"<target>n1</target><name>S</name><thresholdname>Disk.Pct_Used</thresholdname>"
       "<thresholdvalue>90</thresholdvalue><keyname>Disk.Disk_Name</keyname>",
       "Must specify a key value with key name for QY Thresholds method"},
      {"<overrides><situation name=\"S\"/></overrides>", "Must specify a target with QY Thresholds method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Posted r = postBody(std::string("<QY_Thresholds>") + c.elements + credentials() + "</QY_Thresholds>");
    EXPECT_EQ(400, r.status);
    EXPECT_EQ(c.fault, r.fault);
  }
}

// Persist is set by the attribute "YES" but not by "no", or by a PersistRequest element; the
// handle is kept as text.
TEST_F(SoapTest, PersistAndHandleAttributes) {
  startHub();
  Parsed d;
  ASSERT_EQ(0, d.parse(envelope("<QY_Get persist=\"YES\" handle=\"17\"><object>Disk</object></QY_Get>")));
  EXPECT_TRUE(d.p.elements & ELEMENT_PERSIST);
  ASSERT_NE(nullptr, d.p.handle);
  EXPECT_STREQ("17", d.p.handle);
  Parsed n;
  ASSERT_EQ(0, n.parse(envelope("<QY_Get persist=\"no\"><object>Disk</object></QY_Get>")));
  EXPECT_FALSE(n.p.elements & ELEMENT_PERSIST);
  Parsed e;
  ASSERT_EQ(0, e.parse(envelope("<QY_Get><object>Disk</object><PersistRequest>1</PersistRequest></QY_Get>")));
  EXPECT_TRUE(e.p.elements & ELEMENT_PERSIST);
}

// results "Parse" and history "yes" each become 1; an object.attribute name keeps only the
// attribute part as the column, and giving an action adds METHOD_ACTION_GIVEN.
TEST_F(SoapTest, ElementsFillTheRecord) {
  startHub();
  Parsed d;
  ASSERT_EQ(0, d.parse(envelope("<QY_Get><object>Disk</object><results>Parse</results><intv>30</intv>"
                                "<history>yes</history><thrunode>tn</thrunode><sql>SELECT 1</sql>"
                                "<attribute>Disk.Disk_Name</attribute><attribute>Pct_Used</attribute>"
                                "<action>start</action><name>Sit1</name></QY_Get>")));
  EXPECT_STREQ("Disk", d.p.name);
  EXPECT_TRUE(d.p.elements & ELEMENT_OBJECT_NAME);
  EXPECT_EQ(1, d.p.parseResults);
  EXPECT_EQ(30, d.p.interval);
  EXPECT_EQ(1, d.p.history);
  EXPECT_STREQ("tn", d.p.thrunode);
  EXPECT_STREQ("SELECT 1", d.p.sql);
  EXPECT_EQ(1, d.p.columnsAreAttributes);
  EXPECT_EQ((std::vector<std::string>{"Disk_Name", "Pct_Used"}), d.columnNames());
  EXPECT_EQ(METHOD_QY_GET | METHOD_ACTION_GIVEN | METHOD_START, d.p.methods);
  EXPECT_TRUE(d.p.elements & ELEMENT_NAME);

  // A table name clears the object bit; an attribute's object fills an empty name.
  Parsed t;
  ASSERT_EQ(0, t.parse(envelope("<QY_Get><attribute>Disk.Pct_Used</attribute></QY_Get>")));
  EXPECT_STREQ("Disk", t.p.name);
  EXPECT_TRUE(t.p.elements & ELEMENT_OBJECT_NAME);
}

// Only the first row is read, and a column without a name attribute is skipped, leaving two
// values.
TEST_F(SoapTest, RowColumnsBecomeColumnsAndValues) {
  startHub();
  Parsed d;
  ASSERT_EQ(0, d.parse(envelope("<QY_Get><table>DEMO.DISK</table><action>insert</action>"
                                "<row><column name=\"DISKNAME\">d1</column><column>no name</column>"
                                "<column name=\"PCTUSED\">5</column></row><row><column name=\"X\">y</column></row>"
                                "</QY_Get>")));
  EXPECT_EQ(1, d.p.rowCount);
  EXPECT_EQ(2, d.p.valueCount);
  EXPECT_EQ("d1", d.column("DISKNAME"));
  EXPECT_EQ("5", d.column("PCTUSED"));
  EXPECT_TRUE(d.p.methods & METHOD_INSERT);
}

// All trace masks are on while both too-long credentials are refused; no captured line may hold
// their tails, yet the length warning must be traced.
TEST_F(SoapTest, CredentialsAreNeverTracedInFull) {
  startHub();
  QTR1_InstallMemorySink();
  QTR1_SetMasks("0xff");
  Posted longUser = postBody("<QY_Get><object>Disk</object>" + credentials("userXXXXXXXXXXXXsecretpart", "pw") +
                             "</QY_Get>");
  Posted longPassword =
      postBody("<QY_Get><object>Disk</object>" + credentials("alice", "pppppppppppppppppTopSecret") + "</QY_Get>");
  auto lines = QTR1_TakeLines();
  QTR1_SetMasks("0x80");
  QTR1_RemoveMemorySink();
  EXPECT_EQ(1, longUser.status);
  EXPECT_EQ(1, longPassword.status);
  bool sawUserLine = false;
  for (const auto& l : lines) {
    EXPECT_EQ(std::string::npos, l.find("secretpart")) << l;
    EXPECT_EQ(std::string::npos, l.find("TopSecret")) << l;
    if (l.find("Length exceeds 16") != std::string::npos) sawUserLine = true;
  }
  EXPECT_TRUE(sawUserLine);
}

}  // namespace
