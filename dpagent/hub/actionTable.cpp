/*
 * Keeps a table of automation actions and reports each action's start and result as rows of an
 * "ACTION" data source. The dispatcher calls addEntry and recordActionResults, which only copy a
 * record into a bounded circular buffer and never wait for the reporter. When the buffer is full,
 * absent or no longer read, the record is dropped and counted. A single data thread takes records
 * from the buffer, applies them to a ring of actionTableEntry under _lock, throttles the logging
 * of additions, and sends a row once any pending online attempt has settled; a result row also
 * removes its entry. Online and offline registration run on short-lived threads that publish the
 * handle and source name under _stateLock, and the destructor joins every thread before freeing
 * anything.
 */
#include "actionTable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "actionText.h"
#include "qkv1.h"
#include "qtr1.h"
#include "ringList.h"
#include "vuvi.h"
#include "yqz0.h"
#include "yqza.h"

QTR1_UNIT("dchub", "06.10");

namespace {

// Copies at most `max` characters of `text` (null: nothing) and terminates.
void copyText(char* to, const char* text, size_t max) {
  // `to` must hold max+1 bytes. Text of max or more characters is cut to max, and a null text
  // gives an empty string.
  size_t n = text ? strnlen(text, max) : 0;
  if (n) memcpy(to, text, n);
  to[n] = '\0';
}

void copyShown(char* to, const char* text, size_t max) {
  // The same limit applies, but to the text as actionTextShown renders it.
  copyText(to, actionTextShown(text).c_str(), max);
}

// The application whose "ACTION" group the table's source belongs to.
std::string actionApplName() {
  QTR1_FUNCTION("actionApplName");
  const char* nodeType = YQZ0_QueryProductSpec(2);
  // The node type is cut to 20 characters and upper-cased. It is used only when all three queried
  // specs are present and the conversion succeeds; otherwise the name falls back to "QAGENT".
  if (YQZ0_QueryProductSpec(0) && YQZ0_QueryProductSpec(14) && nodeType) {
    char name[21];
    copyText(name, nodeType, 20);
    if (YQZ0_ConvertStringToUpper(name, 0)) return name;
    QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_ConvertStringToUpper failed for <%s>", name);
  }
  return "QAGENT";
}

}  // namespace

// A started online or offline thread; `done` is set as its last act.
struct actionTable::oneShot {
  actionTable* table;
  pthread_t id{};
  // Set by the thread as its last act, so reapOneShots(false) joins only threads whose work is
  // over.
  std::atomic<bool> done{false};
};

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

const char* actionTypeText(int actionType) {
  // Covers types 1 to 4. Type 5, which addEntry recognises, reads "UNKNOWN" like any other value.
  switch (actionType) {
    case 1: return "AUTOMATION";
    case 2: return "RULE";
    case 3: return "SNMP";
    case 4: return "WBEM";
    default: return "UNKNOWN";
  }
}

