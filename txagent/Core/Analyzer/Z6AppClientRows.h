// Row layouts of the response-time tables by application and by client.
//
// Each record is at once the row the analyzer fills, the column list the
// table classes report, and (Z6APPOT, Z6CLNTOT) the record of the stored
// interval files. Character columns are blank-padded without terminator;
// times are milliseconds, dintval seconds, the pc* shares thousandths of a
// percent (100000 = 100 %); timestamp and sampletime are 16-character row
// timestamps.
#pragma once

#include "Z6ColumnInfo.h"

#pragma pack(push, 1)

// Z6APPOT, application per interval (event table), and Z6APPSM, application summary.
struct tblappot_t {
  char applicatin[128];     // application name
  int16_t importance;       // importance (from the matching transaction pattern)
  char originnode[32];      // the agent's origin node name
  char timestamp[16];       // row timestamp of the period start
  char _pad178[2];  // belongs to no column; zero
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

inline constexpr Z6ColumnInfo kZ6APPOTColumns[] = {
    {"applicatin", 0, 128, Z6_COLTYPE_CHAR},
    {"importance", 128, 2, Z6_COLTYPE_INT16},
    {"originnode", 130, 32, Z6_COLTYPE_CHAR},
    {"timestamp", 162, 16, Z6_COLTYPE_CHAR},
    {"dintval", 180, 4, Z6_COLTYPE_INT32},
    {"pcfail", 184, 4, Z6_COLTYPE_INT32},
    {"pcslow", 188, 4, Z6_COLTYPE_INT32},
    {"pcgood", 192, 4, Z6_COLTYPE_INT32},
    {"pcavail", 196, 4, Z6_COLTYPE_INT32},
    {"oatime", 200, 4, Z6_COLTYPE_INT32},
    {"failreq", 204, 4, Z6_COLTYPE_INT32},
    {"totreq", 208, 4, Z6_COLTYPE_INT32},
    {"slowreq", 212, 4, Z6_COLTYPE_INT32},
    {"succreq", 216, 4, Z6_COLTYPE_INT32},
    {"mrtthres", 220, 4, Z6_COLTYPE_INT32},
    {"minrtt", 224, 4, Z6_COLTYPE_INT32},
    {"maxrtt", 228, 4, Z6_COLTYPE_INT32},
    {"datcoltype", 232, 32, Z6_COLTYPE_CHAR},
    {"sampletime", 264, 16, Z6_COLTYPE_CHAR},
    {"rank", 280, 4, Z6_COLTYPE_INT32},
    {"aggby", 284, 4, Z6_COLTYPE_INT32},
    {"totsvrrt", 288, 4, Z6_COLTYPE_INT32},
    {"totcntt", 292, 4, Z6_COLTYPE_INT32},
    {"totdnst", 296, 4, Z6_COLTYPE_INT32},
    {"totrslvt", 300, 4, Z6_COLTYPE_INT32},
    {"avgsvrt", 304, 4, Z6_COLTYPE_INT32},
    {"avgcont", 308, 4, Z6_COLTYPE_INT32},
    {"avgdnst", 312, 4, Z6_COLTYPE_INT32},
    {"avgrslvt", 316, 4, Z6_COLTYPE_INT32},
    {"clienttime", 320, 4, Z6_COLTYPE_INT32},
    {"netwtime", 324, 4, Z6_COLTYPE_INT32},
    {"servtime", 328, 4, Z6_COLTYPE_INT32},
};
static_assert(sizeof(tblappot_t) == 332, "Z6APPOT row size");
static_assert(sizeof(kZ6APPOTColumns) / sizeof(Z6ColumnInfo) == 32, "Z6APPOT column count");
static_assert(z6layout::columnsFit(kZ6APPOTColumns, 332), "Z6APPOT columns");
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 0, applicatin);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 1, importance);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 2, originnode);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 3, timestamp);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 4, dintval);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 5, pcfail);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 6, pcslow);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 7, pcgood);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 8, pcavail);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 9, oatime);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 10, failreq);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 11, totreq);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 12, slowreq);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 13, succreq);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 14, mrtthres);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 15, minrtt);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 16, maxrtt);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 17, datcoltype);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 18, sampletime);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 19, rank);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 20, aggby);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 21, totsvrrt);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 22, totcntt);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 23, totdnst);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 24, totrslvt);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 25, avgsvrt);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 26, avgcont);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 27, avgdnst);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 28, avgrslvt);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 29, clienttime);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 30, netwtime);
Z6_CHECK_COLUMN(tblappot_t, kZ6APPOTColumns, 31, servtime);

