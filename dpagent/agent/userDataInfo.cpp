/*
 * Builds and owns the column layout of one attribute group's table and links that table to its
 * table manager. The constructor copies the names and release fields from the list entry. When the
 * release digits changed, it shuts down the prior release's manager, then derives the current
 * table name and binds or creates its manager. prepareAttributesImages parses the colon-separated
 * attribute text and the help text into attrInfo_t columns placed after a fixed ORIGINNODE column,
 * publishes them through an atomic flag and then starts the waitOnDP data thread. A mutex and
 * condition variable, usable only when _syncReady is true, carry the stop handshake: the
 * destructor sets _stopRequested and waits until dataThreadEnded clears _threadRunning.
 */
#include "userDataInfo.h"

#include <errno.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agentRegistries.h"
#include "agentSettings.h"
#include "qtr1.h"
#include "tableManagerList.h"
#include "userDataListEntry.h"
#include "vuvi.h"
#include "waitOnDP.h"
#include "yqz0.h"
#include "yqz_gravena_manager.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// Per-thread text naming the attribute whose type the last build refused. It is written only in
// the default branch of the type switch and is emptied only by clearRefusedAttribute.
thread_local char t_refusedAttribute[160] = "";

// Upper bound on the characters scanned after "ENUM{" when looking for the closing brace; a longer
// enumeration fails the column.
constexpr int kMaxEnumLength = 8192;
// Width of the ORIGINNODE column, which sits at offset 0, so the first attribute of every row
// starts at offset 32.
constexpr int kNodeColumnLength = 32;

// Copies at most size - 1 bytes and always terminates, so a longer source is cut short rather than
// overrunning the buffer. A null source gives an empty string; size must be at least 1.
void copyText(char* out, size_t size, const char* in) {
  if (in == nullptr) in = "";
  size_t n = strnlen(in, size - 1);
  memcpy(out, in, n);
  out[n] = '\0';
}

// Returns a malloc'ed, terminated copy of n bytes that the caller must free, or null when
// allocation fails. The source bytes need not be terminated.
char* copyRange(const char* start, size_t n) {
  char* text = static_cast<char*>(malloc(n + 1));
  if (text == nullptr) return nullptr;
  memcpy(text, start, n);
  text[n] = '\0';
  return text;
}

// The value of `keyword` inside [format, formatEnd): the text from behind
// the keyword up to the next "}" inside the format text. Null when the
// keyword is absent, the value empty or its "}" missing.
char* keywordValue(const char* format, const char* formatEnd, const char* keyword) {
  size_t kl = strlen(keyword);
  // The scan stops where the keyword would run past formatEnd, and only the first occurrence
  // counts, so a repeated keyword is ignored. Example: format "CAPTION{Load}PRECISION{2}" with
  // keyword "CAPTION{" yields "Load".
  for (const char* p = format; p + kl <= formatEnd; ++p) {
    if (memcmp(p, keyword, kl) != 0) continue;
    const char* v = p + kl;
    // The closing brace is searched for only up to formatEnd, so a "}" after the format's ending
    // comma is never taken.
    const char* close = static_cast<const char*>(memchr(v, '}', static_cast<size_t>(formatEnd - v)));
    if (close == nullptr || close == v) return nullptr;
    return copyRange(v, static_cast<size_t>(close - v));
  }
  return nullptr;
}

// This is a plain substring test within the range, so "AGTIM" also matches inside "AGTIM{...}" or
// inside any longer word that contains it.
bool hasKeyword(const char* format, const char* formatEnd, const char* keyword) {
  size_t kl = strlen(keyword);
  for (const char* p = format; p + kl <= formatEnd; ++p)
    if (memcmp(p, keyword, kl) == 0) return true;
  return false;
}

// Decimal value between the braces, read from at most 15 characters.
bool keywordNumber(const char* format, const char* formatEnd, const char* keyword, short* out) {
  // When the keyword or its value is missing, *out is left untouched and false is returned.
  // Cutting the value to 15 characters bounds what atoi reads, and the int result is then narrowed
  // to short. Example: "PRECISION{2}" stores 2.
  char* v = keywordValue(format, formatEnd, keyword);
  if (v == nullptr) return false;
  if (strlen(v) > 15) v[15] = '\0';
  *out = static_cast<short>(atoi(v));
  free(v);
  return true;
}

}  // namespace

// The text is thread-local, so each probe thread sees only the refusals of its own builds.
const char* lastRefusedAttribute() { return t_refusedAttribute; }
void clearRefusedAttribute() { t_refusedAttribute[0] = '\0'; }

int recordBufferSize(int rowSize, int noOfColumns) {
  // The result is the row bytes, plus 4 bytes per column and 4 more, plus a fixed 352. Example:
  // rowSize 100 with 3 columns gives 100 + 16 + 352 = 468. Callers compare the result with
  // kMaxRecordBufferSize.
  return rowSize + 4 * (noOfColumns + 1) + 352;
}

