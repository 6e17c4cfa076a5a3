// Row layouts of the transaction and sub-transaction tables.
//
// Each record is at once the row the analyzer fills, the column list the
// table classes report, and (Z6TXOT, Z6SUBTXOT, Z6TXINS, Z6SUBTXINS) the
// record of the stored interval and instance files. Character columns are
// blank-padded without terminator; UUID columns hold the 32 stored bytes.
// Times are milliseconds, dintval seconds, the pc* shares thousandths of a
// percent; timestamp and sampletime are 16-character row timestamps.
#pragma once

#include "Z6ColumnInfo.h"

#pragma pack(push, 1)

// Z6TXOT, client transaction per interval (event table), and Z6TXSM, its summary.
struct tbltxot_t {
  char applicatin[128];     // application name
  char transactn[128];      // transaction name
  char client[128];         // client name
  char server[128];         // server name
  char rootuuid[32];        // root UUID, 32 bytes as stored
  int16_t importance;       // importance (from the matching transaction pattern)
  char originnode[32];      // the agent's origin node name
  char timestamp[16];       // row timestamp of the period start
  char _pad594[2];  // belongs to no column; zero
  int32_t dintval;          // length of the period, seconds
  int32_t pcfail;           // failed share, 1/1000 %
  int32_t pcslow;           // slow share, 1/1000 %
  int32_t pcgood;           // good share, 1/1000 %
  int32_t pcavail;          // availability, 1/1000 %
  int32_t oatime;           // average response time, ms
  int32_t failreq;          // number of failed transactions
  int32_t totreq;           // number of transactions
  int32_t slowreq;          // number of slow transactions
  int32_t succreq;          // number of good transactions
  int32_t mrtthres;         // response-time threshold, ms
  int32_t minrtt;           // smallest response time, ms
  int32_t maxrtt;           // largest response time, ms
  char datcoltype[32];      // data-collection type text
  char sampletime[16];      // row timestamp of the sample
  int32_t rank;             // rank: (pcfail x 100 + pcslow) x weight
  int32_t aggby;            // aggregation flags
  int32_t totsvrrt;         // sum of server times, ms
  int32_t totcntt;          // sum of connect times, ms
  int32_t totdnst;          // sum of DNS times, ms
  int32_t totrslvt;         // sum of response-metric times, ms
  int32_t avgsvrt;          // average server time, ms
  int32_t avgcont;          // average connect time, ms
  int32_t avgdnst;          // average DNS time, ms
  int32_t avgrslvt;         // average response-metric time, ms
  int32_t clienttime;       // average client part of the response time, ms
  int32_t netwtime;         // average network part, ms
  int32_t servtime;         // average server part, ms
};

