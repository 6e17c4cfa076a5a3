// The seven agent and Java-fed row layouts against their column tables:
// row size, and name, offset, length and type of every column, as the
// generated classes report them through GetColumnInfo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Z6TestHooks.h"

namespace {

// One expected column as the generated layout must report it: the name, the byte offset inside the
// row, the byte length and the type code, taken as given.
struct Column {
  const char* name;
  int offset, length, type;
};
// One expected table: the generated layout it checks, the row size, the allocation default,
// whether it is an event table, and its columns in row order.
struct Layout {
  const Z6TableLayout* layout;
  int rowSize, allocDefault;
  bool event;
  std::vector<Column> columns;
};

// Built once, on the first call, and shared by both tests; the second test pairs its request
// objects with these entries by index, so the order here must match the order of that list. The
// columns of each table follow each other without gaps, e.g. Z6AGNTDTS: 0+32=32, 32+16=48,
// 48+255=303, 303+255=558, 558+16=574, which is its row size.
const std::vector<Layout>& expectedLayouts() {
  static const std::vector<Layout> layouts = {
      {&kZ6AGNTDTSLayout, 574, 10, false,
       {{"originnode", 0, 32, 9}, {"timestamp", 32, 16, 9}, {"property", 48, 255, 9},
        {"value", 303, 255, 9}, {"sampletime", 558, 16, 9}}},
      {&kZ6AGNTMSGSLayout, 1668, 50, true,
       {{"originnode", 0, 32, 9}, {"msgdattime", 32, 16, 9}, {"sdate_time", 48, 16, 9},
        {"severity", 64, 4, 3}, {"component", 68, 32, 9}, {"msgid", 100, 32, 9},
        {"msgtext", 132, 1024, 12}, {"msgsource", 1156, 512, 12}}},
      {&kZ6PBCONFLayout, 480, 10, false,
       {{"originnode", 0, 32, 9}, {"sdate_time", 32, 16, 9}, {"scptname", 48, 128, 9},
        {"scpttype", 176, 128, 9}, {"gpcommand", 304, 128, 9}, {"timeout", 432, 4, 3},
        {"numret", 436, 4, 3}, {"retlag", 440, 4, 3}, {"concur", 444, 16, 9},
        {"abrtviol", 460, 16, 9}, {"clirc", 476, 4, 3}}},
      {&kZ6PBEVENTLayout, 1984, 50, true,
       {{"originnode", 0, 32, 9}, {"sdate_time", 32, 16, 9}, {"tstamp", 48, 16, 9},
        {"sitname", 64, 128, 9}, {"scptname", 192, 128, 9}, {"scpttype", 320, 128, 9},
        {"cmdname", 448, 128, 9}, {"evttype", 576, 128, 9}, {"violdata", 704, 128, 9},
        {"exptdata", 832, 128, 9}, {"evtdetail", 960, 1024, 9}}},
      {&kZ6PBSTATLayout, 660, 10, false,
       {{"originnode", 0, 32, 9}, {"sdate_time", 32, 16, 9}, {"sitname", 48, 128, 9},
        {"scptname", 176, 128, 9}, {"scpttype", 304, 128, 9}, {"cmdname", 432, 128, 9},
        {"lasttime", 560, 16, 9}, {"lastupd", 576, 16, 9}, {"lastdur", 592, 4, 3},
        {"laststat", 596, 32, 9}, {"currstat", 628, 32, 9}}},
      {&kZ6REALMSLayout, 432, 100, false,
       {{"originnode", 0, 32, 9}, {"timestamp", 32, 16, 9}, {"realmname", 48, 128, 9},
        {"hostname", 176, 128, 9}, {"username", 304, 32, 9}, {"password", 336, 32, 9},
        {"realmtype", 368, 32, 9}, {"authtype", 400, 32, 9}}},
      {&kZ6DEPOTSTSLayout, 64, 10, false, {{"originnode", 0, 32, 9}, {"depotnode", 32, 32, 9}}},
  };
  return layouts;
}

// The record structs must have the same sizes as the layouts' rowSize values, so that a row copied
// by struct and a row read through the column table cover the same bytes.
TEST(LayoutTest, SevenNewRecordsHaveTheirSizesAndOffsets) {
  EXPECT_EQ(574u, sizeof(tblagntdts_t));
  EXPECT_EQ(1668u, sizeof(tblagntmsgs_t));
  EXPECT_EQ(480u, sizeof(tblpbconf_t));
  EXPECT_EQ(1984u, sizeof(tblpbevent_t));
  EXPECT_EQ(660u, sizeof(tblpbstat_t));
  EXPECT_EQ(432u, sizeof(tblrealms_t));
  EXPECT_EQ(64u, sizeof(tbldepotsts_t));
  for (const Layout& want : expectedLayouts()) {
    const Z6TableLayout& got = *want.layout;
    // Names the table in every failure message below it.
    SCOPED_TRACE(got.table);
    EXPECT_EQ(want.rowSize, got.rowSize);
    EXPECT_EQ(want.allocDefault, got.allocDefault);
    EXPECT_EQ(want.event, got.eventTable);
    // A count mismatch ends the whole test here, before the loop below can index past the end of
    // either column list.
    ASSERT_EQ(static_cast<int>(want.columns.size()), got.columnCount);
    for (int i = 0; i < got.columnCount; i++) {
      // The index, or the column name below, is added to a failure message to show which column
      // differs.
      EXPECT_STREQ(want.columns[i].name, got.columns[i].name) << i;
      EXPECT_EQ(want.columns[i].offset, got.columns[i].offset) << want.columns[i].name;
      EXPECT_EQ(want.columns[i].length, got.columns[i].length) << want.columns[i].name;
      EXPECT_EQ(want.columns[i].type, got.columns[i].type) << want.columns[i].name;
    }
  }
}

// A request object of every new table reports the same columns.
TEST(LayoutTest, GeneratedClassesReportTheNewLayouts) {
  // Created in the same order as expectedLayouts(), with null for all three constructor arguments;
  // each one is deleted at the end of its own loop pass.
  std::vector<qyogx*> requests = {
      new yz6_z6agntdts_agent(nullptr, nullptr, nullptr), new yz6_z6agntmsgs_agent(nullptr, nullptr, nullptr),
      new yz6_z6pbconf_agent(nullptr, nullptr, nullptr),  new yz6_z6pbevent_agent(nullptr, nullptr, nullptr),
      new yz6_z6pbstat_agent(nullptr, nullptr, nullptr),  new yz6_z6realms_agent(nullptr, nullptr, nullptr),
      new yz6_z6depotsts_agent(nullptr, nullptr, nullptr),
  };
  // Guards the index pairing between the two lists.
  ASSERT_EQ(expectedLayouts().size(), requests.size());
  for (size_t t = 0; t < requests.size(); t++) {
    const Layout& want = expectedLayouts()[t];
    qyogx* r = requests[t];
    SCOPED_TRACE(want.layout->table);
    EXPECT_EQ(want.rowSize, r->RowSize());
    EXPECT_EQ(want.allocDefault, r->AllocationDefault());
    EXPECT_EQ(want.columns.size(), r->NumColumns());
    for (size_t i = 0; i < want.columns.size(); i++) {
      // Zero-initialised, so the comparisons below see only what GetColumnInfo wrote.
      ColumnInfo info{};
      // 0 is the success status; column i is read directly by its index.
      ASSERT_EQ(0u, r->GetColumnInfo(&info, static_cast<int>(i)));
      EXPECT_STREQ(want.columns[i].name, info.name);
      EXPECT_EQ(want.columns[i].offset, info.offset);
      EXPECT_EQ(want.columns[i].length, info.length);
      EXPECT_EQ(want.columns[i].type, info.type);
    }
    delete r;
  }
}

}  // namespace
