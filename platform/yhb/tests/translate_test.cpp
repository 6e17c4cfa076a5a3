// The dialect translator, one table of statement shapes.
#include <gtest/gtest.h>

#include "yhb.h"
#include "yhb_translate.h"

namespace {

// One translator case: the hub text goes in, and the expected SQLite text, AT hub list, PARMA list
// and marker column names come out. A null `sqlite` means the translation must fail.
struct Shape {
  const char* name;
  const char* hub;
  const char* sqlite;  // nullptr: refused
  std::vector<std::string> at;
  // Example: SYSTEM.PARMA("TIMEOUT", "600", 3) is expected as "TIMEOUT=600/3".
  std::vector<std::string> parmas;  // "name=value/length"
  // The column each ? stands against, in order; "SET TEXT = ? WHERE NAME = ?" gives {"TEXT",
  // "NAME"}.
  std::vector<std::string> markers;
};

std::string parmaText(const YHB_Parma& p) { return p.name + "=" + p.value + "/" + std::to_string(p.length); }

// The expected texts show the rules. K.T becomes K__T, HISTORY() appends __HIST, and AT clauses
// are removed and collected. A PARMA call is collected and leaves 1 in its place. Double-quoted
// texts become single-quoted, with "" collapsed and ' doubled, and the trailing semicolon and
// spaces are dropped. A second statement, even one behind a comment, an open text, a short PARMA
// or an empty text is refused.
const Shape kShapes[] = {
    {"select with AT, HISTORY, PARMA and filters",
     "SELECT SITNAME, ORIGINNODE FROM Q9SRV.TSITSTSH AT (\"REMOTE_HUB\") HISTORY() WHERE "
     "SYSTEM.PARMA(\"TIMEOUT\", \"600\", 3) AND ORIGINNODE = \"n1\" AND DELTASTAT <> \"X\"",
     "SELECT SITNAME, ORIGINNODE FROM Q9SRV__TSITSTSH__HIST WHERE 1 AND ORIGINNODE = 'n1' AND DELTASTAT <> 'X'",
     {"REMOTE_HUB"}, {"TIMEOUT=600/3"}, {}},
    {"select of a hub table without AT, history and a marker",
     "SELECT NODE,NODETYPE FROM Q9SRV.TNODELST HISTORY() WHERE NODELIST = ?;",
     "SELECT NODE,NODETYPE FROM Q9SRV__TNODELST__HIST WHERE NODELIST = ?", {}, {}, {"NODELIST"}},
    {"client SQL passes unchanged but for names",
     "SELECT COUNT(*) FROM DEMO.APPLDATA WHERE VALUE >= 10 AND NAME LIKE 'a%'",
     "SELECT COUNT(*) FROM DEMO__APPLDATA WHERE VALUE >= 10 AND NAME LIKE 'a%'", {}, {}, {}},
    {"insert with AT and texts",
     "INSERT INTO T AT (\"x\") ( C1,C2) VALUES( \"v\",  5  )",
     "INSERT INTO T ( C1,C2) VALUES( 'v',  5  )", {"x"}, {}, {}},
    {"insert with markers",
     "INSERT INTO T AT (\"x\") ( C1,C2) VALUES( ?,  ?  )",
     "INSERT INTO T ( C1,C2) VALUES( ?,  ?  )", {"x"}, {}, {"C1", "C2"}},
    {"update with AT",
     "UPDATE Q9SRV.TSITDESC AT (\"h1\") SET TEXT = \"t\" , LEVEL = 2 WHERE NAME = \"s\" ",
     "UPDATE Q9SRV__TSITDESC SET TEXT = 't' , LEVEL = 2 WHERE NAME = 's'", {"h1"}, {}, {}},
    {"update without AT and with a marker",
     "UPDATE Q9SRV.TSITDESC SET TEXT = ? WHERE NAME = ?",
     "UPDATE Q9SRV__TSITDESC SET TEXT = ? WHERE NAME = ?", {}, {}, {"TEXT", "NAME"}},
    {"delete with AT",
     "DELETE FROM Q9SRV.TSITDESC AT (\"*HUB\") WHERE  NAME = \"s\"",
     "DELETE FROM Q9SRV__TSITDESC WHERE  NAME = 's'", {"*HUB"}, {}, {}},
    {"AT list of several hubs",
     "SELECT A FROM K.T AT (\"h1\",\"h2\") WHERE A = 1",
     "SELECT A FROM K__T WHERE A = 1", {"h1", "h2"}, {}, {}},
    {"national text", "SELECT A FROM K.T WHERE U = N\"\xc3\xa9t\xc3\xa9\"",
     "SELECT A FROM K__T WHERE U = '\xc3\xa9t\xc3\xa9'", {}, {}, {}},
    {"doubled quote inside a text", "SELECT A FROM K.T WHERE B = \"a\"\"b\"",
     "SELECT A FROM K__T WHERE B = 'a\"b'", {}, {}, {}},
    {"single quote inside a text", "SELECT A FROM K.T WHERE B = \"it's\"",
     "SELECT A FROM K__T WHERE B = 'it''s'", {}, {}, {}},
    {"keywords inside texts stay texts", "SELECT A FROM K.T WHERE B = \"AT (x); HISTORY()\"",
     "SELECT A FROM K__T WHERE B = 'AT (x); HISTORY()'", {}, {}, {}},
    {"table.column names", "SELECT K.T.A FROM K.T", "SELECT K__T.A FROM K__T", {}, {}, {}},
    {"two statements refused", "SELECT A FROM K.T; DELETE FROM K.T", nullptr, {}, {}, {}},
    {"a statement hidden behind a comment refused", "SELECT A FROM K.T /* x */ ; DROP TABLE K.T", nullptr, {}, {}, {}},
    {"unterminated text refused", "SELECT A FROM K.T WHERE B = \"x", nullptr, {}, {}, {}},
    {"malformed PARMA refused", "SELECT A FROM K.T WHERE SYSTEM.PARMA(\"a\")", nullptr, {}, {}, {}},
    {"empty text refused", " ; ", nullptr, {}, {}, {}},
};

// SCOPED_TRACE names the failing case, since every case runs in one test.
TEST(Translator, ShapesTranslateWithTheirAtAndParmaLists) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    YHB_Translation t;
    std::string error;
    int rc = YHB_Translate(s.hub, &t, &error);
    // For refused cases only the status and a non-empty message are checked; `t` is not inspected.
    if (!s.sqlite) {
      EXPECT_EQ(YHB_SQL_ERROR, rc);
      EXPECT_FALSE(error.empty());
      continue;
    }
    // ASSERT ends the whole test on an unexpected failure, so the remaining cases go unchecked and
    // the translator's message is printed.
    ASSERT_EQ(YHB_OK, rc) << error;
    EXPECT_EQ(s.sqlite, t.sql);
    EXPECT_EQ(s.at, t.at);
    std::vector<std::string> parmas;
    for (const YHB_Parma& p : t.parmas) parmas.push_back(parmaText(p));
    EXPECT_EQ(s.parmas, parmas);
    EXPECT_EQ(s.markers, t.markerColumns);
  }
}

// HISTORY() sets `history` and makes `table` the suffixed SQLite name. YHB_SqliteTableName maps
// Q9SRV.TSITSTSH to Q9SRV__TSITSTSH, or to Q9SRV__TSITSTSH__HIST when history is asked for.
TEST(Translator, HistoryAndTableNames) {
  YHB_Translation t;
  std::string error;
  ASSERT_EQ(YHB_OK, YHB_Translate("SELECT A FROM Q9SRV.TSITSTSH HISTORY()", &t, &error));
  EXPECT_TRUE(t.history);
  EXPECT_EQ("Q9SRV__TSITSTSH__HIST", t.table);
  EXPECT_EQ("Q9SRV__TSITSTSH", YHB_SqliteTableName("Q9SRV.TSITSTSH", false));
  EXPECT_EQ("Q9SRV__TSITSTSH__HIST", YHB_SqliteTableName("Q9SRV.TSITSTSH", true));
}

}  // namespace