inline constexpr Z6ColumnInfo kZ6TXOTColumns[] = {
    {"applicatin", 0, 128, Z6_COLTYPE_CHAR},
    {"transactn", 128, 128, Z6_COLTYPE_CHAR},
    {"client", 256, 128, Z6_COLTYPE_CHAR},
    {"server", 384, 128, Z6_COLTYPE_CHAR},
    {"rootuuid", 512, 32, Z6_COLTYPE_CHAR},
    {"importance", 544, 2, Z6_COLTYPE_INT16},
    {"originnode", 546, 32, Z6_COLTYPE_CHAR},
    {"timestamp", 578, 16, Z6_COLTYPE_CHAR},
    {"dintval", 596, 4, Z6_COLTYPE_INT32},
    {"pcfail", 600, 4, Z6_COLTYPE_INT32},
    {"pcslow", 604, 4, Z6_COLTYPE_INT32},
    {"pcgood", 608, 4, Z6_COLTYPE_INT32},
    {"pcavail", 612, 4, Z6_COLTYPE_INT32},
    {"oatime", 616, 4, Z6_COLTYPE_INT32},
    {"failreq", 620, 4, Z6_COLTYPE_INT32},
    {"totreq", 624, 4, Z6_COLTYPE_INT32},
    {"slowreq", 628, 4, Z6_COLTYPE_INT32},
    {"succreq", 632, 4, Z6_COLTYPE_INT32},
    {"mrtthres", 636, 4, Z6_COLTYPE_INT32},
    {"minrtt", 640, 4, Z6_COLTYPE_INT32},
    {"maxrtt", 644, 4, Z6_COLTYPE_INT32},
    {"datcoltype", 648, 32, Z6_COLTYPE_CHAR},
    {"sampletime", 680, 16, Z6_COLTYPE_CHAR},
    {"rank", 696, 4, Z6_COLTYPE_INT32},
    {"aggby", 700, 4, Z6_COLTYPE_INT32},
    {"totsvrrt", 704, 4, Z6_COLTYPE_INT32},
    {"totcntt", 708, 4, Z6_COLTYPE_INT32},
    {"totdnst", 712, 4, Z6_COLTYPE_INT32},
    {"totrslvt", 716, 4, Z6_COLTYPE_INT32},
    {"avgsvrt", 720, 4, Z6_COLTYPE_INT32},
    {"avgcont", 724, 4, Z6_COLTYPE_INT32},
    {"avgdnst", 728, 4, Z6_COLTYPE_INT32},
    {"avgrslvt", 732, 4, Z6_COLTYPE_INT32},
    {"clienttime", 736, 4, Z6_COLTYPE_INT32},
    {"netwtime", 740, 4, Z6_COLTYPE_INT32},
    {"servtime", 744, 4, Z6_COLTYPE_INT32},
};
static_assert(sizeof(tbltxot_t) == 748, "Z6TXOT row size");
static_assert(sizeof(kZ6TXOTColumns) / sizeof(Z6ColumnInfo) == 36, "Z6TXOT column count");
static_assert(z6layout::columnsFit(kZ6TXOTColumns, 748), "Z6TXOT columns");
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 0, applicatin);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 1, transactn);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 2, client);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 3, server);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 4, rootuuid);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 5, importance);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 6, originnode);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 7, timestamp);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 8, dintval);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 9, pcfail);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 10, pcslow);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 11, pcgood);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 12, pcavail);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 13, oatime);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 14, failreq);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 15, totreq);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 16, slowreq);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 17, succreq);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 18, mrtthres);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 19, minrtt);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 20, maxrtt);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 21, datcoltype);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 22, sampletime);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 23, rank);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 24, aggby);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 25, totsvrrt);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 26, totcntt);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 27, totdnst);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 28, totrslvt);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 29, avgsvrt);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 30, avgcont);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 31, avgdnst);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 32, avgrslvt);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 33, clienttime);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 34, netwtime);
Z6_CHECK_COLUMN(tbltxot_t, kZ6TXOTColumns, 35, servtime);

inline constexpr Z6TableLayout kZ6TXOTLayout = {"Z6TXOT", sizeof(tbltxot_t), 100, true, kZ6TXOTColumns, 36};
inline constexpr Z6TableLayout kZ6TXSMLayout = {"Z6TXSM", sizeof(tbltxot_t), 100, false, kZ6TXOTColumns, 36};

// Z6TXSM rows have the Z6TXOT layout byte for byte.
using tbltxsm_t = tbltxot_t;

// Z6TXCS, current client transaction interval: the Z6TXOT layout without aggby.
struct tbltxcs_t {
  char applicatin[128];     // application name
  char transactn[128];      // transaction name
  char client[128];         // client name
  char server[128];         // server name
  char rootuuid[32];        // root UUID, 32 bytes as stored
  int16_t importance;       // importance (from the matching transaction pattern)
  char originnode[32];      // the agent's origin node name
  char timestamp[16];       // row timestamp of the period start
  char _pad594[2];  // belongs to no column; zero
  int32_t dintval;          // length of the period, seconds
  int32_t pcfail;           // failed share, 1/1000 %
  int32_t pcslow;           // slow share, 1/1000 %
  int32_t pcgood;           // good share, 1/1000 %
  int32_t pcavail;          // availability, 1/1000 %
  int32_t oatime;           // average response time, ms
  int32_t failreq;          // number of failed transactions
  int32_t totreq;           // number of transactions
  int32_t slowreq;          // number of slow transactions
  int32_t succreq;          // number of good transactions
  int32_t mrtthres;         // response-time threshold, ms
  int32_t minrtt;           // smallest response time, ms
  int32_t maxrtt;           // largest response time, ms
  char datcoltype[32];      // data-collection type text
  char sampletime[16];      // row timestamp of the sample
  int32_t rank;             // rank: (pcfail x 100 + pcslow) x weight
  int32_t totsvrrt;         // sum of server times, ms
  int32_t totcntt;          // sum of connect times, ms
  int32_t totdnst;          // sum of DNS times, ms
  int32_t totrslvt;         // sum of response-metric times, ms
  int32_t avgsvrt;          // average server time, ms
  int32_t avgcont;          // average connect time, ms
  int32_t avgdnst;          // average DNS time, ms
  int32_t avgrslvt;         // average response-metric time, ms
  int32_t clienttime;       // average client part of the response time, ms
  int32_t netwtime;         // average network part, ms
  int32_t servtime;         // average server part, ms
};

