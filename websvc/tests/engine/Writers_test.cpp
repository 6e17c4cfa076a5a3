// Results to XML: golden rows from the recording back end, RESULTS parsing,
// the events form, the insert RC row and the form REQUEST document.
#include "EngineFixture.h"

namespace {

void addWriterTables() {
  static bool done = false;
  if (done) return;
  done = true;
  WSQL_Catalog* catalog = getAttributeCatalog();
  auto* w = new WSQL_Table("W.V", "Wtab", "W.atr");
  w->addColumn(makeColumn("CNT", "Count", 496));
  w->addColumn(makeColumn("AMT", "Amount", 496, 2));
  w->addColumn(makeColumn("TXT", "Text", 452));
  w->addColumn(makeColumn("HEX", "Hex", 1008));
  w->addColumn(makeColumn("VC", "Var", 448));
  w->addColumn(makeColumn("UC", "Uni", 1018));
  auto* st = makeColumn("ST", "State", 496);
  auto* enums = new websvc::LinkedList();
  enums->AppendEntry(new WSQL_Enum("Open", "1"));
  st->setEnumeration(enums);
  w->addColumn(st);
  catalog->AddTable(w);
  auto* sys = new WSQL_Table("SYSTEM.SYSTABLES", "Tables", "S.atr");
  sys->addColumn(makeColumn("APPL_NAME", "Appl", 452));
  sys->addColumn(makeColumn("TABL_NAME", "Table", 452));
  catalog->AddTable(sys);
  auto* r = new WSQL_Table("Q9SRV.TRES", "ResultsHolder", "Q9SRV.atr");
  r->addColumn(makeColumn("RESULTS", "Results", 452));
  catalog->AddTable(r);
  auto* sub = new WSQL_Table("APPX.SUBT", "Sub Object", "APPX.atr");
  sub->addColumn(makeColumn("C1", "One", 452));
  sub->addColumn(makeColumn("C2", "Two", 452));
  catalog->AddTable(sub);
  auto* ev = new WSQL_Table("Q9SRV.TSITSTSH", "Events", "Q9SRV.atr");
  for (const char* c : {"SITNAME", "ORIGINNODE", "NODE", "ATOMIZE", "LCLTMSTMP", "GBLTMSTMP", "DELTASTAT"})
    ev->addColumn(makeColumn(c, c, 452));
  catalog->AddTable(ev);
}

class WriterTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    addWriterTables();
  }
  // Runs a select of `name` (optionally client SQL) and returns the body.
  std::string run(const char* name, const char* action = "", const char* clientSql = nullptr, bool parse = false) {
    Parms parms;
    parms.p.name = name;
    parms.p.sql = clientSql;
    parms.p.parseResults = parse ? 1 : 0;
    MemoryHttpRequest http("");
    WSQL_Request r(hub.get(), &http);
    EXPECT_EQ(0, r.InitReq(&parms.p, action));
    EXPECT_EQ(0, r.Start());
    r.Fetch(action);
    r.Done(0);
    return http.getResponse() != nullptr ? http.getResponse()->getData() : "";
  }
};

TEST_F(WriterTest, RowsByType) {
  backend->script("FROM W.V",
                  {{YHB_INTEGER, 4, "V.CNT"}, {YHB_INTEGER, 4, "V.AMT"}, {YHB_CHAR, 32, "V.TXT"},
                   {1008, 2, "V.HEX"}, {YHB_VARCHAR, 4, "V.VC"}, {1018, 4, "V.UC"}, {YHB_INTEGER, 4, "V.ST"},
                   {YHB_CHAR, 8, "V.UNKNOWN"}},
                  {{"7", "12345", "a & b]]>c", std::string("\xf0\x03", 2), "tool", "x", "1", "zz"}});
  std::string body = run("W.V");
  EXPECT_EQ(
      "<TABLE name=\"W.V\">\n<OBJECT>Wtab</OBJECT>\n<DATA>\n<ROW>\n"
      "<Count dt=\"number\">7</Count>\n"
      "<Amount dt=\"number\">123.45</Amount>\n"
      "<Text><![CDATA[a & b]]]]><![CDATA[>c]]></Text>\n"
      "<Hex>3f0</Hex>\n"
      "<Var>tool</Var>\n"
      "<Uni>x</Uni>\n"
      "<State dt=\"number\">Open</State>\n"
      "</ROW>\n</DATA>\n</TABLE>\n",
      body);
}

