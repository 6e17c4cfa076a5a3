/*
 * Reads the agent's environment variables into one process-wide Values record and hands them out
 * through plain getters. readAgentSettings walks the 29 variables in a fixed order through the
 * helpers number, flag and text. Each of these goes through firstRead, which sets a bit in
 * readMask, so a later call leaves an already fixed value alone until resetAgentSettings clears
 * the mask and restores the defaults. readGlobalizationSetting can fix its one flag ahead of the
 * full pass, which then skips it. The demand-report flag and the action ID counter live in atomics
 * outside Values, so they can change after start-up.
 */
#include "agentSettings.h"

#include <unicode/uloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qkv1.h"
#include "qtr1.h"
#include "yqz0.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// kMaxAttrGroupsLimit caps YQZA_MAX_ATTRGROUPS_PER_APPL, and kAgentLocaleMax bounds how many
// characters of AGENT_LOCALE are kept.
enum { kMaxAttrGroupsLimit = 256, kAgentLocaleMax = 16 };

// ICU's default locale name, captured when the program is loaded.
const std::string icuDefaultLocale = [] {
  // A null result becomes an empty string, so the std::string constructor never receives null.
  const char* name = uloc_getDefault();
  return std::string(name ? name : "");
}();

// Each member holds its default until its variable is read; the defaults are member initializers
// so that Values{} in resetAgentSettings restores them all.
struct Values {
  int maxEventEntries = 100;
  int maxApplications = 64;
  int maxAttrGroupPerAppl = 64;
  int cleanupTrigger = 10;
  char writeOptLog = 'Y';
  bool haveStartupDP = false;
  std::string startupDP;
  // Ten characters plus the terminator; the copy from YQZA_ACTION_TABLE_NAME keeps at most 10 and
  // then terminates the array.
  char actionTableName[11] = "QFG6034300";
  int maxWaitUDL = 15;
  int maxValuesBufSize = 8192;
  int maxAttrsPerTable = 64;
  std::string agentLocale;
  int emitDupRec = 1;
  bool haveClientProcess = false;
  std::string clientProcess;
  int maxDeferredRequest = 512;
  bool haveAtomicSituations = false;
  std::string atomicSituations;
  char qzcCommand = 'N';
  char nodenameUsageNormal = 'N';
  char timestampFormat = 'Y';
  int maxDeferredReportRequest = 256;
  int reportRequestExpiration = 15;
  char globalizationEnabled = 'Y';
  char takeActionLogonID = 'N';
  bool haveWaitForAPIServer = false;
  std::string waitForAPIServer;
  char ignoreClearPriorData = 'N';
  char httpUseLogonID = 'Y';
  char outputDebug = 'N';
  char useHostInfo = 'N';
  char enumIntFormat = 'N';
};

Values values;
// Bits 0 to 28 are used, which fits in 32 bits.
uint32_t readMask = 0;  // one bit per variable, in reading order
std::atomic<char> demandReport{'N'};
// Starting at 0 makes the first getNextActionID return 1.
std::atomic<int32_t> actionID{0};

// Bit numbers of the mask.
enum Var {
  kMaxEventEntries, kMaxApplications, kMaxAttrGroups, kCleanupTrigger, kWriteOptLog, kStartupDP,
  kActionTableName, kWaitUDL, kValuesBufSize, kMaxCols, kAgentLocale, kEmitDupRec, kClientProcess,
  kMaxDeferredRequest, kAtomicSituations, kQZCCommand, kNodenameUsageNormal, kTimestampFormat,
  kDemandReport, kMaxDeferredReportRequest, kReportRequestExpiration, kGlobalization,
  kTakeActionLogonID, kWaitForAPIServer, kIgnoreClearPriorData, kHttpUseLogonID, kOutputDebug,
  kUseHostInfo, kEnumIntFormat, kVarCount
};
static_assert(kVarCount == 29, "the agent reads 29 settings");

