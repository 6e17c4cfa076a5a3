// Row layouts of the pattern tables Z6TXPTNS and Z6CLNTPTNS: one row per
// transaction or client pattern of the analyzer. Packed, little-endian;
// text columns blank-padded without a terminator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Z6ColumnInfo.h"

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
    {"originnode", 0, 32, Z6_COLTYPE_CHAR},   {"timestamp", 32, 16, Z6_COLTYPE_CHAR},
    {"clientna", 48, 128, Z6_COLTYPE_CHAR},   {"clienthopt", 176, 255, Z6_COLTYPE_CHAR},
    {"clientppt", 431, 255, Z6_COLTYPE_CHAR}, {"agguniqly", 686, 2, Z6_COLTYPE_INT16},
    {"sampletime", 688, 16, Z6_COLTYPE_CHAR},
};
static_assert(sizeof(tblclntptns_t) == 704, "Z6CLNTPTNS row size");
static_assert(z6layout::columnsFit(kZ6CLNTPTNSColumns, 704), "Z6CLNTPTNS columns");
Z6_CHECK_COLUMN(tblclntptns_t, kZ6CLNTPTNSColumns, 0, originnode);
Z6_CHECK_COLUMN(tblclntptns_t, kZ6CLNTPTNSColumns, 1, timestamp);
Z6_CHECK_COLUMN(tblclntptns_t, kZ6CLNTPTNSColumns, 2, clientna);
Z6_CHECK_COLUMN(tblclntptns_t, kZ6CLNTPTNSColumns, 3, clienthopt);
Z6_CHECK_COLUMN(tblclntptns_t, kZ6CLNTPTNSColumns, 4, clientppt);
Z6_CHECK_COLUMN(tblclntptns_t, kZ6CLNTPTNSColumns, 5, agguniqly);
Z6_CHECK_COLUMN(tblclntptns_t, kZ6CLNTPTNSColumns, 6, sampletime);
inline constexpr Z6TableLayout kZ6CLNTPTNSLayout = {"Z6CLNTPTNS", sizeof(tblclntptns_t), 100, false,
                                                    kZ6CLNTPTNSColumns, 7};

inline constexpr Z6ColumnInfo kZ6TXPTNSColumns[] = {
    {"originnode", 0, 32, Z6_COLTYPE_CHAR},    {"timestamp", 32, 16, Z6_COLTYPE_CHAR},
    {"applicatin", 48, 128, Z6_COLTYPE_CHAR},  {"apppattern", 176, 255, Z6_COLTYPE_CHAR},
    {"transactn", 431, 128, Z6_COLTYPE_CHAR},  {"transpattn", 559, 255, Z6_COLTYPE_CHAR},
    {"aggapsuniq", 814, 2, Z6_COLTYPE_INT16},  {"aggtxsuniq", 816, 2, Z6_COLTYPE_INT16},
    {"collinstcs", 818, 2, Z6_COLTYPE_INT16},  {"sampercent", 820, 4, Z6_COLTYPE_INT32},
    {"importance", 824, 2, Z6_COLTYPE_INT16},  {"sampletime", 826, 16, Z6_COLTYPE_CHAR},
    {"mrtthres", 844, 4, Z6_COLTYPE_INT32},
};
static_assert(sizeof(tbltxptns_t) == 848, "Z6TXPTNS row size");
static_assert(z6layout::columnsFit(kZ6TXPTNSColumns, 848), "Z6TXPTNS columns");
Z6_CHECK_COLUMN(tbltxptns_t, kZ6TXPTNSColumns, 0, originnode);
Z6_CHECK_COLUMN(tbltxptns_t, kZ6TXPTNSColumns, 1, timestamp);
Z6_CHECK_COLUMN(tbltxptns_t, kZ6TXPTNSColumns, 2, applicatin);
Z6_CHECK_COLUMN(tbltxptns_t, kZ6TXPTNSColumns, 3, apppattern);
Z6_CHECK_COLUMN(tbltxptns_t, kZ6TXPTNSColumns, 4, transactn);
Z6_CHECK_COLUMN(tbltxptns_t, kZ6TXPTNSColumns, 5, transpattn);
Z6_CHECK_COLUMN(tbltxptns_t, kZ6TXPTNSColumns, 6, aggapsuniq);
Z6_CHECK_COLUMN(tbltxptns_t, kZ6TXPTNSColumns, 7, aggtxsuniq);
Z6_CHECK_COLUMN(tbltxptns_t, kZ6TXPTNSColumns, 8, collinstcs);
Z6_CHECK_COLUMN(tbltxptns_t, kZ6TXPTNSColumns, 9, sampercent);
Z6_CHECK_COLUMN(tbltxptns_t, kZ6TXPTNSColumns, 10, importance);
Z6_CHECK_COLUMN(tbltxptns_t, kZ6TXPTNSColumns, 11, sampletime);
Z6_CHECK_COLUMN(tbltxptns_t, kZ6TXPTNSColumns, 12, mrtthres);
inline constexpr Z6TableLayout kZ6TXPTNSLayout = {"Z6TXPTNS", sizeof(tbltxptns_t), 100, false,
                                                  kZ6TXPTNSColumns, 13};
