/*
 * Runs the data-collection thread of one column table. It waits on a data-provider client for
 * records, decodes each into a fixed-width row and hands the row to the row cache of its source,
 * creating and registering that cache when none exists. waitOnDP copies the table's names into a
 * ThreadState and loops on dc_waitOnData. It calls processRecord under a registryUse, so teardown
 * waits for a record in progress. The loop ends on an error, a Stop or the client's end; the
 * thread then destroys the client, frees the buffer and signals the column table last. Rows of the
 * agent's action group are also logged by processOptLog.
 */
#include "waitOnDP.h"

#include <arpa/inet.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agentRegistries.h"
#include "agentSettings.h"
#include "dataList.h"
#include "qtr1.h"
#include "samplesList.h"
#include "tableManagerList.h"
#include "userDataInfo.h"
#include "userDataListEntry.h"
#include "vuvi.h"
#include "ygw.h"
#include "yqz0.h"
#include "yqz_gravena_manager.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

// Source names longer than this are cut by YQZ0_TruncateFromLeft. The result goes into the 33-byte
// name fields of ThreadState.
constexpr int kSourceNameMax = 32;
// The control code handed to addEntry, with no row, when a record ends a set without data.
constexpr short kControlSetEnd = 16;
// An incoming control value that ends the set and carries no row to keep. It becomes
// kControlSetEnd.
constexpr short kControlEndWithoutRow = 255;

// The pause between tries to register a new row cache. It is set by waitOnDP_setRetryWaitMs and
// atomic, so it can change while data threads read it.
std::atomic<int> g_retryWaitMs{3000};

void copyText(char* out, size_t size, const char* in, size_t inLen) {
  // Copies at most size - 1 bytes and always terminates, so size must be at least 1.
  size_t n = inLen < size - 1 ? inLen : size - 1;
  memcpy(out, in, n);
  out[n] = '\0';
}

// Columns of the agent's action rows: offset and length.
struct OptLogColumn {
  int offset, length;
};
// Byte offset and length of each column within an action row. kActionID holds a 4-byte binary
// integer.
constexpr OptLogColumn kActionOwner{48, 64};
constexpr OptLogColumn kActionNode{112, 32};
constexpr OptLogColumn kActionName{144, 256};
constexpr OptLogColumn kActionParms{400, 1024};
constexpr OptLogColumn kActionStatus{1424, 64};
constexpr OptLogColumn kActionResult{1488, 256};
constexpr OptLogColumn kActionID{1744, 4};

// The returned text is the caller's and is freed with YQZ0_FreeStorage.
char* columnText(const char* row, OptLogColumn c) {
  // Exactly the column: one byte more would take the next column's first.
  return YQZ0_terminateString(row + c.offset, ' ', c.length);
}

// The source name of a record (Algorithms, step 6) into `out` (33 bytes).
void assignSourceName(char* out, const char* value, int length, const char* prefix) {
  QTR1_FUNCTION("assignSourceName");
  out[0] = '\0';
  if (value == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: SourceName variable is NULL");
    QTR1_RETURN_VOID();
  }
  if (length <= 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: SourceName variable @%p is empty", static_cast<const void*>(value));
    QTR1_RETURN_VOID();
  }
  // The value is not terminated in the record, so it is copied by length and terminated here.
  char* name = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (name == nullptr) QTR1_RETURN_VOID();
  memcpy(name, value, static_cast<size_t>(length));
  name[length] = '\0';
  int len = static_cast<int>(strlen(name));
  // A dotted name is cut at its first dot, e.g. "host.domain.com" becomes "host". The exception is
  // when YQZ0_IsThisAddressString returns 3 for the whole name, or for the part after the prefix
  // and one more character; then the name is kept whole.
  char* dot = strchr(name, '.');
  if (dot == nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "Assigned SourceName <%s> length %d", name, len);
  } else {
    bool whole = false;
    size_t pl = prefix != nullptr ? strlen(prefix) : 0;
    if (pl > 0 && strncmp(name, prefix, pl) == 0 && static_cast<size_t>(len) > pl + 1 &&
        YQZ0_IsThisAddressString(name + pl + 1) == 3) {
      whole = true;
    } else if (YQZ0_IsThisAddressString(name) == 3) {
      whole = true;
    }
    if (whole) {
      QTR1_TRACE_IF(QTR1_FLOW, "Note: SourceName <%s> contains a dotted decimal address", name);
      QTR1_TRACE_IF(QTR1_FLOW, "SourceName length %d <%s>", len, name);
    } else {
      *dot = '\0';
      len = static_cast<int>(strlen(name));
      QTR1_TRACE_IF(QTR1_FLOW, "Assigned SourceName <%s> length %d", name, len);
    }
  }
  // An overlong name is cut to kSourceNameMax characters before being copied out.
  if (len > kSourceNameMax) {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: SourceName <%s> length=%d > max length=%d -> truncating",
                  name, len, kSourceNameMax);
    YQZ0_TruncateFromLeft(name, len, kSourceNameMax);
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: SourceName now equals <%s>", name);
  }
  copyText(out, kSourceNameMax + 1, name, strlen(name));
  free(name);
  QTR1_RETURN_VOID();
}

