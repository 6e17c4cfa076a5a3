// Column tables of the response-time rows, as the table classes will report
// them. The compiler already ties every record field to its column; these
// tests tie the tables to what the hub sees.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "Z6AppClientRows.h"
#include "Z6ClientAppIntervalRow.h"
#include "Z6TransactionRows.h"

namespace {

// Finds a column the way the framework names it: upper case.
const Z6ColumnInfo* findColumn(const Z6TableLayout& layout, const std::string& upperName) {
  for (int i = 0; i < layout.columnCount; ++i) {
    std::string name = layout.columns[i].name;
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (name == upperName) return &layout.columns[i];
  }
  return nullptr;
}

struct LayoutCase {
  const Z6TableLayout* layout;
  const char* table;
  int rowSize;
  int columns;
  bool event;
};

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
    EXPECT_EQ(c.rowSize, last.offset + last.length);
  }
}

TEST(ResponseLayouts, SummaryTablesShareTheirIntervalLayout) {
  EXPECT_EQ(sizeof(tblappot_t), sizeof(tblappsm_t));
  EXPECT_EQ(kZ6APPOTLayout.columns, kZ6APPSMLayout.columns);
  EXPECT_EQ(kZ6CLNTOTLayout.columns, kZ6CLNTSMLayout.columns);
  EXPECT_EQ(kZ6TXOTLayout.columns, kZ6TXSMLayout.columns);
  EXPECT_EQ(kZ6SUBTXOTLayout.columns, kZ6SUBTXSMLayout.columns);
}

struct ColumnCase {
  const Z6TableLayout* layout;
  int index;
  const char* name;
  int offset;
  int length;
  int type;
};

TEST(ResponseLayouts, ColumnsWhereTheLayoutsDiffer) {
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
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(std::string(c.layout->table) + " " + c.name);
    ASSERT_LT(c.index, c.layout->columnCount);
    const Z6ColumnInfo& col = c.layout->columns[c.index];
    EXPECT_STREQ(c.name, col.name);
    EXPECT_EQ(c.offset, col.offset);
    EXPECT_EQ(c.length, col.length);
    EXPECT_EQ(c.type, col.type);
  }
}

TEST(ResponseLayouts, ColumnsLookedUpByUpperCaseName) {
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
  EXPECT_EQ(findColumn(kZ6CLNTAPPLayout, "PCFAIL")->offset, int(offsetof(tblclntappot_t, pcfail)));
  EXPECT_EQ(findColumn(kZ6CLNTAPPLayout, "MAXRTT")->offset, int(offsetof(tblclntappot_t, maxrtt)));
}

}  // namespace
