/*
 * Tails an ARM data file and turns its records into transactions for the analyzer. Run repeatedly
 * calls readAvailable, which reads at most ARM_READ_WINDOW new bytes from `_offset` through
 * getNewFileContents and passes them to processARMBuffer, which cuts out records and hands each to
 * processRecord. Two process-wide locked AVL trees are shared by every monitor: active
 * transactions keyed by start handle, and metric parents keyed by instroot and correlator, which
 * map a UUID to the start handle of its transaction. Finished transactions are batched while
 * processARMBuffer holds both tree locks and are handed over after it lets them go. `_offset`
 * advances only by the bytes consumed, so a partial record at the end of a window is read again.
 */
#include "CARMDataFileMonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>
#include <vector>

#include "CAnalyzer.h"
#include "CARMRecordFields.h"
#include "CLog.h"
#include "CvqzMutex.h"
#include "FileRoutines.h"
#include "HostRoutines.h"

namespace {

// Set once, under treeCreationLock, and never changed after.
std::atomic<CvqzLockedAVLTree*> g_active{nullptr};
// Parent tree: maps a transaction's current UUID and instroot to its start handle, so metrics can
// reach the transaction.
std::atomic<CvqzLockedAVLTree*> g_parents{nullptr};

CvqzMutex& treeCreationLock() {
  // A function-local static, so the mutex exists on first use even from a constructor that runs
  // early.
  static CvqzMutex lock;
  return lock;
}

// Null counts as length 0, so a missing host name or IP gives an empty client field.
size_t textLength(const char* text) { return text != nullptr ? strlen(text) : 0; }

// A key for the active-transaction tree.
CARMTransaction handleKey(int64_t startHandle) {
  // Only the start handle is set; find, remove and extract on the active tree use such a key.
  CARMTransaction key;
  key.setStartHandle(startHandle);
  return key;
}

}  // namespace

// --- CDataFileMonitor -----------------------------------------------------

CDataFileMonitor::CDataFileMonitor(const char* fileName, int64_t offset)
    : _stopRequested(false), _offset(offset), _readEnd(0) {
  // A null name becomes empty; a longer name is truncated to the buffer.
  snprintf(_fileName, sizeof _fileName, "%s", fileName != nullptr ? fileName : "");
}

bool CDataFileMonitor::hasNewData() {
  int64_t size = 0;
  // A failed stat reads as "no new data", so Run keeps polling quietly.
  if (!getFileSize64(_fileName, &size)) return false;
  // Compares with the end of the last window read, not with `_offset`. Example: after reading up
  // to 1000, the file must reach 1002 bytes before this is true again; at start, `_readEnd` is 0,
  // so a one-byte file shows nothing.
  return size > _readEnd + 1;
}

