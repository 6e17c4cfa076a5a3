#include "CARMDataFileMonitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CAnalyzer.h"
#include "CLog.h"
#include "CvqzMutex.h"
#include "FileRoutines.h"
#include "HostRoutines.h"

namespace {

constexpr const char kHeader[] = "<BOR>";
constexpr const char kTrailer[] = "</EOR>";
constexpr size_t kHeaderLength = sizeof kHeader - 1;
constexpr size_t kTrailerLength = sizeof kTrailer - 1;

CvqzLockedAVLTree* g_active = nullptr;
CvqzLockedAVLTree* g_parents = nullptr;

CvqzMutex& treeCreationLock() {
  static CvqzMutex lock;
  return lock;
}

// The "^"-separated fields of one payload, split in place.
class Fields {
 public:
  explicit Fields(char* payload) {
    for (char* at = payload;;) {
      _fields.push_back(at);
      char* caret = strchr(at, '^');
      if (caret == nullptr) break;
      *caret = '\0';
      at = caret + 1;
    }
  }
  const char* text(size_t i) const { return i < _fields.size() ? _fields[i] : ""; }
  // The field cut to `width` characters.
  std::string cut(size_t i, size_t width) const { return std::string(text(i)).substr(0, width); }
  int64_t int64(size_t i) const { return strtoll(cut(i, 2047).c_str(), nullptr, 10); }
  // Leading digits as a 32-bit value; non-numbers read as 0.
  int32_t int32(size_t i) const { return static_cast<int32_t>(int64(i)); }

 private:
  std::vector<char*> _fields;
};

// A key for the active-transaction tree.
CARMTransaction handleKey(int64_t startHandle) {
  CARMTransaction key;
  key.setStartHandle(startHandle);
  return key;
}

}  // namespace

// --- CDataFileMonitor -----------------------------------------------------

CDataFileMonitor::CDataFileMonitor(const char* fileName, int64_t offset)
    : _stopRequested(false), _offset(offset), _readEnd(0) {
  snprintf(_fileName, sizeof _fileName, "%s", fileName != nullptr ? fileName : "");
}

bool CDataFileMonitor::hasNewData() {
  int64_t size = 0;
  if (!getFileSize64(_fileName, &size)) return false;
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
  if (offset > size) {
    CLog::error("%s ERROR: offset [%" PRId64 "] invalid, filesize only [%" PRId64 "].", kName,
                offset, size);
    return nullptr;
  }
  int64_t bytes = size - offset;
  int64_t end = size;
  if (bytes > ARM_READ_WINDOW) {
    bytes = ARM_READ_WINDOW;
    end = offset + ARM_READ_WINDOW;
  }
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
  if (close(fd) != 0)
    CLog::error("%s ERROR: Closing of the successfully open file failed[%d]\n", kName, errno);
  if (!ok) {
    free(buffer);
    return nullptr;
  }
  buffer[bytes] = '\0';
  *length = static_cast<uint32_t>(bytes);
  *newReadEnd = end;
  _readEnd = end;
  return buffer;
}

// --- CARMMetricParent -----------------------------------------------------

CARMMetricParent::CARMMetricParent(const char* correlator, int64_t instRoot, int64_t startHandle)
    : _instRoot(instRoot), _startHandle(startHandle), _owned(true) {
  memset(_correlator, 0, sizeof _correlator);
  if (correlator != nullptr) memcpy(_correlator, correlator, strnlen(correlator, 32));
}

bool CARMMetricParent::equals(const CvqzTreeElement& other, int) const {
  auto* o = dynamic_cast<const CARMMetricParent*>(&other);
  return o != nullptr && o->_instRoot == _instRoot &&
         memcmp(o->_correlator, _correlator, sizeof _correlator) == 0;
}

bool CARMMetricParent::greater(const CvqzTreeElement& other, int) const {
  auto* o = dynamic_cast<const CARMMetricParent*>(&other);
  if (o == nullptr) return false;
  if (_instRoot != o->_instRoot) return _instRoot > o->_instRoot;
  return memcmp(_correlator, o->_correlator, sizeof _correlator) > 0;
}

// --- record framing ---------------------------------------------------------

char* getARMLine(char** cursor) {
  static const char* const kName = "getARMLine";
  char* header = strstr(*cursor, kHeader);
  if (header == nullptr) {
    CLog::med("%s ERROR: unable to find header!", kName);
    CLog::med("buffer: %s", *cursor);
    return nullptr;
  }
  char* payload = header + kHeaderLength;
  char* trailer = strstr(payload, kTrailer);
  if (trailer == nullptr) {
    CLog::med("%s ERROR: unable to find trailer!", kName);
    CLog::med("buffer: %s", header);
    return nullptr;
  }
  size_t n = static_cast<size_t>(trailer - payload);
  auto* line = static_cast<char*>(malloc(n + 1));
  if (line == nullptr) return nullptr;
  memcpy(line, payload, n);
  line[n] = '\0';
  char* after = trailer + kTrailerLength;
  while (*after == '\r' || *after == '\n') ++after;
  *cursor = after;
  return line;
}