userDataInfo::userDataInfo(userDataListEntry* entry) : _entry(entry) {
  QTR1_FUNCTION("userDataInfo::userDataInfo");
  // One slot beyond the attribute maximum holds the ORIGINNODE column at index 0.
  int count = getMaxAttrsPerTable() + 1;
  if (!allocateColumns(count)) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: allocating %d bytes for attrInfo_t structure for userDataInfo @%p userDataListEntry @%p",
                  static_cast<int>(count * sizeof(attrInfo_t)), static_cast<void*>(this),
                  static_cast<void*>(entry));
    // Every early return leaves _syncReady false, so the stop-protocol methods return at once and
    // the destructor skips the lock and the wait.
    _unusable = true;
    _errorStatus = 1;
    QTR1_RETURN_VOID();
  }
  // The entry is checked only after the allocation, so a null entry still leaves a column array
  // for the destructor to free.
  if (entry == nullptr || entry->getErrorFlag() != 0) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: unable to create attrInfo structure for userDataListEntry @%p. Cannot continue!",
                  static_cast<void*>(entry));
    _unusable = true;
    _errorStatus = 1;
    QTR1_RETURN_VOID();
  }
  copyText(_applNameRR, sizeof(_applNameRR), entry->getApplNameRR());
  // _applKey is a 4-byte buffer, so it keeps only the first three characters of the name.
  copyText(_applKey, sizeof(_applKey), _applNameRR);
  copyText(_attrGroup, sizeof(_attrGroup), entry->getAttrGroup());
  _sampleType = entry->getSampleType();
  copyText(_CVRM, sizeof(_CVRM), entry->getCVRM());
  copyText(_LVRM, sizeof(_LVRM), entry->getCVRM());
  copyText(_PVRM, sizeof(_PVRM), entry->getPVRM());
  _TTL = entry->getTTL();
  // prr stays empty when the prior VRM is shorter than 5 characters, and an empty prr disables the
  // retire step below.
  char prr[3] = {};
  // The release digits are characters 3 and 4 of the VRM text; for example, CVRM "06200000" gives
  // RR "20".
  if (strlen(_CVRM) >= 5) {
    _RR[0] = _CVRM[3];
    _RR[1] = _CVRM[4];
  }
  if (strlen(_PVRM) >= 5) {
    prr[0] = _PVRM[3];
    prr[1] = _PVRM[4];
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "RR<%s> PRR<%s>", _RR, prr);
  size_t nameLen = strlen(_applNameRR);
  copyText(_applName, sizeof(_applName), _applNameRR);
  // Drops the two trailing release characters and caps the result at 20 characters; "KXY20"
  // (nameLen 5) is cut at index 3 to "KXY".
  if (nameLen >= 2) _applName[nameLen - 2 < 20 ? nameLen - 2 : 20] = '\0';

  tableManagerList* tml = getTableManagerList();
  // The prior table is retired only when a prior release exists and its digits differ from the
  // current ones.
  if (prr[0] != '\0' && strcmp(_RR, prr) != 0) {
    // The release changed: retire the prior release's table.
    generateTableName(entry, prr);
    char priorAppl[23];
    // The prior application name is the current one with its last two characters replaced by the
    // prior release digits.
    copyText(priorAppl, sizeof(priorAppl), _applNameRR);
    if (nameLen >= 2) {
      priorAppl[nameLen - 2] = prr[0];
      priorAppl[nameLen - 1] = prr[1];
    }
    TableManager* prior = tml != nullptr ? tml->getTblMgr(priorAppl, _tableNameRR) : nullptr;
    if (prior != nullptr) {
      QTR1_TRACE_IF(QTR1_FLOW, "TableManager <%s> shutdown all request for applName <%s> tableName <%s>",
                    priorAppl, priorAppl, _tableNameRR);
      if (prior->Shutdown() != 0)
        QTR1_TRACE_IF(QTR1_ERROR,
                      "Error: TableManager::Shutdown failed. Cannot stop ZHX request for previous version of applName <%s> tableName<%s>",
                      priorAppl, _tableNameRR);
      else
        QTR1_TRACE_IF(QTR1_FLOW,
                      "TableManager::Shutdown request successful for previous version of applName <%s> tableName<%s>",
                      priorAppl, _tableNameRR);
    } else {
      QTR1_TRACE_IF(QTR1_ERROR, "Warning: TableManager for applName <%s> tableName <%s> not found.",
                    priorAppl, _tableNameRR);
    }
  }
  // Overwrites the prior-release name that was set above. It must run before bindTableManager,
  // which looks up and registers by _tableNameRR.
  generateTableName(entry, nullptr);
  if ((qtr1_mask & QTR1_FLOW) && QF_Debug() == 1 && tml != nullptr) tml->printList();
  bindTableManager();

  QTR1_TRACE_IF(QTR1_DETAIL, "Initializing Mutex and CondVar for userDataInfo @%p",
                static_cast<void*>(this));
  // The condition variable is created only after the mutex succeeds, and the mutex is destroyed if
  // the condition variable fails, so a false _syncReady means neither object exists.
  if (YQZ0_InitializeMutex(&_mutex) == 0) {
    if (YQZ0_InitializeCondVar(&_condVar) == 0)
      _syncReady = true;
    else
      pthread_mutex_destroy(&_mutex);
  }
  if (!_syncReady) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: initializing Mutex and CondVar for userDataInfo @%p",
                  static_cast<void*>(this));
  }
  QTR1_RETURN_VOID();
}