// The value of a variable the first time it is asked for; null when unset or
// already read.
const char* firstRead(Var v, const char* name, bool* already) {
  *already = (readMask & (1u << v)) != 0;
  // The bit is only set on the first call, so every later call gets null with *already true;
  // callers must test *already before they treat null as unset.
  if (*already) return nullptr;
  readMask |= 1u << v;
  return QKV1_GetEnv(name, 0);
}

void number(Var v, const char* name, int* out, const char* traceFormat) {
  QTR1_FUNCTION("readAgentSettings");
  bool already;
  const char* text = firstRead(v, name, &already);
  if (already) return;
  // atoi gives 0 for text that is not a number, so "abc" stores 0 rather than keeping the default.
  if (text) *out = atoi(text);
  QTR1_TRACE_IF(QTR1_FLOW, traceFormat, *out);
}

void flag(Var v, const char* name, char* out, const char* traceFormat) {
  QTR1_FUNCTION("readAgentSettings");
  bool already;
  const char* text = firstRead(v, name, &already);
  if (already) return;
  // Only the first character counts: "yes" stores 'y', and an empty value stores NUL.
  if (text) *out = text[0];
  QTR1_TRACE_IF(QTR1_FLOW, traceFormat, *out);
}

void text(Var v, const char* name, bool* have, std::string* out) {
  bool already;
  const char* value = firstRead(v, name, &already);
  // An unset variable leaves *have false, so its getter returns null; an empty value sets *have
  // with an empty string.
  if (already || !value) return;
  *have = true;
  *out = value;
}

}  // namespace

void readGlobalizationSetting() {
  flag(kGlobalization, "YQZA_GLOBALIZATION_ENABLED", &values.globalizationEnabled, "GLOBALIZATION_ENABLED=%c");
}