// Per-thread copies of the column table's names and sizes. keyFlag is true once the current cache
// has its keys. eventSource remembers the source whose subnodeName was last worked out.
struct ThreadState {
  userDataInfo* udi;
  char applKey[4];
  char applNameRR[23];
  char applName[21];
  char tableName[11];
  char attrGroup[33];
  char rr[3];
  int rowSize;
  int numCols;
  int bufferSize;
  char* buffer = nullptr;
  DCdataClient* client = nullptr;
  const char* instancePrefix;
  char writeOptLog;
  bool keyFlag = false;
  char eventSource[33] = {};
  char subnodeName[33] = {};
  char sourceName[33] = {};
};

// Again keeps waiting for records. Stop ends the thread without an error trace, and Error ends it
// with one.
enum class Step { Again, Stop, Error };

// The pause between tries to record a new row cache: true when the column
// table or the whole agent is stopping meanwhile (looked at every 100 ms).
bool retryWaitStopped(userDataInfo* udi) {
  // With 3000 ms this checks up to 30 slices of 100 ms. A remainder is waited as one shorter
  // slice, e.g. 250 waits 100, 100 and 50.
  for (int left = g_retryWaitMs.load(); left > 0; left -= 100) {
    if (agentStopping()) return true;
    if (udi->waitForStop(left < 100 ? left : 100)) return true;
  }
  return agentStopping();
}