void userDataInfo::bindTableManager() {
  QTR1_FUNCTION("userDataInfo::bindTableManager");
  tableManagerList* tml = getTableManagerList();
  // An existing manager is reused and only handed this object; in that branch this method does not
  // store _tblMgr itself. Otherwise a new manager is created, stored and registered.
  TableManager* found = tml != nullptr ? tml->getTblMgr(_applNameRR, _tableNameRR) : nullptr;
  if (found != nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW,
                  "Using existing TableManager<@%p> for applName <%s> tableName <%s>, passing @%p",
                  static_cast<void*>(found), _applNameRR, _tableNameRR, static_cast<void*>(this));
    // Null names together with the found manager pass this object to the existing manager; a null
    // result marks the error status.
    if (yqz_gravena_init(nullptr, nullptr, this, found, 0) == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Setting userDataInfo<@%p> ptr for TblMgr<@%p/%s/%s>",
                    static_cast<void*>(this), static_cast<void*>(found), _applNameRR, _tableNameRR);
      _errorStatus = 1;
    }
    QTR1_RETURN_VOID();
  }
  QTR1_TRACE_IF(QTR1_FLOW, "TableManager for applName <%s> tableName <%s> not found.", _applNameRR,
                _tableNameRR);
  TableManager* mgr =
      yqz_gravena_init(_applNameRR, _tableNameRR, this, nullptr, _entry->getSNMPflag());
  if (mgr == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: <@%p> Allocating TblMgr<%s/%s>", static_cast<void*>(this),
                  _applNameRR, _tableNameRR);
    _errorStatus = 1;
    QTR1_RETURN_VOID();
  }
  _tblMgr = mgr;
  // Without a list, the new manager is kept in _tblMgr but is not registered anywhere.
  if (tml == nullptr) QTR1_RETURN_VOID();
  tml->addEntry(_applNameRR, _tableNameRR, mgr, 1, _entry->getSNMPflag());
  // The application name list is sent only when YQZ0_QueryProductSpec(0) gives null and the list
  // exists. The return code overwrites _errorStatus, so a success here resets it to 0.
  if (YQZ0_QueryProductSpec(0) == nullptr && tml->getApplNameList() != nullptr) {
    short rc = dc_sendApplNameList(nullptr);
    _errorStatus = rc;
    if (rc != 0) QTR1_TRACE_IF(QTR1_ERROR, "Error: dc_sendApplNameList returned %d", rc);
  }
  QTR1_RETURN_VOID();
}

void userDataInfo::generateTableName(userDataListEntry* entry, const char* rr) {
  const char* group = entry != nullptr ? entry->getAttrGroup() : _attrGroup;
  // The name is _applKey, then the group checksum, then two release characters, cut to fit the
  // 11-byte field. With a null entry, the group name already copied into _attrGroup is used.
  snprintf(_tableNameRR, sizeof(_tableNameRR), "%s%s%s", _applKey,
           YQZA_ComputeChecksumOnAttrGroup(group), rr != nullptr ? rr : _RR);
}

bool userDataInfo::allocateColumns(int count) {
  if (count <= 0) return false;
  // calloc zeroes every slot, so clearColumn can free the text pointers of slots that were never
  // used. _capacity is set only on success.
  _attrInfo = static_cast<attrInfo_t*>(calloc(static_cast<size_t>(count), sizeof(attrInfo_t)));
  if (_attrInfo == nullptr) return false;
  _capacity = count;
  return true;
}

// Frees every owned text and zeroes the slot, so a second call on the same slot frees only null
// pointers.
void userDataInfo::clearColumn(attrInfo_t* c) {
  free(c->attrName);
  free(c->enumerations);
  free(c->caption);
  free(c->whsc);
  free(c->agtyp);
  free(c->agprf);
  free(c->option);
  free(c->behav);
  memset(c, 0, sizeof(*c));
}

void userDataInfo::freeColumns() {
  if (_attrInfo == nullptr) return;
  // All _capacity slots are cleared, not only the counted ones, because a failed build leaves
  // texts in the slot at index _noOfColumns.
  for (int i = 0; i < _capacity; ++i) clearColumn(&_attrInfo[i]);
  free(_attrInfo);
  _attrInfo = nullptr;
  _capacity = 0;
}