inline constexpr Z6TableLayout kZ6APPOTLayout = {"Z6APPOT", sizeof(tblappot_t), 100, true, kZ6APPOTColumns, 32};
inline constexpr Z6TableLayout kZ6APPSMLayout = {"Z6APPSM", sizeof(tblappot_t), 100, false, kZ6APPOTColumns, 32};

// Z6APPSM rows have the Z6APPOT layout byte for byte.
using tblappsm_t = tblappot_t;

// Z6APPCS, current application interval: the Z6APPOT layout without aggby.
struct tblappcs_t {
  char applicatin[128];     // application name
  int16_t importance;       // importance (from the matching transaction pattern)
  char originnode[32];      // the agent's origin node name
  char timestamp[16];       // row timestamp of the period start
  char _pad178[2];  // belongs to no column; zero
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

inline constexpr Z6ColumnInfo kZ6APPCSColumns[] = {
    {"applicatin", 0, 128, Z6_COLTYPE_CHAR},
    {"importance", 128, 2, Z6_COLTYPE_INT16},
    {"originnode", 130, 32, Z6_COLTYPE_CHAR},
    {"timestamp", 162, 16, Z6_COLTYPE_CHAR},
    {"dintval", 180, 4, Z6_COLTYPE_INT32},
    {"pcfail", 184, 4, Z6_COLTYPE_INT32},
    {"pcslow", 188, 4, Z6_COLTYPE_INT32},
    {"pcgood", 192, 4, Z6_COLTYPE_INT32},
    {"pcavail", 196, 4, Z6_COLTYPE_INT32},
    {"oatime", 200, 4, Z6_COLTYPE_INT32},
    {"failreq", 204, 4, Z6_COLTYPE_INT32},
    {"totreq", 208, 4, Z6_COLTYPE_INT32},
    {"slowreq", 212, 4, Z6_COLTYPE_INT32},
    {"succreq", 216, 4, Z6_COLTYPE_INT32},
    {"mrtthres", 220, 4, Z6_COLTYPE_INT32},
    {"minrtt", 224, 4, Z6_COLTYPE_INT32},
    {"maxrtt", 228, 4, Z6_COLTYPE_INT32},
    {"datcoltype", 232, 32, Z6_COLTYPE_CHAR},
    {"sampletime", 264, 16, Z6_COLTYPE_CHAR},
    {"rank", 280, 4, Z6_COLTYPE_INT32},
    {"totsvrrt", 284, 4, Z6_COLTYPE_INT32},
    {"totcntt", 288, 4, Z6_COLTYPE_INT32},
    {"totdnst", 292, 4, Z6_COLTYPE_INT32},
    {"totrslvt", 296, 4, Z6_COLTYPE_INT32},
    {"avgsvrt", 300, 4, Z6_COLTYPE_INT32},
    {"avgcont", 304, 4, Z6_COLTYPE_INT32},
    {"avgdnst", 308, 4, Z6_COLTYPE_INT32},
    {"avgrslvt", 312, 4, Z6_COLTYPE_INT32},
    {"clienttime", 316, 4, Z6_COLTYPE_INT32},
    {"netwtime", 320, 4, Z6_COLTYPE_INT32},
    {"servtime", 324, 4, Z6_COLTYPE_INT32},
};
static_assert(sizeof(tblappcs_t) == 328, "Z6APPCS row size");
static_assert(sizeof(kZ6APPCSColumns) / sizeof(Z6ColumnInfo) == 31, "Z6APPCS column count");
static_assert(z6layout::columnsFit(kZ6APPCSColumns, 328), "Z6APPCS columns");
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 0, applicatin);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 1, importance);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 2, originnode);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 3, timestamp);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 4, dintval);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 5, pcfail);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 6, pcslow);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 7, pcgood);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 8, pcavail);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 9, oatime);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 10, failreq);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 11, totreq);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 12, slowreq);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 13, succreq);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 14, mrtthres);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 15, minrtt);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 16, maxrtt);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 17, datcoltype);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 18, sampletime);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 19, rank);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 20, totsvrrt);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 21, totcntt);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 22, totdnst);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 23, totrslvt);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 24, avgsvrt);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 25, avgcont);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 26, avgdnst);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 27, avgrslvt);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 28, clienttime);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 29, netwtime);
Z6_CHECK_COLUMN(tblappcs_t, kZ6APPCSColumns, 30, servtime);