void readAgentSettings() {
  QTR1_FUNCTION("readAgentSettings");
  bool already;
  number(kMaxEventEntries, "YQZA_MAX_EVENT_ENTRIES", &values.maxEventEntries, "MAX_EVENT_ENTRIES=%d");
  number(kMaxApplications, "YQZA_MAX_APPLICATIONS", &values.maxApplications, "MAX_APPLICATIONS=%d");

  // Worked cases: "300" gives 256 with a warning, "1" gives the default 64, "100" gives 100, and
  // an unset variable gives 256 or 64 depending on YQZ0_QueryProductSpec(0).
  if (const char* t = firstRead(kMaxAttrGroups, "YQZA_MAX_ATTRGROUPS_PER_APPL", &already); !already) {
    if (t) {
      const int n = atoi(t);
      if (n > kMaxAttrGroupsLimit) {
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: YQZA_MAX_ATTRGROUPS_PER_APPL value %d exceeds maximum of %d.  %d is in effect.",
                      n, kMaxAttrGroupsLimit, kMaxAttrGroupsLimit);
        values.maxAttrGroupPerAppl = kMaxAttrGroupsLimit;
      } else if (n < 2) {
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: YQZA_MAX_ATTRGROUPS_PER_APPL value %d is too low.  Default %d is in effect.",
                      n, 64);
        values.maxAttrGroupPerAppl = 64;
      } else {
        values.maxAttrGroupPerAppl = n;
      }
    } else {
      values.maxAttrGroupPerAppl = YQZ0_QueryProductSpec(0) ? kMaxAttrGroupsLimit : 64;
    }
    QTR1_TRACE_IF(QTR1_FLOW, "MAX_ATTRGROUP_PER_APPL=%d", values.maxAttrGroupPerAppl);
  }

  number(kCleanupTrigger, "YQZA_CLEANUP_TRIGGER", &values.cleanupTrigger, "QF_CLEANUP_TRIGGER=%d");
  flag(kWriteOptLog, "YQZA_WRITE_OPTLOG", &values.writeOptLog, "WRITE_OPTLOG=%c");

  text(kStartupDP, "YQZA_STARTUP_DP", &values.haveStartupDP, &values.startupDP);
  // Truncation and upper-casing run even when the variable was already read, but they change
  // nothing on a value that was already cut and converted.
  if (values.startupDP.size() > 255) values.startupDP.resize(255);
  for (char& c : values.startupDP) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

  if (const char* t = firstRead(kActionTableName, "YQZA_ACTION_TABLE_NAME", &already); !already) {
    if (t) {
      strncpy(values.actionTableName, t, 10);
      values.actionTableName[10] = '\0';
    }
    QTR1_TRACE_IF(QTR1_FLOW, "ACTIONtableName <%s>", values.actionTableName);
  }

  number(kWaitUDL, "YQZA_WAIT_UDL", &values.maxWaitUDL, "MAX_WAIT_UDL=%d");
  number(kValuesBufSize, "YQZA_VALUES_BUF_SIZE", &values.maxValuesBufSize, "MAX_VALUES_BUF_SIZE=%d");
  number(kMaxCols, "YMQ_MAXCOLS", &values.maxAttrsPerTable, "MAX_ATTRS_PER_TABLE=%d");

  if (const char* t = firstRead(kAgentLocale, "AGENT_LOCALE", &already); !already) {
    if (t && *t) {
      // Only the first 16 characters are kept locally, while the full text is passed to
      // YQZ0_UpdateProductSpec.
      values.agentLocale.assign(t, strnlen(t, kAgentLocaleMax));
      if (YQZ0_UpdateProductSpec(47, t)) {
        QTR1_TRACE_IF(QTR1_ERROR, "Assigned <%s> as default agent locale", t);
      } else {
        QTR1_TRACE_IF(QTR1_ERROR, "Error: Unable to set agent locale to <%s>", t);
      }
    } else {
      // An unset or empty AGENT_LOCALE falls back to the ICU default captured at load time.
      values.agentLocale = icuDefaultLocale;
    }
    QTR1_TRACE_IF(QTR1_FLOW, "AGENTLOCALE <%s>", values.agentLocale.c_str());
  }

  number(kEmitDupRec, "YQZA_EMIT_DUP_REC", &values.emitDupRec, "EMIT_DUP_REC=%d");
  text(kClientProcess, "YQZA_CLIENT_PROCESS", &values.haveClientProcess, &values.clientProcess);
  number(kMaxDeferredRequest, "YQZA_MAX_DEFERRED_REQUEST", &values.maxDeferredRequest, "MAX_DEFERRED_REQUEST=%d");
  text(kAtomicSituations, "YQZA_ATOMIC_SITUATIONS", &values.haveAtomicSituations, &values.atomicSituations);
  flag(kQZCCommand, "YQZA_QZC_COMMAND", &values.qzcCommand, "QZC_COMMAND=%c");
  flag(kNodenameUsageNormal, "YQZA_NODENAME_USAGE_NORMAL", &values.nodenameUsageNormal, "USAGE_NORMAL=%c");
  flag(kTimestampFormat, "YQZA_TIMESTAMP_FORMAT", &values.timestampFormat, "TIMESTAMP_FORMAT=%c");
  {
    // flag works on a local copy, and the atomic is stored only on the first read, so a later pass
    // cannot overwrite a value given through setDemandReport.
    char report = demandReport.load();
    bool wasRead = (readMask & (1u << kDemandReport)) != 0;
    flag(kDemandReport, "YQZA_DEMAND_REPORT", &report, "DEMAND_REPORT=%c");
    if (!wasRead) demandReport.store(report);
  }
  number(kMaxDeferredReportRequest, "YQZA_MAX_DEFERRED_REPORT_REQUEST", &values.maxDeferredReportRequest,
         "MAX_DEFERRED_REPORT_REQUEST=%d");
  number(kReportRequestExpiration, "YQZA_REPORT_REQUEST_EXPIRATION", &values.reportRequestExpiration,
         "REPORT_REQUEST_EXPIRATION=%d");
  // When readGlobalizationSetting already ran, its bit is set and this call changes nothing.
  readGlobalizationSetting();
  flag(kTakeActionLogonID, "YQZA_TAKE_ACTION_LOGONID", &values.takeActionLogonID, "ACTION_LOGONID=%c");
  text(kWaitForAPIServer, "YQZA_WAIT_FOR_API_SERVER", &values.haveWaitForAPIServer, &values.waitForAPIServer);
  flag(kIgnoreClearPriorData, "YQZA_IGNORE_CLEAR_PRIOR_DATA", &values.ignoreClearPriorData,
       "IGNORE_CLEAR_PRIOR_DATA=%c");
  flag(kHttpUseLogonID, "YQZA_HTTP_USE_QPRT_LOGONID", &values.httpUseLogonID, "HTTP_USE_LOGONID=%c");
  flag(kOutputDebug, "YQZP_OUTPUT_DEBUG", &values.outputDebug, "OUTPUT_DEBUG=%c");
  flag(kUseHostInfo, "YQZA_USE_HOSTINFO", &values.useHostInfo, "USE_HOSTINFO=%c");
  flag(kEnumIntFormat, "YQZA_ENUMINT_FORMAT", &values.enumIntFormat, "ENUMINT_FORMAT=%c");
  (void)qtr1_mask;
}

