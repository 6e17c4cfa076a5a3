// Column tables of the response-time rows, as the table classes will report
// them. The tables take offsets and lengths from the records; these tests
// tie both to the stored files and to what the hub sees.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "Z6AppClientRows.h"
#include "Z6ClientAppIntervalRow.h"
#include "Z6PatternRows.h"
#include "Z6TransactionRows.h"

namespace {

// Finds a column the way the framework names it: upper case.
const Z6ColumnInfo* findColumn(const Z6TableLayout& layout, const std::string& upperName) {
  // Each name is copied and upper-cased before the comparison, so stored names in any case match.
  // The first match wins, and nullptr means the table has no such column.
  for (int i = 0; i < layout.columnCount; ++i) {
    std::string name = layout.columns[i].name;
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (name == upperName) return &layout.columns[i];
  }
  return nullptr;
}

// Expected table name, row size in bytes, column count, and whether the layout is flagged as an
// event table.
struct LayoutCase {
  const Z6TableLayout* layout;
  const char* table;
  int rowSize;
  int columns;
  bool event;
};

// Interval and summary tables pair up with equal sizes and column counts. Each CS table, such as
// Z6APPCS, is 4 bytes and one column short of its interval table because it has no aggby.
const LayoutCase kLayouts[] = {
    {&kZ6APPOTLayout, "Z6APPOT", 332, 32, true},
    {&kZ6APPSMLayout, "Z6APPSM", 332, 32, false},
    {&kZ6APPCSLayout, "Z6APPCS", 328, 31, false},
    {&kZ6CLNTAPPLayout, "Z6CLNTAPP", 456, 32, false},
    {&kZ6CLNTOTLayout, "Z6CLNTOT", 600, 34, true},
    {&kZ6CLNTSMLayout, "Z6CLNTSM", 600, 34, false},
    {&kZ6TXOTLayout, "Z6TXOT", 748, 36, true},
    {&kZ6TXSMLayout, "Z6TXSM", 748, 36, false},
    {&kZ6TXCSLayout, "Z6TXCS", 744, 35, false},
    {&kZ6TXINSLayout, "Z6TXINS", 1996, 29, true},
    {&kZ6SUBTXOTLayout, "Z6SUBTXOT", 416, 32, true},
    {&kZ6SUBTXSMLayout, "Z6SUBTXSM", 416, 32, false},
    {&kZ6SUBTXINSLayout, "Z6SUBTXINS", 2048, 28, true},
};

TEST(ResponseLayouts, SizesCountsAndKindsOfEveryTable) {
  for (const LayoutCase& c : kLayouts) {
    // SCOPED_TRACE names the table in any failure, since all thirteen run in one loop.
    SCOPED_TRACE(c.table);
    EXPECT_STREQ(c.table, c.layout->table);
    EXPECT_EQ(c.rowSize, c.layout->rowSize);
    EXPECT_EQ(c.columns, c.layout->columnCount);
    EXPECT_EQ(c.event, c.layout->eventTable);
    EXPECT_EQ(100, c.layout->allocDefault);
    // Every column inside the row, names unique, the last one ending the row.
    std::set<std::string> names;
    for (int i = 0; i < c.layout->columnCount; ++i) {
      const Z6ColumnInfo& col = c.layout->columns[i];
      EXPECT_TRUE(names.insert(col.name).second) << col.name;
      EXPECT_LE(col.offset + col.length, c.rowSize) << col.name;
    }
    const Z6ColumnInfo& last = c.layout->columns[c.layout->columnCount - 1];
    // The last column must end exactly at the row size, so no bytes trail the final column. For
    // example, servtime in Z6APPOT ends at 328 + 4 = 332.
    EXPECT_EQ(c.rowSize, last.offset + last.length);
  }
}

TEST(ResponseLayouts, SummaryTablesShareTheirIntervalLayout) {
  // The columns are compared by address, so each summary table must reuse its interval table's
  // column array itself; a separate copy with equal contents would fail.
  EXPECT_EQ(sizeof(tblappot_t), sizeof(tblappsm_t));
  EXPECT_EQ(kZ6APPOTLayout.columns, kZ6APPSMLayout.columns);
  EXPECT_EQ(kZ6CLNTOTLayout.columns, kZ6CLNTSMLayout.columns);
  EXPECT_EQ(kZ6TXOTLayout.columns, kZ6TXSMLayout.columns);
  EXPECT_EQ(kZ6SUBTXOTLayout.columns, kZ6SUBTXSMLayout.columns);
}

// One expected column: its position in the layout, its name, byte offset, length and type code.
struct ColumnCase {
  const Z6TableLayout* layout;
  int index;
  const char* name;
  int offset;
  int length;
  int type;
};

TEST(ResponseLayouts, ColumnsWhereTheLayoutsDiffer) {
  // Indexes count from 0. In Z6APPOT, index 20 is aggby at 284; in Z6APPCS the same index holds
  // totsvrrt at that offset, so every later column sits 4 bytes lower and servtime ends at 324 + 4
  // = 328.
  const ColumnCase cases[] = {
      // The current-interval tables lack aggby: what follows moves 4 bytes.
      {&kZ6APPOTLayout, 20, "aggby", 284, 4, Z6_COLTYPE_INT32},
      {&kZ6APPCSLayout, 20, "totsvrrt", 284, 4, Z6_COLTYPE_INT32},
      {&kZ6APPCSLayout, 30, "servtime", 324, 4, Z6_COLTYPE_INT32},
      {&kZ6TXOTLayout, 24, "aggby", 700, 4, Z6_COLTYPE_INT32},
      {&kZ6TXCSLayout, 24, "totsvrrt", 700, 4, Z6_COLTYPE_INT32},
      // Free bytes ahead of aligned integers.
      {&kZ6APPOTLayout, 3, "timestamp", 162, 16, Z6_COLTYPE_CHAR},
      {&kZ6APPOTLayout, 4, "dintval", 180, 4, Z6_COLTYPE_INT32},
      {&kZ6TXOTLayout, 8, "dintval", 596, 4, Z6_COLTYPE_INT32},
      {&kZ6TXINSLayout, 11, "resptime", 1884, 4, Z6_COLTYPE_INT32},
      {&kZ6TXINSLayout, 12, "statuscode", 1888, 2, Z6_COLTYPE_INT16},
      {&kZ6TXINSLayout, 13, "mrtthres", 1892, 4, Z6_COLTYPE_INT32},
      {&kZ6TXINSLayout, 17, "aggby", 1948, 4, Z6_COLTYPE_INT32},
      {&kZ6SUBTXINSLayout, 10, "resptime", 1868, 4, Z6_COLTYPE_INT32},
      {&kZ6SUBTXINSLayout, 17, "totsvrrt", 2004, 4, Z6_COLTYPE_INT32},
      // Key columns.
      {&kZ6CLNTAPPLayout, 0, "client", 0, 128, Z6_COLTYPE_CHAR},
      {&kZ6CLNTOTLayout, 1, "ip", 128, 16, Z6_COLTYPE_CHAR},
      {&kZ6CLNTOTLayout, 33, "ipv6", 472, 128, Z6_COLTYPE_CHAR},
      {&kZ6TXOTLayout, 4, "rootuuid", 512, 32, Z6_COLTYPE_CHAR},
      {&kZ6TXOTLayout, 5, "importance", 544, 2, Z6_COLTYPE_INT16},
      {&kZ6TXINSLayout, 2, "applicatin", 48, 255, Z6_COLTYPE_CHAR},
      {&kZ6SUBTXOTLayout, 3, "curruuid", 192, 32, Z6_COLTYPE_CHAR},
  };
  // Gaps show as offsets past the previous column's end. Timestamp at 162 ends at 178 while
  // dintval starts at 180; in Z6TXINS, instroot ends at 1881 while resptime starts at 1884.
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(std::string(c.layout->table) + " " + c.name);
    // The assertion ends the whole test before an out-of-range index is read.
    ASSERT_LT(c.index, c.layout->columnCount);
    const Z6ColumnInfo& col = c.layout->columns[c.index];
    EXPECT_STREQ(c.name, col.name);
    EXPECT_EQ(c.offset, col.offset);
    EXPECT_EQ(c.length, col.length);
    EXPECT_EQ(c.type, col.type);
  }
}