inline constexpr Z6ColumnInfo kZ6TXCSColumns[] = {
    {"applicatin", 0, 128, Z6_COLTYPE_CHAR},
    {"transactn", 128, 128, Z6_COLTYPE_CHAR},
    {"client", 256, 128, Z6_COLTYPE_CHAR},
    {"server", 384, 128, Z6_COLTYPE_CHAR},
    {"rootuuid", 512, 32, Z6_COLTYPE_CHAR},
    {"importance", 544, 2, Z6_COLTYPE_INT16},
    {"originnode", 546, 32, Z6_COLTYPE_CHAR},
    {"timestamp", 578, 16, Z6_COLTYPE_CHAR},
    {"dintval", 596, 4, Z6_COLTYPE_INT32},
    {"pcfail", 600, 4, Z6_COLTYPE_INT32},
    {"pcslow", 604, 4, Z6_COLTYPE_INT32},
    {"pcgood", 608, 4, Z6_COLTYPE_INT32},
    {"pcavail", 612, 4, Z6_COLTYPE_INT32},
    {"oatime", 616, 4, Z6_COLTYPE_INT32},
    {"failreq", 620, 4, Z6_COLTYPE_INT32},
    {"totreq", 624, 4, Z6_COLTYPE_INT32},
    {"slowreq", 628, 4, Z6_COLTYPE_INT32},
    {"succreq", 632, 4, Z6_COLTYPE_INT32},
    {"mrtthres", 636, 4, Z6_COLTYPE_INT32},
    {"minrtt", 640, 4, Z6_COLTYPE_INT32},
    {"maxrtt", 644, 4, Z6_COLTYPE_INT32},
    {"datcoltype", 648, 32, Z6_COLTYPE_CHAR},
    {"sampletime", 680, 16, Z6_COLTYPE_CHAR},
    {"rank", 696, 4, Z6_COLTYPE_INT32},
    {"totsvrrt", 700, 4, Z6_COLTYPE_INT32},
    {"totcntt", 704, 4, Z6_COLTYPE_INT32},
    {"totdnst", 708, 4, Z6_COLTYPE_INT32},
    {"totrslvt", 712, 4, Z6_COLTYPE_INT32},
    {"avgsvrt", 716, 4, Z6_COLTYPE_INT32},
    {"avgcont", 720, 4, Z6_COLTYPE_INT32},
    {"avgdnst", 724, 4, Z6_COLTYPE_INT32},
    {"avgrslvt", 728, 4, Z6_COLTYPE_INT32},
    {"clienttime", 732, 4, Z6_COLTYPE_INT32},
    {"netwtime", 736, 4, Z6_COLTYPE_INT32},
    {"servtime", 740, 4, Z6_COLTYPE_INT32},
};
static_assert(sizeof(tbltxcs_t) == 744, "Z6TXCS row size");
static_assert(sizeof(kZ6TXCSColumns) / sizeof(Z6ColumnInfo) == 35, "Z6TXCS column count");
static_assert(z6layout::columnsFit(kZ6TXCSColumns, 744), "Z6TXCS columns");
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 0, applicatin);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 1, transactn);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 2, client);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 3, server);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 4, rootuuid);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 5, importance);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 6, originnode);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 7, timestamp);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 8, dintval);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 9, pcfail);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 10, pcslow);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 11, pcgood);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 12, pcavail);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 13, oatime);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 14, failreq);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 15, totreq);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 16, slowreq);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 17, succreq);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 18, mrtthres);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 19, minrtt);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 20, maxrtt);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 21, datcoltype);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 22, sampletime);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 23, rank);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 24, totsvrrt);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 25, totcntt);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 26, totdnst);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 27, totrslvt);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 28, avgsvrt);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 29, avgcont);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 30, avgdnst);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 31, avgrslvt);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 32, clienttime);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 33, netwtime);
Z6_CHECK_COLUMN(tbltxcs_t, kZ6TXCSColumns, 34, servtime);