userDataInfo::~userDataInfo() {
  QTR1_FUNCTION("userDataInfo::~userDataInfo");
  if (_tblMgr != nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "Setting userDataInfo pointer to NULL for applName <%s> tableName <%s>",
                  _applNameRR, _tableNameRR);
    auto* mgr = dynamic_cast<yqz_gravena_manager*>(_tblMgr);
    // The link is cleared only when the manager still points to this object, so a manager that was
    // handed another userDataInfo keeps its link.
    if (mgr != nullptr && mgr->getCoInfo() == this) mgr->setCoInfo(nullptr);
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: TableManager ptr for <%s/%s> not set.", _applNameRR,
                  _tableNameRR);
  }

  if (_syncReady) {
    YQZA_GetLock(&_mutex, this);
    // The flag is set under the mutex, and the broadcast wakes waitForStop, so the thread sees the
    // stop without waiting out its timeout.
    _stopRequested = true;
    pthread_cond_broadcast(&_condVar);  // ends a retry wait of the thread
    if (_clientObject != nullptr) {
      QTR1_TRACE_IF(QTR1_FLOW,
                    "Stopping waitOnData thread for applName<%s> attrGroup<%s>: clientObject=@%p",
                    _applNameRR, _attrGroup, static_cast<void*>(_clientObject.load()));
      // Cancels the data thread's blocking wait through its client object; a positive result is
      // logged as a failure.
      if (dc_waitOnDataCancel(_clientObject) > 0)
        QTR1_TRACE_IF(QTR1_ERROR,
                      "Error: waitOnData thread for applName<%s> attrGroup<%s> cancellation failed.",
                      _applNameRR, _attrGroup);
    } else if (!_threadRunning) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Warning: clientObject ptr <%s/%s> not set. Cannot stop waitOnDP thread.",
                    _applNameRR, _attrGroup);
    }
    // The thread always reports its end; until then it may use this object.
    if (_threadRunning) {
      QTR1_TRACE_IF(QTR1_FLOW, "Waiting for waitOnDP thread to process terminate signal.");
      while (_threadRunning) pthread_cond_wait(&_condVar, &_mutex);
      QTR1_TRACE_IF(QTR1_FLOW, "Terminate signal received from waitOnDP thread.");
    }
    YQZA_ReleaseLock(&_mutex, this);
    // The mutex and condition variable are destroyed only after the wait, once the thread no
    // longer uses them.
    int rc = pthread_mutex_destroy(&_mutex);
    if (rc != 0)
      QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_mutex_destroy failed. rc=%d errno=%d", rc, errno);
    rc = pthread_cond_destroy(&_condVar);
    if (rc != 0)
      QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_cond_destroy failed. rc=%d errno=%d", rc, errno);
  }
  // The columns are freed last, after the data thread can no longer read them.
  freeColumns();
  QTR1_TRACE_IF(QTR1_ERROR, "Deleting userDataInfo @%p for applName <%s> tableName <%s>",
                static_cast<void*>(this), _applNameRR, _tableNameRR);
  QTR1_RETURN_VOID();
}

bool userDataInfo::setClientObject(DCdataClient* client) {
  // Without the sync objects the result is false, so a thread never proceeds without the
  // handshake.
  if (!_syncReady) return false;
  YQZA_GetLock(&_mutex, this);
  // The client is stored even when a stop is pending, so the destructor can still cancel it; the
  // false result tells the thread to end.
  _clientObject = client;
  bool go = !_stopRequested;
  YQZA_ReleaseLock(&_mutex, this);
  return go;
}

bool userDataInfo::stopRequested() {
  // Without the sync objects a stop is always reported.
  if (!_syncReady) return true;
  YQZA_GetLock(&_mutex, this);
  bool stop = _stopRequested;
  YQZA_ReleaseLock(&_mutex, this);
  return stop;
}

bool userDataInfo::waitForStop(int ms) {
  if (!_syncReady) return true;
  struct timespec deadline;
  // The deadline is absolute on CLOCK_REALTIME, the clock pthread_cond_timedwait uses by default.
  // Example: now 5 s 900000000 ns plus 250 ms gives 5 s 1150000000 ns, which is normalized to 6 s
  // 150000000 ns.
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  YQZA_GetLock(&_mutex, this);
  // Only a timeout or the stop flag ends the loop. The flag is read again afterwards, so a stop
  // that arrives at the timeout still returns true.
  while (!_stopRequested) {
    if (pthread_cond_timedwait(&_condVar, &_mutex, &deadline) == ETIMEDOUT) break;
  }
  bool stop = _stopRequested;
  YQZA_ReleaseLock(&_mutex, this);
  return stop;
}

void userDataInfo::dataThreadEnded() {
  if (!_syncReady) return;
  YQZA_GetLock(&_mutex, this);
  // Clearing the client object keeps the destructor from cancelling a finished thread; the
  // broadcast wakes the destructor's wait.
  _clientObject = nullptr;
  _threadRunning = false;
  pthread_cond_broadcast(&_condVar);
  YQZA_ReleaseLock(&_mutex, this);
}

short userDataInfo::startWaitOnDPthread() {
  QTR1_FUNCTION("userDataInfo::startWaitOnDPthread");
  if (!_syncReady) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: waitOnDP thread creation failed for applKey<%s> attrGroup<%s>",
                  _applKey, _attrGroup);
    QTR1_RETURN((short)1);
  }
  YQZA_GetLock(&_mutex, this);
  // The flag is set before the thread is created, so a destructor that runs before the thread
  // starts still waits for it. It is reset when creation fails, so the destructor does not wait
  // for a thread that never started.
  _threadRunning = true;
  YQZA_ReleaseLock(&_mutex, this);
  pthread_t id;
  if (YQZ0_CreateThread(waitOnDP, this, 1, &id) != 0) {
    YQZA_GetLock(&_mutex, this);
    _threadRunning = false;
    YQZA_ReleaseLock(&_mutex, this);
    QTR1_TRACE_IF(QTR1_ERROR, "Error: waitOnDP thread creation failed for applKey<%s> attrGroup<%s>",
                  _applKey, _attrGroup);
    QTR1_RETURN((short)1);
  }
  QTR1_RETURN((short)0);
}