const char* actionStatusText(int32_t status, char* buffer, int size) {
  static const char* const texts[] = {
      "SUCCESS",        "UNKNOWN",        "EXEC_ERROR",      "PROTOCOL_ERROR",     "DP_ERROR",
      "DP_NOSUPPORT",   "APPL_NOSUPPORT", "PARM_REQUIRED",   "SOURCE_OFFLINE",     "SYNTAX_ERROR",
      "NEVER_STARTED",  "REQPARM_MISSING", "UNRECOG_REQUEST", "INPUTPARM_ERROR",   "TRAPDEST_UNDEFINED",
      "TRAP_SENDERROR", "NODENAME_NOTFOUND"};
  // Statuses 0 to 16 index the table and larger ones read "UNKNOWN". A negative status is shown by
  // its magnitude in the caller's buffer; for example, -3 gives "EXECUTED - RETURN STATUS 3".
  if (status >= 0) return status < 17 ? texts[status] : "UNKNOWN";
  // |INT32_MIN| does not fit an int32.
  snprintf(buffer, static_cast<size_t>(size), "%s %lld", "EXECUTED - RETURN STATUS", -static_cast<long long>(status));
  return buffer;
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

actionTableEntry::actionTableEntry(const ActionInfo_t& record) {
  copyText(actionOwner, record.actionOwner, ACTION_OWNER_MAX);
  copyText(actionNode, record.actionNode, ACTION_NODE_MAX);
  copyText(actionName, record.actionName, ACTION_NAME_MAX);
  copyText(actionParms, record.actionParms, ACTION_PARMS_MAX);
  // Results start empty and the status starts at 1 until a result record for this actionID
  // arrives.
  actionResults[0] = '\0';
  actionID = record.actionID;
  actionStatus = 1;
  actionType = record.actionType;
  controlField = ACTION_CONTROL_ROW;
  logAction = 1;
  // A new entry is a ring of one until updateActionTable links it in.
  next = prev = this;
}

void actionTableEntry::printSelf() const {
  QTR1_FUNCTION("actionTableEntry::printSelf");
  QTR1_Printf(&qtr1_entry, "actionTableEntry @%p next @%p prev @%p", static_cast<const void*>(this),
              static_cast<const void*>(next), static_cast<const void*>(prev));
  QTR1_Printf(&qtr1_entry, "    actionID <%d> actionType <%d> actionStatus <%d> logAction <%d> controlField <%d>",
              actionID, actionType, actionStatus, logAction, controlField);
  QTR1_Printf(&qtr1_entry, "    actionOwner <%s> actionNode <%s>", actionOwner, actionNode);
  QTR1_Printf(&qtr1_entry, "    actionName <%s>", actionName);
  QTR1_Printf(&qtr1_entry, "    actionParms <%s>", actionParms);
  QTR1_Printf(&qtr1_entry, "    actionResults <%s>", actionResults);
}

// ---------------------------------------------------------------------------
// Life
// ---------------------------------------------------------------------------

actionTable::actionTable() {
  QTR1_FUNCTION("actionTable::actionTable");
  YQZ0_InitializeMutex(&_lock);
  YQZ0_InitializeMutex(&_stateLock);
  YQZ0_InitializeCondVar(&_stateCond);
  // Both throttling clocks start here, so the first checks in reportCurrent measure from
  // construction.
  _lastAddTime = _lastCheckTime = QKV1_GetTime();
  _actionLogging = 1;
  // On failure _actionInfo stays null. Records are then dropped when put, and the reporter ends on
  // its first read.
  if (cb_new() != 0) QTR1_TRACE_IF(QTR1_ERROR, "Error: failed to allocate a circular buffer.");
  QTR1_TRACE_IF(QTR1_STORAGE, "actionTable @%p created", static_cast<void*>(this));
  QTR1_RETURN_VOID();
}

actionTable::~actionTable() {
  QTR1_FUNCTION("actionTable::~actionTable");
  // Set first, so cb_get_data and waitOnlineSettled see it when the broadcasts below wake them.
  _stopping = true;
  if (_actionInfo && YQZA_GetLock(&_actionInfo->buf_lock, this) == 0) {
    pthread_cond_broadcast(&_actionInfo->notempty);
    YQZA_ReleaseLock(&_actionInfo->buf_lock, this);
  }
  if (YQZA_GetLock(&_stateLock, this) == 0) {
    pthread_cond_broadcast(&_stateCond);
    YQZA_ReleaseLock(&_stateLock, this);
  }
  // Threads are joined before the ring, locks and buffer they use are destroyed.
  // reapOneShots(true) joins every one-shot thread, waiting for those still running.
  if (_dataStarted) pthread_join(_dataThread, nullptr);
  reapOneShots(true);

  while (_head) {
    actionTableEntry* e = _head;
    // The head is advanced before unlinking, so the loop ends once the last, self-linked entry is
    // taken.
    _head = e->next == e ? nullptr : e->next;
    ringUnlink(e, &actionTableEntry::next, &actionTableEntry::prev);
    delete e;
  }
  _noOfElements = 0;
  pthread_mutex_destroy(&_lock);
  pthread_cond_destroy(&_stateCond);
  pthread_mutex_destroy(&_stateLock);
  cb_delete();
  QTR1_TRACE_IF(QTR1_STORAGE, "actionTable @%p deleted", static_cast<void*>(this));
  QTR1_RETURN_VOID();
}

// ---------------------------------------------------------------------------
// Record buffer
// ---------------------------------------------------------------------------

int actionTable::cb_new() {
  // calloc leaves every slot pointer null and both indexes at zero; slots get their memory on
  // first use.
  auto* buf = static_cast<ActionInfoBuffer_t*>(calloc(1, sizeof(ActionInfoBuffer_t)));
  if (!buf) return 1;
  if (YQZ0_InitializeMutex(&buf->buf_lock) != 0) {
    free(buf);
    return 1;
  }
  if (YQZ0_InitializeCondVar(&buf->notempty) != 0) {
    pthread_mutex_destroy(&buf->buf_lock);
    free(buf);
    return 1;
  }
  _actionInfo = buf;
  return 0;
}

void actionTable::cb_delete() {
  if (!_actionInfo) return;
  // Slots that were never used are null, and free does nothing for them.
  for (ActionInfo_t* slot : _actionInfo->data) free(slot);
  pthread_cond_destroy(&_actionInfo->notempty);
  pthread_mutex_destroy(&_actionInfo->buf_lock);
  free(_actionInfo);
  _actionInfo = nullptr;
}

void actionTable::dropRecord(const ActionInfo_t& record, const char* reason) {
  QTR1_FUNCTION("actionTable::dropRecord");
  const unsigned dropped = ++_dropped;
  QTR1_TRACE_IF(QTR1_ERROR, "Error: action record (operation %d, actionID <%d>) dropped: %s; %u dropped so far.",
                record.operation, record.actionID, reason, dropped);
  QTR1_RETURN_VOID();
}

// Returns 0 when the record is queued or dropped, and 1 only when locking, unlocking or slot
// allocation fails. A dropped record is traced and counted, but it is not an error to the caller.
int actionTable::cb_put_data(const ActionInfo_t& record) {
  QTR1_FUNCTION("actionTable::cb_put_data");
  if (!_actionInfo) {
    dropRecord(record, "no record buffer");
    QTR1_RETURN(0);
  }
  ActionInfoBuffer_t* buf = _actionInfo;
  if (YQZA_GetLock(&buf->buf_lock, this) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: failed to acquire actionInfo->buf_lock");
    QTR1_RETURN(1);
  }
  // The dispatcher must not wait for the reporter: the reporter's rows travel
  // through the dispatcher itself.
  int rc = 0;
  if (_reporterEnded) {
    dropRecord(record, "the reporting thread has ended");
  } else if (buf->num_full >= ACTION_BUFFER_MAX) {
    dropRecord(record, "the action buffer is full");
  } else {
    // The free slot follows the queued ones around the ring. For example, start_idx 6 with 3
    // records queued writes slot 9, taken modulo ACTION_BUFFER_SLOTS.
    const int slot = (buf->start_idx + buf->num_full) % ACTION_BUFFER_SLOTS;
    // A slot's memory is allocated once and then reused by later records.
    if (!buf->data[slot]) buf->data[slot] = static_cast<ActionInfo_t*>(malloc(sizeof(ActionInfo_t)));
    if (!buf->data[slot]) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes.", static_cast<int>(sizeof(ActionInfo_t)));
      rc = 1;
    } else {
      *buf->data[slot] = record;
      ++buf->num_full;
      pthread_cond_signal(&buf->notempty);
    }
  }
  if (YQZA_ReleaseLock(&buf->buf_lock, this) != 0) rc = 1;
  QTR1_RETURN(rc);
}