inline constexpr Z6TableLayout kZ6TXCSLayout = {"Z6TXCS", sizeof(tbltxcs_t), 100, false, kZ6TXCSColumns, 35};

// Z6TXINS, one transaction instance (event table).
struct tbltxins_t {
  char originnode[32];      // the agent's origin node name
  char timestamp[16];       // row timestamp of the transaction start
  char applicatin[255];     // application name
  char apppattern[255];     // application name (as applicatin)
  char transactn[255];      // transaction name
  char transpattn[255];     // transaction name (as transactn)
  char clientna[255];       // client name
  char clienthopt[255];     // client name (as clientna)
  char clientppt[255];      // client name (as clientna)
  char rootuuid[32];        // root UUID, the first 32 characters
  char instroot[16];        // instance root, 16 upper-case hexadecimal digits
  char _pad1881[3];  // belongs to no column; zero
  int32_t resptime;         // response time, ms
  int16_t statuscode;       // transaction status
  char _pad1890[2];  // belongs to no column; zero
  int32_t mrtthres;         // response-time threshold, ms
  char datcoltype[32];      // data-collection type text
  int16_t importance;       // importance
  char sampletime[16];      // row timestamp of the sample
  char _pad1946[2];  // belongs to no column; zero
  int32_t aggby;            // aggregation flags
  int32_t totsvrrt;         // server time, ms
  int32_t totcntt;          // connect time, ms
  int32_t totdnst;          // DNS time, ms
  int32_t totrslvt;         // response-metric time, ms
  int32_t avgsvrt;          // server time, ms
  int32_t avgcont;          // connect time, ms
  int32_t avgdnst;          // DNS time, ms
  int32_t avgrslvt;         // response-metric time, ms
  int32_t clienttime;       // client part of the response time, ms
  int32_t netwtime;         // network part, ms
  int32_t servtime;         // server part, ms
};

inline constexpr Z6ColumnInfo kZ6TXINSColumns[] = {
    {"originnode", 0, 32, Z6_COLTYPE_CHAR},
    {"timestamp", 32, 16, Z6_COLTYPE_CHAR},
    {"applicatin", 48, 255, Z6_COLTYPE_CHAR},
    {"apppattern", 303, 255, Z6_COLTYPE_CHAR},
    {"transactn", 558, 255, Z6_COLTYPE_CHAR},
    {"transpattn", 813, 255, Z6_COLTYPE_CHAR},
    {"clientna", 1068, 255, Z6_COLTYPE_CHAR},
    {"clienthopt", 1323, 255, Z6_COLTYPE_CHAR},
    {"clientppt", 1578, 255, Z6_COLTYPE_CHAR},
    {"rootuuid", 1833, 32, Z6_COLTYPE_CHAR},
    {"instroot", 1865, 16, Z6_COLTYPE_CHAR},
    {"resptime", 1884, 4, Z6_COLTYPE_INT32},
    {"statuscode", 1888, 2, Z6_COLTYPE_INT16},
    {"mrtthres", 1892, 4, Z6_COLTYPE_INT32},
    {"datcoltype", 1896, 32, Z6_COLTYPE_CHAR},
    {"importance", 1928, 2, Z6_COLTYPE_INT16},
    {"sampletime", 1930, 16, Z6_COLTYPE_CHAR},
    {"aggby", 1948, 4, Z6_COLTYPE_INT32},
    {"totsvrrt", 1952, 4, Z6_COLTYPE_INT32},
    {"totcntt", 1956, 4, Z6_COLTYPE_INT32},
    {"totdnst", 1960, 4, Z6_COLTYPE_INT32},
    {"totrslvt", 1964, 4, Z6_COLTYPE_INT32},
    {"avgsvrt", 1968, 4, Z6_COLTYPE_INT32},
    {"avgcont", 1972, 4, Z6_COLTYPE_INT32},
    {"avgdnst", 1976, 4, Z6_COLTYPE_INT32},
    {"avgrslvt", 1980, 4, Z6_COLTYPE_INT32},
    {"clienttime", 1984, 4, Z6_COLTYPE_INT32},
    {"netwtime", 1988, 4, Z6_COLTYPE_INT32},
    {"servtime", 1992, 4, Z6_COLTYPE_INT32},
};
static_assert(sizeof(tbltxins_t) == 1996, "Z6TXINS row size");
static_assert(sizeof(kZ6TXINSColumns) / sizeof(Z6ColumnInfo) == 29, "Z6TXINS column count");
static_assert(z6layout::columnsFit(kZ6TXINSColumns, 1996), "Z6TXINS columns");
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 0, originnode);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 1, timestamp);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 2, applicatin);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 3, apppattern);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 4, transactn);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 5, transpattn);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 6, clientna);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 7, clienthopt);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 8, clientppt);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 9, rootuuid);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 10, instroot);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 11, resptime);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 12, statuscode);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 13, mrtthres);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 14, datcoltype);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 15, importance);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 16, sampletime);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 17, aggby);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 18, totsvrrt);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 19, totcntt);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 20, totdnst);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 21, totrslvt);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 22, avgsvrt);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 23, avgcont);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 24, avgdnst);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 25, avgrslvt);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 26, clienttime);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 27, netwtime);
Z6_CHECK_COLUMN(tbltxins_t, kZ6TXINSColumns, 28, servtime);