// Help of one attribute: keywords of its format text and its enumeration.
// 0, or 1 for a failure; *stopLoop when the item loop must end at once.
int userDataInfo::parseHelp(attrInfo_t* column, const char* name, const char** searchFrom, bool* stopLoop) {
  QTR1_FUNCTION("userDataInfo::parseHelp");
  size_t nl = strlen(name);
  // The pattern ",name," matches the attribute only as a whole comma-delimited field, never as
  // part of a longer name.
  char* pattern = static_cast<char*>(malloc(nl + 3));
  if (pattern == nullptr) QTR1_RETURN(1);
  snprintf(pattern, nl + 3, ",%s,", name);
  // The search starts at *searchFrom, which advances to each match. Attributes must therefore
  // appear in the help text in the same order as in the attribute text.
  const char* found = strstr(*searchFrom, pattern);
  free(pattern);
  if (found == nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "Attribute <%s> does not appear in Help Text", name);
    // Missing help is not an error: the column keeps its defaults.
    QTR1_RETURN(0);
  }
  *searchFrom = found;
  const char* afterName = found + 1 + nl;  // the comma after the name
  if (*afterName != ',') {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: parsing helpStr <%s> for attribute <%s>", found, name);
    *stopLoop = true;
    QTR1_RETURN(1);
  }
  // The expected layout is ",name,help,format,ENUM{...}", so the help field itself cannot contain
  // a comma.
  const char* afterHelp = strchr(afterName + 1, ',');
  if (afterHelp == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: parsing attrFormat <%s> for attribute <%s>", afterName + 1,
                  name);
    *stopLoop = true;
    QTR1_RETURN(1);
  }
  const char* format = afterHelp + 1;
  const char* formatEnd = strchr(format, ',');
  // With no comma after the format there is no enum field; the keywords are not read and the call
  // succeeds.
  if (formatEnd == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: parsing ENUM <%s> for attribute <%s>", format, name);
    QTR1_RETURN(0);
  }
  // Each keyword is looked up only inside the format field. An absent keyword leaves the calloc
  // zero (null or 0), while whkey keeps the -1 set by the caller.
  column->caption = keywordValue(format, formatEnd, "CAPTION{");
  keywordNumber(format, formatEnd, "PRECISION{", &column->precision);
  keywordNumber(format, formatEnd, "SCALE{", &column->scale);
  column->whsc = keywordValue(format, formatEnd, "WHSC{");
  keywordNumber(format, formatEnd, "WHKEY{", &column->whkey);
  column->agtyp = keywordValue(format, formatEnd, "AGTYP{");
  column->agprf = keywordValue(format, formatEnd, "AGPRF{");
  if (hasKeyword(format, formatEnd, "AGTIM")) column->agtim = 1;
  if (hasKeyword(format, formatEnd, "DEPRECATED")) column->deprecated = 1;
  column->option = keywordValue(format, formatEnd, "OPTION{");
  column->behav = keywordValue(format, formatEnd, "BEHAV{");

  const char* enumText = formatEnd + 1;
  // The enum field must start with "ENUM{" immediately after the format's comma.
  if (strlen(enumText) < 5 || strncmp(enumText, "ENUM{", 5) != 0) {
    QTR1_TRACE_IF(QTR1_FLOW, "No ENUM for attribute <%s>", name);
    QTR1_RETURN(0);
  }
  const char* inner = enumText + 5;
  const char* close = nullptr;
  int offset = 0;
  // More than kMaxEnumLength characters before the brace returns 1 without setting stopLoop, so
  // the column is kept and the build fails after it.
  for (const char* p = inner; *p != '\0'; ++p, ++offset) {
    if (offset > kMaxEnumLength) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: parsing enumeration, ENUM string length: %d exceeds max ENUM length: %d",
                    offset, kMaxEnumLength);
      QTR1_RETURN(1);
    }
    if (*p == '}') {
      close = p;
      break;
    }
  }
  if (close == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: parsing enumeration, closing brace not found before end of ENUM string at offset: %d",
                  offset);
    QTR1_RETURN(1);
  }
  // The text between the braces without its first and last character.
  size_t innerLen = static_cast<size_t>(close - inner);
  // Example: inner text "[1,2]" keeps "1,2". Empty braces give an empty but non-null string, which
  // still counts as an enumeration for the type change in the caller.
  size_t keep = innerLen >= 2 ? innerLen - 2 : 0;
  column->enumerations = copyRange(innerLen >= 2 ? inner + 1 : inner, keep);
  if (column->enumerations == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for ENUM string for attribute <%s>",
                  static_cast<int>(keep + 1), name);
    *stopLoop = true;
    QTR1_RETURN(1);
  }
  QTR1_RETURN(0);
}

