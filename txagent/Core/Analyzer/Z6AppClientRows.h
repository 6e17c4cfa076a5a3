// Row layouts of the response-time tables by application and by client.
//
// Each record is at once the row the analyzer fills, the column list the
// table classes report, and (Z6APPOT, Z6CLNTOT) the record of the stored
// interval files. The columns after the key come in the runs of
// Z6ColumnRuns.h; units and texts as described there.
#pragma once

#include "Z6ColumnRuns.h"

#pragma pack(push, 1)

// The key columns of the Z6APPOT, Z6APPSM and Z6APPCS rows.
#define Z6_APP_KEY_COLUMNS(X, Row)                            \
  X(Row, char, applicatin, [128], CHAR) /* application name */ \
  X(Row, int16_t, importance, , INT16)  /* from the matching transaction pattern */

// Z6APPOT, application per interval (event table), and Z6APPSM, application summary.
struct tblappot_t {
  Z6_APP_KEY_COLUMNS(Z6_FIELD, tblappot_t)
  Z6_ORIGIN_COLUMNS(Z6_FIELD, tblappot_t)
  char _pad178[2];  // belongs to no column; zero
  Z6_INTERVAL_COLUMNS(Z6_FIELD, tblappot_t)
};

inline constexpr Z6ColumnInfo kZ6APPOTColumns[] = {
    Z6_APP_KEY_COLUMNS(Z6_COLUMN_OF, tblappot_t)
    Z6_ORIGIN_COLUMNS(Z6_COLUMN_OF, tblappot_t)
    Z6_INTERVAL_COLUMNS(Z6_COLUMN_OF, tblappot_t)
};
static_assert(sizeof(tblappot_t) == 332, "Z6APPOT row size");
static_assert(z6layout::columnCount(kZ6APPOTColumns) == 32, "Z6APPOT column count");
static_assert(z6layout::columnsFit(kZ6APPOTColumns, 332), "Z6APPOT columns");

inline constexpr Z6TableLayout kZ6APPOTLayout = {"Z6APPOT", sizeof(tblappot_t), 100, true, kZ6APPOTColumns, 32};
inline constexpr Z6TableLayout kZ6APPSMLayout = {"Z6APPSM", sizeof(tblappot_t), 100, false, kZ6APPOTColumns, 32};

// Z6APPSM rows have the Z6APPOT layout byte for byte.
using tblappsm_t = tblappot_t;

// Z6APPCS, current application interval: the Z6APPOT layout without aggby.
struct tblappcs_t {
  Z6_APP_KEY_COLUMNS(Z6_FIELD, tblappcs_t)
  Z6_ORIGIN_COLUMNS(Z6_FIELD, tblappcs_t)
  char _pad178[2];  // belongs to no column; zero
  Z6_CURRENT_COLUMNS(Z6_FIELD, tblappcs_t)
};

inline constexpr Z6ColumnInfo kZ6APPCSColumns[] = {
    Z6_APP_KEY_COLUMNS(Z6_COLUMN_OF, tblappcs_t)
    Z6_ORIGIN_COLUMNS(Z6_COLUMN_OF, tblappcs_t)
    Z6_CURRENT_COLUMNS(Z6_COLUMN_OF, tblappcs_t)
};
static_assert(sizeof(tblappcs_t) == 328, "Z6APPCS row size");
static_assert(z6layout::columnCount(kZ6APPCSColumns) == 31, "Z6APPCS column count");
static_assert(z6layout::columnsFit(kZ6APPCSColumns, 328), "Z6APPCS columns");

inline constexpr Z6TableLayout kZ6APPCSLayout = {"Z6APPCS", sizeof(tblappcs_t), 100, false, kZ6APPCSColumns, 31};

// Z6CLNTAPP, client and application summary.
struct tblclntapp_t {
  char client[128];      // client name
  char applicatin[128];  // application name
  Z6_ORIGIN_COLUMNS(Z6_FIELD, tblclntapp_t)
  Z6_INTERVAL_COLUMNS(Z6_FIELD, tblclntapp_t)
};

inline constexpr Z6ColumnInfo kZ6CLNTAPPColumns[] = {
    Z6_COLUMN(tblclntapp_t, client, CHAR),
    Z6_COLUMN(tblclntapp_t, applicatin, CHAR),
    Z6_ORIGIN_COLUMNS(Z6_COLUMN_OF, tblclntapp_t)
    Z6_INTERVAL_COLUMNS(Z6_COLUMN_OF, tblclntapp_t)
};
static_assert(sizeof(tblclntapp_t) == 456, "Z6CLNTAPP row size");
static_assert(z6layout::columnCount(kZ6CLNTAPPColumns) == 32, "Z6CLNTAPP column count");
static_assert(z6layout::columnsFit(kZ6CLNTAPPColumns, 456), "Z6CLNTAPP columns");

inline constexpr Z6TableLayout kZ6CLNTAPPLayout = {"Z6CLNTAPP", sizeof(tblclntapp_t), 100, false, kZ6CLNTAPPColumns, 32};

// Z6CLNTOT, client per interval (event table), and Z6CLNTSM, client summary.
struct tblclntot_t {
  char client[128];    // client name
  char ip[16];         // client IP address text
  char hostname[128];  // client host name
  Z6_ORIGIN_COLUMNS(Z6_FIELD, tblclntot_t)
  Z6_INTERVAL_COLUMNS(Z6_FIELD, tblclntot_t)
  char ipv6[128];      // client IPv6 address text
};

inline constexpr Z6ColumnInfo kZ6CLNTOTColumns[] = {
    Z6_COLUMN(tblclntot_t, client, CHAR),
    Z6_COLUMN(tblclntot_t, ip, CHAR),
    Z6_COLUMN(tblclntot_t, hostname, CHAR),
    Z6_ORIGIN_COLUMNS(Z6_COLUMN_OF, tblclntot_t)
    Z6_INTERVAL_COLUMNS(Z6_COLUMN_OF, tblclntot_t)
    Z6_COLUMN(tblclntot_t, ipv6, CHAR),
};
static_assert(sizeof(tblclntot_t) == 600, "Z6CLNTOT row size");
static_assert(z6layout::columnCount(kZ6CLNTOTColumns) == 34, "Z6CLNTOT column count");
static_assert(z6layout::columnsFit(kZ6CLNTOTColumns, 600), "Z6CLNTOT columns");

inline constexpr Z6TableLayout kZ6CLNTOTLayout = {"Z6CLNTOT", sizeof(tblclntot_t), 100, true, kZ6CLNTOTColumns, 34};
inline constexpr Z6TableLayout kZ6CLNTSMLayout = {"Z6CLNTSM", sizeof(tblclntot_t), 100, false, kZ6CLNTOTColumns, 34};

// Z6CLNTSM rows have the Z6CLNTOT layout byte for byte.
using tblclntsm_t = tblclntot_t;

#pragma pack(pop)