int actionTable::cb_get_data(ActionInfo_t* record) {
  QTR1_FUNCTION("actionTable::cb_get_data");
  if (!_actionInfo) QTR1_RETURN(1);
  ActionInfoBuffer_t* buf = _actionInfo;
  if (YQZA_GetLock(&buf->buf_lock, this) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: failed to acquire actionInfo->buf_lock");
    QTR1_RETURN(1);
  }
  int rc = 0;
  // Loops because waking up does not guarantee a record. pthread_cond_wait reports its error in
  // its result; errno is traced beside it.
  while (buf->num_full == 0 && !_stopping) {
    QTR1_TRACE_IF(QTR1_FLOW, "Waiting for circular buffers to be populated.");
    const int wait = pthread_cond_wait(&buf->notempty, &buf->buf_lock);
    if (wait != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: pthread_cond_wait failed. rc=%d errno=%d", wait, errno);
      rc = 1;
      break;
    }
  }
  // Once stopping, the call fails even if records are still queued, and updateActionTable then
  // ends the reporter.
  if (rc == 0 && _stopping) rc = 1;
  if (rc == 0) {
    *record = *buf->data[buf->start_idx];
    buf->start_idx = (buf->start_idx + 1) % ACTION_BUFFER_SLOTS;
    --buf->num_full;
  }
  if (YQZA_ReleaseLock(&buf->buf_lock, this) != 0) rc = 1;
  QTR1_RETURN(rc);
}

// ---------------------------------------------------------------------------
// Dispatcher side
// ---------------------------------------------------------------------------

