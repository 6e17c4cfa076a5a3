// Runs of columns that several row layouts hold in the same order.
//
// A run is a list of entries X(Row, type, field, extent, coltype). A record
// declares a run's fields with Z6_FIELD and its column table lists them with
// Z6_COLUMN_OF, so each column is spelled once and the table takes offset
// and length from the record itself. Macros, because a run shared any other
// way would sit behind a member name (row.counts.pcfail) or in a base class
// (the record would no longer be standard-layout, and offsetof would not
// apply); the rows keep their flat fields.
//
// Times are milliseconds, dintval seconds, the pc* shares thousandths of a
// percent (100000 = 100 %); timestamp and sampletime are 16-character row
// timestamps; texts are blank-padded without terminator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Z6ColumnInfo.h"

// One record field of a run entry.
#define Z6_FIELD(Row, type, field, extent, coltype) type field extent;

// One column of a record, its offset and length taken from the record.
#define Z6_COLUMN(Row, field, coltype) \
  { #field, int(offsetof(Row, field)), int(sizeof(Row::field)), Z6_COLTYPE_##coltype }

// One column of a run entry.
#define Z6_COLUMN_OF(Row, type, field, extent, coltype) Z6_COLUMN(Row, field, coltype),

// Where and when a row comes from.
#define Z6_ORIGIN_COLUMNS(X, Row)                                           \
  X(Row, char, originnode, [32], CHAR) /* the agent's origin node name */ \
  X(Row, char, timestamp, [16], CHAR)  /* start of the period (instances: of the transaction) */

// The aggregate's period, shares, average and counts.
#define Z6_COUNT_COLUMNS(X, Row)                                  \
  X(Row, int32_t, dintval, , INT32) /* length of the period, s */ \
  X(Row, int32_t, pcfail, , INT32)  /* failed share */            \
  X(Row, int32_t, pcslow, , INT32)  /* slow share */              \
  X(Row, int32_t, pcgood, , INT32)  /* good share */              \
  X(Row, int32_t, pcavail, , INT32) /* availability */            \
  X(Row, int32_t, oatime, , INT32)  /* average response time */   \
  X(Row, int32_t, failreq, , INT32) /* failed transactions */     \
  X(Row, int32_t, totreq, , INT32)  /* all transactions */        \
  X(Row, int32_t, slowreq, , INT32) /* slow transactions */       \
  X(Row, int32_t, succreq, , INT32) /* good transactions */

// Smallest and largest response time.
#define Z6_EXTREME_COLUMNS(X, Row)   \
  X(Row, int32_t, minrtt, , INT32) \
  X(Row, int32_t, maxrtt, , INT32)

// Data-collection type, time of the sample and rank,
// (pcfail x 100 + pcslow) x weight.
#define Z6_SAMPLE_COLUMNS(X, Row)             \
  X(Row, char, datcoltype, [32], CHAR)      \
  X(Row, char, sampletime, [16], CHAR)      \
  X(Row, int32_t, rank, , INT32)

// Sums of the server, connect, DNS and response-metric times, and their
// averages (an instance row holds its own times in both).
#define Z6_TOTAL_COLUMNS(X, Row)        \
  X(Row, int32_t, totsvrrt, , INT32) \
  X(Row, int32_t, totcntt, , INT32)  \
  X(Row, int32_t, totdnst, , INT32)  \
  X(Row, int32_t, totrslvt, , INT32) \
  X(Row, int32_t, avgsvrt, , INT32)  \
  X(Row, int32_t, avgcont, , INT32)  \
  X(Row, int32_t, avgdnst, , INT32)  \
  X(Row, int32_t, avgrslvt, , INT32)

// The client, network and server parts of the response time (averages).
#define Z6_PART_COLUMNS(X, Row)           \
  X(Row, int32_t, clienttime, , INT32) \
  X(Row, int32_t, netwtime, , INT32)   \
  X(Row, int32_t, servtime, , INT32)

// Counts, threshold, extremes and sample columns of the interval rows that
// have a threshold.
#define Z6_THRESHOLD_COLUMNS(X, Row)                                 \
  Z6_COUNT_COLUMNS(X, Row)                                           \
  X(Row, int32_t, mrtthres, , INT32) /* response-time threshold */   \
  Z6_EXTREME_COLUMNS(X, Row)                                         \
  Z6_SAMPLE_COLUMNS(X, Row)

// The web-response sums and averages and the parts of the response time.
#define Z6_BREAKDOWN_COLUMNS(X, Row) \
  Z6_TOTAL_COLUMNS(X, Row)           \
  Z6_PART_COLUMNS(X, Row)

// Everything after the key, origin and timestamp of an interval or summary
// row by application, client and application, client, or transaction.
#define Z6_INTERVAL_COLUMNS(X, Row)                        \
  Z6_THRESHOLD_COLUMNS(X, Row)                             \
  X(Row, int32_t, aggby, , INT32) /* aggregation flags */  \
  Z6_BREAKDOWN_COLUMNS(X, Row)

// The same for a current-interval (CS) row: the interval row without aggby.
#define Z6_CURRENT_COLUMNS(X, Row) \
  Z6_THRESHOLD_COLUMNS(X, Row)     \
  Z6_BREAKDOWN_COLUMNS(X, Row)

// The leading columns of both instance rows: origin, the start of the
// transaction, and its names, each name twice or three times over.
#define Z6_INSTANCE_NAME_COLUMNS(X, Row)  \
  Z6_ORIGIN_COLUMNS(X, Row)              \
  X(Row, char, applicatin, [255], CHAR)  \
  X(Row, char, apppattern, [255], CHAR)  \
  X(Row, char, transactn, [255], CHAR)   \
  X(Row, char, transpattn, [255], CHAR)  \
  X(Row, char, clientna, [255], CHAR)    \
  X(Row, char, clienthopt, [255], CHAR)  \
  X(Row, char, clientppt, [255], CHAR)   \
  X(Row, char, rootuuid, [32], CHAR) /* the first 32 characters of the root UUID */