short userDataInfo::prepareAttributesImages(const char* attrInfo, const char* helpInfo) {
  QTR1_FUNCTION("userDataInfo::prepareAttributesImages");
  // _unusable comes from a failed constructor.
  if (_unusable || _attrInfo == nullptr) QTR1_RETURN((short)1);
  _errorStatus = 0;
  if (attrInfo == nullptr) QTR1_RETURN((short)1);
  char* local = strdup(attrInfo);
  if (local == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for localAttrInfo",
                  static_cast<int>(strlen(attrInfo) + 1));
    QTR1_RETURN((short)1);
  }
  // Every slot is cleared, so texts left by an earlier call are freed before the rebuild.
  for (int i = 0; i < _capacity; ++i) clearColumn(&_attrInfo[i]);
  _noOfColumns = 0;
  short status = 0;
  const int maxAttrs = getMaxAttrsPerTable();

  attrInfo_t* c0 = &_attrInfo[0];
  // ORIGINNODE is column 0: 32-byte text at offset 0, added before any attribute, which is why the
  // column count starts at 1.
  c0->attrName = strdup("Node_Name");
  copyText(c0->columnName, sizeof(c0->columnName), "ORIGINNODE");
  memset(c0->typeText, ' ', 16);
  snprintf(c0->typeText, sizeof(c0->typeText), "S32");
  c0->type = UDI_TYPE_TEXT;
  c0->length = kNodeColumnLength;
  c0->offset = 0;
  c0->whkey = -1;
  int noOfColumns = 1;
  // Computed in 32 bits: a row or record buffer that does not fit the
  // 16-bit fields fails the table instead of wrapping.
  int32_t offset = kNodeColumnLength;

  const char* helpSearch = helpInfo;
  char* itemSave = nullptr;
  // strtok_r runs on a local copy because it writes terminators into the text. Consecutive ":"
  // separators skip empty items. The loop also ends as soon as status becomes non-zero.
  for (char* item = strtok_r(local, ":", &itemSave); item != nullptr && status == 0;
       item = strtok_r(nullptr, ":", &itemSave)) {
    int colNo = noOfColumns;
    // Up to maxAttrs attributes fit after ORIGINNODE, matching the maxAttrs + 1 slots allocated by
    // the constructor.
    if (colNo > maxAttrs) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: Maximum attributes %d for Appl<%s> Group<%s>", maxAttrs,
                    _applName, _attrGroup);
      status = 1;
      break;
    }
    attrInfo_t* c = &_attrInfo[colNo];
    char* fieldSave = nullptr;
    // A missing field comes back null. strtok_r skips empty fields, so "a,,4" reads type "4" and
    // no length.
    char* name = strtok_r(item, ",", &fieldSave);
    char* typeStr = strtok_r(nullptr, ",", &fieldSave);
    char* lenStr = strtok_r(nullptr, ",", &fieldSave);

    if (name == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: attribute name was NULL");
      status = 1;
      break;
    }
    static const struct {
      const char* prefix;
      short keyed, atomic, unicode;
    } kPrefixes[] = {
        {"@$[", 1, 1, 1}, {"@$", 1, 1, 0}, {"@[", 1, 0, 1}, {"$[", 0, 1, 1},
        {"@", 1, 0, 0},   {"$", 0, 1, 0},  {"[", 0, 0, 1},
    };
    // Longer prefixes come before their shorter forms, so "@$[" is never read as "@", and only one
    // prefix is stripped. Example: "@$[Load" becomes keyed, atomic and unicode with the name
    // "Load"; "$@x" matches only "$", leaving "@x".
    for (const auto& p : kPrefixes) {
      size_t pl = strlen(p.prefix);
      if (strncmp(name, p.prefix, pl) == 0) {
        c->keyed = p.keyed;
        c->atomic = p.atomic;
        c->unicode = p.unicode;
        name += pl;
        break;
      }
    }
    c->attrName = strdup(name);
    if (c->attrName == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for attribute <%s>",
                    static_cast<int>(strlen(name) + 1), name);
      status = 1;
      break;
    }
    if (lenStr == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: lenStr was NULL");
      status = 1;
      break;
    }
    // strtol has no end check: "12x" reads 12 and a non-numeric length reads 0. The 0..32767 range
    // keeps the short cast exact.
    long length = strtol(lenStr, nullptr, 10);
    if (length < 0 || length > kMaxRecordBufferSize) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid length <%s> for attribute <%s>", lenStr, name);
      status = 1;
      break;
    }
    c->length = static_cast<short>(length);
    memset(c->typeText, ' ', 16);
    c->typeText[16] = '\0';
    if (typeStr == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: typeStr was NULL");
      status = 1;
      break;
    }
    // Only the first character of the type field is used.
    switch (typeStr[0]) {
      case 'A':
      case 'C':
      case 'G':
      case 'S':
        c->type = UDI_TYPE_INTEGER;
        // Length 2 gives the I2 range; any other length, including 8, gives the I4 range.
        if (length == 2) {
          snprintf(c->typeText, sizeof(c->typeText), "I2");
          c->mini = -32768;
          c->maxi = 32767;
        } else {
          snprintf(c->typeText, sizeof(c->typeText), "I4");
          c->mini = INT32_MIN;
          c->maxi = INT32_MAX;
        }
        break;
      case 'D':
        // D columns follow the unicode prefix: "[Name,D,64" gives U64, and "Name,D,64" gives S64.
        c->type = c->unicode ? UDI_TYPE_UTF8 : UDI_TYPE_TEXT;
        snprintf(c->typeText, sizeof(c->typeText), "%s%ld", c->unicode ? "U" : "S", length);
        break;
      case 'T':
        // The declared length of a T column is kept, but its type text is always T16.
        c->type = getTimestampFormat() == 'Y' ? UDI_TYPE_TIMESTAMP : UDI_TYPE_TEXT;
        snprintf(c->typeText, sizeof(c->typeText), "T16");
        break;
      case 'U':
        c->type = UDI_TYPE_UTF8;
        snprintf(c->typeText, sizeof(c->typeText), "U%ld", length);
        break;
      default:
        QTR1_TRACE_IF(QTR1_ERROR, "Error: attribute type of [%c] not recognized.", typeStr[0]);
        // When a type is refused, typeText keeps the 16 blanks written above, and the record
        // includes the name cut to 64 characters.
        snprintf(t_refusedAttribute, sizeof t_refusedAttribute, "attribute <%.64s> of type [%c]", c->attrName,
                 typeStr[0]);
        status = 1;
        break;
    }
    if (status != 0) break;

    // Columns are named QF1, QF2, ... by column number; the modulo keeps at most 8 digits, so "QF"
    // plus the digits and the terminator fit in 11 bytes.
    snprintf(c->columnName, sizeof(c->columnName), "QF%u", static_cast<unsigned>(colNo) % 100000000u);
    // Offsets are a running sum: after the 32-byte ORIGINNODE, an attribute of length 4 sits at 32
    // and the next one at 36.
    c->offset = static_cast<short>(offset);
    offset += static_cast<int32_t>(length);
    c->whkey = -1;
    // Both the row and the record buffer must fit. The logged limit is the largest row allowed for
    // that column count; for colNo 1 it is 32767 - 12 - 352 = 32403.
    if (offset > kMaxRecordBufferSize ||
        recordBufferSize(offset, colNo + 1) > kMaxRecordBufferSize) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: row size %d of Appl<%s> Group<%s> exceeds the limit of %d bytes",
                    static_cast<int>(offset), _applName, _attrGroup,
                    kMaxRecordBufferSize - 4 * (colNo + 2) - 352);
      status = 1;
      break;
    }

    if (helpInfo == nullptr) {
      QTR1_TRACE_IF(QTR1_FLOW, "NOTE: no help defined for application<%s> group<%s>", _applName,
                    _attrGroup);
    } else {
      bool stopLoop = false;
      // c->attrName has its prefix stripped, so the help text must list the names without
      // prefixes.
      int rc = parseHelp(c, c->attrName, &helpSearch, &stopLoop);
      if (stopLoop) {
        status = 1;
        break;
      }
      if (rc != 0) status = 1;  // the column is kept; the build fails after it
    }
    // An integer column becomes an integer-enum column. A text, timestamp or UTF-8 column becomes
    // a text-enum only when the enum text passes YQZ0_IsSourceASCII; otherwise it becomes plain
    // text.
    if (c->enumerations != nullptr) {
      switch (c->type) {
        case UDI_TYPE_INTEGER:
          c->type = UDI_TYPE_INTEGER_ENUM;
          break;
        case UDI_TYPE_TEXT:
        case UDI_TYPE_TIMESTAMP:
        case UDI_TYPE_UTF8:
          c->type = YQZ0_IsSourceASCII(c->enumerations, static_cast<int>(strlen(c->enumerations)))
                        ? UDI_TYPE_TEXT_ENUM
                        : UDI_TYPE_TEXT;
          break;
        default:
          QTR1_TRACE_IF(QTR1_ERROR, "Error: invalid type <%d>", c->type);
          status = 1;
          break;
      }
    }
    // The count rises only for completed columns, so after a failure the failed slot is not
    // counted but still holds its texts.
    ++noOfColumns;
  }
  free(local);
  _noOfColumns = static_cast<short>(noOfColumns);
  // A row that exceeded the limit is published with size 0.
  _rowSize = static_cast<short>(offset <= kMaxRecordBufferSize ? offset : 0);

  // The array is shrunk only after a successful build with fewer columns than half the maximum.
  // memcpy moves the owning pointers into the new array.
  if (status == 0 && _noOfColumns < maxAttrs / 2 && _noOfColumns < _capacity) {
    auto* smaller = static_cast<attrInfo_t*>(calloc(static_cast<size_t>(_noOfColumns), sizeof(attrInfo_t)));
    if (smaller == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: allocating %d bytes for tempAttrInfo_t structure for userDataInfo @%p",
                    static_cast<int>(_noOfColumns * sizeof(attrInfo_t)), static_cast<void*>(this));
    } else {
      memcpy(smaller, _attrInfo, static_cast<size_t>(_noOfColumns) * sizeof(attrInfo_t));
      free(_attrInfo);  // the texts moved into the new array
      _attrInfo = smaller;
      _capacity = _noOfColumns;
      QTR1_TRACE_IF(QTR1_STORAGE, "Reallocated _attrInfo @%p for userDataInfo @%p",
                    static_cast<void*>(_attrInfo), static_cast<void*>(this));
    }
  }
  // From here on the columns are read by other threads and never change.
  _published.store(true, std::memory_order_release);
  if (status == 0) {
    QTR1_TRACE_IF(QTR1_FLOW, "Appl<%s> Group<%s> Table<%s> noOfColumns<%d> Rowsize<%d>", _applName,
                  _attrGroup, _tableNameRR, _noOfColumns, _rowSize);
    // The thread starts only after the columns are published, so it always sees the final columns;
    // a failure to start it becomes the status.
    status = startWaitOnDPthread();
  }
  _errorStatus = status;
  QTR1_RETURN(status);
}