int actionTable::addEntry(short actionType, const char* owner, const char* node, const char* name, int32_t actionID,
                          const char* parms) {
  QTR1_FUNCTION("actionTable::addEntry");
  // Only automation actions (type 1) are recorded. Types 2 to 5 and unknown types return 0 without
  // touching the buffer.
  switch (actionType) {
    case 1:
      break;
    case 2:
      QTR1_TRACE_IF(QTR1_FLOW, "RULE START/STOP actionType ignored");
      QTR1_RETURN(0);
    case 3:
      QTR1_TRACE_IF(QTR1_FLOW, "SNMP actionType ignored");
      QTR1_RETURN(0);
    case 4:
      QTR1_TRACE_IF(QTR1_FLOW, "WBEM actionType ignored");
      QTR1_RETURN(0);
    case 5:
      QTR1_TRACE_IF(QTR1_FLOW, "REPORT actionType ignored");
      QTR1_RETURN(0);
    default:
      QTR1_TRACE_IF(QTR1_FLOW, "actionType <%d> ignored", actionType);
      QTR1_RETURN(0);
  }
  ActionInfo_t record;
  memset(&record, 0, sizeof record);
  record.operation = ACTION_OP_ADD;
  record.actionID = actionID;
  record.actionType = static_cast<uint16_t>(actionType);
  copyText(record.actionOwner, owner, ACTION_OWNER_MAX);
  copyText(record.actionNode, node, ACTION_NODE_MAX);
  // Name and parameters are stored as actionTextShown renders them; owner and node are stored as
  // given.
  copyShown(record.actionName, name, ACTION_NAME_MAX);
  copyShown(record.actionParms, parms, ACTION_PARMS_MAX);
  record.actionStatus = 1;
  QTR1_RETURN(cb_put_data(record));
}

int actionTable::recordActionResults(int32_t actionID, int32_t status, const char* result) {
  QTR1_FUNCTION("actionTable::recordActionResults");
  ActionInfo_t record;
  memset(&record, 0, sizeof record);
  // The reporter applies this result to the type-1 entry with the same actionID. When none
  // matches, updateActionTable returns 1 and nothing is reported.
  record.operation = ACTION_OP_RESULT;
  record.actionID = actionID;
  record.actionStatus = status;
  copyText(record.actionResults, result, ACTION_RESULT_MAX);
  QTR1_RETURN(cb_put_data(record));
}

int32_t actionTable::getActionStatus(int32_t actionID) {
  QTR1_FUNCTION("actionTable::getActionStatus");
  if (YQZA_GetLock(&_lock, this) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire action lock.");
    QTR1_RETURN(1);
  }
  // 1 is returned both when no entry has this ID and when the lock fails. It is also the status a
  // newly added entry holds.
  int32_t status = 1;
  if (actionTableEntry* e = _head) {
    do {
      if (e->actionID == actionID) {
        status = e->actionStatus;
        break;
      }
      e = e->next;
    } while (e != _head);
  }
  YQZA_ReleaseLock(&_lock, this);
  QTR1_RETURN(status);
}

int32_t actionTable::getNoOfElements() {
  YQZA_GetLock(&_lock, this);
  // Read under _lock, which updateActionTable and removeEntry hold while they change the count.
  const int32_t n = _noOfElements;
  YQZA_ReleaseLock(&_lock, this);
  return n;
}

uint32_t actionTable::getHandle() {
  YQZA_GetLock(&_stateLock, this);
  // Read under _stateLock, which goOnline holds when it stores a handle.
  const uint32_t h = _handle;
  YQZA_ReleaseLock(&_stateLock, this);
  return h;
}