inline constexpr Z6TableLayout kZ6TXINSLayout = {"Z6TXINS", sizeof(tbltxins_t), 100, true, kZ6TXINSColumns, 29};

// Z6SUBTXOT, sub-transaction per interval (event table), and Z6SUBTXSM, its summary.
struct tblsubtxot_t {
  char transactn[128];      // transaction name
  char rootuuid[32];        // root UUID, 32 bytes as stored
  char parentuuid[32];      // parent UUID, 32 bytes as stored
  char curruuid[32];        // current UUID, 32 bytes as stored
  char originnode[32];      // the agent's origin node name
  char timestamp[16];       // row timestamp of the period start
  int32_t dintval;          // length of the period, seconds
  int32_t pcfail;           // failed share, 1/1000 %
  int32_t pcslow;           // slow share, 1/1000 %
  int32_t pcgood;           // good share, 1/1000 %
  int32_t pcavail;          // availability, 1/1000 %
  int32_t oatime;           // average response time, ms
  int32_t failreq;          // number of failed transactions
  int32_t totreq;           // number of transactions
  int32_t slowreq;          // number of slow transactions
  int32_t succreq;          // number of good transactions
  int32_t minrtt;           // smallest response time, ms
  int32_t maxrtt;           // largest response time, ms
  char datcoltype[32];      // data-collection type text
  char sampletime[16];      // row timestamp of the sample
  int32_t rank;             // rank: (pcfail x 100 + pcslow) x weight
  int32_t totsvrrt;         // sum of server times, ms
  int32_t totcntt;          // sum of connect times, ms
  int32_t totdnst;          // sum of DNS times, ms
  int32_t totrslvt;         // sum of response-metric times, ms
  int32_t avgsvrt;          // average server time, ms
  int32_t avgcont;          // average connect time, ms
  int32_t avgdnst;          // average DNS time, ms
  int32_t avgrslvt;         // average response-metric time, ms
  int32_t clienttime;       // average client part of the response time, ms
  int32_t netwtime;         // average network part, ms
  int32_t servtime;         // average server part, ms
};