// One layout as "name:offset" + type letter (i int32, s int16, c char) +
// length, column after column.
std::string describe(const Z6TableLayout& layout) {
  std::string text;
  for (int i = 0; i < layout.columnCount; ++i) {
    const Z6ColumnInfo& c = layout.columns[i];
    // Any type other than the three known codes prints as "?", so an unexpected type still changes
    // the string and fails the comparison.
    const char* type = c.type == Z6_COLTYPE_INT32   ? "i"
                       : c.type == Z6_COLTYPE_INT16 ? "s"
                       : c.type == Z6_COLTYPE_CHAR  ? "c"
                                                    : "?";
    if (i > 0) text += ' ';
    // Each entry is name, colon, offset, type letter and length, so applicatin at offset 0 with
    // 128 chars reads "applicatin:0c128".
    text += std::string(c.name) + ":" + std::to_string(c.offset) + type + std::to_string(c.length);
  }
  return text;
}

TEST(ResponseLayouts, EveryColumnInStoredOrder) {
  // The records are the format of the stored interval and instance files:
  // a field moved, resized or retyped in a shared run of columns must show
  // here, in every table that holds the run.
  struct Golden {
    const Z6TableLayout* layout;
    const char* columns;
  };
  // Consecutive offsets expose the padding: in Z6APPOT the 2-byte importance at 128 pushes
  // originnode to 130, and timestamp ending at 178 leaves 2 bytes before dintval at 180. Z6TXPTNS
  // and Z6CLNTPTNS appear only in this list, so this is the only check of their offsets and types.
  const Golden cases[] = {
    {&kZ6APPOTLayout,
     "applicatin:0c128 importance:128s2 originnode:130c32 timestamp:162c16 dintval:180i4 "
     "pcfail:184i4 pcslow:188i4 pcgood:192i4 pcavail:196i4 oatime:200i4 failreq:204i4 "
     "totreq:208i4 slowreq:212i4 succreq:216i4 mrtthres:220i4 minrtt:224i4 maxrtt:228i4 "
     "datcoltype:232c32 sampletime:264c16 rank:280i4 aggby:284i4 totsvrrt:288i4 totcntt:292i4 "
     "totdnst:296i4 totrslvt:300i4 avgsvrt:304i4 avgcont:308i4 avgdnst:312i4 avgrslvt:316i4 "
     "clienttime:320i4 netwtime:324i4 servtime:328i4"},
    {&kZ6APPCSLayout,
     "applicatin:0c128 importance:128s2 originnode:130c32 timestamp:162c16 dintval:180i4 "
     "pcfail:184i4 pcslow:188i4 pcgood:192i4 pcavail:196i4 oatime:200i4 failreq:204i4 "
     "totreq:208i4 slowreq:212i4 succreq:216i4 mrtthres:220i4 minrtt:224i4 maxrtt:228i4 "
     "datcoltype:232c32 sampletime:264c16 rank:280i4 totsvrrt:284i4 totcntt:288i4 totdnst:292i4 "
     "totrslvt:296i4 avgsvrt:300i4 avgcont:304i4 avgdnst:308i4 avgrslvt:312i4 clienttime:316i4 "
     "netwtime:320i4 servtime:324i4"},
    {&kZ6CLNTAPPLayout,
     "client:0c128 applicatin:128c128 originnode:256c32 timestamp:288c16 dintval:304i4 "
     "pcfail:308i4 pcslow:312i4 pcgood:316i4 pcavail:320i4 oatime:324i4 failreq:328i4 "
     "totreq:332i4 slowreq:336i4 succreq:340i4 mrtthres:344i4 minrtt:348i4 maxrtt:352i4 "
     "datcoltype:356c32 sampletime:388c16 rank:404i4 aggby:408i4 totsvrrt:412i4 totcntt:416i4 "
     "totdnst:420i4 totrslvt:424i4 avgsvrt:428i4 avgcont:432i4 avgdnst:436i4 avgrslvt:440i4 "
     "clienttime:444i4 netwtime:448i4 servtime:452i4"},
    {&kZ6CLNTOTLayout,
     "client:0c128 ip:128c16 hostname:144c128 originnode:272c32 timestamp:304c16 dintval:320i4 "
     "pcfail:324i4 pcslow:328i4 pcgood:332i4 pcavail:336i4 oatime:340i4 failreq:344i4 "
     "totreq:348i4 slowreq:352i4 succreq:356i4 mrtthres:360i4 minrtt:364i4 maxrtt:368i4 "
     "datcoltype:372c32 sampletime:404c16 rank:420i4 aggby:424i4 totsvrrt:428i4 totcntt:432i4 "
     "totdnst:436i4 totrslvt:440i4 avgsvrt:444i4 avgcont:448i4 avgdnst:452i4 avgrslvt:456i4 "
     "clienttime:460i4 netwtime:464i4 servtime:468i4 ipv6:472c128"},
    {&kZ6TXOTLayout,
     "applicatin:0c128 transactn:128c128 client:256c128 server:384c128 rootuuid:512c32 "
     "importance:544s2 originnode:546c32 timestamp:578c16 dintval:596i4 pcfail:600i4 "
     "pcslow:604i4 pcgood:608i4 pcavail:612i4 oatime:616i4 failreq:620i4 totreq:624i4 "
     "slowreq:628i4 succreq:632i4 mrtthres:636i4 minrtt:640i4 maxrtt:644i4 datcoltype:648c32 "
     "sampletime:680c16 rank:696i4 aggby:700i4 totsvrrt:704i4 totcntt:708i4 totdnst:712i4 "
     "totrslvt:716i4 avgsvrt:720i4 avgcont:724i4 avgdnst:728i4 avgrslvt:732i4 clienttime:736i4 "
     "netwtime:740i4 servtime:744i4"},
    {&kZ6TXCSLayout,
     "applicatin:0c128 transactn:128c128 client:256c128 server:384c128 rootuuid:512c32 "
     "importance:544s2 originnode:546c32 timestamp:578c16 dintval:596i4 pcfail:600i4 "
     "pcslow:604i4 pcgood:608i4 pcavail:612i4 oatime:616i4 failreq:620i4 totreq:624i4 "
     "slowreq:628i4 succreq:632i4 mrtthres:636i4 minrtt:640i4 maxrtt:644i4 datcoltype:648c32 "
     "sampletime:680c16 rank:696i4 totsvrrt:700i4 totcntt:704i4 totdnst:708i4 totrslvt:712i4 "
     "avgsvrt:716i4 avgcont:720i4 avgdnst:724i4 avgrslvt:728i4 clienttime:732i4 netwtime:736i4 "
     "servtime:740i4"},
    {&kZ6TXINSLayout,
     "originnode:0c32 timestamp:32c16 applicatin:48c255 apppattern:303c255 transactn:558c255 "
     "transpattn:813c255 clientna:1068c255 clienthopt:1323c255 clientppt:1578c255 "
     "rootuuid:1833c32 instroot:1865c16 resptime:1884i4 statuscode:1888s2 mrtthres:1892i4 "
     "datcoltype:1896c32 importance:1928s2 sampletime:1930c16 aggby:1948i4 totsvrrt:1952i4 "
     "totcntt:1956i4 totdnst:1960i4 totrslvt:1964i4 avgsvrt:1968i4 avgcont:1972i4 "
     "avgdnst:1976i4 avgrslvt:1980i4 clienttime:1984i4 netwtime:1988i4 servtime:1992i4"},
    {&kZ6SUBTXOTLayout,
     "transactn:0c128 rootuuid:128c32 parentuuid:160c32 curruuid:192c32 originnode:224c32 "
     "timestamp:256c16 dintval:272i4 pcfail:276i4 pcslow:280i4 pcgood:284i4 pcavail:288i4 "
     "oatime:292i4 failreq:296i4 totreq:300i4 slowreq:304i4 succreq:308i4 minrtt:312i4 "
     "maxrtt:316i4 datcoltype:320c32 sampletime:352c16 rank:368i4 totsvrrt:372i4 totcntt:376i4 "
     "totdnst:380i4 totrslvt:384i4 avgsvrt:388i4 avgcont:392i4 avgdnst:396i4 avgrslvt:400i4 "
     "clienttime:404i4 netwtime:408i4 servtime:412i4"},
    {&kZ6SUBTXINSLayout,
     "originnode:0c32 timestamp:32c16 applicatin:48c255 apppattern:303c255 transactn:558c255 "
     "transpattn:813c255 clientna:1068c255 clienthopt:1323c255 clientppt:1578c255 "
     "rootuuid:1833c32 resptime:1868i4 statuscode:1872s2 datcoltype:1874c32 sampletime:1906c16 "
     "parentuuid:1922c32 curruuid:1954c32 instroot:1986c16 totsvrrt:2004i4 totcntt:2008i4 "
     "totdnst:2012i4 totrslvt:2016i4 avgsvrt:2020i4 avgcont:2024i4 avgdnst:2028i4 "
     "avgrslvt:2032i4 clienttime:2036i4 netwtime:2040i4 servtime:2044i4"},
    {&kZ6TXPTNSLayout,
     "originnode:0c32 timestamp:32c16 applicatin:48c128 apppattern:176c255 transactn:431c128 "
     "transpattn:559c255 aggapsuniq:814s2 aggtxsuniq:816s2 collinstcs:818s2 sampercent:820i4 "
     "importance:824s2 sampletime:826c16 mrtthres:844i4"},
    {&kZ6CLNTPTNSLayout,
     "originnode:0c32 timestamp:32c16 clientna:48c128 clienthopt:176c255 clientppt:431c255 "
     "agguniqly:686s2 sampletime:688c16"},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.layout->table);
    // The failure prints both full strings, so the moved, resized or retyped column can be found
    // by comparing them entry by entry.
    EXPECT_EQ(c.columns, describe(*c.layout));
  }
}