TEST_F(WriterTest, LengthsOverTheMaximumAreWrittenEmpty) {
  Parms parms;
  parms.p.name = "W.V";
  MemoryHttpRequest http("");
  http.newBuffer(0);
  WSQL_Request r(hub.get(), &http);
  ASSERT_EQ(0, r.InitReq(&parms.p, ""));
  YHB_Descriptor row;
  row.used = row.allocated = 2;
  row.entry.resize(2);
  row.storage.resize(2);
  const char* names[] = {"V.VC", "V.UC"};
  const uint16_t types[] = {YHB_VARCHAR, 1018};
  for (int i = 0; i < 2; ++i) {
    row.storage[i].assign(16, 'z');
    row.entry[i].type = types[i];
    row.entry[i].maxLength = 4;
    row.entry[i].length = 9;  // over the maximum
    row.entry[i].data = row.storage[i].data();
    row.entry[i].nameLength = static_cast<uint16_t>(std::strlen(names[i]));
    std::memcpy(row.entry[i].name, names[i], row.entry[i].nameLength);
  }
  std::vector<WSQL_Column*> columns;
  r.cacheAttributes(columns, &row);
  r.writeRow(&row, columns);
  EXPECT_EQ("<ROW>\n<Var></Var>\n<Uni></Uni>\n</ROW>\n", std::string(http.getResponse()->getData()));
  EXPECT_EQ(0, row.entry[0].length);
  EXPECT_EQ(0, row.entry[1].length);
  r.Done(0);
}

TEST_F(WriterTest, SysTablesTitle) {
  backend->script("FROM SYSTEM.SYSTABLES", {{YHB_CHAR, 8, "SYSTABLES.APPL_NAME"}, {YHB_CHAR, 8, "SYSTABLES.TABL_NAME"}},
                  {{"APPX", "SUBT"}});
  std::string body = run("SYSTEM.SYSTABLES");
  EXPECT_NE(std::string::npos,
            body.find("<Appl>APPX</Appl>\n<Table>SUBT</Table>\n<Title>Sub Object</Title></ROW>\n")) << body;
}

TEST_F(WriterTest, InsertWithoutRowsWritesRC) {
  backend->script("INSERT INTO", {}, {});
  Parms parms;
  parms.p.name = "W.V";
  parms.p.columnCount = 1;
  parms.p.columns[0] = "TXT";
  parms.p.valueCount = 1;
  parms.p.values[0] = "v";
  MemoryHttpRequest http("");
  WSQL_Request r(hub.get(), &http);
  ASSERT_EQ(0, r.InitReq(&parms.p, "insert"));
  ASSERT_EQ(0, r.Start());
  ASSERT_EQ(0, r.Fetch("insert"));
  r.Done(0);
  EXPECT_EQ("<TABLE name=\"W.V\">\n<OBJECT>Wtab</OBJECT>\n<DATA>\n<ROW>\n<RC>0</RC></ROW>\n</DATA>\n\n</TABLE>\n",
            std::string(http.getResponse()->getData()));
}

struct ResultsCase {
  const char* label;
  const char* text;
  int rc;
  const char* xml;
};

