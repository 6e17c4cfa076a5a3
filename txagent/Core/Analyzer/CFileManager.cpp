/*
 * Watches a data directory for ARM_* files, runs one CARMDataFileMonitor thread per new file, and
 * disposes of files once they are too old or their monitor is done. CARMFileManager::Run purges
 * the delete folder and waits on an optional read gate. It then scans with 5000 ms pauses until
 * stopped. Each file is kept in a locked AVL tree as a CARMMonitoredFile, keyed by the two numbers
 * in its name. Monitor offsets are saved on stop as fixed-size ARM_PERSIST_RECORD records and read
 * back in objectInit, and only the first scan resumes at them. A limit from getMaxThreads caps
 * running monitors unless it is negative.
 */
#include "CFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <vector>

#include "AnalyzerSettings.h"
#include "CARMDataFileMonitor.h"
#include "CLog.h"
#include "qkv1.h"
#include "qsf1.h"

namespace {

// The persist file is a bare sequence of records of this size with no header; reads and writes
// move whole records.
constexpr size_t kRecordSize = sizeof(ARM_PERSIST_RECORD);
// Set by objectInit from ARM_KEEP_DATA_FILES and read by disposeFile during scans.
std::atomic<bool> g_keepDataFiles{false};

const char* baseName(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* backslash = strrchr(path, '\\');
  // The later of the last '/' and the last '\\' wins, so mixed separators work; for example,
  // a/b\ARM_1_2.dat gives ARM_1_2.dat. A path with neither separator gives nullptr, which callers
  // check.
  const char* last = slash > backslash ? slash : backslash;
  return last != nullptr ? last + 1 : nullptr;
}

// Preorder walk that prepends each node, so the list runs opposite to the visit order; the caller
// owns the list.
void walkTree(CvqzLockedAVLTree* tree, CvqzTreeElement* at, PERSIST_LIST_NODE** head) {
  if (at == nullptr) return;
  auto* entry = static_cast<CARMMonitoredFile*>(at);
  // Entries with an empty path get no record.
  if (entry->path()[0] != '\0') {
    // An entry without a monitor is saved at offset 0, which a later run reads from the start.
    int64_t offset = entry->monitor() != nullptr ? entry->monitor()->getOffset() : 0;
    // calloc zeroes the record, so unused bytes of the path field are written as zeros.
    auto* node = static_cast<PERSIST_LIST_NODE*>(calloc(1, sizeof(PERSIST_LIST_NODE)));
    if (node == nullptr) {
      CLog::error("%s \aERROR: malloc failed for [%d] bytes.", "CARMFileManager::persistTreeFilesInfo",
                  static_cast<int>(sizeof(PERSIST_LIST_NODE)));
      // An allocation failure only drops this file from the persist list; the walk goes on.
      CLog::error("%s Will not be able to persist file we were monitoring[%s][%ld]",
                  "CARMFileManager::persistTreeFilesInfo", entry->path(), static_cast<long>(offset));
    } else {
      node->record.version = 1;
      snprintf(node->record.path, sizeof node->record.path, "%s", entry->path());
      // The 64-bit offset is split into two 32-bit halves; for example, 0x100000010 becomes high 1
      // and low 0x10, and persistedOffset joins them back.
      node->record.offsetLow = static_cast<uint32_t>(static_cast<uint64_t>(offset) & 0xffffffffu);
      node->record.offsetHigh = static_cast<uint32_t>(static_cast<uint64_t>(offset) >> 32);
      node->next = *head;
      *head = node;
      CLog::max("%s alloced LL node for monitored file[%s] offset[%ld]",
                "CARMFileManager::persistTreeFilesInfo", entry->path(), static_cast<long>(offset));
    }
  }
  walkTree(tree, tree->leftOf(at), head);
  walkTree(tree, tree->rightOf(at), head);
}

}  // namespace

void freePersistList(PERSIST_LIST_NODE* list) {
  // next is read before free, so the node is not touched after release.
  while (list != nullptr) {
    PERSIST_LIST_NODE* next = list->next;
    free(list);
    list = next;
  }
}

