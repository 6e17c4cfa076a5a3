/*
 * Holds the framework's process-wide state: a cached time-zone offset, daylight flag and expiry
 * under g_tzLock, the dump settings, the default code page and language, and the class memory
 * pools. initializeOnce runs a single time behind OGX_InitializeFramework's once-gate. It computes
 * the first offset, reads the environment, creates the pools and sets the code page. After that,
 * OGX_GetTimeZoneOffset refreshes the cache lazily each time the current time passes the stored
 * expiry.
 */
#include "OGX_Framework.h"

#include <cstdlib>
#include <new>

#include "LinkedList.h"
#include "MemPool.h"
#include "OGX_Utilities.h"
#include "QYOGX_Lock.h"
#include "qkv1.h"
#include "qlg2.h"
#include "qtr1.h"
#include "qyogx_ras.h"

QTR1_UNIT("ygwbufwk", "01.00");

MemPool* QYGW_timer_elmt_pool = nullptr;

namespace {

// Trace bit that reports time-zone offset changes.
constexpr unsigned kTimeZoneTrace = 0x100;

// Guards the three time-zone values. Zero-initialised, which is a valid
// unlocked mutex before OGX_InitializeFramework initialises it again.
QKV1_Lock g_tzLock;
int g_tzOffset = 0;
int g_tzDaylight = 0;
time_t g_tzExpiry = 0;
// A negative value marks the adjust hour as unread, so the environment is consulted only on the
// first computation.
int g_adjustHour = -1;  // not read yet

int g_dumpData = 0;
int g_dumpMaxRows = 0;
int g_defaultCodepage = 37;
int g_defaultLanguage = 1;

constexpr int kNameSize = 80;

MemPool* newClassPool(uint32_t size, uint32_t count) {
  // The nothrow form turns an allocation failure into a null pointer, which is then raised as
  // QYOGX_NO_MEMORY with this unit's name and line.
  MemPool* pool = new (std::nothrow) MemPool(size, count);
  if (pool == nullptr) qyogx_ras_throw_sa(QYOGX_NO_MEMORY, "ygwbufwk", __LINE__);
  return pool;
}

void initializeOnce(void*) {
  QTR1_FUNCTION("OGX_InitializeFramework");
  time_t now = QKV1_GetTime();
  // The lock is initialised here, before its first use, and it is held around the first
  // computation just as it is around every later one.
  QKV1_InitializeLock(&g_tzLock);
  QKV1_GetLock(&g_tzLock);
  OGX_SetTimeZoneOffset(&now);
  QKV1_ReleaseLock(&g_tzLock);

  const char* dump = QKV1_GetEnv("OGX_DUMP_DATA");
  if (dump == nullptr) dump = "N";
  g_dumpData = dump[0] == 'Y' ? 1 : 0;
  const char* rows = QKV1_GetEnv("OGX_DUMP_MAX_ROWS");
  g_dumpMaxRows = atoi(rows != nullptr ? rows : "5");

  // The second argument is the number of elements each pool obtains per block.
  QYOGX_Lock::_pool = newClassPool(sizeof(QYOGX_Lock), 20);
  QYGW_timer_elmt_pool = newClassPool(16, 20);
  LinkedListElem::_pool = newClassPool(sizeof(LinkedListElem), 400);
  QYOGX_Set_DefaultCodepage();
  QTR1_RETURN_VOID();
}

}  // namespace

void OGX_InitializeFramework() {
  QKV1_InitializeOnce(&LinkedList::_only_once, initializeOnce, nullptr);
}

void QYOGX_Set_DefaultCodepage() {
  QTR1_FUNCTION("QYOGX_Set_DefaultCodepage");
  if (QLG2_Locale* locale = QLG2_GetThreadLocale()) {
    g_defaultCodepage = QLG2_GetLocaleCodepage(locale);
    g_defaultLanguage = QLG2_GetLocaleLanguage(locale);
    QTR1_TRACE_IF(QTR1_FLOW, "*INFO: Default OGX Locale %s", QLG2_GetLocaleName(locale));
    QLG2_ReleaseLocale(locale);
  }
  if (g_defaultCodepage == 943) {
    g_defaultCodepage = 932;
    QTR1_TRACE_IF(QTR1_FLOW, "*INFO: Codepage QLG2_CP943 detected, switching to QLG2_CP932");
  }
  char codepageName[kNameSize];
  char languageName[kNameSize];
  QLG2_GetCodepageName(g_defaultCodepage, codepageName, sizeof codepageName);
  QLG2_GetLanguageName(g_defaultLanguage, languageName, sizeof languageName);
  QTR1_TRACE_IF(QTR1_FLOW, "*INFO: Default OGX codepage set to %d - %s, Language %d - %s",
                g_defaultCodepage, codepageName, g_defaultLanguage, languageName);
  QTR1_RETURN_VOID();
}