inline constexpr Z6TableLayout kZ6APPCSLayout = {"Z6APPCS", sizeof(tblappcs_t), 100, false, kZ6APPCSColumns, 31};

// Z6CLNTAPP, client and application summary.
struct tblclntapp_t {
  char client[128];         // client name
  char applicatin[128];     // application name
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

inline constexpr Z6ColumnInfo kZ6CLNTAPPColumns[] = {
    {"client", 0, 128, Z6_COLTYPE_CHAR},
    {"applicatin", 128, 128, Z6_COLTYPE_CHAR},
    {"originnode", 256, 32, Z6_COLTYPE_CHAR},
    {"timestamp", 288, 16, Z6_COLTYPE_CHAR},
    {"dintval", 304, 4, Z6_COLTYPE_INT32},
    {"pcfail", 308, 4, Z6_COLTYPE_INT32},
    {"pcslow", 312, 4, Z6_COLTYPE_INT32},
    {"pcgood", 316, 4, Z6_COLTYPE_INT32},
    {"pcavail", 320, 4, Z6_COLTYPE_INT32},
    {"oatime", 324, 4, Z6_COLTYPE_INT32},
    {"failreq", 328, 4, Z6_COLTYPE_INT32},
    {"totreq", 332, 4, Z6_COLTYPE_INT32},
    {"slowreq", 336, 4, Z6_COLTYPE_INT32},
    {"succreq", 340, 4, Z6_COLTYPE_INT32},
    {"mrtthres", 344, 4, Z6_COLTYPE_INT32},
    {"minrtt", 348, 4, Z6_COLTYPE_INT32},
    {"maxrtt", 352, 4, Z6_COLTYPE_INT32},
    {"datcoltype", 356, 32, Z6_COLTYPE_CHAR},
    {"sampletime", 388, 16, Z6_COLTYPE_CHAR},
    {"rank", 404, 4, Z6_COLTYPE_INT32},
    {"aggby", 408, 4, Z6_COLTYPE_INT32},
    {"totsvrrt", 412, 4, Z6_COLTYPE_INT32},
    {"totcntt", 416, 4, Z6_COLTYPE_INT32},
    {"totdnst", 420, 4, Z6_COLTYPE_INT32},
    {"totrslvt", 424, 4, Z6_COLTYPE_INT32},
    {"avgsvrt", 428, 4, Z6_COLTYPE_INT32},
    {"avgcont", 432, 4, Z6_COLTYPE_INT32},
    {"avgdnst", 436, 4, Z6_COLTYPE_INT32},
    {"avgrslvt", 440, 4, Z6_COLTYPE_INT32},
    {"clienttime", 444, 4, Z6_COLTYPE_INT32},
    {"netwtime", 448, 4, Z6_COLTYPE_INT32},
    {"servtime", 452, 4, Z6_COLTYPE_INT32},
};
static_assert(sizeof(tblclntapp_t) == 456, "Z6CLNTAPP row size");
static_assert(sizeof(kZ6CLNTAPPColumns) / sizeof(Z6ColumnInfo) == 32, "Z6CLNTAPP column count");
static_assert(z6layout::columnsFit(kZ6CLNTAPPColumns, 456), "Z6CLNTAPP columns");
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 0, client);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 1, applicatin);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 2, originnode);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 3, timestamp);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 4, dintval);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 5, pcfail);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 6, pcslow);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 7, pcgood);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 8, pcavail);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 9, oatime);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 10, failreq);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 11, totreq);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 12, slowreq);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 13, succreq);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 14, mrtthres);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 15, minrtt);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 16, maxrtt);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 17, datcoltype);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 18, sampletime);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 19, rank);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 20, aggby);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 21, totsvrrt);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 22, totcntt);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 23, totdnst);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 24, totrslvt);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 25, avgsvrt);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 26, avgcont);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 27, avgdnst);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 28, avgrslvt);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 29, clienttime);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 30, netwtime);
Z6_CHECK_COLUMN(tblclntapp_t, kZ6CLNTAPPColumns, 31, servtime);

inline constexpr Z6TableLayout kZ6CLNTAPPLayout = {"Z6CLNTAPP", sizeof(tblclntapp_t), 100, false, kZ6CLNTAPPColumns, 32};

// Z6CLNTOT, client per interval (event table), and Z6CLNTSM, client summary.
struct tblclntot_t {
  char client[128];         // client name
  char ip[16];              // client IP address text
  char hostname[128];       // client host name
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
  char ipv6[128];           // client IPv6 address text
};

