// Test hooks for the hand-written half of the 21 table agents that are not
// built yet (every table but Z6AGNTDTS). A hooked TakeSample offers the rows
// a test has set for the table, after running the table's sample callback;
// the constructor and destructor hooks count.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Z6ColumnInfo.h"
#include "ygwz6acb.h"
#include "ygwz6adb.h"
#include "ygwz6amb.h"
#include "ygwz6asb.h"
#include "ygwz6atb.h"
#include "ygwz6cab.h"
#include "ygwz6cmb.h"
#include "ygwz6cpb.h"
#include "ygwz6ctb.h"
#include "ygwz6dsb.h"
#include "ygwz6pcb.h"
#include "ygwz6peb.h"
#include "ygwz6psb.h"
#include "ygwz6rmb.h"
#include "ygwz6sib.h"
#include "ygwz6sob.h"
#include "ygwz6ssb.h"
#include "ygwz6tcb.h"
#include "ygwz6tib.h"
#include "ygwz6tmb.h"
#include "ygwz6tpb.h"
#include "ygwz6ttb.h"

// The 21 hooked tables as X(short name, layout).
#define Z6_HOOKED_TABLES(X)          \
  X(z6agntmsgs, kZ6AGNTMSGSLayout)   \
  X(z6appot, kZ6APPOTLayout)         \
  X(z6appsm, kZ6APPSMLayout)         \
  X(z6clntapp, kZ6CLNTAPPLayout)     \
  X(z6clntot, kZ6CLNTOTLayout)       \
  X(z6clntptns, kZ6CLNTPTNSLayout)   \
  X(z6clntsm, kZ6CLNTSMLayout)       \
  X(z6txins, kZ6TXINSLayout)         \
  X(z6txot, kZ6TXOTLayout)           \
  X(z6txcs, kZ6TXCSLayout)           \
  X(z6appcs, kZ6APPCSLayout)         \
  X(z6txptns, kZ6TXPTNSLayout)       \
  X(z6txsm, kZ6TXSMLayout)           \
  X(z6subtxsm, kZ6SUBTXSMLayout)     \
  X(z6subtxot, kZ6SUBTXOTLayout)     \
  X(z6subtxins, kZ6SUBTXINSLayout)   \
  X(z6pbstat, kZ6PBSTATLayout)       \
  X(z6pbconf, kZ6PBCONFLayout)       \
  X(z6pbevent, kZ6PBEVENTLayout)     \
  X(z6realms, kZ6REALMSLayout)       \
  X(z6depotsts, kZ6DEPOTSTSLayout)

// All 22 tables, in the loader's order.
#define Z6_ALL_TABLES(X)                                                              \
  X(z6agntdts, kZ6AGNTDTSLayout)                                                      \
  X(z6agntmsgs, kZ6AGNTMSGSLayout) X(z6appot, kZ6APPOTLayout) X(z6appsm, kZ6APPSMLayout) \
  X(z6clntapp, kZ6CLNTAPPLayout) X(z6clntot, kZ6CLNTOTLayout)                         \
  X(z6clntptns, kZ6CLNTPTNSLayout) X(z6clntsm, kZ6CLNTSMLayout)                       \
  X(z6txins, kZ6TXINSLayout) X(z6txot, kZ6TXOTLayout) X(z6txcs, kZ6TXCSLayout)        \
  X(z6appcs, kZ6APPCSLayout) X(z6txptns, kZ6TXPTNSLayout) X(z6txsm, kZ6TXSMLayout)    \
  X(z6subtxsm, kZ6SUBTXSMLayout) X(z6subtxot, kZ6SUBTXOTLayout)                       \
  X(z6subtxins, kZ6SUBTXINSLayout) X(z6pbstat, kZ6PBSTATLayout)                       \
  X(z6pbconf, kZ6PBCONFLayout) X(z6pbevent, kZ6PBEVENTLayout)                         \
  X(z6realms, kZ6REALMSLayout) X(z6depotsts, kZ6DEPOTSTSLayout)

namespace z6test {

// What the hooked agents do and saw, by table name ("Z6APPOT"). Reset by
// each test.
struct HookProbe {
  std::mutex mu;  // guards everything below
  std::map<std::string, std::vector<std::string>> rows;                // offered by TakeSample
  std::map<std::string, std::function<void(qyogx*)>> onSample;         // runs first in TakeSample
  std::map<std::string, int> constructed, destroyed;
  std::map<std::string, bool> throwOnConstruct;  // TakeSampleConstructor throws HookFailure
  void reset();
};
HookProbe& hooks();

struct HookFailure {};

unsigned long hookedTakeSample(qyogx* request, const Z6TableLayout& table);
void hookedConstructor(const Z6TableLayout& table);
void hookedDestructor(const Z6TableLayout& table);

}  // namespace z6test

// Defines the three hand-written operations of a table's agent as test hooks.
#define Z6_TEST_HOOKS(t, LAYOUT)                                                              \
  void yz6_##t##_agent::TakeSampleConstructor() { z6test::hookedConstructor(LAYOUT); }       \
  void yz6_##t##_agent::TakeSampleDestructor() { z6test::hookedDestructor(LAYOUT); }         \
  unsigned long yz6_##t##_agent::TakeSample() { return z6test::hookedTakeSample(this, LAYOUT); }
