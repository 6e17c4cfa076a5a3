// Row layouts of the tables fed by the agent's Java side: Z6PBCONF,
// Z6PBEVENT, Z6PBSTAT, Z6REALMS and Z6DEPOTSTS. Packed, little-endian; text
// columns blank-padded without a terminator; time columns 16-character row
// timestamps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Z6ColumnRuns.h"

#pragma pack(push, 1)

// Z6PBCONF, PB configuration.
struct tblpbconf_t {
  // Written by rowHead with the agent's origin node, blank-padded to 32 bytes.
  char originnode[32];
  char sdate_time[16];
  // scptname, scpttype and gpcommand come from worker string indexes 0, 1 and 2.
  char scptname[128];
  char scpttype[128];
  char gpcommand[128];
  // timeout, numret and retlag are 4-byte integers from worker indexes 3, 4 and 5.
  int32_t timeout;
  int32_t numret;
  int32_t retlag;
  // concur and abrtviol come from worker string indexes 6 and 7.
  char concur[16];
  char abrtviol[16];
  // From worker index 8; the last 4 bytes of the 480-byte row.
  int32_t clirc;
};

// Z6PBEVENT, PB events (event table).
struct tblpbevent_t {
  char originnode[32];
  char sdate_time[16];
  // Set by timeColumn from the worker's integer index 0, in seconds, as a 16-character row
  // timestamp.
  char tstamp[16];
  // sitname through evtdetail come from worker string indexes 1 to 8, in field order.
  char sitname[128];
  char scptname[128];
  char scpttype[128];
  char cmdname[128];
  char evttype[128];
  char violdata[128];
  char exptdata[128];
  char evtdetail[1024];
};

// Z6PBSTAT, PB status.
struct tblpbstat_t {
  char originnode[32];
  char sdate_time[16];
  char sitname[128];
  char scptname[128];
  char scpttype[128];
  char cmdname[128];
  char lasttime[16];
  char lastupd[16];
  // The only integer column of Z6PBSTAT; everything else is text.
  int32_t lastdur;
  char laststat[32];
  char currstat[32];
};

// Z6REALMS, realms. The password column is never shown in a trace.
struct tblrealms_t {
  char originnode[32];
  char timestamp[16];
  char realmname[128];
  char hostname[128];
  char username[32];
  char password[32];
  char realmtype[32];
  char authtype[32];
};

// Z6DEPOTSTS, depot status; the only layout without a time column.
struct tbldepotsts_t {
  char originnode[32];
  char depotnode[32];
};

#pragma pack(pop)

// Entries are listed in struct order and each type matches its field: CHAR for text, INT32 for
// int32_t.
inline constexpr Z6ColumnInfo kZ6PBCONFColumns[] = {
    Z6_COLUMN(tblpbconf_t, originnode, CHAR), Z6_COLUMN(tblpbconf_t, sdate_time, CHAR),
    Z6_COLUMN(tblpbconf_t, scptname, CHAR),   Z6_COLUMN(tblpbconf_t, scpttype, CHAR),
    Z6_COLUMN(tblpbconf_t, gpcommand, CHAR),  Z6_COLUMN(tblpbconf_t, timeout, INT32),
    Z6_COLUMN(tblpbconf_t, numret, INT32),    Z6_COLUMN(tblpbconf_t, retlag, INT32),
    Z6_COLUMN(tblpbconf_t, concur, CHAR),     Z6_COLUMN(tblpbconf_t, abrtviol, CHAR),
    Z6_COLUMN(tblpbconf_t, clirc, INT32),
};
// 32+16 + 3×128 + 3×4 + 2×16 + 4 = 480. Changing a width means updating this value and the 480
// passed to columnsFit.
static_assert(sizeof(tblpbconf_t) == 480, "Z6PBCONF row size");
// Ties the array to the count of 11 written into kZ6PBCONFLayout, which is a literal and must be
// kept in step.
static_assert(z6layout::columnCount(kZ6PBCONFColumns) == 11, "Z6PBCONF column count");
static_assert(z6layout::columnsFit(kZ6PBCONFColumns, 480), "Z6PBCONF columns");
inline constexpr Z6TableLayout kZ6PBCONFLayout = {"Z6PBCONF", sizeof(tblpbconf_t), 10, false,
                                                  kZ6PBCONFColumns, 11};