// Clearing readMask lets the next readAgentSettings read every variable again. The action ID
// counter is not touched.
void resetAgentSettings() {
  values = Values{};
  readMask = 0;
  demandReport.store('N');
}

int getMaxEventEntries() { return values.maxEventEntries; }
int getMaxApplications() { return values.maxApplications; }
int getMaxAttrGroupPerAppl() { return values.maxAttrGroupPerAppl; }
int getCleanupTrigger() { return values.cleanupTrigger; }
int getMaxWaitUDL() { return values.maxWaitUDL; }
int getMaxValuesBufSize() { return values.maxValuesBufSize; }
int getMaxAttrsPerTable() { return values.maxAttrsPerTable; }
int getEmitDupRec() { return values.emitDupRec; }
int getMaxDeferredRequest() { return values.maxDeferredRequest; }
int getMaxDeferredReportRequest() { return values.maxDeferredReportRequest; }
int getReportRequestExpiration() { return values.reportRequestExpiration; }
char getWriteOptLog() { return values.writeOptLog; }
char getQZCCommand() { return values.qzcCommand; }
char getNodenameUsageNormal() { return values.nodenameUsageNormal; }
char getTimestampFormat() { return values.timestampFormat; }
char getDemandReport() { return demandReport.load(); }
void setDemandReport(char flag) { demandReport.store(flag); }
char getGlobalizationEnabled() { return values.globalizationEnabled; }
char getTakeActionLogonID() { return values.takeActionLogonID; }
char getIgnoreClearPriorData() { return values.ignoreClearPriorData; }
char getHttpUseLogonID() { return values.httpUseLogonID; }
char getOutputDebug() { return values.outputDebug; }
char getUseHostInfo() { return values.useHostInfo; }
char getEnumIntFormat() { return values.enumIntFormat; }
const char* getActionTableName() { return values.actionTableName; }
// Returns null when the variable was unset; the pointer stays valid until the string is reassigned
// by a reset or a first read.
const char* getStartupDP() { return values.haveStartupDP ? values.startupDP.c_str() : nullptr; }
const char* getClientProcess() { return values.haveClientProcess ? values.clientProcess.c_str() : nullptr; }
const char* getAtomicSituationsSetting() {
  return values.haveAtomicSituations ? values.atomicSituations.c_str() : nullptr;
}
const char* getWaitForAPIServer() { return values.haveWaitForAPIServer ? values.waitForAPIServer.c_str() : nullptr; }
// Never null: before the locale is read, or when it was reset, this is an empty string.
const char* getAgentLocale() { return values.agentLocale.c_str(); }

// compare_exchange_weak reloads current when it fails, and the loop then recomputes next, so
// concurrent callers each get a distinct value. For example, a counter at 5 returns 6. A counter
// at INT32_MAX, or one made negative through setActionIDCounter, returns 1.
int32_t getNextActionID() {
  int32_t current = actionID.load();
  int32_t next;
  do {
    next = current >= INT32_MAX || current < 0 ? 1 : current + 1;
  } while (!actionID.compare_exchange_weak(current, next));
  return next;
}

// No range check: a negative value makes the next getNextActionID return 1.
void setActionIDCounter(int32_t value) { actionID.store(value); }
