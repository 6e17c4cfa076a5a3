// The client-application interval record.
//
// One record per client and application pair and interval. It belongs to no
// table: the analyzer keeps it in its stored interval files and builds the
// Z6CLNTAPP summary rows from it. Unlike Z6CLNTAPP it holds clienttime,
// netwtime and servtime right after maxrtt and has no sampletime and rank.
// Little-endian; texts blank-padded without terminator; units as in the
// table rows (ms, seconds for dintval, thousandths of a percent).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Z6ColumnRuns.h"

#pragma pack(push, 1)

// The fields are in stored-file order. The shared runs are spliced in piece by piece (counts, then
// mrtthres, extremes and parts) instead of through Z6_THRESHOLD_COLUMNS, because that run would
// bring in sampletime and rank and put datcoltype before the parts. A change to one of these runs
// in Z6ColumnRuns.h moves fields of this record too, and the assertions below stop the build when
// that happens.
struct tblclntappot_t {
  char client[128];      // client name
  char applicatin[128];  // application name
  // originnode fills bytes 256..287 and timestamp 288..303, so dintval, the first count, starts at
  // offset 304, a multiple of 4.
  Z6_ORIGIN_COLUMNS(Z6_FIELD, tblclntappot_t)
  Z6_COUNT_COLUMNS(Z6_FIELD, tblclntappot_t)
  int32_t mrtthres;      // response-time threshold, ms
  Z6_EXTREME_COLUMNS(Z6_FIELD, tblclntappot_t)
  Z6_PART_COLUMNS(Z6_FIELD, tblclntappot_t)
  char datcoltype[32];   // data-collection type text
  // Sixteen zero bytes between the end of datcoltype at 400 and aggby at 416.
  char reserved[16];     // zero
  int32_t aggby;         // aggregation flags
  Z6_TOTAL_COLUMNS(Z6_FIELD, tblclntappot_t)
};
// 256 name bytes + 48 origin + 40 counts + 4 threshold + 8 extremes + 12 parts + 32 datcoltype +
// 16 reserved + 4 aggby + 32 totals = 452. Under pack(1) there is no padding, so the size is
// exactly this sum.
static_assert(sizeof(tblclntappot_t) == 452, "client-application interval row size");
// Each assertion pins one field's offset and width, so a moved or resized field fails the build at
// that field and not only at the total size.
static_assert(offsetof(tblclntappot_t, client) == 0 && sizeof(tblclntappot_t::client) == 128, "tblclntappot_t.client");
static_assert(offsetof(tblclntappot_t, applicatin) == 128 && sizeof(tblclntappot_t::applicatin) == 128, "tblclntappot_t.applicatin");
static_assert(offsetof(tblclntappot_t, originnode) == 256 && sizeof(tblclntappot_t::originnode) == 32, "tblclntappot_t.originnode");
static_assert(offsetof(tblclntappot_t, timestamp) == 288 && sizeof(tblclntappot_t::timestamp) == 16, "tblclntappot_t.timestamp");
static_assert(offsetof(tblclntappot_t, dintval) == 304 && sizeof(tblclntappot_t::dintval) == 4, "tblclntappot_t.dintval");
static_assert(offsetof(tblclntappot_t, pcfail) == 308 && sizeof(tblclntappot_t::pcfail) == 4, "tblclntappot_t.pcfail");
static_assert(offsetof(tblclntappot_t, pcslow) == 312 && sizeof(tblclntappot_t::pcslow) == 4, "tblclntappot_t.pcslow");
static_assert(offsetof(tblclntappot_t, pcgood) == 316 && sizeof(tblclntappot_t::pcgood) == 4, "tblclntappot_t.pcgood");
static_assert(offsetof(tblclntappot_t, pcavail) == 320 && sizeof(tblclntappot_t::pcavail) == 4, "tblclntappot_t.pcavail");
static_assert(offsetof(tblclntappot_t, oatime) == 324 && sizeof(tblclntappot_t::oatime) == 4, "tblclntappot_t.oatime");
static_assert(offsetof(tblclntappot_t, failreq) == 328 && sizeof(tblclntappot_t::failreq) == 4, "tblclntappot_t.failreq");
static_assert(offsetof(tblclntappot_t, totreq) == 332 && sizeof(tblclntappot_t::totreq) == 4, "tblclntappot_t.totreq");
static_assert(offsetof(tblclntappot_t, slowreq) == 336 && sizeof(tblclntappot_t::slowreq) == 4, "tblclntappot_t.slowreq");
static_assert(offsetof(tblclntappot_t, succreq) == 340 && sizeof(tblclntappot_t::succreq) == 4, "tblclntappot_t.succreq");
static_assert(offsetof(tblclntappot_t, mrtthres) == 344 && sizeof(tblclntappot_t::mrtthres) == 4, "tblclntappot_t.mrtthres");
static_assert(offsetof(tblclntappot_t, minrtt) == 348 && sizeof(tblclntappot_t::minrtt) == 4, "tblclntappot_t.minrtt");
static_assert(offsetof(tblclntappot_t, maxrtt) == 352 && sizeof(tblclntappot_t::maxrtt) == 4, "tblclntappot_t.maxrtt");
// clienttime follows maxrtt directly (352 + 4 = 356), whereas in the table rows the part columns
// come last, after the totals.
static_assert(offsetof(tblclntappot_t, clienttime) == 356 && sizeof(tblclntappot_t::clienttime) == 4, "tblclntappot_t.clienttime");
static_assert(offsetof(tblclntappot_t, netwtime) == 360 && sizeof(tblclntappot_t::netwtime) == 4, "tblclntappot_t.netwtime");
static_assert(offsetof(tblclntappot_t, servtime) == 364 && sizeof(tblclntappot_t::servtime) == 4, "tblclntappot_t.servtime");
// datcoltype starts after the three 4-byte parts (356 + 12 = 368).
static_assert(offsetof(tblclntappot_t, datcoltype) == 368 && sizeof(tblclntappot_t::datcoltype) == 32, "tblclntappot_t.datcoltype");
static_assert(offsetof(tblclntappot_t, reserved) == 400 && sizeof(tblclntappot_t::reserved) == 16, "tblclntappot_t.reserved");
static_assert(offsetof(tblclntappot_t, aggby) == 416 && sizeof(tblclntappot_t::aggby) == 4, "tblclntappot_t.aggby");
// The totals begin right after aggby (416 + 4 = 420).
static_assert(offsetof(tblclntappot_t, totsvrrt) == 420 && sizeof(tblclntappot_t::totsvrrt) == 4, "tblclntappot_t.totsvrrt");
static_assert(offsetof(tblclntappot_t, totcntt) == 424 && sizeof(tblclntappot_t::totcntt) == 4, "tblclntappot_t.totcntt");
static_assert(offsetof(tblclntappot_t, totdnst) == 428 && sizeof(tblclntappot_t::totdnst) == 4, "tblclntappot_t.totdnst");
static_assert(offsetof(tblclntappot_t, totrslvt) == 432 && sizeof(tblclntappot_t::totrslvt) == 4, "tblclntappot_t.totrslvt");
static_assert(offsetof(tblclntappot_t, avgsvrt) == 436 && sizeof(tblclntappot_t::avgsvrt) == 4, "tblclntappot_t.avgsvrt");
static_assert(offsetof(tblclntappot_t, avgcont) == 440 && sizeof(tblclntappot_t::avgcont) == 4, "tblclntappot_t.avgcont");
static_assert(offsetof(tblclntappot_t, avgdnst) == 444 && sizeof(tblclntappot_t::avgdnst) == 4, "tblclntappot_t.avgdnst");
// The last field ends at 448 + 4 = 452, the asserted size, so nothing follows the totals.
static_assert(offsetof(tblclntappot_t, avgrslvt) == 448 && sizeof(tblclntappot_t::avgrslvt) == 4, "tblclntappot_t.avgrslvt");

#pragma pack(pop)
