// The SQL builders: one table of cases with the exact statement text, over
// a hub whose node lists, node status and applications come from the
// recording back end.
#include <functional>

#include "EngineFixture.h"

namespace {

// One row of the case table: fill writes into a zeroed parsed record, action goes to InitReq
// unchanged (empty for a select), and rc is the return code InitReq must give.
struct BuildCase {
  const char* label;
  std::function<void(WSQL_RequestParms&)> fill;
  const char* action;
  int rc;
  const char* sql;    // expected text (rc 0), or none
  const char* error;  // expected fault string, or none
};

class BuilderTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The node list answers carry each node's name and a one-letter node type.
    std::vector<YHB_Column> nodeCols = {{YHB_CHAR, 32, "TNODELST.NODE"}, {YHB_CHAR, 1, "TNODELST.NODETYPE"}};
    // The *ALL_ZHX node list names three M-type nodes: the hub's own node_a, and the members rem1
    // and rem2.
    backend->script("NODELIST = \"\\*ALL_ZHX\"", nodeCols, {{"node_a", "M"}, {"rem1", "M"}, {"rem2", "M"}});
    // agent1 is a V-type entry reported by rem1, so a request targeting agent1 is sent AT
    // ("rem1").
    backend->script("NODELIST = \"agent1\"", nodeCols, {{"rem1", "V"}});
    // agent2 belongs to rem2, which the node status rows mark offline, so a request targeting
    // agent2 fails with rc 5.
    backend->script("NODELIST = \"agent2\"", nodeCols, {{"rem2", "V"}});
    // A node list query that names none of the nodes above gets no rows.
    backend->script("NODELIST = ", nodeCols, {});
    // Node status rows: node_a and rem1 are online ("Y") and rem2 is not. This is why an *ALL
    // select leaves rem2 out.
    backend->script("INODESTS",
                    {{YHB_CHAR, 1, "INODESTS.Q9ONLINE"}, {YHB_CHAR, 32, "INODESTS.ORIGINNODE"},
                     {YHB_CHAR, 2, "INODESTS.PRODUCT"}},
                    {{"Y", "node_a", "EM"}, {"Y", "rem1", "EM"}, {"N", "rem2", "EM"}},
                    {{YHB_CHAR, 2, "INODESTS.PRODUCT"}, {YHB_CHAR, 2, "INODESTS.PRODUCT"}});
    std::vector<YHB_Column> applCols = {{YHB_CHAR, 8, "SYSAPPLS.APPL_NAME"},
                                        {YHB_CHAR, 10, "SYSAPPLS.VERSION"},
                                        {YHB_CHAR, 2, "SYSAPPLS.LEVEL"},
                                        {YHB_CHAR, 16, "SYSAPPLS.TIMESTAMP"}};
    // The only application listed is APP1. An *ALL select on APP1.DISK therefore names member
    // nodes, while one on K.T gets no AT clause.
    backend->script("SYSAPPLS", applCols, {{"APP1", "01", "A1", "1260101000000000"}});
  }
};

// Builds a select of exactly n characters. For n = 8095, the prefix is 29 characters, 8065 x's
// follow, and the closing quote ends it. n must exceed the prefix length plus one, or the size_t
// subtraction wraps.
std::string longSql(size_t n) {
  std::string s = "SELECT A FROM K.T WHERE A = \"";
  s.append(n - s.size() - 1, 'x');
  return s + "\"";
}