int64_t persistedOffset(const PERSIST_LIST_NODE* list, const char* path) {
  // Zero doubles as no-match: a null or empty path and a file missing from the list both mean
  // reading from the start.
  if (path == nullptr || path[0] == '\0') return 0;
  for (; list != nullptr; list = list->next) {
    // Bounded by the path field, so a full unterminated field still compares; the first matching
    // record wins.
    if (strncmp(list->record.path, path, sizeof list->record.path) == 0)
      return static_cast<int64_t>((static_cast<uint64_t>(list->record.offsetHigh) << 32) |
                                  list->record.offsetLow);
  }
  return 0;
}

// --- disposal ---------------------------------------------------------------

bool disposeFile(const char* path) {
  const char* dataDir = getARMDataDir();
  // Without a data directory there is no delete folder to move into, so nothing is done and false
  // is returned.
  if (path == nullptr || dataDir[0] == '\0') return false;
  const char* name = baseName(path);
  if (name == nullptr) return false;
  char target[600];
  // The file is first renamed into the delete folder under its base name. This takes it out of the
  // scanned directory even if the unlink below is skipped or fails.
  snprintf(target, sizeof target, "%s/delete/%s", dataDir, name);
  if (rename(path, target) != 0) {
    CLog::error("Move of file[%s] to [%s] failed %d", path, target, errno);
    return false;
  }
  CLog::trace(64, "Moved file[%s] to [%s]", path, target);
  // With ARM_KEEP_DATA_FILES set, the file stays in the delete folder and this counts as success.
  if (g_keepDataFiles) return true;
  if (unlink(target) != 0) {
    CLog::error("Remove of file[%s] failed %d", target, errno);
    return false;
  }
  CLog::trace(64, "Removed file[%s]", target);
  return true;
}

// Removes ARM_* files found in the delete folder, without reading the keep flag; failures are only
// logged.
void purgeDeleteDirectory() {
  const char* dataDir = getARMDataDir();
  if (dataDir[0] == '\0') return;
  char deleteDir[300];
  snprintf(deleteDir, sizeof deleteDir, "%s/delete", dataDir);
  FILE_LIST_NODE* list = listDirectory(deleteDir, "ARM_*");
  for (FILE_LIST_NODE* n = list; n != nullptr; n = n->next) {
    if (unlink(n->path) == 0)
      CLog::trace(64, "Removed file[%s]", n->path);
    else
      CLog::error("Remove of file[%s] failed %d", n->path, errno);
  }
  freeFileListNodes(list);
}

// --- CFileManager -----------------------------------------------------------

CFileManager::CFileManager(const char* directory)
    : _finished(false), _stopRequested(false), _persistVersion(1) {
  // A null directory is stored as empty; longer paths are cut to the buffer size.
  snprintf(_directory, sizeof _directory, "%s", directory != nullptr ? directory : "");
}

void CFileManager::Shutdown() {
  CLog::trace(64, "%s Being told to shutdown\n", "CFileManager::Shutdown()");
  // Only raises the flag; the scan loop, the read gate and sleepWhileRunning check it.
  _stopRequested = true;
}

FILE_LIST_NODE* CFileManager::listFiles(const char* pattern) {
  return listDirectory(_directory, pattern);
}

void CFileManager::freeFileList(FILE_LIST_NODE* list) { freeFileListNodes(list); }

bool CFileManager::persistLastProcessedFile(const PERSIST_LIST_NODE* list) {
  static const char* const kName = "CFileManager::persistLastProcessedFile()";
  CLog::enter(2, "%s", kName);
  char path[261];
  if (!getPersistFileSpec(path, sizeof path)) {
    CLog::min("%s \aERROR: getPersistFileSpec returned false", kName);
    CLog::exit(2, "%s result[%d]", kName, 0);
    return false;
  }
  if (list != nullptr)
    CLog::max("%s Need to persist to [%s] that the last file was[%s] and offset[%ld]", kName, path,
              list->record.path, static_cast<long>(persistedOffset(list, list->record.path)));
  // Written beside the file and renamed over it: a failure keeps the old one.
  // Made exclusively, so nothing planted in the folder is written through.
  std::string temporary;
  int fd = QSF1_CreateTemporaryBeside(path, temporary, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    CLog::min("ERROR opening persist file[%s] errno[%d]", path, errno);
    CLog::exit(2, "%s result[%d]", kName, 0);
    return false;
  }
  bool ok = true;
  // An empty list writes no records, so an empty persist file replaces the old one.
  for (const PERSIST_LIST_NODE* n = list; n != nullptr; n = n->next) {
    ARM_PERSIST_RECORD record = n->record;
    // Each record is stamped with this manager's version, whatever version the list carried.
    record.version = _persistVersion;
    ssize_t written = write(fd, &record, kRecordSize);
    if (written != static_cast<ssize_t>(kRecordSize)) {
      CLog::min("\aERROR: Failed[%d] to write [%d] bytes", static_cast<int>(written),
                static_cast<int>(kRecordSize));
      ok = false;
      break;
    }
  }
  if (!ok) {
    // The partial temporary file is removed, and the old persist file stays as it was.
    close(fd);
    unlink(temporary.c_str());
  } else if (!QSF1_CommitTemporary(fd, temporary, path)) {
    CLog::min("ERROR failed[%d] to replace persist file[%s]", errno, path);
    ok = false;
  }
  CLog::exit(2, "%s result[%d]", kName, ok ? 1 : 0);
  return ok;
}