// Decodes one record (from byte 4 of the buffer) into a row. Again: wait
// for the next record.
Step processRecord(ThreadState& s, int total) {
  QTR1_FUNCTION("processRecord");
  // Fields start after the buffer's first four bytes. The end is clamped to the buffer even when
  // total reports more.
  char* pos = s.buffer + 4;
  const char* end = s.buffer + (total < s.bufferSize ? total : s.bufferSize);
  char* value = nullptr;
  int length = 0;

  // A record holds the source name, then the control field, then value fields for columns 1
  // upward.
  uint16_t code = YQZ0_ExtractDataField(&pos, &value, &length, end);
  if (code != DCH_sourceName) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dataType <%d> of DCH_sourceName missing for <%s> <%s>", code,
                  s.applKey, s.attrGroup);
    QTR1_RETURN(Step::Error);
  }
  assignSourceName(s.sourceName, value, length, s.instancePrefix);

  code = YQZ0_ExtractDataField(&pos, &value, &length, end);
  // The control field must hold at least two bytes and is read as a 16-bit value.
  if (code != DCH_controlField || length < 2) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dataType <%d> of DCH_controlField missing for <%s> <%s>",
                  code, s.applKey, s.attrGroup);
    QTR1_RETURN(Step::Error);
  }
  short controlField = YQZ0_FieldInt16(value);
  QTR1_TRACE_IF(QTR1_FLOW, "ControlField <%02x>", static_cast<unsigned>(controlField) & 0xFFFFu);

  samplesList* samples = getSamplesList();
  QTR1_TRACE_IF(QTR1_FLOW,
                "Searching samplesList with applKey<%s> sourceName<%s> tableName<%s> controlField<%02x>",
                s.applKey, s.sourceName, s.tableName, static_cast<unsigned>(controlField) & 0xFFFFu);
  if (samples == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dataList creation failed");
    QTR1_RETURN(Step::Error);
  }
  if ((qtr1_mask & QTR1_FLOW) && QF_Debug() == 1) samples->printList();
  // The cache is pinned until the record is done: the source may go offline
  // meanwhile. Released with no cache lock held (registry lock taken).
  pinnedRowCache pinned(samples, samples->acquireDataList(s.applKey, s.tableName, s.sourceName));
  dataList* dl = pinned.rows;
  if (dl != nullptr) {
    QTR1_TRACE_IF(QTR1_FLOW, "found dataList @%p using <%s> <%s> <%s>", static_cast<void*>(dl),
                  s.applKey, s.tableName, s.sourceName);
    // A found cache takes the column table's current time to live on every record.
    dl->setTTL(s.udi->getTTL());
  } else {
    QTR1_TRACE_IF(QTR1_FLOW, "No dataList found for applKey<%s> tableName <%s> sourceName<%s>",
                  s.applKey, s.tableName, s.sourceName);
    // A new cache is sized to the row size, narrowed to short.
    dl = new (std::nothrow) dataList(s.applKey, s.tableName, s.sourceName,
                                     static_cast<short>(s.rowSize), s.udi->getTTL());
    if (dl == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: dataList creation failed");
      QTR1_RETURN(Step::Error);
    }
    QTR1_TRACE_IF(QTR1_STORAGE, "Allocated dataList @%p for applKey<%s> tableName<%s> sourceName<%s>",
                  static_cast<void*>(dl), s.applKey, s.tableName, s.sourceName);
    dl->setColumnTable(s.udi);
    // The source's registry entry appears when the status monitor sees the
    // source online; until then keep trying, but give way to a stop.
    int attempts = 1;
    // If a stop comes while registration is still failing, the unregistered cache is deleted here
    // and the thread ends.
    while (samples->updateDataList(s.applKey, s.attrGroup, s.sourceName, dl, true) != 0) {
      sched_yield();
      if (retryWaitStopped(s.udi)) {
        delete dl;
        QTR1_RETURN(Step::Stop);
      }
      ++attempts;
    }
    // From here the pin holds the new cache, so it is released the same way as a found one.
    pinned.rows = dl;
    QTR1_TRACE_IF(QTR1_FLOW, "dataList @%p recorded in samplesList after %d attempt(s).",
                  static_cast<void*>(dl), attempts);
    // A new cache has no keys yet. Clearing keyFlag makes the next row add the keyed columns.
    s.keyFlag = false;
  }

  yqz_gravena_manager* eventManager = nullptr;
  // Event tables need their event manager. The subnode name is worked out again only when the
  // source differs from the last event source.
  if (s.udi->getSampleType() == 'E') {
    tableManagerList* tml = getTableManagerList();
    TableManager* mgr = tml != nullptr ? tml->getTblMgr(s.applNameRR, s.tableName) : nullptr;
    eventManager = dynamic_cast<yqz_gravena_manager*>(mgr);
    if (eventManager == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: getting TableManager for <%s/%s>", s.applNameRR, s.tableName);
      QTR1_RETURN(Step::Error);
    }
    if (strcmp(s.sourceName, s.eventSource) != 0) {
      userDataListEntry* entry = s.udi->getEntry();
      YQZA_SetSubnodeName(s.applName, s.attrGroup, s.sourceName, s.rr, s.subnodeName, nullptr,
                          entry != nullptr ? entry->getSubnodeSuffix() : nullptr);
      memcpy(s.eventSource, s.sourceName, sizeof(s.eventSource));
    }
    QTR1_TRACE_IF(QTR1_FLOW, "tableMgrPtr<@%p> sampleType<%c> subnodeName<%s>",
                  static_cast<void*>(eventManager), s.udi->getSampleType(), s.subnodeName);
  }

  // At least one byte is allocated. The row is then filled with blanks, so columns without values
  // stay blank.
  char* row = static_cast<char*>(malloc(static_cast<size_t>(s.rowSize > 0 ? s.rowSize : 1)));
  if (row == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Error: unable to allocate %d bytes for userData object for application <%s> attrGroup <%s>",
                  s.rowSize, s.applKey, s.attrGroup);
    QTR1_RETURN(Step::Error);
  }
  memset(row, ' ', static_cast<size_t>(s.rowSize));
  QTR1_TRACE_IF(QTR1_STORAGE, "Allocated userData @%p length %d applName <%s> tableName <%s> for dataList @%p",
                static_cast<void*>(row), s.rowSize, s.applNameRR, s.tableName, static_cast<void*>(dl));
  short missingValue = 0;
  // Columns count from 1, so column 0 never takes a record value. The first non-value field ends
  // the loop, and its position is restored.
  for (int col = 1;; ++col) {
    char* save = pos;
    code = YQZ0_ExtractDataField(&pos, &value, &length, end);
    if (code != DCH_value) {
      pos = save;
      QTR1_TRACE_IF(QTR1_FLOW, "No more attrValues to process.");
      break;
    }
    // Values past the last column are still read, so the position moves on, but they are dropped.
    if (col >= s.numCols) continue;  // one value per attribute; extras ignored
    const attrInfo_t* c = s.udi->getColumn(col);
    // Keys are added only while keyFlag is false, that is, for the first row after a new cache.
    if (!s.keyFlag && c->keyed) dl->addKey(col, c->type, c->offset, c->length);
    if (c->offset > s.rowSize) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: offset=%d > rowSize=%d", c->offset, s.rowSize);
      s.udi->printSelf();
      free(row);
      QTR1_RETURN(Step::Error);
    }
    if (length >= 1) {
      if (length > s.rowSize)
        QTR1_TRACE_IF(QTR1_ERROR, "Warning: length %d exceeds userData @%p rowSize %d", length,
                      static_cast<void*>(row), s.rowSize);
      // Values are cut to the column length. A 3-byte value in an 8-byte text column leaves 5
      // blanks after it.
      int n = length < c->length ? length : c->length;
      memcpy(row + c->offset, value, static_cast<size_t>(n));
    } else {
      // An empty value zeroes an integer column and puts '^' in the first byte of any other
      // non-empty column. The row is then passed with missingValue set.
      if (c->type == UDI_TYPE_INTEGER || c->type == UDI_TYPE_INTEGER_ENUM)
        memset(row + c->offset, 0, static_cast<size_t>(c->length));
      else if (c->length > 0)
        row[c->offset] = '^';
      missingValue = 1;
    }
  }
  s.keyFlag = true;
  dl->setColumnTable(s.udi);

  if (s.writeOptLog == 'Y' && strncmp(s.applKey, "QAGENT", 3) == 0 &&
      strcmp(s.attrGroup, "ACTION") == 0)
    processOptLog(row, s.rowSize);

  // A 255 control value adds a set end and frees the row. Otherwise the cache takes the row, and
  // it is freed here only when addEntry reports an error.
  if (controlField == kControlEndWithoutRow) {
    dl->addEntry(kControlSetEnd, nullptr, 0);
    QTR1_TRACE_IF(QTR1_STORAGE, "Deleting userData @%p", static_cast<void*>(row));
    free(row);
  } else if (dl->addEntry(controlField, row, missingValue) != 0) {
    QTR1_TRACE_IF(QTR1_STORAGE, "addEntry returned an error, deleting userData @%p",
                  static_cast<void*>(row));
    free(row);
  }
  // Event tables emit events after every record.
  if (eventManager != nullptr) dl->emitEvent(eventManager, s.subnodeName);
  if ((qtr1_mask & QTR1_FLOW) && QF_Debug() == 1) dl->printList();
  QTR1_RETURN(Step::Again);
}

}  // namespace