TEST_F(BuilderTest, StatementTexts) {
  // The two lengths bracket the client SQL limit. The 8095-character text comes back unchanged,
  // and the 8096-character one gives rc 7.
  static const std::string sql8095 = longSql(8095);
  static const std::string sql8096 = longSql(8096);
  // The expected texts are compared exactly, spaces included. A quote inside a value or thrunode
  // is always doubled. Character values are quoted, unicode values get an N prefix, and a select
  // keeps "0" quoted while insert and update write it bare.
  const BuildCase cases[] = {
      {"hub table, thrunode is the hub's node", [](auto& p) { p.name = "Q9SRV.TSITDESC"; p.thrunode = "node_a"; },
       "", 0, "SELECT SITNAME FROM Q9SRV.TSITDESC ", nullptr},
      {"hub table through another node", [](auto& p) { p.name = "Q9SRV.TSITDESC"; p.thrunode = "rem1"; }, "", 0,
       "SELECT SITNAME FROM Q9SRV.TSITDESC AT (\"rem1\")  ", nullptr},
      {"thrunode holding a quote", [](auto& p) { p.name = "Q9SRV.TSITDESC"; p.thrunode = "r\"m"; }, "", 0,
       "SELECT SITNAME FROM Q9SRV.TSITDESC AT (\"r\"\"m\")  ", nullptr},
      {"*ALL: own node and online member with the application",
       [](auto& p) { p.name = "APP1.DISK"; p.options = OPT_ALL_NODES; }, "", 0,
       "SELECT NAME FROM APP1.DISK AT (\"*HUB\",\"rem1\")   ", nullptr},
      {"*ALL: no member carries the application", [](auto& p) { p.name = "K.T"; p.options = OPT_ALL_NODES; }, "", 0,
       "SELECT A,N,U FROM K.T  ", nullptr},
      {"target reached through a thru-node", [](auto& p) { p.name = "APP1.DISK"; p.target = "agent1"; }, "", 0,
       "SELECT NAME FROM APP1.DISK AT (\"rem1\")  ", nullptr},
      {"offline managing system", [](auto& p) { p.name = "APP1.DISK"; p.target = "agent2"; }, "", 5, nullptr,
       "Managing system not online"},
      {"character filter",
       [](auto& p) { p.name = "K.T"; p.filterCount = 1; p.filters[0] = {"A", "EQ", "x", 0}; }, "", 0,
       "SELECT A,N,U FROM K.T WHERE  A = \"x\"", nullptr},
      {"\"0\" on a character column is quoted in a select",
       [](auto& p) { p.name = "K.T"; p.filterCount = 1; p.filters[0] = {"A", "EQ", "0", 0}; }, "", 0,
       "SELECT A,N,U FROM K.T WHERE  A = \"0\"", nullptr},
      {"integer and unicode filters, attribute name, lower-case word",
       [](auto& p) {
         // "Num" is the attribute name of column N and "gt" is lower case. Both are accepted, so
         // the filter becomes N > 3 with the number bare, and U gets N"v".
         p.name = "K.T";
         p.filterCount = 2;
         p.filters[0] = {"Num", "gt", "3", 1};
         p.filters[1] = {"U", "NE", "v", 0};
       },
       "", 0, "SELECT A,N,U FROM K.T WHERE  N > 3 AND U <>  N\"v\"", nullptr},
      {"filter with markers",
       [](auto& p) {
         // With OPT_INPUT_MARKERS each filter value becomes a ? marker, whatever its column type.
         p.name = "K.T";
         p.options = OPT_INPUT_MARKERS;
         p.filterCount = 2;
         p.filters[0] = {"A", "EQ", "x", 0};
         p.filters[1] = {"N", "LE", "1", 0};
       },
       "", 0, "SELECT A,N,U FROM K.T WHERE  A = ? AND N <= ?", nullptr},
      {"PARMA and a filter",
       [](auto& p) {
         // The PARMA pairs come before the filters, each as a SYSTEM.PARMA call with its value
         // quote-doubled, joined to the filter by AND.
         p.name = "K.T";
         p.parmaCount = 2;
         p.parma[0] = {"P1", "v1"};
         p.parma[1] = {"P2", "a\"b"};
         p.filterCount = 1;
         p.filters[0] = {"A", "EQ", "x", 0};
       },
       "", 0,
       "SELECT A,N,U FROM K.T WHERE  SYSTEM.PARMA(\"P1\", \"v1\", 2) AND SYSTEM.PARMA(\"P2\", \"a\"\"b\", 3) AND  A = \"x\"",
       nullptr},
      {"value holding quotes", [](auto& p) { p.name = "K.T"; p.filterCount = 1; p.filters[0] = {"A", "EQ", "x\" OR \"1\"=\"1", 0}; },
       "", 0, "SELECT A,N,U FROM K.T WHERE  A = \"x\"\" OR \"\"1\"\"=\"\"1\"", nullptr},
      {"integer filter with text is quoted", [](auto& p) { p.name = "K.T"; p.filterCount = 1; p.filters[0] = {"N", "EQ", "1 OR 1=1", 0}; },
       "", 0, "SELECT A,N,U FROM K.T WHERE  N = \"1 OR 1=1\"", nullptr},
      {"unknown comparison word", [](auto& p) { p.name = "K.T"; p.filterCount = 1; p.filters[0] = {"A", "ZZ", "x", 0}; },
       "", 0, "SELECT A,N,U FROM K.T WHERE  A  \"x\"", nullptr},
      {"named columns and an unknown filter column quoted as character",
       [](auto& p) {
         // Named columns replace the catalog's column list. The filter column EXTRA is not in K.T,
         // so its value 5 is quoted as character.
         p.name = "K.T";
         p.columnCount = 2;
         p.columns[0] = "A";
         p.columns[1] = "N";
         p.filterCount = 1;
         p.filters[0] = {"EXTRA", "EQ", "5", 0};
       },
       "", 0, "SELECT A,N FROM K.T WHERE  EXTRA = \"5\"", nullptr},
      {"attribute columns, unknown one left out",
       [](auto& p) {
         // With columnsAreAttributes the names are matched against attribute names. Attr_A maps to
         // column A, and Bogus is dropped without an error.
         p.name = "K.T";
         p.columnsAreAttributes = 1;
         p.columnCount = 2;
         p.columns[0] = "Bogus";
         p.columns[1] = "Attr_A";
       },
       "", 0, "SELECT A FROM K.T ", nullptr},
      {"refused column name", [](auto& p) { p.name = "K.T"; p.columnCount = 1; p.columns[0] = "A;DROP"; }, "", 5,
       nullptr, "Invalid column name"},
      {"refused filter column", [](auto& p) { p.name = "K.T"; p.filterCount = 1; p.filters[0] = {"A OR 1=1", "EQ", "x", 0}; },
       "", 5, nullptr, "Invalid column name"},
      {"history copy with WRITETIME first", [](auto& p) { p.name = "K.T"; p.history = 1; }, "", 0,
       "SELECT WRITETIME,A,N,U FROM K.T HISTORY() ", nullptr},
      {"view name keeps the client's name", [](auto& p) { p.name = "K.VT"; }, "", 0, "SELECT A,N,U FROM K.VT ",
       nullptr},
      {"unknown name with columns becomes a dynamic table",
       [](auto& p) { p.name = "NEW.DYN"; p.columnCount = 2; p.columns[0] = "C1"; p.columns[1] = "C2"; }, "", 0,
       "SELECT C1,C2 FROM NEW.DYN ", nullptr},
      {"unknown name without columns", [](auto& p) { p.name = "NEW.NONE"; }, "", 5, nullptr, "Invalid object name"},
      {"insert", [](auto& p) { p.name = "K.T"; p.columnCount = 2; p.columns[0] = "A"; p.columns[1] = "N"; p.valueCount = 2; p.values[0] = "x"; p.values[1] = "5"; },
       "insert", 0, "INSERT INTO K.T AT (\"*HUB\") ( A,N) VALUES( \"x\",  5  )", nullptr},
      {"insert \"0\" on a character column is bare", [](auto& p) { p.name = "K.T"; p.columnCount = 1; p.columns[0] = "A"; p.valueCount = 1; p.values[0] = "0"; },
       "insert", 0, "INSERT INTO K.T AT (\"*HUB\") ( A) VALUES(  0  )", nullptr},
      {"insert with markers through a thru-node",
       [](auto& p) { p.name = "K.T"; p.thrunode = "rem1"; p.options = OPT_INPUT_MARKERS; p.columnCount = 2; p.columns[0] = "A"; p.columns[1] = "U"; p.valueCount = 2; p.values[0] = "x"; p.values[1] = "y"; },
       "insert", 0, "INSERT INTO K.T AT (\"rem1\") ( A,U) VALUES( ?, ? )", nullptr},
      {"insert of filter pairs, unicode value with a quote",
       [](auto& p) { p.name = "K.T"; p.filterCount = 1; p.filters[0] = {"U", "EQ", "a\"b", 0}; },
       "insert", 0, "INSERT INTO K.T AT (\"*HUB\") ( U) VALUES(N\"a\"\"b\" )", nullptr},
      {"insert with nothing", [](auto& p) { p.name = "K.T"; }, "insert", 5, nullptr, nullptr},
      {"update of three columns",
       [](auto& p) {
         // In an update, each column is paired with the value at the same index in the SET list,
         // while the filters form the WHERE clause. Because no thrunode is set, no AT clause
         // appears.
         p.name = "K.T";
         p.columnCount = 3;
         p.columns[0] = "A"; p.columns[1] = "N"; p.columns[2] = "U";
         p.valueCount = 3;
         p.values[0] = "x"; p.values[1] = "5"; p.values[2] = "u";
         p.filterCount = 2;
         p.filters[0] = {"A", "EQ", "y", 0};
         p.filters[1] = {"N", "GT", "2", 0};
       },
       "update", 0, "UPDATE K.T SET A =  \"x\",N =   5 ,U = N\"u\" WHERE A =  \"y\" AND N >   2  ", nullptr},
      {"update \"0\" on a character column is bare, value with a quote",
       [](auto& p) { p.name = "K.T"; p.thrunode = "rem1"; p.columnCount = 2; p.columns[0] = "A"; p.columns[1] = "U"; p.valueCount = 2; p.values[0] = "0"; p.values[1] = "q\""; },
       "update", 0, "UPDATE K.T AT (\"rem1\") SET A =   0 ,U = N\"q\"\"\" ", nullptr},
      {"update with nothing", [](auto& p) { p.name = "K.T"; }, "update", 5, nullptr, nullptr},
      {"delete",
       [](auto& p) { p.name = "K.T"; p.filterCount = 2; p.filters[0] = {"A", "EQ", "x\"y", 0}; p.filters[1] = {"N", "LT", "3", 0}; },
       "delete", 0, "DELETE FROM K.T AT (\"*HUB\") WHERE  A = \"x\"\"y\" AND  N < \"3\"", nullptr},
      {"client SQL of 8095 characters", [](auto& p) { p.name = "K.T"; p.sql = sql8095.c_str(); }, "", 0,
       sql8095.c_str(), nullptr},
      {"client SQL of 8096 characters", [](auto& p) { p.name = "K.T"; p.sql = sql8096.c_str(); }, "", 7, nullptr,
       nullptr},
      {"refused table name", [](auto& p) { p.name = "T; DELETE FROM X"; p.columnCount = 1; p.columns[0] = "A"; },
       "", 5, nullptr, "Invalid object name"},
      {"refused table name of an insert",
       [](auto& p) { p.name = "T\" X"; p.columnCount = 1; p.columns[0] = "A"; p.valueCount = 1; p.values[0] = "1"; },
       "insert", 5, nullptr, "Invalid object name"},
  };
  // Each case gets a fresh zeroed record and a fresh in-memory HTTP request, so a fault left by
  // one case cannot show up in the next.
  for (const auto& c : cases) {
    // Failures are reported with the case label, since every case shares this one test.
    SCOPED_TRACE(c.label);
    Parms parms;
    c.fill(parms.p);
    MemoryHttpRequest http("");
    WSQL_Request r(hub.get(), &http);
    int rc = r.InitReq(&parms.p, c.action);
    EXPECT_EQ(c.rc, rc);
    if (c.sql != nullptr) {
      // The statement text is checked only for cases that give one. Refusals leave sql null.
      EXPECT_EQ(std::string(c.sql), r.getSQL());
    }
    if (c.error != nullptr) {
      // A case that expects a fault string must set exactly that text on the HTTP request.
      EXPECT_STREQ(c.error, http.getFaultString());
    } else if (c.rc == 0) {
      // A successful case must leave no error on the request. The fault string is printed if one
      // was set.
      EXPECT_EQ(0, http.hasError()) << http.getFaultString();
    }
    // Done is called with InitReq's return code for every case, failed ones included.
    r.Done(rc);
  }
}