void userDataInfo::columnInfo(const char* columnName, short* offset, short* length,
                              short* type) const {
  QTR1_FUNCTION("userDataInfo::columnInfo");
  // Before publishing, the count is 0, so no column is ever found.
  const int columns = getNoOfColumns();
  // A null name skips the loop and is reported as not found.
  for (int i = 0; columnName != nullptr && i < columns; ++i) {
    if (strcmp(_attrInfo[i].columnName, columnName) == 0) {
      *offset = _attrInfo[i].offset;
      *length = _attrInfo[i].length;
      *type = _attrInfo[i].type;
      QTR1_RETURN_VOID();
    }
  }
  QTR1_TRACE_IF(QTR1_ERROR, "Error: Could not find column <%s>", columnName ? columnName : "");
  *type = -1;
  QTR1_RETURN_VOID();
}

const attrInfo_t* userDataInfo::getColumn(int i) const {
  // The acquire load in columnsPublished comes first, so a reader never indexes columns that are
  // still being built.
  if (!columnsPublished() || _attrInfo == nullptr || i < 0 || i >= _noOfColumns) return nullptr;
  return &_attrInfo[i];
}
short userDataInfo::getColumnOffset(int i) const {
  const attrInfo_t* c = getColumn(i);
  return c != nullptr ? c->offset : 0;
}
short userDataInfo::getColumnLength(int i) const {
  const attrInfo_t* c = getColumn(i);
  return c != nullptr ? c->length : 0;
}
short userDataInfo::getColumnType(int i) const {
  const attrInfo_t* c = getColumn(i);
  return c != nullptr ? c->type : 0;
}
short userDataInfo::getColumnKeyed(int i) const {
  const attrInfo_t* c = getColumn(i);
  return c != nullptr ? c->keyed : 0;
}
// Both values are widened to int for rowLayout; an index out of range gives 0.
int userDataInfo::columnOffset(int col) const { return getColumnOffset(col); }
int userDataInfo::columnLength(int col) const { return getColumnLength(col); }