// Values of 0 or below become 1 ms.
void waitOnDP_setRetryWaitMs(int ms) { g_retryWaitMs.store(ms > 0 ? ms : 1); }

// arg is the column table this thread collects for.
void* waitOnDP(void* arg) {
  QTR1_FUNCTION("waitOnDP");
  auto* udi = static_cast<userDataInfo*>(arg);
  ThreadState s;
  s.udi = udi;
  // applKey is copied as four raw bytes, exactly the size of the field.
  memcpy(s.applKey, udi->getApplKey(), sizeof(s.applKey));
  snprintf(s.applNameRR, sizeof(s.applNameRR), "%s", udi->getApplNameRR());
  snprintf(s.applName, sizeof(s.applName), "%s", udi->getApplName());
  snprintf(s.tableName, sizeof(s.tableName), "%s", udi->getTableName());
  snprintf(s.attrGroup, sizeof(s.attrGroup), "%s", udi->getAttrGroup());
  size_t tl = strlen(s.tableName);
  // rr is the table name's last two characters, or empty for shorter names.
  snprintf(s.rr, sizeof(s.rr), "%s", tl >= 2 ? s.tableName + tl - 2 : "");
  s.rowSize = udi->getRowSize();
  s.numCols = udi->getNoOfColumns();
  QTR1_TRACE_IF(QTR1_FLOW, ">> rowSize=%d numCols=%d", s.rowSize, s.numCols);
  s.instancePrefix = YQZ0_QueryProductSpec(YQZ2_INSTANCE_NAME);
  s.writeOptLog = getWriteOptLog();
  s.bufferSize = recordBufferSize(s.rowSize, s.numCols);

  bool error = false;
  bool namesKnown = false;
  s.buffer = static_cast<char*>(malloc(static_cast<size_t>(s.bufferSize)));
  QTR1_TRACE_IF(QTR1_FLOW, "Allocating buffer of %d bytes for <%s/%s>", s.bufferSize, s.applKey,
                s.attrGroup);
  if (s.buffer == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to allocate buffer of %d bytes.", s.bufferSize);
    error = true;
  } else {
    s.client = dc_waitOnDataInitialize(s.applName, s.attrGroup);
    if (s.client == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: dc_waitOnDataInitialize failed.");
      error = true;
    } else if (udi->setClientObject(s.client)) {
      QTR1_TRACE_IF(QTR1_FLOW, "New clientObject set to @%p", static_cast<void*>(s.client));
      namesKnown = true;
      for (;;) {
        // The buffer is cleared before each wait.
        memset(s.buffer, 0, static_cast<size_t>(s.bufferSize));
        int rc = dc_waitOnData(s.client, s.buffer, s.bufferSize);
        // A result of 1 is an error, -1 is a normal end, any other non-zero value ends quietly,
        // and 0 means data arrived.
        if (rc == 1) {
          QTR1_TRACE_IF(QTR1_ERROR, "Error: from dc_waitOnData.");
          error = true;
          break;
        }
        if (rc == -1) {
          QTR1_TRACE_IF(QTR1_FLOW, "Ending waitOnDP thread for applKey<%s> tableName<%s>",
                        s.applKey, s.tableName);
          break;
        }
        if (rc != 0) break;
        int total = static_cast<int>(YQZ0_MessageLength(s.buffer));
        // A zero length yields and waits again without decoding.
        if (total == 0) {
          QTR1_TRACE_IF(QTR1_FLOW, "No data arrived for <%s><%s>, retrying...", s.applKey,
                        s.attrGroup);
          sched_yield();
          continue;
        }
        unsigned level = getOutputDebug() == 'Y' ? QTR1_ERROR : QTR1_FLOW;
        QTR1_TRACE_IF(level, "New data arrived for <%s><%s> length %d", s.applKey, s.attrGroup,
                      total);
        if (qtr1_mask & QTR1_DATADUMP)
          YQZ0_PrintDump(s.buffer, 0, total < s.bufferSize ? total : s.bufferSize);
        Step step = Step::Stop;
        {
          // When registryUse is false, step stays Stop and the thread ends without decoding the
          // record.
          registryUse use;  // teardown waits for the record to be done
          if (use) step = processRecord(s, total);
        }
        if (step == Step::Error) {
          error = true;
          break;
        }
        if (step == Step::Stop) break;
      }
    }
  }

  if (error) {
    if (namesKnown)
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Exiting data collection thread for applKey <%s> attrGroup <%s> sourceName <%s> because of previous error",
                    s.applKey, s.attrGroup, s.sourceName);
    else
      QTR1_TRACE_IF(QTR1_ERROR, "Exiting data collection thread because of previous error");
  }
  // The client is destroyed on every way out, errors included.
  if (s.client != nullptr && dc_waitOnDataDestroy(s.client) != 0)
    QTR1_TRACE_IF(QTR1_ERROR, "Error: dc_waitOnDataDestroy failed for applKey <%s> attrGroup <%s>",
                  s.applKey, s.attrGroup);
  free(s.buffer);
  QTR1_TRACE_IF(QTR1_FLOW, "Signaling userDataInfo destructor to terminate.");
  QTR1_TRACE_IF(QTR1_EVENTS, "Exit, result=0");
  // This must come last: after it, udi may no longer be used.
  udi->dataThreadEnded();  // last use of the column table
  return nullptr;
}