inline constexpr Z6ColumnInfo kZ6PBEVENTColumns[] = {
    Z6_COLUMN(tblpbevent_t, originnode, CHAR), Z6_COLUMN(tblpbevent_t, sdate_time, CHAR),
    Z6_COLUMN(tblpbevent_t, tstamp, CHAR),     Z6_COLUMN(tblpbevent_t, sitname, CHAR),
    Z6_COLUMN(tblpbevent_t, scptname, CHAR),   Z6_COLUMN(tblpbevent_t, scpttype, CHAR),
    Z6_COLUMN(tblpbevent_t, cmdname, CHAR),    Z6_COLUMN(tblpbevent_t, evttype, CHAR),
    Z6_COLUMN(tblpbevent_t, violdata, CHAR),   Z6_COLUMN(tblpbevent_t, exptdata, CHAR),
    Z6_COLUMN(tblpbevent_t, evtdetail, CHAR),
};
// 32 + 16 + 16 + 7×128 + 1024 = 1984.
static_assert(sizeof(tblpbevent_t) == 1984, "Z6PBEVENT row size");
static_assert(z6layout::columnCount(kZ6PBEVENTColumns) == 11, "Z6PBEVENT column count");
static_assert(z6layout::columnsFit(kZ6PBEVENTColumns, 1984), "Z6PBEVENT columns");
// The event table carries 50 and true, as Z6AGNTMSGS does; the other Java-fed layouts carry false.
inline constexpr Z6TableLayout kZ6PBEVENTLayout = {"Z6PBEVENT", sizeof(tblpbevent_t), 50, true,
                                                   kZ6PBEVENTColumns, 11};

inline constexpr Z6ColumnInfo kZ6PBSTATColumns[] = {
    Z6_COLUMN(tblpbstat_t, originnode, CHAR), Z6_COLUMN(tblpbstat_t, sdate_time, CHAR),
    Z6_COLUMN(tblpbstat_t, sitname, CHAR),    Z6_COLUMN(tblpbstat_t, scptname, CHAR),
    Z6_COLUMN(tblpbstat_t, scpttype, CHAR),   Z6_COLUMN(tblpbstat_t, cmdname, CHAR),
    Z6_COLUMN(tblpbstat_t, lasttime, CHAR),   Z6_COLUMN(tblpbstat_t, lastupd, CHAR),
    Z6_COLUMN(tblpbstat_t, lastdur, INT32),   Z6_COLUMN(tblpbstat_t, laststat, CHAR),
    Z6_COLUMN(tblpbstat_t, currstat, CHAR),
};
// 32+16 + 4×128 + 2×16 + 4 + 2×32 = 660.
static_assert(sizeof(tblpbstat_t) == 660, "Z6PBSTAT row size");
static_assert(z6layout::columnCount(kZ6PBSTATColumns) == 11, "Z6PBSTAT column count");
static_assert(z6layout::columnsFit(kZ6PBSTATColumns, 660), "Z6PBSTAT columns");
inline constexpr Z6TableLayout kZ6PBSTATLayout = {"Z6PBSTAT", sizeof(tblpbstat_t), 10, false,
                                                  kZ6PBSTATColumns, 11};

inline constexpr Z6ColumnInfo kZ6REALMSColumns[] = {
    Z6_COLUMN(tblrealms_t, originnode, CHAR), Z6_COLUMN(tblrealms_t, timestamp, CHAR),
    Z6_COLUMN(tblrealms_t, realmname, CHAR),  Z6_COLUMN(tblrealms_t, hostname, CHAR),
    Z6_COLUMN(tblrealms_t, username, CHAR),   Z6_COLUMN(tblrealms_t, password, CHAR),
    Z6_COLUMN(tblrealms_t, realmtype, CHAR),  Z6_COLUMN(tblrealms_t, authtype, CHAR),
};
// 32+16 + 2×128 + 4×32 = 432.
static_assert(sizeof(tblrealms_t) == 432, "Z6REALMS row size");
static_assert(z6layout::columnCount(kZ6REALMSColumns) == 8, "Z6REALMS column count");
static_assert(z6layout::columnsFit(kZ6REALMSColumns, 432), "Z6REALMS columns");
inline constexpr Z6TableLayout kZ6REALMSLayout = {"Z6REALMS", sizeof(tblrealms_t), 100, false,
                                                  kZ6REALMSColumns, 8};

inline constexpr Z6ColumnInfo kZ6DEPOTSTSColumns[] = {
    Z6_COLUMN(tbldepotsts_t, originnode, CHAR),
    Z6_COLUMN(tbldepotsts_t, depotnode, CHAR),
};
// Two 32-byte node names.
static_assert(sizeof(tbldepotsts_t) == 64, "Z6DEPOTSTS row size");
static_assert(z6layout::columnCount(kZ6DEPOTSTSColumns) == 2, "Z6DEPOTSTS column count");
static_assert(z6layout::columnsFit(kZ6DEPOTSTSColumns, 64), "Z6DEPOTSTS columns");
inline constexpr Z6TableLayout kZ6DEPOTSTSLayout = {"Z6DEPOTSTS", sizeof(tbldepotsts_t), 10, false,
                                                    kZ6DEPOTSTSColumns, 2};