TEST(ResponseLayouts, ColumnsLookedUpByUpperCaseName) {
  // The lower-case ipv6 column is found as IPV6 at 472. Each null below marks a column that table
  // lacks, so a caller that dereferences the result must ask only for columns the table has.
  EXPECT_EQ(472, findColumn(kZ6CLNTOTLayout, "IPV6")->offset);
  EXPECT_EQ(nullptr, findColumn(kZ6CLNTOTLayout, "IMPORTANCE"));
  EXPECT_EQ(nullptr, findColumn(kZ6SUBTXOTLayout, "MRTTHRES"));
  EXPECT_EQ(nullptr, findColumn(kZ6SUBTXOTLayout, "AGGBY"));
  EXPECT_EQ(nullptr, findColumn(kZ6SUBTXINSLayout, "IMPORTANCE"));
  EXPECT_EQ(nullptr, findColumn(kZ6CLNTAPPLayout, "IMPORTANCE"));
  EXPECT_EQ(nullptr, findColumn(kZ6APPCSLayout, "AGGBY"));
  EXPECT_EQ(nullptr, findColumn(kZ6TXCSLayout, "AGGBY"));
}

TEST(ResponseLayouts, ClientApplicationIntervalRecord) {
  // No table reports it; only the stored files and the Z6CLNTAPP summary
  // read it, so its offsets are checked here against the columns they feed.
  EXPECT_EQ(452u, sizeof(tblclntappot_t));
  EXPECT_EQ(356u, offsetof(tblclntappot_t, clienttime));
  EXPECT_EQ(400u, offsetof(tblclntappot_t, reserved));
  EXPECT_EQ(416u, offsetof(tblclntappot_t, aggby));
  // pcfail at 308 and maxrtt at 352 are where the summary layout puts them. int() turns offsetof's
  // size_t into the layout's int for the comparison.
  EXPECT_EQ(findColumn(kZ6CLNTAPPLayout, "PCFAIL")->offset, int(offsetof(tblclntappot_t, pcfail)));
  EXPECT_EQ(findColumn(kZ6CLNTAPPLayout, "MAXRTT")->offset, int(offsetof(tblclntappot_t, maxrtt)));
}

}  // namespace