void processOptLog(const char* row, int rowSize) {
  QTR1_FUNCTION("processOptLog");
  if (row == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: data was NULL.");
    QTR1_RETURN_VOID();
  }
  // The row must reach the end of the ID column: 1744 + 4 = 1748 bytes.
  if (rowSize < kActionID.offset + kActionID.length) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: action row of %d bytes is too short.", rowSize);
    QTR1_RETURN_VOID();
  }
  QTR1_TRACE_IF(QTR1_DETAIL, "Processing action log data @%p", static_cast<const void*>(row));
  int32_t id;
  // The ID is copied out byte-wise in the byte order stored in the row.
  memcpy(&id, row + kActionID.offset, sizeof(id));
  char idText[16];
  snprintf(idText, sizeof(idText), "%ld", static_cast<long>(id));
  char* owner = columnText(row, kActionOwner);
  char* node = columnText(row, kActionNode);
  char* name = columnText(row, kActionName);
  char* parms = columnText(row, kActionParms);
  char* status = columnText(row, kActionStatus);
  if (owner && node && name && parms && status) {
    // The 16 spare bytes cover the five blanks, "STATUS=" and the terminator.
    size_t size = strlen(idText) + strlen(owner) + strlen(node) + strlen(status) + strlen(name) +
                  strlen(parms) + 16;
    char* line = static_cast<char*>(malloc(size));
    if (line != nullptr) {
      snprintf(line, size, "%s %s %s STATUS=%s %s %s", idText, owner, node, status, name, parms);
      if (QF_Debug() == 1) QTR1_Printf(&qtr1_entry, "%s", line);
      QYOGX_insert_log("QFACTION", line, "QF");
      free(line);
    }
  }
  // All five are freed even when some came back null.
  YQZ0_FreeStorage(owner);
  YQZ0_FreeStorage(node);
  YQZ0_FreeStorage(name);
  YQZ0_FreeStorage(parms);
  YQZ0_FreeStorage(status);

  const char* result = row + kActionResult.offset;
  int first = 0;
  while (first < 32 && result[first] == ' ') ++first;
  if (first < 32) {
    char line[16 + 1 + 256 + 1];
    snprintf(line, sizeof(line), "%s %.*s", idText, kActionResult.length - first, result + first);
    if (QF_Debug() == 1) QTR1_Printf(&qtr1_entry, "%s", line);
    QYOGX_insert_log("QFACTION", line, "QF");
  }
  QTR1_RETURN_VOID();
}
