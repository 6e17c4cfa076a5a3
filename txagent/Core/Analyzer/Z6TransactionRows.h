// Row layouts of the transaction and sub-transaction tables.
//
// Each record is at once the row the analyzer fills, the column list the
// table classes report, and (Z6TXOT, Z6SUBTXOT, Z6TXINS, Z6SUBTXINS) the
// record of the stored interval and instance files. The columns after the
// key come in the runs of Z6ColumnRuns.h; units and texts as described
// there. UUID columns of the interval rows hold the 32 stored bytes.
#pragma once

#include "Z6ColumnRuns.h"

#pragma pack(push, 1)

// The key columns of the Z6TXOT, Z6TXSM and Z6TXCS rows.
#define Z6_TX_KEY_COLUMNS(X, Row)                                                  \
  X(Row, char, applicatin, [128], CHAR) /* application name */                    \
  X(Row, char, transactn, [128], CHAR)  /* transaction name */                    \
  X(Row, char, client, [128], CHAR)     /* client name */                         \
  X(Row, char, server, [128], CHAR)     /* server name */                         \
  X(Row, char, rootuuid, [32], CHAR)    /* root UUID, 32 bytes as stored */       \
  X(Row, int16_t, importance, , INT16)  /* from the matching transaction pattern */

// Z6TXOT, client transaction per interval (event table), and Z6TXSM, its summary.
struct tbltxot_t {
  Z6_TX_KEY_COLUMNS(Z6_FIELD, tbltxot_t)
  Z6_ORIGIN_COLUMNS(Z6_FIELD, tbltxot_t)
  char _pad594[2];  // belongs to no column; zero
  Z6_INTERVAL_COLUMNS(Z6_FIELD, tbltxot_t)
};

inline constexpr Z6ColumnInfo kZ6TXOTColumns[] = {
    Z6_TX_KEY_COLUMNS(Z6_COLUMN_OF, tbltxot_t)
    Z6_ORIGIN_COLUMNS(Z6_COLUMN_OF, tbltxot_t)
    Z6_INTERVAL_COLUMNS(Z6_COLUMN_OF, tbltxot_t)
};
static_assert(sizeof(tbltxot_t) == 748, "Z6TXOT row size");
static_assert(z6layout::columnCount(kZ6TXOTColumns) == 36, "Z6TXOT column count");
static_assert(z6layout::columnsFit(kZ6TXOTColumns, 748), "Z6TXOT columns");

inline constexpr Z6TableLayout kZ6TXOTLayout = {"Z6TXOT", sizeof(tbltxot_t), 100, true, kZ6TXOTColumns, 36};
inline constexpr Z6TableLayout kZ6TXSMLayout = {"Z6TXSM", sizeof(tbltxot_t), 100, false, kZ6TXOTColumns, 36};

// Z6TXSM rows have the Z6TXOT layout byte for byte.
using tbltxsm_t = tbltxot_t;

// Z6TXCS, current client transaction interval: the Z6TXOT layout without aggby.
struct tbltxcs_t {
  Z6_TX_KEY_COLUMNS(Z6_FIELD, tbltxcs_t)
  Z6_ORIGIN_COLUMNS(Z6_FIELD, tbltxcs_t)
  char _pad594[2];  // belongs to no column; zero
  Z6_CURRENT_COLUMNS(Z6_FIELD, tbltxcs_t)
};

inline constexpr Z6ColumnInfo kZ6TXCSColumns[] = {
    Z6_TX_KEY_COLUMNS(Z6_COLUMN_OF, tbltxcs_t)
    Z6_ORIGIN_COLUMNS(Z6_COLUMN_OF, tbltxcs_t)
    Z6_CURRENT_COLUMNS(Z6_COLUMN_OF, tbltxcs_t)
};
static_assert(sizeof(tbltxcs_t) == 744, "Z6TXCS row size");
static_assert(z6layout::columnCount(kZ6TXCSColumns) == 35, "Z6TXCS column count");
static_assert(z6layout::columnsFit(kZ6TXCSColumns, 744), "Z6TXCS columns");

inline constexpr Z6TableLayout kZ6TXCSLayout = {"Z6TXCS", sizeof(tbltxcs_t), 100, false, kZ6TXCSColumns, 35};

// Z6TXINS, one transaction instance (event table). Times are those of the
// one transaction, ms.
struct tbltxins_t {
  Z6_INSTANCE_NAME_COLUMNS(Z6_FIELD, tbltxins_t)
  char instroot[16];   // instance root, 16 upper-case hexadecimal digits
  char _pad1881[3];  // belongs to no column; zero
  int32_t resptime;    // response time, ms
  int16_t statuscode;  // transaction status
  char _pad1890[2];  // belongs to no column; zero
  int32_t mrtthres;    // response-time threshold, ms
  char datcoltype[32]; // data-collection type text
  int16_t importance;  // importance
  char sampletime[16]; // row timestamp of the sample
  char _pad1946[2];  // belongs to no column; zero
  int32_t aggby;       // aggregation flags
  Z6_BREAKDOWN_COLUMNS(Z6_FIELD, tbltxins_t)
};

inline constexpr Z6ColumnInfo kZ6TXINSColumns[] = {
    Z6_INSTANCE_NAME_COLUMNS(Z6_COLUMN_OF, tbltxins_t)
    Z6_COLUMN(tbltxins_t, instroot, CHAR),
    Z6_COLUMN(tbltxins_t, resptime, INT32),
    Z6_COLUMN(tbltxins_t, statuscode, INT16),
    Z6_COLUMN(tbltxins_t, mrtthres, INT32),
    Z6_COLUMN(tbltxins_t, datcoltype, CHAR),
    Z6_COLUMN(tbltxins_t, importance, INT16),
    Z6_COLUMN(tbltxins_t, sampletime, CHAR),
    Z6_COLUMN(tbltxins_t, aggby, INT32),
    Z6_BREAKDOWN_COLUMNS(Z6_COLUMN_OF, tbltxins_t)
};
static_assert(sizeof(tbltxins_t) == 1996, "Z6TXINS row size");
static_assert(z6layout::columnCount(kZ6TXINSColumns) == 29, "Z6TXINS column count");
static_assert(z6layout::columnsFit(kZ6TXINSColumns, 1996), "Z6TXINS columns");