inline constexpr Z6ColumnInfo kZ6CLNTOTColumns[] = {
    {"client", 0, 128, Z6_COLTYPE_CHAR},
    {"ip", 128, 16, Z6_COLTYPE_CHAR},
    {"hostname", 144, 128, Z6_COLTYPE_CHAR},
    {"originnode", 272, 32, Z6_COLTYPE_CHAR},
    {"timestamp", 304, 16, Z6_COLTYPE_CHAR},
    {"dintval", 320, 4, Z6_COLTYPE_INT32},
    {"pcfail", 324, 4, Z6_COLTYPE_INT32},
    {"pcslow", 328, 4, Z6_COLTYPE_INT32},
    {"pcgood", 332, 4, Z6_COLTYPE_INT32},
    {"pcavail", 336, 4, Z6_COLTYPE_INT32},
    {"oatime", 340, 4, Z6_COLTYPE_INT32},
    {"failreq", 344, 4, Z6_COLTYPE_INT32},
    {"totreq", 348, 4, Z6_COLTYPE_INT32},
    {"slowreq", 352, 4, Z6_COLTYPE_INT32},
    {"succreq", 356, 4, Z6_COLTYPE_INT32},
    {"mrtthres", 360, 4, Z6_COLTYPE_INT32},
    {"minrtt", 364, 4, Z6_COLTYPE_INT32},
    {"maxrtt", 368, 4, Z6_COLTYPE_INT32},
    {"datcoltype", 372, 32, Z6_COLTYPE_CHAR},
    {"sampletime", 404, 16, Z6_COLTYPE_CHAR},
    {"rank", 420, 4, Z6_COLTYPE_INT32},
    {"aggby", 424, 4, Z6_COLTYPE_INT32},
    {"totsvrrt", 428, 4, Z6_COLTYPE_INT32},
    {"totcntt", 432, 4, Z6_COLTYPE_INT32},
    {"totdnst", 436, 4, Z6_COLTYPE_INT32},
    {"totrslvt", 440, 4, Z6_COLTYPE_INT32},
    {"avgsvrt", 444, 4, Z6_COLTYPE_INT32},
    {"avgcont", 448, 4, Z6_COLTYPE_INT32},
    {"avgdnst", 452, 4, Z6_COLTYPE_INT32},
    {"avgrslvt", 456, 4, Z6_COLTYPE_INT32},
    {"clienttime", 460, 4, Z6_COLTYPE_INT32},
    {"netwtime", 464, 4, Z6_COLTYPE_INT32},
    {"servtime", 468, 4, Z6_COLTYPE_INT32},
    {"ipv6", 472, 128, Z6_COLTYPE_CHAR},
};
static_assert(sizeof(tblclntot_t) == 600, "Z6CLNTOT row size");
static_assert(sizeof(kZ6CLNTOTColumns) / sizeof(Z6ColumnInfo) == 34, "Z6CLNTOT column count");
static_assert(z6layout::columnsFit(kZ6CLNTOTColumns, 600), "Z6CLNTOT columns");
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 0, client);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 1, ip);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 2, hostname);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 3, originnode);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 4, timestamp);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 5, dintval);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 6, pcfail);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 7, pcslow);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 8, pcgood);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 9, pcavail);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 10, oatime);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 11, failreq);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 12, totreq);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 13, slowreq);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 14, succreq);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 15, mrtthres);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 16, minrtt);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 17, maxrtt);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 18, datcoltype);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 19, sampletime);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 20, rank);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 21, aggby);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 22, totsvrrt);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 23, totcntt);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 24, totdnst);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 25, totrslvt);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 26, avgsvrt);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 27, avgcont);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 28, avgdnst);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 29, avgrslvt);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 30, clienttime);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 31, netwtime);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 32, servtime);
Z6_CHECK_COLUMN(tblclntot_t, kZ6CLNTOTColumns, 33, ipv6);

inline constexpr Z6TableLayout kZ6CLNTOTLayout = {"Z6CLNTOT", sizeof(tblclntot_t), 100, true, kZ6CLNTOTColumns, 34};
inline constexpr Z6TableLayout kZ6CLNTSMLayout = {"Z6CLNTSM", sizeof(tblclntot_t), 100, false, kZ6CLNTOTColumns, 34};

// Z6CLNTSM rows have the Z6CLNTOT layout byte for byte.
using tblclntsm_t = tblclntot_t;

#pragma pack(pop)