void actionTable::getSourceName(char* buffer, int size) {
  if (!buffer || size < 1) return;
  YQZA_GetLock(&_stateLock, this);
  snprintf(buffer, static_cast<size_t>(size), "%s", _sourceName);
  YQZA_ReleaseLock(&_stateLock, this);
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

void actionTable::reapOneShots(bool all) {
  // With `all` set, every thread is joined, including unfinished ones. Otherwise only threads
  // whose done flag is set are joined, and each is erased after its join.
  for (auto it = _oneShots.begin(); it != _oneShots.end();) {
    if (all || (*it)->done) {
      pthread_join((*it)->id, nullptr);
      it = _oneShots.erase(it);
    } else {
      ++it;
    }
  }
}

int actionTable::startOneShot(void* (*routine)(void*)) {
  reapOneShots(false);
  // The oneShot must outlive its thread, so the list owns it and erases it only after the join. If
  // thread creation fails, the unique_ptr frees it here.
  auto thread = std::make_unique<oneShot>();
  thread->table = this;
  if (YQZ0_CreateThread(routine, thread.get(), 0, &thread->id) != 0) return 1;
  _oneShots.push_back(std::move(thread));
  return 0;
}

int actionTable::doActionOnline() {
  QTR1_FUNCTION("actionTable::doActionOnline");
  // Rows wait for this attempt, so that none goes out before the handle is known.
  YQZA_GetLock(&_stateLock, this);
  // The attempt is counted before its thread starts, so a reporter or offline thread that checks
  // next already waits for it.
  ++_onlinePending;
  YQZA_ReleaseLock(&_stateLock, this);
  if (startOneShot(actionOnline) != 0) {
    YQZA_GetLock(&_stateLock, this);
    // On failure the count is undone and waiters are woken, so nothing waits for an attempt that
    // never runs.
    --_onlinePending;
    pthread_cond_broadcast(&_stateCond);
    YQZA_ReleaseLock(&_stateLock, this);
    QTR1_TRACE_IF(QTR1_ERROR, "Error: actionOnline thread failed creation.");
    QTR1_RETURN(1);
  }
  QTR1_RETURN(0);
}

int actionTable::doActionData() {
  QTR1_FUNCTION("actionTable::doActionData");
  // Only one data thread can run; a second call fails and the first thread keeps running.
  if (_dataStarted || YQZ0_CreateThread(actionData, this, 0, &_dataThread) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: actionData thread failed creation.");
    QTR1_RETURN(1);
  }
  _dataStarted = true;
  QTR1_RETURN(0);
}

int actionTable::doActionOffline() {
  QTR1_FUNCTION("actionTable::doActionOffline");
  if (startOneShot(actionOffline) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: actionOffline thread failed creation.");
    QTR1_RETURN(1);
  }
  QTR1_RETURN(0);
}

bool actionTable::waitOnlineSettled() {
  YQZA_GetLock(&_stateLock, this);
  while (_onlinePending > 0 && !_stopping) pthread_cond_wait(&_stateCond, &_stateLock);
  YQZA_ReleaseLock(&_stateLock, this);
  return !_stopping;
}

void actionTable::goOnline() {
  QTR1_FUNCTION("actionOnline");
  char source[ACTION_SOURCE_MAX + 1];
  char host[256] = {};
  if (!YQZ0_LocalHostNameString(host, sizeof host)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: YQZ0_LocalHostNameString failed for Action table.");
    // Without a host name, the source name is just "ACT".
    snprintf(source, sizeof source, "ACT");
  } else {
    // Unless the host text is classed as an address (result 3), it is cut at the first dot. The
    // source name then keeps at most 29 host characters: host "build7.lab" gives "build7ACT", and
    // a 40-character host gives 29 + 3 = 32 characters.
    if (YQZ0_IsThisAddressString(host) != 3) {
      if (char* dot = strchr(host, '.')) {
        *dot = '\0';
      } else {
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: YQZ0_LocalHostNameString did not return domain name.");
      }
    }
    // Source names hold at most 32 characters; the suffix must survive.
    snprintf(source, sizeof source, "%.29sACT", host);
  }
  const std::string applName = actionApplName();
  YQZA_GetLock(&_stateLock, this);
  // The name is published before dp_online, so getSourceName and printList show it while the
  // request is in flight.
  snprintf(_sourceName, sizeof _sourceName, "%s", source);
  YQZA_ReleaseLock(&_stateLock, this);

  int status = 0;
  unsigned int handle = 0;
  const int rc = dp_online(&status, &handle, applName.c_str(), "ACTION", source);
  YQZA_GetLock(&_stateLock, this);
  // The handle is kept only on success. The pending count drops either way and waiters are woken,
  // so reporting also proceeds after a failed attempt.
  if (rc == 0) _handle = handle;
  --_onlinePending;
  pthread_cond_broadcast(&_stateCond);
  YQZA_ReleaseLock(&_stateLock, this);
  if (rc != 0) QTR1_TRACE_IF(QTR1_ERROR, "Error: dp_online failed for Action table. ERROR<%d> STATUS<%d>", rc, status);
  else QTR1_TRACE_IF(QTR1_FLOW, "Action table <%s/ACTION/%s> online, handle %u", applName.c_str(), source, handle);
  QTR1_RETURN_VOID();
}

void actionTable::goOffline() {
  QTR1_FUNCTION("actionOffline");
  // An online attempt still waiting for its reply has not stored the handle.
  if (!waitOnlineSettled()) QTR1_RETURN_VOID();
  // Read only after pending online attempts have settled, so it is the handle a successful attempt
  // stored.
  const uint32_t handle = getHandle();
  int status = 0;
  const int rc = dp_offline(&status, handle);
  if (rc != 0)
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dp_offline failed for Action table. HANDLE<%u> ERROR<%d> STATUS<%d>", handle, rc,
                  status);
  QTR1_RETURN_VOID();
}