inline constexpr Z6ColumnInfo kZ6SUBTXOTColumns[] = {
    {"transactn", 0, 128, Z6_COLTYPE_CHAR},
    {"rootuuid", 128, 32, Z6_COLTYPE_CHAR},
    {"parentuuid", 160, 32, Z6_COLTYPE_CHAR},
    {"curruuid", 192, 32, Z6_COLTYPE_CHAR},
    {"originnode", 224, 32, Z6_COLTYPE_CHAR},
    {"timestamp", 256, 16, Z6_COLTYPE_CHAR},
    {"dintval", 272, 4, Z6_COLTYPE_INT32},
    {"pcfail", 276, 4, Z6_COLTYPE_INT32},
    {"pcslow", 280, 4, Z6_COLTYPE_INT32},
    {"pcgood", 284, 4, Z6_COLTYPE_INT32},
    {"pcavail", 288, 4, Z6_COLTYPE_INT32},
    {"oatime", 292, 4, Z6_COLTYPE_INT32},
    {"failreq", 296, 4, Z6_COLTYPE_INT32},
    {"totreq", 300, 4, Z6_COLTYPE_INT32},
    {"slowreq", 304, 4, Z6_COLTYPE_INT32},
    {"succreq", 308, 4, Z6_COLTYPE_INT32},
    {"minrtt", 312, 4, Z6_COLTYPE_INT32},
    {"maxrtt", 316, 4, Z6_COLTYPE_INT32},
    {"datcoltype", 320, 32, Z6_COLTYPE_CHAR},
    {"sampletime", 352, 16, Z6_COLTYPE_CHAR},
    {"rank", 368, 4, Z6_COLTYPE_INT32},
    {"totsvrrt", 372, 4, Z6_COLTYPE_INT32},
    {"totcntt", 376, 4, Z6_COLTYPE_INT32},
    {"totdnst", 380, 4, Z6_COLTYPE_INT32},
    {"totrslvt", 384, 4, Z6_COLTYPE_INT32},
    {"avgsvrt", 388, 4, Z6_COLTYPE_INT32},
    {"avgcont", 392, 4, Z6_COLTYPE_INT32},
    {"avgdnst", 396, 4, Z6_COLTYPE_INT32},
    {"avgrslvt", 400, 4, Z6_COLTYPE_INT32},
    {"clienttime", 404, 4, Z6_COLTYPE_INT32},
    {"netwtime", 408, 4, Z6_COLTYPE_INT32},
    {"servtime", 412, 4, Z6_COLTYPE_INT32},
};
static_assert(sizeof(tblsubtxot_t) == 416, "Z6SUBTXOT row size");
static_assert(sizeof(kZ6SUBTXOTColumns) / sizeof(Z6ColumnInfo) == 32, "Z6SUBTXOT column count");
static_assert(z6layout::columnsFit(kZ6SUBTXOTColumns, 416), "Z6SUBTXOT columns");
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 0, transactn);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 1, rootuuid);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 2, parentuuid);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 3, curruuid);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 4, originnode);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 5, timestamp);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 6, dintval);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 7, pcfail);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 8, pcslow);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 9, pcgood);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 10, pcavail);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 11, oatime);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 12, failreq);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 13, totreq);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 14, slowreq);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 15, succreq);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 16, minrtt);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 17, maxrtt);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 18, datcoltype);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 19, sampletime);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 20, rank);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 21, totsvrrt);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 22, totcntt);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 23, totdnst);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 24, totrslvt);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 25, avgsvrt);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 26, avgcont);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 27, avgdnst);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 28, avgrslvt);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 29, clienttime);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 30, netwtime);
Z6_CHECK_COLUMN(tblsubtxot_t, kZ6SUBTXOTColumns, 31, servtime);

inline constexpr Z6TableLayout kZ6SUBTXOTLayout = {"Z6SUBTXOT", sizeof(tblsubtxot_t), 100, true, kZ6SUBTXOTColumns, 32};
inline constexpr Z6TableLayout kZ6SUBTXSMLayout = {"Z6SUBTXSM", sizeof(tblsubtxot_t), 100, false, kZ6SUBTXOTColumns, 32};

// Z6SUBTXSM rows have the Z6SUBTXOT layout byte for byte.
using tblsubtxsm_t = tblsubtxot_t;

// Z6SUBTXINS, one sub-transaction instance (event table).
struct tblsubtxins_t {
  char originnode[32];      // the agent's origin node name
  char timestamp[16];       // row timestamp of the transaction start
  char applicatin[255];     // application name
  char apppattern[255];     // application name (as applicatin)
  char transactn[255];      // transaction name
  char transpattn[255];     // transaction name (as transactn)
  char clientna[255];       // client name
  char clienthopt[255];     // client name (as clientna)
  char clientppt[255];      // client name (as clientna)
  char rootuuid[32];        // root UUID, the first 32 characters
  char _pad1865[3];  // belongs to no column; zero
  int32_t resptime;         // response time, ms
  int16_t statuscode;       // transaction status
  char datcoltype[32];      // data-collection type text
  char sampletime[16];      // row timestamp of the sample
  char parentuuid[32];      // parent UUID, the first 32 characters
  char curruuid[32];        // current UUID, the first 32 characters
  char instroot[16];        // instance root, 16 upper-case hexadecimal digits
  char _pad2002[2];  // belongs to no column; zero
  int32_t totsvrrt;         // server time, ms
  int32_t totcntt;          // connect time, ms
  int32_t totdnst;          // DNS time, ms
  int32_t totrslvt;         // response-metric time, ms
  int32_t avgsvrt;          // server time, ms
  int32_t avgcont;          // connect time, ms
  int32_t avgdnst;          // DNS time, ms
  int32_t avgrslvt;         // response-metric time, ms
  int32_t clienttime;       // client part of the response time, ms
  int32_t netwtime;         // network part, ms
  int32_t servtime;         // server part, ms
};

