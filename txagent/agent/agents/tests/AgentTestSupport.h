// Helpers of the hand-written agents' tests: one analyzer per test process
// with a temporary base folder, UTC and a fixed clock; requests through the
// framework's in-process API; row fields as text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "AgentMessages.h"
#include "RowText.h"
#include "AnalyzerSettings.h"
#include "ArmTestSupport.h"
#include "CARMAnalyzer.h"
#include "Z6RowHelpers.h"
#include "qkv1.h"
#include "qtr1.h"
#include "ygw_test.h"
#include "ygwz6acb.h"
#include "ygwz6adb.h"
#include "ygwz6amb.h"
#include "ygwz6asb.h"
#include "ygwz6atb.h"
#include "ygwz6cab.h"
#include "ygwz6cmb.h"
#include "ygwz6cpb.h"
#include "ygwz6ctb.h"
#include "ygwz6sib.h"
#include "ygwz6sob.h"
#include "ygwz6ssb.h"
#include "ygwz6tcb.h"
#include "ygwz6tib.h"
#include "ygwz6tmb.h"
#include "ygwz6tpb.h"
#include "ygwz6ttb.h"

namespace agenttest {

constexpr int32_t kP0 = 1700000100;  // a period start; the clock stands at kP0 + 30
constexpr int kWaitMs = 20000;

// Sets up the process: TZ=UTC, the clock, a temporary base folder. The
// analyzer singleton is created on first use and stopped at the end.
class ProcessEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    unsetenv("QORM_COLLECTOR");
    unsetenv("ARM_KEEP_DATA_FILES");
    QKV1_SetTestClock(kP0 + 30);
    setBaseDir(dir.path().c_str());
  }
  void TearDown() override {
    // The requests a failed test left open end first: their destructors
    // still use the analyzer.
    YGW_TestReset();
    if (analyzerUsed) {
      CARMAnalyzer* analyzer = CARMAnalyzer::getInstance();
      analyzer->requestStop();
      // Wakes the thread from its queue wait; the record is dropped.
      (void)analyzer->add({4, new CConvertedTransaction});
      (void)analyzer->Join();
      // The singleton is never deleted while the program runs; here, after
      // its thread has ended and nothing uses it, deleting it reaps its
      // threads (the file manager's too) before the process exits.
      delete analyzer;
    }
    resetAgentMessagesForTest();
    QKV1_ClearTestClock();
  }
  armtest::TempDir dir;
  static bool analyzerUsed;
};

// The analyzer; marks it to be stopped at the end of the process.
inline CARMAnalyzer* analyzer() {
  ProcessEnvironment::analyzerUsed = true;
  return CARMAnalyzer::getInstance();
}

// The 17 tables whose agents need no Java side, with their registration
// functions; `event` marks the event tables.
struct NativeTable {
  const Z6TableLayout* layout;
  unsigned long (*registerTable)();
  bool event;
};
inline const std::vector<NativeTable>& nativeTables() {
  static const std::vector<NativeTable> tables = {
      {&kZ6AGNTDTSLayout, yz6_z6agntdts_register, false},
      {&kZ6AGNTMSGSLayout, yz6_z6agntmsgs_register, true},
      {&kZ6APPOTLayout, yz6_z6appot_register, true},
      {&kZ6APPSMLayout, yz6_z6appsm_register, false},
      {&kZ6CLNTAPPLayout, yz6_z6clntapp_register, false},
      {&kZ6CLNTOTLayout, yz6_z6clntot_register, true},
      {&kZ6CLNTPTNSLayout, yz6_z6clntptns_register, false},
      {&kZ6CLNTSMLayout, yz6_z6clntsm_register, false},
      {&kZ6TXINSLayout, yz6_z6txins_register, true},
      {&kZ6TXOTLayout, yz6_z6txot_register, true},
      {&kZ6TXCSLayout, yz6_z6txcs_register, false},
      {&kZ6APPCSLayout, yz6_z6appcs_register, false},
      {&kZ6TXPTNSLayout, yz6_z6txptns_register, false},
      {&kZ6TXSMLayout, yz6_z6txsm_register, false},
      {&kZ6SUBTXSMLayout, yz6_z6subtxsm_register, false},
      {&kZ6SUBTXOTLayout, yz6_z6subtxot_register, true},
      {&kZ6SUBTXINSLayout, yz6_z6subtxins_register, true},
  };
  return tables;
}

inline void registerNativeTables() {
  for (const NativeTable& t : nativeTables()) ASSERT_EQ(0u, t.registerTable()) << t.layout->table;
}

template <class F>
bool eventually(F condition, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

inline std::string trimmed(const std::string& text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// A column by name, letter case ignored; an unknown name fails the test.
inline const Z6ColumnInfo& column(const Z6TableLayout& t, const char* name) {
  for (int i = 0; i < t.columnCount; i++)
    if (strcasecmp(t.columns[i].name, name) == 0) return t.columns[i];
  ADD_FAILURE() << t.table << " has no column " << name;
  static const Z6ColumnInfo none = {"?", 0, 0, 0};
  return none;
}

// The bytes of a column of `row`.
inline std::string field(const std::string& row, const Z6TableLayout& t, const char* name) {
  const Z6ColumnInfo& c = column(t, name);
  if (row.size() < static_cast<size_t>(c.offset + c.length)) {
    ADD_FAILURE() << "row of " << row.size() << " bytes too short for " << name;
    return "";
  }
  return row.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.length));
}

// A text column of `row` without its trailing blanks.
inline std::string text(const std::string& row, const Z6TableLayout& t, const char* name) {
  return trimmed(field(row, t, name));
}

inline int32_t int32At(const std::string& row, const Z6TableLayout& t, const char* column) {
  const Z6ColumnInfo& c = agenttest::column(t, column);
  int32_t v = 0;
  memcpy(&v, row.data() + c.offset, sizeof v);
  return v;
}

inline int16_t int16At(const std::string& row, const Z6TableLayout& t, const char* column) {
  const Z6ColumnInfo& c = agenttest::column(t, column);
  int16_t v = 0;
  memcpy(&v, row.data() + c.offset, sizeof v);
  return v;
}

inline YGW_Condition where(const std::string& column, const std::string& value, int dataType = 0,
                           int valueLength = -1) {
  YGW_Condition c;
  c.column = column;
  c.op = "EQ";
  c.value = value;
  c.dataType = dataType;
  c.valueLength = valueLength;
  return c;
}

inline unsigned long open(const std::string& table, int sampleType, const std::string& situation = "",
                          const std::vector<YGW_Condition>& conditions = {}) {
  YGW_OpenParams spec;
  spec.table = table;
  spec.sampleType = sampleType;
  spec.situation = situation;
  spec.where = conditions;
  unsigned long handle = 0;
  std::string err;
  EXPECT_EQ(0, YGW_Open(spec, &handle, &err, kWaitMs)) << table << ": " << err;
  return handle;
}

inline std::vector<std::string> sample(unsigned long handle) {
  std::vector<std::string> rows;
  std::string err;
  EXPECT_EQ(0, YGW_Sample(handle, &rows, &err, kWaitMs)) << err;
  return rows;
}

inline std::vector<std::string> events(unsigned long handle, int waitMs = 0) {
  std::vector<std::string> rows;
  std::string err;
  EXPECT_EQ(0, YGW_Events(handle, &rows, &err, waitMs)) << err;
  return rows;
}

inline void close(unsigned long handle) {
  std::string err;
  EXPECT_EQ(0, YGW_Close(handle, &err, kWaitMs)) << err;
}

// Trace lines of the memory sink that contain `part`.
inline std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

}  // namespace agenttest