void* actionOnline(void* arg) {
  auto* self = static_cast<actionTable::oneShot*>(arg);
  self->table->goOnline();
  // Set after the work, so reapOneShots joins this thread only once it is finishing.
  self->done = true;
  return nullptr;
}

void* actionOffline(void* arg) {
  auto* self = static_cast<actionTable::oneShot*>(arg);
  self->table->goOffline();
  // Set after the work for the same reason as in actionOnline.
  self->done = true;
  return nullptr;
}

int updateActionTable(actionTable* table) {
  QTR1_FUNCTION("updateActionTable");
  ActionInfo_t record;
  // Return codes for actionData are as follows. 2 ends the reporter (no buffer, stopping, a lock
  // or allocation failure, an unknown operation), and 1 marks a result with no entry and is
  // skipped. 0 leaves _current and _requestType describing the change to report.
  if (table->cb_get_data(&record) != 0) QTR1_RETURN(2);
  if (qtr1_mask & QTR1_FLOW)
    QTR1_Printf(&qtr1_entry,
                "record: operation <%d> actionID <%d> actionType <%d> actionStatus <%d> actionOwner <%s> "
                "actionNode <%s> actionName <%s> actionParms <%s> actionResults <%s>",
                record.operation, record.actionID, record.actionType, record.actionStatus, record.actionOwner,
                record.actionNode, record.actionName, record.actionParms, record.actionResults);
  if (YQZA_GetLock(&table->_lock, table) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire actionTable lock");
    QTR1_RETURN(2);
  }
  int rc = 0;
  if (record.operation == ACTION_OP_ADD) {
    auto* entry = new (std::nothrow) actionTableEntry(record);
    if (!entry) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating actionTableEntry");
      rc = 2;
    } else {
      if (!table->_head) {
        table->_head = entry;
      } else {
        // The new entry is linked before the head, so the ring keeps the order of addition.
        actionTableEntry* last = table->_head->prev;
        entry->prev = last;
        entry->next = table->_head;
        last->next = entry;
        table->_head->prev = entry;
      }
      ++table->_noOfElements;
      table->_current = entry;
      table->_requestType = ACTION_ADDED;
    }
  } else if (record.operation == ACTION_OP_RESULT) {
    actionTableEntry* found = nullptr;
    if (actionTableEntry* e = table->_head) {
      do {
        // addEntry queues only type-1 records, and the first entry in ring order with this ID is
        // the one updated.
        if (e->actionID == record.actionID && e->actionType == 1) {
          found = e;
          break;
        }
        e = e->next;
      } while (e != table->_head);
    }
    if (!found) {
      QTR1_TRACE_IF(QTR1_FLOW, "No matching actionID <%d> and actionType of DCH_ACTION_AUTO found.", record.actionID);
      rc = 1;
    } else {
      found->actionStatus = record.actionStatus;
      copyText(found->actionResults, record.actionResults, ACTION_RESULT_MAX);
      table->_current = found;
      table->_requestType = ACTION_UPDATED;
    }
  } else {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: requestType<%d> not valid", record.operation);
    rc = 2;
  }
  if (YQZA_ReleaseLock(&table->_lock, table) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: failed to release actionTable lock");
    rc = 2;
  }
  QTR1_RETURN(rc);
}

// ---------------------------------------------------------------------------
// Reporting
// ---------------------------------------------------------------------------