int OGX_GetDefaultCodePage() { return g_defaultCodepage; }
int OGX_GetDefaultLanguage() { return g_defaultLanguage; }

void OGX_SetTimeZoneOffset(const time_t* when) {
  QTR1_FUNCTION("OGX_SetTimeZoneOffset");
  if (g_adjustHour < 0) {
    const char* text = QKV1_GetEnv("OGX_DAYLIGHT_ADJUST_HOUR");
    g_adjustHour = text != nullptr ? atoi(text) : 2;
  }
  struct tm local;
  struct tm utc;
  if (YGW_localtime(when, &local) == nullptr || YGW_gmtime(when, &utc) == nullptr)
    QTR1_RETURN_VOID();

  // `base` is today's local date at adjustHour:00:00. Before that hour the expiry is today at that
  // hour; from that hour on it is the same time 24 hours later. With the default hour 2, 01:30
  // expires at 02:00 today and 14:00 expires at 02:00 plus 24 hours.
  struct tm base = local;
  base.tm_min = 0;
  base.tm_sec = 0;
  base.tm_hour = g_adjustHour;
  const int addedHours = local.tm_hour < g_adjustHour ? 0 : 24;

  // Across a year end the later day counts as the day after the earlier one.
  int utcDay = utc.tm_yday;
  int localDay = local.tm_yday;
  // Across a year end, local time on the year's last day (yday 364) at 23:00 and UTC on day 0 at
  // 04:00 give utcDay 365. That yields hours = (365*24+4) - (364*24+23) = 5.
  if (utc.tm_year > local.tm_year)
    utcDay = localDay + 1;
  else if (local.tm_year > utc.tm_year)
    localDay = utcDay + 1;
  // Within one day, UTC 14:00 against local 09:00 gives 5 hours, or 18000 seconds; UTC 08:00
  // against local 10:00 gives -7200.
  const int hours = (utcDay * 24 + utc.tm_hour) - (localDay * 24 + local.tm_hour);

  const int offset = hours * 3600;
  // `changed` only decides whether the trace below is written.
  const bool changed = offset != g_tzOffset || local.tm_isdst != g_tzDaylight;
  g_tzOffset = offset;
  g_tzDaylight = local.tm_isdst;
  g_tzExpiry = mktime(&base) + static_cast<time_t>(addedHours) * 3600;

  if ((qtr1_mask & kTimeZoneTrace) && changed) {
    QTR1_Printf(&qtr1_entry, "*INFO: TimeZone offset set to %c%d hours, daylight saving %s effect",
                hours < 0 ? '-' : '+', hours < 0 ? -hours : hours,
                g_tzDaylight > 0 ? "in" : "not in");
    if (qtr1_mask & QTR1_DETAIL) {
      char text[32];
      if (YGW_ctime(&g_tzExpiry, text) != nullptr)
        QTR1_Printf(&qtr1_entry, "*INFO: TimeZone offset expires %s", text);
    }
  }
  QTR1_RETURN_VOID();
}

int OGX_GetTimeZoneOffset() {
  QKV1_GetLock(&g_tzLock);
  time_t now = QKV1_GetTime();
  // The refresh runs under the lock, so only one caller recomputes, and the others see the new
  // value and expiry.
  if (now >= g_tzExpiry) OGX_SetTimeZoneOffset(&now);
  int offset = g_tzOffset;
  QKV1_ReleaseLock(&g_tzLock);
  return offset;
}

time_t OGX_GetTimeZoneExpiry() {
  QKV1_GetLock(&g_tzLock);
  time_t expiry = g_tzExpiry;
  QKV1_ReleaseLock(&g_tzLock);
  return expiry;
}

int OGX_GetTimeZoneDaylight() {
  QKV1_GetLock(&g_tzLock);
  int daylight = g_tzDaylight;
  QKV1_ReleaseLock(&g_tzLock);
  return daylight;
}

int OGX_GetDumpData() { return g_dumpData; }
int OGX_GetDumpMaxRows() { return g_dumpMaxRows; }
