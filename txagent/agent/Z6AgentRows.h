// Row layouts of the agent's own tables Z6AGNTDTS (one row per property of
// the agent) and Z6AGNTMSGS (one row per agent message). Packed,
// little-endian; text columns blank-padded without a terminator; time
// columns 16-character row timestamps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Z6ColumnRuns.h"

#pragma pack(push, 1)

// Z6AGNTDTS, one entry of the agent's property map.
struct tblagntdts_t {
  char originnode[32];  // the agent's origin node name
  char timestamp[16];   // row timestamp of the sample
  char property[255];   // property key
  char value[255];      // property value
  char sampletime[16];  // row timestamp of the sample (the same time)
};

// Z6AGNTMSGS, one agent message (event table).
struct tblagntmsgs_t {
  char originnode[32];   // the agent's origin node name
  char msgdattime[16];   // row timestamp of the message
  char sdate_time[16];   // row timestamp of the row's making
  int32_t severity;      // severity of the message
  char component[32];    // component text of the message
  char msgid[32];        // message identifier
  char msgtext[1024];    // message text, UTF-8
  char msgsource[512];   // source of the message, UTF-8
};

#pragma pack(pop)

inline constexpr Z6ColumnInfo kZ6AGNTDTSColumns[] = {
    Z6_COLUMN(tblagntdts_t, originnode, CHAR), Z6_COLUMN(tblagntdts_t, timestamp, CHAR),
    Z6_COLUMN(tblagntdts_t, property, CHAR),   Z6_COLUMN(tblagntdts_t, value, CHAR),
    Z6_COLUMN(tblagntdts_t, sampletime, CHAR),
};
static_assert(sizeof(tblagntdts_t) == 574, "Z6AGNTDTS row size");
static_assert(z6layout::columnCount(kZ6AGNTDTSColumns) == 5, "Z6AGNTDTS column count");
static_assert(z6layout::columnsFit(kZ6AGNTDTSColumns, 574), "Z6AGNTDTS columns");
inline constexpr Z6TableLayout kZ6AGNTDTSLayout = {"Z6AGNTDTS", sizeof(tblagntdts_t), 10, false,
                                                   kZ6AGNTDTSColumns, 5};

inline constexpr Z6ColumnInfo kZ6AGNTMSGSColumns[] = {
    Z6_COLUMN(tblagntmsgs_t, originnode, CHAR), Z6_COLUMN(tblagntmsgs_t, msgdattime, CHAR),
    Z6_COLUMN(tblagntmsgs_t, sdate_time, CHAR), Z6_COLUMN(tblagntmsgs_t, severity, INT32),
    Z6_COLUMN(tblagntmsgs_t, component, CHAR),  Z6_COLUMN(tblagntmsgs_t, msgid, CHAR),
    Z6_COLUMN(tblagntmsgs_t, msgtext, UTF8),    Z6_COLUMN(tblagntmsgs_t, msgsource, UTF8),
};
static_assert(sizeof(tblagntmsgs_t) == 1668, "Z6AGNTMSGS row size");
static_assert(z6layout::columnCount(kZ6AGNTMSGSColumns) == 8, "Z6AGNTMSGS column count");
static_assert(z6layout::columnsFit(kZ6AGNTMSGSColumns, 1668), "Z6AGNTMSGS columns");
inline constexpr Z6TableLayout kZ6AGNTMSGSLayout = {"Z6AGNTMSGS", sizeof(tblagntmsgs_t), 50, true,
                                                    kZ6AGNTMSGSColumns, 8};