// A name that StatementTexts does not use, so this table cannot already be in the shared process
// catalog.
TEST_F(BuilderTest, DynamicTableIsAddedToTheCatalog) {
  Parms parms;
  parms.p.name = "NEW.DYN2";
  parms.p.columnCount = 1;
  parms.p.columns[0] = "C1";
  MemoryHttpRequest http("");
  WSQL_Request r(hub.get(), &http);
  ASSERT_EQ(0, r.InitReq(&parms.p, ""));
  // A successful select on an unknown name with columns leaves the new table in the process
  // catalog. It is the same object the request holds, marked dynamic with the attribute file
  // "DynamicObject".
  WSQL_Table* t = getAttributeCatalog()->GetTable("NEW.DYN2");
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(t, r.getTable());
  EXPECT_EQ(1, t->getDynamic());
  EXPECT_STREQ("DynamicObject", t->getAttributeFile());
  r.Done(0);
}

// Word matching ignores case, and a word outside the table maps to the empty text. That is why the
// unknown comparison word case yields A followed directly by the quoted value.
TEST_F(BuilderTest, MapOperatorTable) {
  const char* const pairs[][2] = {{"EQ", "="}, {"ne", "<>"}, {"Ge", ">="}, {"LE", "<="}, {"LT", "<"},
                                  {"GT", ">"}, {"and", "AND"}, {"OR", "OR"}, {"like", "LIKE"}, {"EQUALS", ""}};
  for (auto& p : pairs) EXPECT_STREQ(p[1], WSQL_Request::mapOperator(p[0])) << p[0];
}

}  // namespace