TEST_F(WriterTest, ResultsColumnParsing) {
  const ResultsCase cases[] = {
      {"rows of a table", "SUBT.C1=a<b;SUBT.C2=2;~SUBT.C1=c;X", 0,
       "<TABLE name=\"APPX.SUBT\">\n<OBJECT>Sub Object</OBJECT>\n<DATA>\n<ROW>\n<One>a&lt;b</One><Two>2</Two></ROW>\n"
       "<ROW>\n<One>c</One></ROW>\n</DATA>\n</TABLE>\n"},
      {"with a predicate", "*PREDICATE=A>1;SUBT.C1=x;X", 0,
       "<PREDICATE>A&gt;1</PREDICATE>\n<TABLE name=\"APPX.SUBT\">\n<OBJECT>Sub Object</OBJECT>\n<DATA>\n<ROW>\n"
       "<One>x</One></ROW>\n</DATA>\n</TABLE>\n"},
      {"predicate without ;", "*PREDICATE=A>1X", 6, ""},
      {"column without =", "SUBT.C1;X", 6, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Parms parms;
    parms.p.name = "Q9SRV.TRES";
    MemoryHttpRequest http("");
    WSQL_Request r(hub.get(), &http);
    ASSERT_EQ(0, r.InitReq(&parms.p, ""));
    EXPECT_EQ(c.rc, r.writeResultColumn(c.text, static_cast<int>(std::strlen(c.text))));
    const char* data = http.getResponse() != nullptr ? http.getResponse()->getData() : "";
    EXPECT_EQ(std::string(c.xml), data);
    r.Done(0);
  }
}

TEST_F(WriterTest, ResultsColumnOfARowIsParsedWhenAsked) {
  backend->script("FROM Q9SRV.TRES", {{YHB_VARCHAR, 64, "TRES.RESULTS"}}, {{"SUBT.C1=v;X"}});
  EXPECT_EQ(
      "<TABLE name=\"Q9SRV.TRES\">\n<OBJECT>ResultsHolder</OBJECT>\n<DATA>\n<ROW>\n<Results>"
      "<TABLE name=\"APPX.SUBT\">\n<OBJECT>Sub Object</OBJECT>\n<DATA>\n<ROW>\n<One>v</One></ROW>\n</DATA>\n</TABLE>\n"
      "</Results>\n</ROW>\n</DATA>\n</TABLE>\n",
      run("Q9SRV.TRES", "", nullptr, true));
  EXPECT_EQ(
      "<TABLE name=\"Q9SRV.TRES\">\n<OBJECT>ResultsHolder</OBJECT>\n<DATA>\n<ROW>\n<Results>SUBT.C1=v;X</Results>\n"
      "</ROW>\n</DATA>\n</TABLE>\n",
      run("Q9SRV.TRES", "", nullptr, false));
}

TEST_F(WriterTest, EventsFormSkipsDeltaStatN) {
  std::vector<YHB_Column> nodeCols = {{YHB_CHAR, 32, "TNODELST.NODE"}, {YHB_CHAR, 1, "TNODELST.NODETYPE"}};
  backend->script("NODELIST = \"\\*ALL_ZHX\"", nodeCols, {{"node_a", "M"}});
  backend->script("NODELIST = ", nodeCols, {});
  backend->script("TTMPLSIT", {{YHB_CHAR, 32, "TTMPLSIT.TEMPLATE"}, {YHB_CHAR, 8, "TTMPLSIT.STATE"}},
                  {{"TPL1", "ON"}});
  backend->script("TMANOBJS", {{YHB_CHAR, 51, "TMANOBJS.NAME"}, {YHB_CHAR, 64, "TMANOBJS.NODE"}},
                  {{"MO1", "agentX"}});
  backend->script("NODELIST = \"agentX\"", nodeCols, {});
  std::vector<YHB_Column> cols;
  for (const char* c : {"SITNAME", "ORIGINNODE", "NODE", "ATOMIZE", "LCLTMSTMP", "GBLTMSTMP", "DELTASTAT"})
    cols.push_back({YHB_CHAR, 16, std::string("TSITSTSH.") + c});
  backend->script("FROM Q9SRV.TSITSTSH", cols,
                  {{"SIT1", "agentX", "hubn", "a<1", "L1", "G1", "Y"}, {"SIT1", "agentX", "hubn", "a2", "L2", "G2", "N"}});
  std::string body = run("Q9SRV.TSITSTSH", "events");
  EXPECT_EQ(
      "<TABLE name=\"Q9SRV.TSITSTSH\">\n<OBJECT>Events</OBJECT>\n<DATA>\n"
      "<Situation name='SIT1' atom='a&lt;1' gbltime='G1' lcltime='L1' origin='agentX' node='hubn' deltastat='Y'>"
      "<MO name='MO1' state='ON' /></Situation></DATA>\n</TABLE>\n",
      body);
}

TEST_F(WriterTest, FormRequestDocumentEscapesPairValuesAndDropsBadNames) {
  backend->script("FROM W.V", {{YHB_CHAR, 8, "V.TXT"}}, {{"t"}});
  Parms parms;
  parms.p.name = "W.V";
  parms.p.columnCount = 1;
  parms.p.columns[0] = "TXT";
  MemoryHttpRequest http("table=W.V&q=a%3Cb&sql=secret&a%3Cx=1");
  http.parseQueryString();
  WSQL_Request r(hub.get(), &http);
  ASSERT_EQ(0, r.InitReq(&parms.p, ""));
  ASSERT_EQ(0, r.Start());
  ASSERT_EQ(0, r.WriteResponse());
  r.Done(0);
  EXPECT_NE(std::string::npos,
            http.body.find("<PARMS>\n<table>W.V</table><q>a&lt;b</q><sql></sql></PARMS><TABLE name=\"W.V\">"))
      << http.body;
  EXPECT_EQ(std::string::npos, http.body.find("secret"));
  EXPECT_NE(std::string::npos, http.body.find("<Text>t</Text>")) << http.body;
}

}  // namespace