char* CDataFileMonitor::getNewFileContents(uint32_t* length, int64_t* newReadEnd) {
  static const char* const kName = "getNewFileContents";
  int64_t size = 0;
  if (!getFileSize64(_fileName, &size)) {
    CLog::error("%s ERROR: stat of file[%s] failed[%d]\n", kName, _fileName, errno);
    return nullptr;
  }
  const int64_t offset = _offset.load();
  // The file is shorter than the offset, for example after a truncation; readAvailable then
  // returns false.
  if (offset > size) {
    CLog::error("%s ERROR: offset [%" PRId64 "] invalid, filesize only [%" PRId64 "].", kName,
                offset, size);
    return nullptr;
  }
  int64_t bytes = size - offset;
  int64_t end = size;
  // Example: with the offset at 100 and a much larger file, only ARM_READ_WINDOW bytes are read,
  // and end is 100 + ARM_READ_WINDOW.
  if (bytes > ARM_READ_WINDOW) {
    bytes = ARM_READ_WINDOW;
    end = offset + ARM_READ_WINDOW;
  }
  // One byte more for the terminator written after a successful read.
  auto* buffer = static_cast<char*>(malloc(static_cast<size_t>(bytes) + 1));
  if (buffer == nullptr) {
    CLog::error("%s ERROR: Failed to allocate a buffer to read in the file contents of "
                "size[%ld]\n", kName, static_cast<long>(bytes));
    return nullptr;
  }
  int fd = open(_fileName, O_RDONLY);
  if (fd < 0) {
    CLog::error("%s ERROR: Open of file[%s] failed[%d]\n", kName, _fileName, errno);
    free(buffer);
    return nullptr;
  }
  bool ok = false;
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    CLog::error("%s ERROR: Invalid SetFilePointer call: %d", kName, errno);
  } else {
    int64_t got = 0;
    int readError = 0;
    // Loops because read may return fewer bytes; EINTR is retried, and 0 (end of file because the
    // file shrank) leaves a short read that is reported below.
    while (got < bytes) {
      ssize_t n = read(fd, buffer + got, static_cast<size_t>(bytes - got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readError = errno;
      if (n <= 0) break;
      got += n;
    }
    if (readError != 0)
      CLog::error("%s ERROR: Reading File [%s]: %d", kName, _fileName, readError);
    else if (got < bytes)
      CLog::error("%s ERROR: Read from file failed, attempted to read in [%ld] bytes and only "
                  "read in [%ld] bytes\n", kName, static_cast<long>(bytes), static_cast<long>(got));
    else
      ok = true;
  }
  // A failed close is only logged; the data already read is still returned.
  if (close(fd) != 0)
    CLog::error("%s ERROR: Closing of the successfully open file failed[%d]\n", kName, errno);
  if (!ok) {
    free(buffer);
    return nullptr;
  }
  // Terminated so the buffer can be scanned as text; the caller releases it with free.
  buffer[bytes] = '\0';
  *length = static_cast<uint32_t>(bytes);
  *newReadEnd = end;
  // Only `_readEnd` moves here; `_offset` advances in readAvailable by what was actually consumed.
  _readEnd = end;
  return buffer;
}

// --- CARMMetricParent -----------------------------------------------------

CARMMetricParent::CARMMetricParent(const char* correlator, int64_t instRoot, int64_t startHandle)
    : _instRoot(instRoot), _startHandle(startHandle), _owned(true) {
  // Zeroed first so that the bytes after the copied text are zero; memcmp over the whole array in
  // equals and greater then compares equal texts as equal.
  memset(_correlator, 0, sizeof _correlator);
  if (correlator != nullptr) memcpy(_correlator, correlator, strnlen(correlator, 32));
}

namespace {

// `other` as a T, or null. The trees hold one class each, so the exact type
// is checked first; the general cast covers the rest.
template <class T>
const T* asKey(const CvqzTreeElement& other) {
  if (typeid(other) == typeid(T)) return static_cast<const T*>(&other);
  return dynamic_cast<const T*>(&other);
}

}  // namespace

// The start handle is not compared, so a key built with handle 0 finds the entry for any handle.
bool CARMMetricParent::equals(const CvqzTreeElement& other, int) const {
  auto* o = asKey<CARMMetricParent>(other);
  return o != nullptr && o->_instRoot == _instRoot &&
         memcmp(o->_correlator, _correlator, sizeof _correlator) == 0;
}

// Orders by instroot first, then by correlator bytes; an element of another class is never
// greater.
bool CARMMetricParent::greater(const CvqzTreeElement& other, int) const {
  auto* o = asKey<CARMMetricParent>(other);
  if (o == nullptr) return false;
  if (_instRoot != o->_instRoot) return _instRoot > o->_instRoot;
  return memcmp(_correlator, o->_correlator, sizeof _correlator) > 0;
}

// --- record framing ---------------------------------------------------------

// --- CARMDataFileMonitor ----------------------------------------------------

CARMDataFileMonitor::CARMDataFileMonitor(const char* fileName, int64_t offset)
    : CDataFileMonitor(fileName, offset),
      _static(false),
      _done(false),
      _analyzer(nullptr),
      _batching(false),
      _pendingCount(0) {
  // Creates the shared trees on the first construction.
  objectInit();
}

namespace {

// Makes the tree of `slot` unless there is one; treeCreationLock is held.
void createTree(std::atomic<CvqzLockedAVLTree*>& slot) {
  // Checked again under the lock: another thread may have made the tree between the unlocked check
  // in objectInit and taking the lock.
  if (slot.load(std::memory_order_relaxed) != nullptr) return;
  auto* tree = new CvqzLockedAVLTree(0, false);
  tree->setCapacity(10000);
  tree->setEvictionBatch(5);
  // The release store pairs with the acquire loads, so a thread that sees the pointer also sees
  // the configured tree.
  slot.store(tree, std::memory_order_release);
}

}  // namespace

void CARMDataFileMonitor::objectInit() {
  // Fast path: once both trees exist, no lock is taken.
  if (g_active.load(std::memory_order_acquire) != nullptr &&
      g_parents.load(std::memory_order_acquire) != nullptr)
    return;
  CvqzLockHolder hold(treeCreationLock());
  createTree(g_active);
  createTree(g_parents);
}

CvqzLockedAVLTree* CARMDataFileMonitor::activeTransactions() {
  objectInit();
  return g_active.load(std::memory_order_acquire);
}

CvqzLockedAVLTree* CARMDataFileMonitor::metricParents() {
  objectInit();
  return g_parents.load(std::memory_order_acquire);
}

CAnalyzer* CARMDataFileMonitor::analyzer() {
  // Cached once found; while CAnalyzer::current() returns null, each call tries again.
  if (_analyzer == nullptr) _analyzer = CAnalyzer::current();
  return _analyzer;
}

// Takes ownership of `transaction`. Without an analyzer it is deleted. Outside processARMBuffer it
// is handed over at once; inside, it joins `_pending`.
void CARMDataFileMonitor::queue(CARMTransaction* transaction) {
  CAnalyzer* target = analyzer();
  if (target == nullptr) {
    CLog::error("Error: no analyzer to take the transaction of start handle [%" PRId64
                "] from file[%s]; dropped", transaction->getStartHandle(), _fileName);
    delete transaction;
    return;
  }
  if (!_batching) {
    (void)target->add(TYPED_TRANSACTION{ARM_TRANSACTION_TYPE, transaction});
    return;
  }
  // processARMBuffer hands the batch over before it can fill, when it holds
  // no tree lock; this only guards the bound.
  if (_pendingCount == kQueueBatch) flushQueued();
  // Only reached after analyzer() returned non-null, which is what lets flushQueued use
  // `_analyzer` directly.
  _pending[_pendingCount++] = TYPED_TRANSACTION{ARM_TRANSACTION_TYPE, transaction};
}

void CARMDataFileMonitor::flushQueued() {
  if (_pendingCount == 0) return;
  (void)_analyzer->add(_pending, _pendingCount);
  _pendingCount = 0;
}

// Returns the bytes up to the end of the last complete record; readAvailable advances the offset
// by that, so a trailing partial record is read again with the next window.
uint32_t CARMDataFileMonitor::processARMBuffer(char* buffer, uint32_t length, const char* hostName,
                                               const char* ip) {
  (void)analyzer();
  // Bytes of junk may hold NULs; they must not hide the records after them.
  for (char* nul = static_cast<char*>(memchr(buffer, '\0', length)); nul != nullptr;
       nul = static_cast<char*>(memchr(nul, '\0', length - static_cast<uint32_t>(nul - buffer))))
    *nul = ' ';
  // Built once per buffer; every record of the buffer takes its client fields from it.
  const LocalIdentity local = {hostName, textLength(hostName), ip, textLength(ip)};
  CvqzLockedAVLTree* active = activeTransactions();
  CvqzLockedAVLTree* parents = metricParents();
  char* cursor = buffer;
  char* const end = buffer + length;
  size_t n = 0;
  int32_t held = 0;
  // Each payload is cut out in place: the buffer is ours, and nothing reads
  // behind the cursor. Both trees are held for a run of records (always
  // the active tree first), so each tree operation of the run is a nested
  // hold of a mutex the thread owns. The transactions of a run are handed
  // to the analyzer only after the locks are let go, as the hand-over may
  // wait for room in the queue.
  _batching = true;
  (void)active->lock();
  (void)parents->lock();
  // findARMRecord moves `cursor` past each complete record and sets `n` to its payload length; it
  // stops at an incomplete record.
  while (char* payload = findARMRecord(&cursor, end, &n)) {
    // Every kRecordsPerHold records, or when the batch is full, both locks are let go in reverse
    // order, so other monitors can use the trees and a full batch can be flushed without a lock.
    if (held == kRecordsPerHold || _pendingCount == kQueueBatch) {
      (void)parents->unlock();
      (void)active->unlock();
      if (_pendingCount == kQueueBatch) flushQueued();
      held = 0;
      (void)active->lock();
      (void)parents->lock();
    }
    payload[n] = '\0';
    processRecord(payload, n, local);
    ++held;
  }
  (void)parents->unlock();
  (void)active->unlock();
  // Cleared before the last flush, so later queue calls hand over directly.
  _batching = false;
  flushQueued();
  return static_cast<uint32_t>(cursor - buffer);
}

void CARMDataFileMonitor::processARMLine(char* payload, CAnalyzer* analyzer, const char* hostName,
                                         const char* ip) {
  // Handles a single NUL-terminated record without pre-held tree locks or batching, so queue hands
  // over transactions at once. A non-null analyzer replaces the cached one.
  if (analyzer != nullptr) _analyzer = analyzer;
  const LocalIdentity local = {hostName, textLength(hostName), ip, textLength(ip)};
  processRecord(payload, strlen(payload), local);
}

void CARMDataFileMonitor::processRecord(char* payload, size_t length, const LocalIdentity& local) {
  static const char* const kName = "processARMLine";
  CARMRecordFields f(payload, length);
  CvqzLockedAVLTree* active = activeTransactions();
  CvqzLockedAVLTree* parents = metricParents();

  // Fields: 1 type, 2 correlator, 3 parent UUID, 4 instroot, 5 value; a negative value is clamped
  // to 0 rather than dropping the record.
  if (f.is(0, "metric")) {
    METRIC_RECORD metric = {};
    metric.type = f.int32(1);
    f.cut32(3, metric.parentUUID);
    metric.instRoot = f.int64(4);
    metric.value = f.int64(5);
    if (metric.value < 0) {
      CLog::min("%s Scanned a negative metric value[%" PRId64 "] from buffer[%s]", kName,
                metric.value, f.text(5));
      CLog::min("%s setting metric value to 0", kName);
      metric.value = 0;
    }
    char correlator[33];
    f.cut32(2, correlator);
    attachMetricToTransaction(metric, correlator);
    return;
  }

  // "start" and "metricstart" share the field layout; only "metricstart" reads field 16 as a
  // metric type, and only "start" registers a metric parent.
  const bool plainStart = f.is(0, "start");
  if (plainStart || f.is(0, "metricstart")) {
    auto* t = new (std::nothrow) CARMTransaction;
    if (t == nullptr) {
      CLog::error("%s ERROR: failed to allocate a transaction for a \"%s\" record", kName,
                  f.text(0));
      return;
    }
    t->setStartHandle(f.int64(1));
    t->setAppName(f.text(2), f.length(2));
    t->setServerAddress(f.text(5), f.length(5));
    t->setServerName(f.text(6), f.length(6));
    t->setTranName(f.text(7), f.length(7));
    t->setFlags(f.int32(8));
    t->setStartSec(f.int32(10));
    t->setStartNsec(f.int32(11));
    t->setRootUUID(f.text(12), f.length(12));
    t->setParentUUID(f.text(13), f.length(13));
    t->setCurrUUID(f.text(14), f.length(14));
    t->setInstRoot(f.int64(15));
    if (!plainStart) t->setMetricType(f.int32(16));
    // The client fields come from the local host, not from the record.
    t->setClientName(local.hostName, local.hostNameLength);
    t->setClientHostName(local.hostName, local.hostNameLength);
    t->setClientAddress(local.ip, local.ipLength);
    const int64_t handle = t->getStartHandle();

    if (plainStart) {
      // Keyed by the transaction's own UUID, so a metric whose parent UUID is this UUID finds this
      // handle. If an equal entry exists, the insert fails and the old entry stays.
      auto* parent = new CARMMetricParent(t->getCurrUUID(), t->getInstRoot(), handle);
      if (!parents->insert(parent)) delete parent;
    }
    // The tree owns `t` once the insert succeeds.
    if (active->insert(t)) return;
    CLog::min("%s Got a new \"start\" record for start handle [%" PRId64 "] from file[%s] but "
              "it must already exist in our tree of active transactions", kName, handle, _fileName);
    // A start handle that is already present: the old entry is removed and the insert is tried
    // once more; if that fails too, `t` is deleted.
    CARMTransaction key = handleKey(handle);
    if (active->remove(&key))
      CLog::min("%s Removed existing started transaction[%" PRId64 "] from our tree.", kName,
                handle);
    else
      CLog::min("%s Unable to remove the existing started transaction[%" PRId64 "] from our tree.",
                kName, handle);
    if (active->insert(t)) {
      CLog::min("%s Added the \"start\" record for start handle [%" PRId64 "] after removing the "
                "existing entry", kName, handle);
    } else {
      CLog::min("%s Failed to add the \"start\" record for start handle [%" PRId64 "] from "
                "file[%s] even after trying to remove it from our tree of active transactions",
                kName, handle, _fileName);
      delete t;
    }
    return;
  }

  if (f.is(0, "stop")) {
    const int64_t handle = f.int64(1);
    CARMTransaction key = handleKey(handle);
    // Found and stopped under one hold of the tree's lock: metrics of other
    // monitors may reach it meanwhile. A plain transaction then leaves the
    // tree and is itself what the analyzer gets; nothing uses a tree
    // element after the lock is let go, so it needs no pin.
    bool found = false;
    CARMTransaction* finished = nullptr;  // ours; null without memory for a copy
    METRIC_RECORD metric = {};            // of a metric transaction
    char correlator[TRANSACTION_CLASS::UUID_WIDTH];
    int64_t instRoot = 0;
    active->lock();
    if (auto* t = static_cast<CARMTransaction*>(active->CvqzAVLTree::find(&key))) {
      found = true;
      // Only the low byte of the status field is kept.
      t->setStatus(static_cast<int8_t>(f.int32(2) & 0xff));
      t->setStopSec(f.int32(3));
      t->setStopNsec(f.int32(4));
      memcpy(correlator, t->getCurrUUID(), sizeof correlator);
      instRoot = t->getInstRoot();
      if (t->getMetricType() != 0) {
        // Looked up again while its metric is attached; removed after.
        snprintf(metric.parentUUID, sizeof metric.parentUUID, "%s", t->getParentUUID());
        metric.instRoot = instRoot;
        metric.type = t->getMetricType();
        // The stopped transaction's response time becomes a metric value for its parents; for
        // example, 250 becomes 250000000.
        metric.value = static_cast<int64_t>(t->getResponseTime()) * 1000000;
      } else {
        // Extract gives the element to this thread unless another monitor has it pinned.
        finished = static_cast<CARMTransaction*>(active->CvqzAVLTree::extract(&key));
        if (finished == nullptr) {
          // Pinned by another monitor that is adding a metric to it: the
          // element stays until its release, the analyzer gets a copy.
          finished = new (std::nothrow) CARMTransaction(*t);
          (void)active->remove(&key, false);
        }
      }
    }
    active->unlock();
    if (!found) {
      CLog::error("%s Couldn't find started transaction for handle:%" PRId64, kName, handle);
      return;
    }

    // The walk starts at the transaction's parent UUID; the entry stays in the tree until the walk
    // is done.
    if (metric.type != 0) {
      attachMetricToTransaction(metric, correlator);
      active->remove(&key);
      return;
    }
    // A transaction whose status is unknown is dropped rather than queued; deleting a null copy
    // does nothing.
    if (finished != nullptr && finished->getStatus() != ARM_STATUS_UNKNOWN) {
      finished->setOwned(true);
      finished->adjust();
      queue(finished);  // no longer ours
    } else {
      delete finished;
    }
    // Removes the parent entry of a plain "start"; the handle is not part of the comparison.
    CARMMetricParent parentKey(correlator, instRoot, handle);
    parents->remove(&parentKey);
    return;
  }

  // A complete transaction in a single record. Field 10 is the end time in milliseconds; field 15,
  // divided by 1000000, gives the response in milliseconds. Example: an end of 5250 and a field 15
  // of 2000000000 give 2000 ms, so the start is 3250 ms, that is 3 s and 250000000 ns, and the
  // stop is 5 s and 250000000 ns.
  if (f.is(0, "report")) {
    auto* t = new (std::nothrow) CARMTransaction;
    if (t == nullptr) {
      CLog::error("%s ERROR: failed to allocate a transaction for a \"report\" record", kName);
      return;
    }
    t->setStartHandle(f.int64(1));
    t->setAppName(f.text(2), f.length(2));
    t->setServerAddress(f.text(5), f.length(5));
    t->setServerName(f.text(6), f.length(6));
    t->setTranName(f.text(7), f.length(7));
    t->setFlags(f.int32(8));
    const int64_t endMs = f.int64(10);
    t->setRootUUID(f.text(11), f.length(11));
    t->setParentUUID(f.text(12), f.length(12));
    t->setCurrUUID(f.text(13), f.length(13));
    t->setInstRoot(f.int64(14));
    const int64_t responseMs = f.int64(15) / 1000000;
    t->setStatus(static_cast<int8_t>(f.int32(16) & 0xff));
    t->setClientName(local.hostName, local.hostNameLength);
    t->setClientHostName(local.hostName, local.hostNameLength);
    t->setClientAddress(local.ip, local.ipLength);
    const int64_t startMs = endMs - responseMs;
    t->setStartSec(static_cast<int32_t>(startMs / 1000));
    t->setStartNsec(static_cast<int32_t>((startMs % 1000) * 1000000));
    t->setStopSec(static_cast<int32_t>(endMs / 1000));
    t->setStopNsec(static_cast<int32_t>((endMs % 1000) * 1000000));
    t->setResponseOverrideMs(static_cast<int32_t>(responseMs));

    static const char* const kMetricLines[4] = {
        "%s setting Metric Response Time to [%" PRId64 "]",
        "%s setting Metric Delivery Time to [%" PRId64 "]",
        "%s setting Metric DNS      Time to [%" PRId64 "]",
        "%s setting Metric Connect  Time to [%" PRId64 "]"};
    // Each metric type reads field 16 + type and logs with kMetricLines[type - 1]; zero values are
    // skipped. Metrics go to this transaction's parents, since the transaction itself is in no
    // tree.
    for (int type = METRIC_RESPONSE; type <= METRIC_CONNECT; ++type) {
      const int64_t value = f.int64(16 + type);
      if (value == 0) continue;
      CLog::med(kMetricLines[type - 1], kName, value);
      METRIC_RECORD metric = {};
      snprintf(metric.parentUUID, sizeof metric.parentUUID, "%s", t->getParentUUID());
      metric.instRoot = t->getInstRoot();
      metric.type = type;
      metric.value = value;
      attachMetricToTransaction(metric, t->getCurrUUID());
    }
    t->adjust();
    // Queued whatever its status, unlike a stopped transaction.
    queue(t);
    return;
  }

  if (f.is(0, "discard")) {
    CARMTransaction key = handleKey(f.int64(1));
    // The transaction is dropped without reaching the analyzer.
    active->remove(&key);
    return;
  }

  // At most 254 characters of the record type are logged.
  CLog::error("Unknown Record type:%.254s", f.text(0));
}

// Walks up the parent chain. The parent UUID finds a parent entry, which gives a start handle;
// that handle finds the active transaction; the metric is added to it, and the walk goes on with
// that transaction's parent UUID. The walk ends at an empty UUID, a missing entry, a missing
// transaction or a handle met before. Both finds pin their element until its release.
void CARMDataFileMonitor::attachMetricToTransaction(const METRIC_RECORD& metric,
                                                    const char* /*correlator*/) {
  static const char* const kName = "CARMDataFileMonitor::attachMetricToTransaction";
  CLog::max("%s ENTER", kName);
  CvqzLockedAVLTree* active = activeTransactions();
  CvqzLockedAVLTree* parents = metricParents();
  char correlator[33];
  snprintf(correlator, sizeof correlator, "%s", metric.parentUUID);
  std::vector<int64_t> visited;  // start handles met so far
  bool stop = false;
  while (correlator[0] != '\0' && !stop) {
    CLog::max("%s Searching for parentUUID [%s]", kName, correlator);
    // Handle 0 is enough, as the parent tree's comparison ignores the handle.
    CARMMetricParent key(correlator, metric.instRoot, 0);
    auto* entry = static_cast<CARMMetricParent*>(parents->findAndPin(&key));
    if (entry == nullptr) {
      CLog::max("%s received metric.type[%d] but couldn't find transaction start handle "
                "(parentUUID[%s]).", kName, metric.type, correlator);
      break;
    }
    const int64_t handle = entry->getStartHandle();
    CARMTransaction txKey = handleKey(handle);
    auto* owner = static_cast<CARMTransaction*>(active->findAndPin(&txKey));
    if (owner == nullptr) {
      CLog::max("%s received metric.type[%d] but couldn't find owning active transaction.",
                kName, metric.type);
      stop = true;
    } else {
      // The lock keeps a concurrent "stop" from changing the transaction while the metric is added
      // and its parent UUID read; under processARMBuffer this is a nested hold.
      active->lock();
      owner->addMetricRecord(metric);
      snprintf(correlator, sizeof correlator, "%s", owner->getParentUUID());
      active->unlock();
      bool seen = false;
      for (int64_t h : visited) seen |= h == handle;
      // A handle met before means the parent UUIDs form a loop; the walk stops.
      if (seen) {
        CLog::min("%s Found recursion for file [%s], get out of loop", kName, _fileName);
        stop = true;
      } else {
        visited.push_back(handle);
      }
      // The transaction's pin is released before the parent entry's pin.
      active->release(&txKey);
    }
    // Released even when the owning transaction was missing.
    parents->release(&key);
  }
  CLog::max("%s EXIT", kName);
}

// Reads window after window until no new data is left or a stop is requested; returns false only
// when a read fails.
bool CARMDataFileMonitor::readAvailable(const char* hostName, const char* ip) {
  while (hasNewData()) {
    uint32_t length = 0;
    int64_t newReadEnd = 0;
    const int64_t offset = _offset.load();
    char* buffer = getNewFileContents(&length, &newReadEnd);
    if (buffer == nullptr) {
      CLog::error("Failed to read in any new file contents\n");
      return false;
    }
    CLog::debug("Read in some new file contents!\n");
    CLog::debug("old offset[%" PRId64 "] new read end[%" PRId64 "]", offset, newReadEnd);
    uint32_t consumed = processARMBuffer(buffer, length, hostName, ip);
    // Example: if the window holds a header at byte 500, 500 bytes are skipped; with no header,
    // all but the last kHeaderLength - 1 bytes are skipped, so a header cut by the window's end is
    // found next time. The search starts at byte 1 so a header at the start is not found again.
    if (consumed == 0 && length == ARM_READ_WINDOW) {
      // A full window without one complete record (a record longer than the
      // window, or junk): skip to the next header after the window's start,
      // else past the window but for a possible partial header at its end.
      const void* next = memmem(buffer + 1, length - 1, kHeader, kHeaderLength);
      consumed = next != nullptr ? static_cast<uint32_t>(static_cast<const char*>(next) - buffer)
                                 : length - static_cast<uint32_t>(kHeaderLength - 1);
      CLog::error("Error: no complete ARM record in %u bytes at offset [%" PRId64
                  "] of file[%s]; skipped %u bytes", length, offset, _fileName, consumed);
    }
    if (consumed != length) CLog::med("only processed %u of %u bytes!", consumed, length);
    // Advances only by the bytes consumed; the rest is read again from the file.
    _offset += consumed;
    free(buffer);
    // Checked after each window, so a stop waits for at most one window of processing.
    if (stopRequested()) break;
  }
  return true;
}

void CARMDataFileMonitor::Run() {
  _done = false;
  char hostName[1000];
  char ip[1000];
  (void)getLocalHostName(hostName, sizeof hostName);
  // The IP is left empty when it can't be found, so client addresses are blank.
  if (getLocalIP(ip, sizeof ip) != 0) ip[0] = '\0';
  CLog::enter(16, "CARMDataFileMonitor::Run()");
  while (!stopRequested()) {
    (void)readAvailable(hostName, ip);
    if (stopRequested()) break;
    sleepWhileRunning(1000, _stopRequested);
    // In static mode the loop ends after one read and one sleep.
    if (_static) requestStop();
  }
  CLog::exit(16, "CARMDataFileMonitor::Run()");
  // `_done` is set only in static mode, and only when the file has no unread data left.
  if (_static && !hasNewData()) _done = true;
}