PERSIST_LIST_NODE* CFileManager::getLastProcessedFile() {
  static const char* const kName = "CFileManager::getLastProcessedFile()";
  CLog::enter(2, "%s", kName);
  char path[261];
  if (!getPersistFileSpec(path, sizeof path)) {
    CLog::min("%s \aERROR, failed to get the persist file spec", kName);
    CLog::exit(2, "%s result[%p]", kName, static_cast<void*>(nullptr));
    return nullptr;
  }
  // A missing persist file ends here, returning null after an error log.
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    CLog::error("%s Failed[%d] to open the persist file[%s]", kName, errno, path);
    CLog::exit(2, "%s result[%p]", kName, static_cast<void*>(nullptr));
    return nullptr;
  }
  CLog::max("%s Opened the persist file [%s]", kName, path);
  PERSIST_LIST_NODE* head = nullptr;
  for (;;) {
    ARM_PERSIST_RECORD record;
    ssize_t got = 0;
    // Loops until a whole record arrives; EINTR is retried, and end of file or another error stops
    // with a short count.
    while (got < static_cast<ssize_t>(kRecordSize)) {
      ssize_t n = read(fd, reinterpret_cast<char*>(&record) + got, kRecordSize - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    // A short trailing record is dropped and ends reading; zero bytes is the usual end of file.
    if (got < static_cast<ssize_t>(kRecordSize)) {
      CLog::max("%s read of [%d] bytes failed, only read in [%d].  May be because of end of file "
                "and not an error.", kName, static_cast<int>(kRecordSize), static_cast<int>(got));
      break;
    }
    auto* node = static_cast<PERSIST_LIST_NODE*>(malloc(sizeof(PERSIST_LIST_NODE)));
    if (node == nullptr) {
      CLog::error("%s malloc failed for [%d] bytes", kName,
                  static_cast<int>(sizeof(PERSIST_LIST_NODE)));
      // On allocation failure the whole list is dropped rather than returned in part, so every
      // file then starts at offset 0.
      freePersistList(head);
      head = nullptr;
      break;
    }
    node->record = record;
    // Forces termination in case the stored path field was full.
    node->record.path[sizeof node->record.path - 1] = '\0';
    // Prepending reverses file order; walkTree also prepends, so a save followed by a load gives
    // walk order again.
    node->next = head;
    head = node;
    CLog::max("%s Read in %d bytes for record for [%s][%ld]", kName, static_cast<int>(got),
              node->record.path, static_cast<long>(persistedOffset(node, node->record.path)));
  }
  close(fd);
  CLog::exit(2, "%s result[%p]", kName, static_cast<void*>(head));
  return head;
}

// --- CARMMonitoredFile ------------------------------------------------------

CARMMonitoredFile::CARMMonitoredFile(const char* path, CARMDataFileMonitor* monitor)
    : _monitor(monitor), _first(0), _second(0), _countedOff(false), _owned(true) {
  snprintf(_path, sizeof _path, "%s", path != nullptr ? path : "");
  const char* name = baseName(_path);
  // With no separator, the whole path is parsed as the name.
  if (name == nullptr) name = _path;
  int first = 0, second = 0, used = 0;
  // %n counts the characters matched, and comparing it with strlen rejects trailing text. For
  // example, ARM_3_500.dat gives 3 and 500, while ARM_3_500.dat.old leaves both at zero.
  if (sscanf(name, "ARM_%d_%d.dat%n", &first, &second, &used) == 2 &&
      used == static_cast<int>(strlen(name))) {
    _first = first;
    _second = second;
  }
}

CARMMonitoredFile::~CARMMonitoredFile() {
  // Objects without a monitor, such as stack lookup keys, end with no effect. Otherwise the
  // monitor is asked to stop, joined and deleted, so destroying an entry blocks until its thread
  // ends.
  if (_monitor == nullptr) return;
  _monitor->requestStop();
  (void)_monitor->Join();
  delete _monitor;
}

bool CARMMonitoredFile::equals(const CvqzTreeElement& other, int) const {
  auto* o = dynamic_cast<const CARMMonitoredFile*>(&other);
  // Identity is the pair of numbers from the file name, not the path, so two names with equal
  // numbers are the same entry.
  return o != nullptr && o->_first == _first && o->_second == _second;
}

bool CARMMonitoredFile::greater(const CvqzTreeElement& other, int) const {
  auto* o = dynamic_cast<const CARMMonitoredFile*>(&other);
  if (o == nullptr) return false;
  // Ordered by the first number, then the second.
  if (_first != o->_first) return _first > o->_first;
  return _second > o->_second;
}

// --- CARMFileManager --------------------------------------------------------

CARMFileManager::CARMFileManager(const char* directory)
    : CFileManager(directory),
      _files(nullptr),
      _monitorCount(0),
      _maxMonitors(40),
      _persisted(nullptr),
      _cat(false),
      _firstScan(true),
      _limitLogged(false),
      _skipCount(50) {
  objectInit();
}

void CARMFileManager::objectInit() {
  static const char* const kName = "CARMFileManager::objectInit()";
  // Created before any other use of _files; deleted in Shutdown or the destructor.
  _files = new CvqzLockedAVLTree(0, false);
  // _cat is true when QORM_COLLECTOR is unset, and it selects which directory holds the persist
  // file.
  _cat = getenv("QORM_COLLECTOR") == nullptr;
  // Loaded now so the first scan can resume each file at its saved offset.
  _persisted = getLastProcessedFile();
  if (_persisted != nullptr)
    CLog::min("%s Found last file info from \"persist\" file", kName);
  else
    CLog::min("%s Did not find last file info from \"persist\" file", kName);
  if (getenv("ARM_KEEP_DATA_FILES") != nullptr) {
    CLog::min("%s ARM data files will be preserved.", kName);
    g_keepDataFiles = true;
  } else {
    g_keepDataFiles = false;
  }
  _monitorCount = 0;
  // Replaces the initial 40; a negative value makes the count unlimited in scan.
  _maxMonitors = getMaxThreads();
}

CARMFileManager::~CARMFileManager() {
  // Shutdown sets _files to null after deleting it, so this delete then does nothing.
  delete _files;
  freePersistList(_persisted);
}

bool CARMFileManager::getPersistFileSpec(char* buffer, size_t size) {
  static const char* const kName = "CARMFileManager::getPersistFileSpec()";
  CLog::max(_cat ? "%s It IS the CAT analyzer" : "%s It's NOT the CAT analyzer", kName);
  const char* directory = _cat ? getCATODIDir() : getARMODIDir();
  // Twelve bytes cover the 11 characters of ARMLastFile plus the terminator. The name is appended
  // with no separator, so directory has to end with one.
  if (buffer == nullptr || directory[0] == '\0' || strlen(directory) + 12 > size) return false;
  snprintf(buffer, size, "%sARMLastFile", directory);
  CLog::max("%s Returning[%s]", kName, buffer);
  return true;
}

void CARMFileManager::Shutdown() {
  static const char* const kName = "CARMFileManager::Shutdown()";
  CFileManager::Shutdown();
  CLog::min("%s calling Join on ourself\n", kName);
  (void)Join();
  CLog::min("%s called  Join on ourself\n", kName);
  delete _files;
  _files = nullptr;
}

void CARMFileManager::endFirstScan() {
  // Runs once: after the first scan the saved offsets are freed, and files found later start at
  // offset 0.
  if (!_firstScan) return;
  freePersistList(_persisted);
  _persisted = nullptr;
  _firstScan = false;
}

void CARMFileManager::scan() {
  static const char* const kName = "CARMFileManager::Run";
  if (_files == nullptr) return;
  // Limit on file age in the units of QKV1_GetTime; a summary interval of 24 gives 86400.
  const int64_t maxAge = static_cast<int64_t>(getSummaryInterval()) * 3600;
  FILE_LIST_NODE* list = listFiles("ARM_*");
  if (list == nullptr) CLog::trace(2, "%s No Files Found ", kName);
  CLog::max("%s: ENTER do loop", kName);
  for (FILE_LIST_NODE* n = list; n != nullptr && !_stopRequested; n = n->next) {
    const int64_t now = static_cast<int64_t>(QKV1_GetTime());
    // Stack key with no monitor, used only to find and pin the tree entry with the same name
    // numbers.
    CARMMonitoredFile key(n->path, nullptr);
    auto* entry = static_cast<CARMMonitoredFile*>(_files->findAndPin(&key));

    // Nothing is pinned on this branch, so its continue paths need no release.
    if (entry == nullptr) {
      CLog::max("Found new ARM File:%s", n->path);
      // Age is now minus the second number in the file name; an older file is disposed of unread.
      const int64_t age = now - key.secondNumber();
      if (age > maxAge) {
        if (disposeFile(n->path))
          CLog::min("Removed a file [%s] older than our summary interval", n->path);
        else
          CLog::error("Failed to remove a file [%s] older than our summary interval", n->path);
        continue;
      }
      // At the limit the file is skipped and retried on the next scan.
      if (_maxMonitors >= 0 && _monitorCount >= _maxMonitors) {
        // _skipCount starts at 50, so the first skip logs and resets it to 0. The next skips clear
        // _limitLogged and count up, so the message repeats only after 50 further skips.
        if (!_limitLogged && _skipCount >= 50) {
          CLog::min("Thread limit exceeded cannot start new monitor for [%s]", n->path);
          _limitLogged = true;
          _skipCount = 0;
        } else {
          ++_skipCount;
          _limitLogged = false;
        }
        continue;
      }
      if (_maxMonitors >= 0) {
        ++_monitorCount;
        CLog::max("incremented monitor count: %d", _monitorCount);
      } else {
        CLog::max("monitor count is unlimited");
      }
      // A file that gets a monitor resets the log throttle.
      _skipCount = 0;

      // Saved offsets apply only in the first scan; a file found later is read from its start.
      const int64_t offset = _firstScan ? persistedOffset(_persisted, n->path) : 0;
      auto* monitor = new CARMDataFileMonitor(n->path, offset);
      // A file already older than STATIC_AGE has its monitor marked static before it starts.
      if (age > STATIC_AGE) {
        CLog::max("File:%s is old so marking static", n->path);
        monitor->setStatic();
      }
      if (monitor->Start() != 0) {
        CLog::min("Failed to start monitor for [%s]", n->path);
        // Undoes the increment above; the guard keeps the count at zero when the limit is
        // unlimited and nothing was counted.
        if (_monitorCount >= 1) {
          --_monitorCount;
          CLog::max("decremented monitor count: %d", _monitorCount);
        }
        delete monitor;
        continue;
      }
      CLog::min("Started monitor for [%s]", n->path);
      auto* added = new CARMMonitoredFile(n->path, monitor);
      if (!_files->insert(added)) delete added;  // stops and joins the monitor
      continue;
    }

    const int64_t age = now - entry->secondNumber();
    if (age > STATIC_AGE) {
      CLog::max("File:%s is old so marking static", n->path);
      CARMDataFileMonitor* monitor = entry->monitor();
      if (monitor != nullptr) {
        if (!monitor->isStatic()) monitor->setStatic();
        // Only a static monitor that reports done lets its file be disposed of.
        if (monitor->isDone()) {
          if (disposeFile(n->path)) {
            CLog::min("Stopped monitor for [%s]", n->path);
            // A count already taken off after an earlier failed disposal is not taken off again.
            if (!entry->countedOff() && _monitorCount > 0) {
              --_monitorCount;
              CLog::max("decremented monitor count: %d", _monitorCount);
            }
            // The pin from findAndPin is released before the entry is removed.
            _files->release(&key);
            _files->remove(&key);  // stops, joins and deletes the monitor
            continue;
          }
          CLog::error("Remove of file[%s] failed.", n->path);
          // Disposal failed: the entry stays and is retried next scan, but it stops counting
          // against the limit, and only once.
          if (!entry->countedOff()) {
            entry->setCountedOff();
            if (_monitorCount >= 1) {
              --_monitorCount;
              CLog::max("decremented monitor count: %d", _monitorCount);
            }
          }
        }
      }
    }
    // Every path that found an entry and did not remove it releases its pin here.
    _files->release(&key);
  }
  CLog::max("%s EXIT do loop", kName);
  freeFileList(list);
}

bool CARMFileManager::waitForReadGate() {
  static const char* const kName = "CARMFileManager::Run";
  // With no gate, or no positive wait, only a stop request holds reading back.
  if (!_ready || _readWaitMs <= 0) return !_stopRequested;
  const int64_t sliceMs = 200;
  int64_t waited = 0;
  bool ready = _ready();
  if (!ready)
    CLog::min("%s No transaction pattern yet: ARM data files are read when one is defined, or "
              "in %d seconds", kName, static_cast<int>(_readWaitMs / 1000));
  while (!ready && !_stopRequested && waited < _readWaitMs) {
    // Waits in slices of at most 200 ms, so a stop or a ready gate is seen quickly; a wait of 1100
    // ms is five slices of 200 ms and one of 100 ms.
    const int64_t slice = std::min(sliceMs, _readWaitMs - waited);
    sleepWhileRunning(static_cast<long>(slice), _stopRequested);
    waited += slice;
    ready = _ready();
  }
  // A stop request wins over readiness; a timeout without readiness still returns true.
  if (_stopRequested) return false;
  if (!ready)
    CLog::min("%s Still no transaction pattern: reading ARM data files; transactions that match "
              "no pattern are ignored", kName);
  return true;
}

void CARMFileManager::stopMonitors() {
  std::vector<CARMDataFileMonitor*> monitors;
  // All monitors are collected and asked to stop before any join, so they wind down together; they
  // stay in the tree afterwards.
  std::function<void(CvqzTreeElement*)> collect = [&](CvqzTreeElement* at) {
    if (at == nullptr) return;
    if (CARMDataFileMonitor* m = static_cast<CARMMonitoredFile*>(at)->monitor()) monitors.push_back(m);
    collect(_files->leftOf(at));
    collect(_files->rightOf(at));
  };
  if (_files == nullptr) return;
  collect(_files->root());
  for (CARMDataFileMonitor* m : monitors) m->requestStop();
  for (CARMDataFileMonitor* m : monitors) (void)m->Join();
}

void CARMFileManager::Run() {
  static const char* const kName = "CARMFileManager::Run";
  // Resets the first-scan and throttle state, so the first scan uses the loaded offsets and the
  // first skip logs.
  _firstScan = true;
  _limitLogged = false;
  _skipCount = 50;
  purgeDeleteDirectory();
  if (!waitForReadGate()) {
    // Nothing was read: the offsets of the last run are written back as
    // they were read.
    CLog::min("%s Stopped before the first scan; the persisted offsets stay", kName);
    if (!persistLastProcessedFile(_persisted))
      CLog::min("%s \aERROR: Failed to persist last ARM files we were monitoring", kName);
    _finished = true;
    return;
  }
  while (!_stopRequested) {
    CLog::max("%s: ENTER while loop", kName);
    scan();
    sleepWhileRunning(5000, _stopRequested);
    // Called after the first scan and its pause, so the saved offsets serve that scan only.
    endFirstScan();
    CLog::max("%s: EXIT while loop", kName);
  }
  // No monitor reads on after its offset is taken: the persist file holds
  // the offset of the last record handed to the analyzer.
  stopMonitors();
  // Saves the offsets of monitors still in the tree; files already disposed of have left it and
  // are not saved.
  persistLastFilesInfo();
  _finished = true;
}

PERSIST_LIST_NODE* CARMFileManager::persistTreeFilesInfo() {
  PERSIST_LIST_NODE* head = nullptr;
  // The caller owns the list and frees it with freePersistList.
  if (_files != nullptr) walkTree(_files, _files->root(), &head);
  return head;
}

void CARMFileManager::persistLastFilesInfo() {
  static const char* const kName = "CARMFileManager::persistLastFilesInfo()";
  CLog::enter(2, "%s", kName);
  PERSIST_LIST_NODE* list = persistTreeFilesInfo();
  if (persistLastProcessedFile(list))
    CLog::max("%s Persisted last ARM files we were monitoring", kName);
  else
    CLog::min("%s \aERROR: Failed to persist last ARM files we were monitoring", kName);
  // Freed whether or not the write succeeded.
  freePersistList(list);
  CLog::exit(2, "%s", kName);
}