bool actionTable::sendRow(actionTableEntry* entry) {
  QTR1_FUNCTION("actionTable::sendRow");
  char statusText[48];
  // Empty parameters and results are sent as a single blank rather than as empty text.
  const std::string parms = entry->actionParms[0] ? entry->actionParms : " ";
  const char* results = entry->actionResults[0] ? entry->actionResults : " ";
  // Only an added row carries a time. For an update timeText is null, and Action_Time is skipped
  // in the loop below.
  char* timeText = _requestType == ACTION_ADDED ? YQZ0_GetBrenwickTime(0) : nullptr;

  struct Attr {
    const char* name;
    const void* value;
    int length;
    char type;
  };
  // Formatted into one row in this order. Every attribute is text except Action_ID, which is
  // passed as its 4 raw bytes with type 'C'.
  const Attr attrs[] = {
      {"Action_Type", actionTypeText(entry->actionType), 0, 'D'},
      {"Action_Owner", entry->actionOwner, 0, 'D'},
      {"Action_Node", entry->actionNode, 0, 'D'},
      {"Action_Name", entry->actionName, 0, 'D'},
      {"Action_Parms", parms.c_str(), 0, 'D'},
      {"Action_Status", actionStatusText(entry->actionStatus, statusText, sizeof statusText), 0, 'D'},
      {"Action_Result", results, 0, 'D'},
      {"Action_ID", &entry->actionID, 4, 'C'},
      {"Action_Time", timeText, 0, 'D'},
  };
  char* row = nullptr;
  int fill = 0;
  bool ok = true;
  for (const Attr& a : attrs) {
    if (!a.value) continue;  // a result row has no Action_Time
    int status = 0;
    if (dp_formatData(&status, &row, &fill, a.name, a.value, a.length, a.type) != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: dp_formatData failed for attribute <%s>. STATUS<%d>", a.name, status);
      ok = false;
      break;
    }
  }
  free(timeText);
  if (ok) {
    if (qtr1_mask & QTR1_HEXDUMP) entry->printSelf();
    int status = 0;
    const int rc = dp_actionData(&status, getHandle(), static_cast<short>(entry->controlField), &row, 1, 0);
    // A timeout only gives a warning and keeps ok true, so the reporter goes on. Any other failure
    // returns false and ends it.
    if (rc != 0 && status == DP_STATUS_TIMEOUT) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Warning: dp_actionData for actionTableEntry @%p actionID <%d> actionType <%d> actionStatus <%d> "
                    "timed out.",
                    static_cast<void*>(entry), entry->actionID, entry->actionType, entry->actionStatus);
    } else if (rc != 0) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: dp_actionData for actionTableEntry @%p actionID <%d> actionType <%d> actionStatus <%d> "
                    "failed.",
                    static_cast<void*>(entry), entry->actionID, entry->actionType, entry->actionStatus);
      ok = false;
    }
  }
  // The row that dp_formatData built is freed on every path, including a formatting failure.
  free(row);
  QTR1_RETURN(ok);
}

bool actionTable::reportCurrent() {
  QTR1_FUNCTION("actionTable::reportCurrent");
  actionTableEntry* entry = _current;
  const time_t now = QKV1_GetTime();
  // Throttles the logging of additions. A gap of more than 60 s since the previous addition turns
  // logging on. Each addition whose ID is a multiple of 10 turns it off if the previous such check
  // was under 25 s earlier, and on otherwise. For example, IDs 10 and 20 added at t=100 and t=110
  // switch logging off, and ID 30 at t=140 switches it on again.
  if (_requestType == ACTION_ADDED) {
    if (now - _lastAddTime > 60) {
      if (_actionLogging == 0)
        QTR1_TRACE_IF(QTR1_FLOW, "Enabling QAGENT Action logging, currentTime: %ld, lastAddTime: %ld",
                      static_cast<long>(now), static_cast<long>(_lastAddTime));
      _actionLogging = 1;
    }
    _lastAddTime = now;
    if (entry->actionID % 10 == 0) {
      if (now - _lastCheckTime < 25) {
        if (_actionLogging == 1)
          QTR1_TRACE_IF(QTR1_FLOW, "Disabling QAGENT Action logging, currentTime: %ld, lastCheckTime: %ld",
                        static_cast<long>(now), static_cast<long>(_lastCheckTime));
        _actionLogging = 0;
      } else {
        if (_actionLogging == 0)
          QTR1_TRACE_IF(QTR1_FLOW, "Enabling QAGENT Action logging, currentTime: %ld, lastCheckTime: %ld",
                        static_cast<long>(now), static_cast<long>(_lastCheckTime));
        _actionLogging = 1;
      }
      _lastCheckTime = now;
    }
    // The decision is stored in the entry, so an addition skipped here also has its later result
    // row skipped.
    if (_actionLogging == 0) entry->logAction = 0;
  }

  bool keepGoing = true;
  if (entry->logAction == 0) {
    QTR1_TRACE_IF(QTR1_FLOW, "Skipped QAGENT action logging for node @%p, actionID <%d>", static_cast<void*>(entry),
                  entry->actionID);
  } else if (waitOnlineSettled()) {
    keepGoing = sendRow(entry);
  } else {
    QTR1_RETURN(false);  // being destroyed
  }

  // After a result the entry is removed, whether or not its row was logged or sent.
  if (_requestType == ACTION_UPDATED) {
    const int32_t id = entry->actionID;
    if (removeEntry(entry) != 0)
      QTR1_TRACE_IF(QTR1_ERROR, "Error: failed to remove actionTableEntry @%p actionID <%d>", static_cast<void*>(entry),
                    id);
    _current = nullptr;
  }
  QTR1_RETURN(keepGoing);
}