// --- CARMDataFileMonitor ----------------------------------------------------

CARMDataFileMonitor::CARMDataFileMonitor(const char* fileName, int64_t offset)
    : CDataFileMonitor(fileName, offset), _static(false), _done(false), _analyzer(nullptr) {
  objectInit();
}

void CARMDataFileMonitor::objectInit() {
  CvqzLockHolder hold(treeCreationLock());
  if (g_active == nullptr) {
    g_active = new CvqzLockedAVLTree(0, false);
    g_active->setCapacity(10000);
    g_active->setEvictionBatch(5);
  }
  if (g_parents == nullptr) {
    g_parents = new CvqzLockedAVLTree(0, false);
    g_parents->setCapacity(10000);
    g_parents->setEvictionBatch(5);
  }
}

CvqzLockedAVLTree* CARMDataFileMonitor::activeTransactions() {
  objectInit();
  return g_active;
}

CvqzLockedAVLTree* CARMDataFileMonitor::metricParents() {
  objectInit();
  return g_parents;
}

CAnalyzer* CARMDataFileMonitor::analyzer() {
  if (_analyzer == nullptr) _analyzer = CAnalyzer::current();
  return _analyzer;
}

void CARMDataFileMonitor::queue(CARMTransaction* transaction) {
  CAnalyzer* target = analyzer();
  if (target == nullptr) {
    CLog::error("Error: no analyzer to take the transaction of start handle [%" PRId64
                "] from file[%s]; dropped", transaction->getStartHandle(), _fileName);
    delete transaction;
    return;
  }
  (void)target->add(TYPED_TRANSACTION{ARM_TRANSACTION_TYPE, transaction});
}

uint32_t CARMDataFileMonitor::processARMBuffer(char* buffer, uint32_t length, const char* hostName,
                                               const char* ip) {
  (void)analyzer();
  // Bytes of junk may hold NULs; they must not hide the records after them.
  for (uint32_t i = 0; i < length; ++i)
    if (buffer[i] == '\0') buffer[i] = ' ';
  char* cursor = buffer;
  while (char* line = getARMLine(&cursor)) {
    processARMLine(line, _analyzer, hostName, ip);
    free(line);
  }
  return static_cast<uint32_t>(cursor - buffer);
}