void userDataInfo::printSelf() const {
  QTR1_FUNCTION("userDataInfo::printSelf");
  (void)qtr1_mask;
  QTR1_Entry* e = &qtr1_entry;
  QTR1_Printf(e, "Non-repeatable info:");
  QTR1_Printf(e, "Application Name RR <%s>", _applNameRR);
  QTR1_Printf(e, "Application Name    <%s>", _applName);
  QTR1_Printf(e, "AttributeGroup      <%s>", _attrGroup);
  QTR1_Printf(e, "CVRM                <%s>", _CVRM);
  QTR1_Printf(e, "LVRM                <%s>", _LVRM);
  QTR1_Printf(e, "SampleType          <%c>", _sampleType != 0 ? _sampleType : ' ');
  QTR1_Printf(e, "Group Kind          <%d>", _groupKind);
  QTR1_Printf(e, "Number Columns      <%d>", _noOfColumns);
  QTR1_Printf(e, "Catalog Row Size    <%d>", _rowSize);
  QTR1_Printf(e, "Attribute info:");
  // Reads _noOfColumns directly rather than through the publish check, so it prints the columns as
  // they currently stand.
  for (int i = 0; i < _noOfColumns && _attrInfo != nullptr; ++i) {
    const attrInfo_t& c = _attrInfo[i];
    if (c.attrName) QTR1_Printf(e, "AttrName       <%s>", c.attrName);
    QTR1_Printf(e, "ColumnName     <%s>", c.columnName);
    QTR1_Printf(e, "Type           <%d>", c.type);
    QTR1_Printf(e, "Length         <%d>", c.length);
    QTR1_Printf(e, "Offset         <%d>", c.offset);
    QTR1_Printf(e, "Mini           <%d>", static_cast<int>(c.mini));
    QTR1_Printf(e, "Maxi           <%d>", static_cast<int>(c.maxi));
    QTR1_Printf(e, "Keyed          <%d>", c.keyed);
    QTR1_Printf(e, "Atomic         <%d>", c.atomic);
    QTR1_Printf(e, "Precision      <%d>", c.precision);
    QTR1_Printf(e, "Scale          <%d>", c.scale);
    QTR1_Printf(e, "Unicode        <%d>", c.unicode);
    if (c.whsc) QTR1_Printf(e, "Whsc           <%s>", c.whsc);
    // whkey defaults to -1, so it is printed unless it is 0.
    if (c.whkey != 0) QTR1_Printf(e, "Whkey          <%d>", c.whkey);
    if (c.agtyp) QTR1_Printf(e, "Agtyp          <%s>", c.agtyp);
    if (c.agprf) QTR1_Printf(e, "Agprf          <%s>", c.agprf);
    if (c.agtim) QTR1_Printf(e, "Agtim          <YES>");
    if (c.deprecated) QTR1_Printf(e, "Deprecated     <YES>");
    if (c.option) QTR1_Printf(e, "Option         <%s>", c.option);
    if (c.behav) QTR1_Printf(e, "Behav          <%s>", c.behav);
    QTR1_Printf(e, "Enumerations   <%s>", c.enumerations ? c.enumerations : "");
    if (c.caption) QTR1_Printf(e, "Caption        <%s>", c.caption);
  }
}