inline constexpr Z6TableLayout kZ6TXINSLayout = {"Z6TXINS", sizeof(tbltxins_t), 100, true, kZ6TXINSColumns, 29};

// Z6SUBTXOT, sub-transaction per interval (event table), and Z6SUBTXSM, its summary.
struct tblsubtxot_t {
  char transactn[128];   // transaction name
  char rootuuid[32];     // root UUID, 32 bytes as stored
  char parentuuid[32];   // parent UUID, 32 bytes as stored
  char curruuid[32];     // current UUID, 32 bytes as stored
  Z6_ORIGIN_COLUMNS(Z6_FIELD, tblsubtxot_t)
  Z6_COUNT_COLUMNS(Z6_FIELD, tblsubtxot_t)
  Z6_EXTREME_COLUMNS(Z6_FIELD, tblsubtxot_t)
  Z6_SAMPLE_COLUMNS(Z6_FIELD, tblsubtxot_t)
  Z6_BREAKDOWN_COLUMNS(Z6_FIELD, tblsubtxot_t)
};

inline constexpr Z6ColumnInfo kZ6SUBTXOTColumns[] = {
    Z6_COLUMN(tblsubtxot_t, transactn, CHAR),
    Z6_COLUMN(tblsubtxot_t, rootuuid, CHAR),
    Z6_COLUMN(tblsubtxot_t, parentuuid, CHAR),
    Z6_COLUMN(tblsubtxot_t, curruuid, CHAR),
    Z6_ORIGIN_COLUMNS(Z6_COLUMN_OF, tblsubtxot_t)
    Z6_COUNT_COLUMNS(Z6_COLUMN_OF, tblsubtxot_t)
    Z6_EXTREME_COLUMNS(Z6_COLUMN_OF, tblsubtxot_t)
    Z6_SAMPLE_COLUMNS(Z6_COLUMN_OF, tblsubtxot_t)
    Z6_BREAKDOWN_COLUMNS(Z6_COLUMN_OF, tblsubtxot_t)
};
static_assert(sizeof(tblsubtxot_t) == 416, "Z6SUBTXOT row size");
static_assert(z6layout::columnCount(kZ6SUBTXOTColumns) == 32, "Z6SUBTXOT column count");
static_assert(z6layout::columnsFit(kZ6SUBTXOTColumns, 416), "Z6SUBTXOT columns");

inline constexpr Z6TableLayout kZ6SUBTXOTLayout = {"Z6SUBTXOT", sizeof(tblsubtxot_t), 100, true, kZ6SUBTXOTColumns, 32};
inline constexpr Z6TableLayout kZ6SUBTXSMLayout = {"Z6SUBTXSM", sizeof(tblsubtxot_t), 100, false, kZ6SUBTXOTColumns, 32};

// Z6SUBTXSM rows have the Z6SUBTXOT layout byte for byte.
using tblsubtxsm_t = tblsubtxot_t;

// Z6SUBTXINS, one sub-transaction instance (event table). Times are those
// of the one transaction, ms.
struct tblsubtxins_t {
  Z6_INSTANCE_NAME_COLUMNS(Z6_FIELD, tblsubtxins_t)
  char _pad1865[3];  // belongs to no column; zero
  int32_t resptime;     // response time, ms
  int16_t statuscode;   // transaction status
  char datcoltype[32];  // data-collection type text
  char sampletime[16];  // row timestamp of the sample
  char parentuuid[32];  // parent UUID, the first 32 characters
  char curruuid[32];    // current UUID, the first 32 characters
  char instroot[16];    // instance root, 16 upper-case hexadecimal digits
  char _pad2002[2];  // belongs to no column; zero
  Z6_BREAKDOWN_COLUMNS(Z6_FIELD, tblsubtxins_t)
};

inline constexpr Z6ColumnInfo kZ6SUBTXINSColumns[] = {
    Z6_INSTANCE_NAME_COLUMNS(Z6_COLUMN_OF, tblsubtxins_t)
    Z6_COLUMN(tblsubtxins_t, resptime, INT32),
    Z6_COLUMN(tblsubtxins_t, statuscode, INT16),
    Z6_COLUMN(tblsubtxins_t, datcoltype, CHAR),
    Z6_COLUMN(tblsubtxins_t, sampletime, CHAR),
    Z6_COLUMN(tblsubtxins_t, parentuuid, CHAR),
    Z6_COLUMN(tblsubtxins_t, curruuid, CHAR),
    Z6_COLUMN(tblsubtxins_t, instroot, CHAR),
    Z6_BREAKDOWN_COLUMNS(Z6_COLUMN_OF, tblsubtxins_t)
};
static_assert(sizeof(tblsubtxins_t) == 2048, "Z6SUBTXINS row size");
static_assert(z6layout::columnCount(kZ6SUBTXINSColumns) == 28, "Z6SUBTXINS column count");
static_assert(z6layout::columnsFit(kZ6SUBTXINSColumns, 2048), "Z6SUBTXINS columns");

inline constexpr Z6TableLayout kZ6SUBTXINSLayout = {"Z6SUBTXINS", sizeof(tblsubtxins_t), 100, true, kZ6SUBTXINSColumns, 28};

#pragma pack(pop)