void CARMDataFileMonitor::processARMLine(char* payload, CAnalyzer* analyzer, const char* hostName,
                                         const char* ip) {
  static const char* const kName = "processARMLine";
  if (analyzer != nullptr) _analyzer = analyzer;
  Fields f(payload);
  const std::string kind = f.cut(0, 254);
  CvqzLockedAVLTree* active = activeTransactions();
  CvqzLockedAVLTree* parents = metricParents();

  if (kind == "metric") {
    METRIC_RECORD metric = {};
    metric.type = f.int32(1);
    snprintf(metric.parentUUID, sizeof metric.parentUUID, "%s", f.cut(3, 32).c_str());
    metric.instRoot = f.int64(4);
    metric.value = f.int64(5);
    if (metric.value < 0) {
      CLog::min("%s Scanned a negative metric value[%" PRId64 "] from buffer[%s]", kName,
                metric.value, f.text(5));
      CLog::min("%s setting metric value to 0", kName);
      metric.value = 0;
    }
    attachMetricToTransaction(metric, f.cut(2, 32).c_str());
    return;
  }

  if (kind == "start" || kind == "metricstart") {
    auto* t = new (std::nothrow) CARMTransaction;
    if (t == nullptr) {
      CLog::error("%s ERROR: failed to allocate a transaction for a \"%s\" record", kName,
                  kind.c_str());
      return;
    }
    t->setStartHandle(f.int64(1));
    t->setAppName(f.text(2));
    t->setServerAddress(f.text(5));
    t->setServerName(f.text(6));
    t->setTranName(f.text(7));
    t->setFlags(f.int32(8));
    t->setStartSec(f.int32(10));
    t->setStartNsec(f.int32(11));
    t->setRootUUID(f.text(12));
    t->setParentUUID(f.text(13));
    t->setCurrUUID(f.text(14));
    t->setInstRoot(f.int64(15));
    if (kind == "metricstart") t->setMetricType(f.int32(16));
    t->setClientName(hostName);
    t->setClientHostName(hostName);
    t->setClientAddress(ip);
    const int64_t handle = t->getStartHandle();

    if (kind == "start") {
      auto* parent = new CARMMetricParent(t->getCurrUUID(), t->getInstRoot(), handle);
      if (!parents->insert(parent)) delete parent;
    }
    if (active->insert(t)) return;
    CLog::min("%s Got a new \"start\" record for start handle [%" PRId64 "] from file[%s] but "
              "it must already exist in our tree of active transactions", kName, handle, _fileName);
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

  if (kind == "stop") {
    const int64_t handle = f.int64(1);
    CARMTransaction key = handleKey(handle);
    auto* found = static_cast<CARMTransaction*>(active->findAndPin(&key));
    if (found == nullptr) {
      CLog::error("%s Couldn't find started transaction for handle:%" PRId64, kName, handle);
      return;
    }
    CARMTransaction snapshot;
    active->lock();  // metrics of other monitors may reach it meanwhile
    found->setStatus(static_cast<int8_t>(f.int32(2) & 0xff));
    found->setStopSec(f.int32(3));
    found->setStopNsec(f.int32(4));
    snapshot = *found;
    active->unlock();

    if (snapshot.getMetricType() != 0) {
      METRIC_RECORD metric = {};
      snprintf(metric.parentUUID, sizeof metric.parentUUID, "%s", snapshot.getParentUUID());
      metric.instRoot = snapshot.getInstRoot();
      metric.type = snapshot.getMetricType();
      metric.value = static_cast<int64_t>(snapshot.getResponseTime()) * 1000000;
      attachMetricToTransaction(metric, snapshot.getCurrUUID());
    } else {
      if (snapshot.getStatus() != ARM_STATUS_UNKNOWN) {
        auto* copy = new (std::nothrow) CARMTransaction(snapshot);
        if (copy != nullptr) {
          copy->setOwned(true);
          copy->adjust();
          queue(copy);
        }
      }
      CARMMetricParent parentKey(snapshot.getCurrUUID(), snapshot.getInstRoot(), handle);
      parents->remove(&parentKey);
    }
    active->release(&key);
    active->remove(&key);
    return;
  }

  if (kind == "report") {
    auto* t = new (std::nothrow) CARMTransaction;
    if (t == nullptr) {
      CLog::error("%s ERROR: failed to allocate a transaction for a \"report\" record", kName);
      return;
    }
    t->setStartHandle(f.int64(1));
    t->setAppName(f.text(2));
    t->setServerAddress(f.text(5));
    t->setServerName(f.text(6));
    t->setTranName(f.text(7));
    t->setFlags(f.int32(8));
    const int64_t endMs = f.int64(10);
    t->setRootUUID(f.text(11));
    t->setParentUUID(f.text(12));
    t->setCurrUUID(f.text(13));
    t->setInstRoot(f.int64(14));
    const int64_t responseMs = f.int64(15) / 1000000;
    t->setStatus(static_cast<int8_t>(f.int32(16) & 0xff));
    t->setClientName(hostName);
    t->setClientHostName(hostName);
    t->setClientAddress(ip);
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
    queue(t);
    return;
  }

  if (kind == "discard") {
    CARMTransaction key = handleKey(f.int64(1));
    active->remove(&key);
    return;
  }

  CLog::error("Unknown Record type:%s", kind.c_str());
}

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
      active->lock();
      owner->addMetricRecord(metric);
      snprintf(correlator, sizeof correlator, "%s", owner->getParentUUID());
      active->unlock();
      bool seen = false;
      for (int64_t h : visited) seen |= h == handle;
      if (seen) {
        CLog::min("%s Found recursion for file [%s], get out of loop", kName, _fileName);
        stop = true;
      } else {
        visited.push_back(handle);
      }
      active->release(&txKey);
    }
    parents->release(&key);
  }
  CLog::max("%s EXIT", kName);
}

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
    _offset += consumed;
    free(buffer);
    if (stopRequested()) break;
  }
  return true;
}

void CARMDataFileMonitor::Run() {
  _done = false;
  char hostName[1000];
  char ip[1000];
  (void)getLocalHostName(hostName, sizeof hostName);
  if (getLocalIP(ip, sizeof ip) != 0) ip[0] = '\0';
  CLog::enter(16, "CARMDataFileMonitor::Run()");
  while (!stopRequested()) {
    (void)readAvailable(hostName, ip);
    if (stopRequested()) break;
    sleepWhileRunning(1000, _stopRequested);
    if (_static) requestStop();
  }
  CLog::exit(16, "CARMDataFileMonitor::Run()");
  if (_static && !hasNewData()) _done = true;
}