void* actionData(void* arg) {
  auto* table = static_cast<actionTable*>(arg);
  QTR1_FUNCTION("actionData");
  for (;;) {
    const int rc = updateActionTable(table);
    // A result with no matching entry is skipped without a report.
    if (rc == 1) continue;
    if (rc == 2) {
      if (!table->_stopping) QTR1_TRACE_IF(QTR1_ERROR, "Error: updateActionTable returned: %d", rc);
      break;
    }
    if ((qtr1_mask & QTR1_FLOW) && QF_Debug() == 1) table->printList();
    // A send failure other than a timeout ends the reporting thread.
    if (!table->reportCurrent()) break;
  }
  // From now on records are dropped rather than left for a reader that is gone.
  if (table->_actionInfo && YQZA_GetLock(&table->_actionInfo->buf_lock, table) == 0) {
    // Set under buf_lock so it is ordered with cb_put_data's check of it. When there is no buffer,
    // or its lock fails, it is set without the lock.
    table->_reporterEnded = true;
    YQZA_ReleaseLock(&table->_actionInfo->buf_lock, table);
  } else {
    table->_reporterEnded = true;
  }
  QTR1_TRACE_IF(QTR1_FLOW, "Action reporting thread ends.");
  return nullptr;
}

// ---------------------------------------------------------------------------
// Ring
// ---------------------------------------------------------------------------

int actionTable::removeEntry(actionTableEntry* entry) {
  // Returns 1 when the lock fails or the entry is not on the ring. The entry is freed only after
  // the lock is released.
  QTR1_FUNCTION("actionTable::removeEntry");
  if (YQZA_GetLock(&_lock, this) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire actionTable lock");
    QTR1_TRACE_IF(QTR1_ERROR, "Error: actionTableEntry<@%p> not removed.", static_cast<void*>(entry));
    QTR1_RETURN(1);
  }
  bool found = false;
  if (actionTableEntry* e = _head) {
    do {
      if (e == entry) {
        found = true;
        break;
      }
      e = e->next;
    } while (e != _head);
  }
  if (found) {
    if (entry->next == entry) {
      _head = nullptr;
    } else {
      // Deleting the head makes its successor, the next oldest entry, the new head.
      if (_head == entry) _head = entry->next;
      ringUnlink(entry, &actionTableEntry::next, &actionTableEntry::prev);
    }
    --_noOfElements;
    // Clears _current so the reporter is not left holding the freed entry.
    if (_current == entry) _current = nullptr;
  }
  YQZA_ReleaseLock(&_lock, this);
  if (!found) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: actionTableEntry<@%p> not removed.", static_cast<void*>(entry));
    QTR1_RETURN(1);
  }
  QTR1_TRACE_IF(QTR1_STORAGE, "actionTableEntry @%p deleted", static_cast<void*>(entry));
  delete entry;
  QTR1_RETURN(0);
}

void actionTable::printList() {
  QTR1_FUNCTION("actionTable::printList");
  if (YQZA_GetLock(&_lock, this) != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire actionTable lock");
    QTR1_RETURN_VOID();
  }
  char source[ACTION_SOURCE_MAX + 1];
  // getSourceName and getHandle take _stateLock while _lock is held here. So _lock comes before
  // _stateLock, and code holding _stateLock must not take _lock.
  getSourceName(source, sizeof source);
  QTR1_Printf(&qtr1_entry, "actionTable @%p noOfElements <%d> handle <%u> sourceName <%s> actionLogging <%d>",
              static_cast<void*>(this), _noOfElements, getHandle(), source, _actionLogging.load());
  if (actionTableEntry* e = _head) {
    do {
      e->printSelf();
      e = e->next;
    } while (e != _head);
  }
  YQZA_ReleaseLock(&_lock, this);
  QTR1_RETURN_VOID();
}
