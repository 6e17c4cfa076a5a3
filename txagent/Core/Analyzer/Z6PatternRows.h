// Row layouts of the pattern tables Z6TXPTNS and Z6CLNTPTNS: one row per
// transaction or client pattern of the analyzer. Packed, little-endian;
// text columns blank-padded without a terminator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Z6ColumnRuns.h"

#pragma pack(push, 1)

// Z6CLNTPTNS, one client pattern.
struct tblclntptns_t {
  char originnode[32];   // the agent's origin node name
  char timestamp[16];    // row timestamp of the sample
  char clientna[128];    // client name
  char clienthopt[255];  // host-name pattern
  char clientppt[255];   // address pattern
  int16_t agguniqly;     // aggregate-uniquely value
  char sampletime[16];   // row timestamp of the sample
};

// Z6TXPTNS, one transaction pattern.
struct tbltxptns_t {
  char originnode[32];   // the agent's origin node name
  char timestamp[16];    // row timestamp of the sample
  char applicatin[128];  // application name
  char apppattern[255];  // application pattern
  char transactn[128];   // transaction name
  char transpattn[255];  // transaction pattern
  int16_t aggapsuniq;    // aggregate applications uniquely
  int16_t aggtxsuniq;    // aggregate transactions uniquely
  int16_t collinstcs;    // collect-instances value
  int32_t sampercent;    // sample percentage
  int16_t importance;    // importance
  char sampletime[16];   // row timestamp of the sample
  char _pad842[2];       // belongs to no column; zero
  int32_t mrtthres;      // response-time threshold, ms
};

#pragma pack(pop)

inline constexpr Z6ColumnInfo kZ6CLNTPTNSColumns[] = {
    Z6_COLUMN(tblclntptns_t, originnode, CHAR), Z6_COLUMN(tblclntptns_t, timestamp, CHAR),
    Z6_COLUMN(tblclntptns_t, clientna, CHAR),   Z6_COLUMN(tblclntptns_t, clienthopt, CHAR),
    Z6_COLUMN(tblclntptns_t, clientppt, CHAR),  Z6_COLUMN(tblclntptns_t, agguniqly, INT16),
    Z6_COLUMN(tblclntptns_t, sampletime, CHAR),
};
static_assert(sizeof(tblclntptns_t) == 704, "Z6CLNTPTNS row size");
static_assert(z6layout::columnCount(kZ6CLNTPTNSColumns) == 7, "Z6CLNTPTNS column count");
static_assert(z6layout::columnsFit(kZ6CLNTPTNSColumns, 704), "Z6CLNTPTNS columns");
inline constexpr Z6TableLayout kZ6CLNTPTNSLayout = {"Z6CLNTPTNS", sizeof(tblclntptns_t), 100, false,
                                                    kZ6CLNTPTNSColumns, 7};

inline constexpr Z6ColumnInfo kZ6TXPTNSColumns[] = {
    Z6_COLUMN(tbltxptns_t, originnode, CHAR),  Z6_COLUMN(tbltxptns_t, timestamp, CHAR),
    Z6_COLUMN(tbltxptns_t, applicatin, CHAR),  Z6_COLUMN(tbltxptns_t, apppattern, CHAR),
    Z6_COLUMN(tbltxptns_t, transactn, CHAR),   Z6_COLUMN(tbltxptns_t, transpattn, CHAR),
    Z6_COLUMN(tbltxptns_t, aggapsuniq, INT16), Z6_COLUMN(tbltxptns_t, aggtxsuniq, INT16),
    Z6_COLUMN(tbltxptns_t, collinstcs, INT16), Z6_COLUMN(tbltxptns_t, sampercent, INT32),
    Z6_COLUMN(tbltxptns_t, importance, INT16), Z6_COLUMN(tbltxptns_t, sampletime, CHAR),
    Z6_COLUMN(tbltxptns_t, mrtthres, INT32),
};
static_assert(sizeof(tbltxptns_t) == 848, "Z6TXPTNS row size");
static_assert(z6layout::columnCount(kZ6TXPTNSColumns) == 13, "Z6TXPTNS column count");
static_assert(z6layout::columnsFit(kZ6TXPTNSColumns, 848), "Z6TXPTNS columns");
inline constexpr Z6TableLayout kZ6TXPTNSLayout = {"Z6TXPTNS", sizeof(tbltxptns_t), 100, false,
                                                  kZ6TXPTNSColumns, 13};