inline constexpr Z6ColumnInfo kZ6SUBTXINSColumns[] = {
    {"originnode", 0, 32, Z6_COLTYPE_CHAR},
    {"timestamp", 32, 16, Z6_COLTYPE_CHAR},
    {"applicatin", 48, 255, Z6_COLTYPE_CHAR},
    {"apppattern", 303, 255, Z6_COLTYPE_CHAR},
    {"transactn", 558, 255, Z6_COLTYPE_CHAR},
    {"transpattn", 813, 255, Z6_COLTYPE_CHAR},
    {"clientna", 1068, 255, Z6_COLTYPE_CHAR},
    {"clienthopt", 1323, 255, Z6_COLTYPE_CHAR},
    {"clientppt", 1578, 255, Z6_COLTYPE_CHAR},
    {"rootuuid", 1833, 32, Z6_COLTYPE_CHAR},
    {"resptime", 1868, 4, Z6_COLTYPE_INT32},
    {"statuscode", 1872, 2, Z6_COLTYPE_INT16},
    {"datcoltype", 1874, 32, Z6_COLTYPE_CHAR},
    {"sampletime", 1906, 16, Z6_COLTYPE_CHAR},
    {"parentuuid", 1922, 32, Z6_COLTYPE_CHAR},
    {"curruuid", 1954, 32, Z6_COLTYPE_CHAR},
    {"instroot", 1986, 16, Z6_COLTYPE_CHAR},
    {"totsvrrt", 2004, 4, Z6_COLTYPE_INT32},
    {"totcntt", 2008, 4, Z6_COLTYPE_INT32},
    {"totdnst", 2012, 4, Z6_COLTYPE_INT32},
    {"totrslvt", 2016, 4, Z6_COLTYPE_INT32},
    {"avgsvrt", 2020, 4, Z6_COLTYPE_INT32},
    {"avgcont", 2024, 4, Z6_COLTYPE_INT32},
    {"avgdnst", 2028, 4, Z6_COLTYPE_INT32},
    {"avgrslvt", 2032, 4, Z6_COLTYPE_INT32},
    {"clienttime", 2036, 4, Z6_COLTYPE_INT32},
    {"netwtime", 2040, 4, Z6_COLTYPE_INT32},
    {"servtime", 2044, 4, Z6_COLTYPE_INT32},
};
static_assert(sizeof(tblsubtxins_t) == 2048, "Z6SUBTXINS row size");
static_assert(sizeof(kZ6SUBTXINSColumns) / sizeof(Z6ColumnInfo) == 28, "Z6SUBTXINS column count");
static_assert(z6layout::columnsFit(kZ6SUBTXINSColumns, 2048), "Z6SUBTXINS columns");
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 0, originnode);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 1, timestamp);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 2, applicatin);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 3, apppattern);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 4, transactn);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 5, transpattn);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 6, clientna);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 7, clienthopt);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 8, clientppt);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 9, rootuuid);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 10, resptime);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 11, statuscode);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 12, datcoltype);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 13, sampletime);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 14, parentuuid);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 15, curruuid);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 16, instroot);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 17, totsvrrt);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 18, totcntt);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 19, totdnst);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 20, totrslvt);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 21, avgsvrt);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 22, avgcont);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 23, avgdnst);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 24, avgrslvt);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 25, clienttime);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 26, netwtime);
Z6_CHECK_COLUMN(tblsubtxins_t, kZ6SUBTXINSColumns, 27, servtime);

inline constexpr Z6TableLayout kZ6SUBTXINSLayout = {"Z6SUBTXINS", sizeof(tblsubtxins_t), 100, true, kZ6SUBTXINSColumns, 28};

#pragma pack(pop)
