#include "tableManagerList.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "agentLockGuard.h"
#include "keptFile.h"
#include "qkv1.h"
#include "qsf1.h"
#include "qtr1.h"
#include "ringList.h"
#include "vuvi.h"
#include "yqz0.h"
#include "yqz_gravena_manager.h"

QTR1_UNIT("yqza610", "06.10");

namespace {

constexpr int kAppl = 22;   // application name with release
constexpr int kTable = 10;  // table name
constexpr int kMaxPath = 256;

void (*g_sleep)(unsigned) = QKV1_Sleep;

// A process of the running user, other than this one, holding a lock on the
// file `path` (an earlier version of the agent locked the table list file
// itself): its process id, or 0. Locks of other users do not count: any
// user who may read the file may lock it.
int ownLockHolder(const char* path) {
  struct stat file;
  if (stat(path, &file) != 0) return 0;
  FILE* locks = fopen("/proc/locks", "re");
  if (!locks) return 0;
  char line[256];
  int holder = 0;
  while (holder == 0 && fgets(line, sizeof line, locks)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a blocked waiter's
    // line carries "->" and holds nothing.
    if (strstr(line, "->")) continue;
    int pid = 0;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long inode = 0;
    if (sscanf(line, "%*d: %*s %*s %*s %d %x:%x:%lu", &pid, &devMajor, &devMinor, &inode) != 4) continue;
    if (pid <= 0 || pid == getpid() || inode != file.st_ino || devMajor != major(file.st_dev) ||
        devMinor != minor(file.st_dev))
      continue;
    char proc[32];
    snprintf(proc, sizeof proc, "/proc/%d", pid);
    struct stat process;
    if (stat(proc, &process) == 0 && process.st_uid == geteuid()) holder = pid;
  }
  fclose(locks);
  return holder;
}

void copyText(char* out, size_t size, const char* in) {
  if (in == nullptr) in = "";
  size_t n = strnlen(in, size - 1);
  memcpy(out, in, n);
  out[n] = '\0';
}

// A record of the table list file while it is read.
struct TableFileEntry {
  TableFileEntry* next;
  char applName[kAppl + 1];
  char tableName[kTable + 1];
  short snmpFlag;
  short skip;
  std::string line;  // as it is written back
};

// Same name apart from the two release digits at the end.
bool sameBaseName(const char* a, const char* b) {
  size_t la = strlen(a), lb = strlen(b);
  if (la != lb) return false;
  size_t n = la >= 2 ? la - 2 : la;
  return strncmp(a, b, n) == 0;
}

int releaseOf(const char* name) {
  size_t n = strlen(name);
  return n >= 2 ? atoi(name + n - 2) : 0;
}

bool endsInTwoDigits(const char* name) {
  size_t n = strlen(name);
  return n >= 2 && name[n - 2] >= '0' && name[n - 2] <= '9' && name[n - 1] >= '0' &&
         name[n - 1] <= '9';
}

// The application name without its release.
void nameWithoutRelease(char* out, const char* applNameRR) {
  size_t n = strnlen(applNameRR, kAppl);
  n = n >= 2 ? n - 2 : 0;
  if (n > 20) n = 20;
  memcpy(out, applNameRR, n);
  out[n] = '\0';
}

// Whole tokens only: APPABC must not be found inside ";APPABCD;".
bool nameInText(const char* text, const char* name) {
  if (text == nullptr || name == nullptr || name[0] == '\0') return false;
  size_t n = strlen(name);
  for (const char* p = strstr(text, name); p != nullptr; p = strstr(p + 1, name)) {
    bool startOk = p == text || p[-1] == ';';
    bool endOk = p[n] == ';';
    if (startOk && endOk) return true;
  }
  return false;
}

// One line of the table list file.
std::string lineOf(const char* applName, const char* tableName, short snmpFlag) {
  char line[kAppl + kTable + 16];
  snprintf(line, sizeof(line), "%s %s %d\n", applName, tableName, static_cast<int>(snmpFlag));
  return line;
}

}  // namespace

// ---------------------------------------------------------------------------

tableManagerListEntry::tableManagerListEntry(const char* applName, const char* tableName,
                                             TableManager* manager)
    : _tblMgr(manager) {
  copyText(_applName, kAppl + 1, applName);
  copyText(_tableName, kTable + 1, tableName);
}

void tableManagerListEntry::printSelf() const {
  QTR1_FUNCTION("tableManagerListEntry::printSelf");
  QTR1_Printf(&qtr1_entry, ">> tableManagerListEntry @%p Next @%p Prev @%p.\n",
              static_cast<const void*>(this), static_cast<void*>(_next),
              static_cast<void*>(_prev));
  QTR1_Printf(&qtr1_entry, "   applName       <%s>\n", _applName);
  QTR1_Printf(&qtr1_entry, "   tablesName     <%s>\n", _tableName);
  QTR1_Printf(&qtr1_entry, "   Mgr            <%p>\n", static_cast<void*>(_tblMgr));
  (void)qtr1_mask;
}

// ---------------------------------------------------------------------------

void tableManagerList::setSleepHook(void (*hook)(unsigned)) {
  g_sleep = hook != nullptr ? hook : QKV1_Sleep;
}

tableManagerList::tableManagerList() {
  QTR1_FUNCTION("tableManagerList::tableManagerList");
  YQZ0_InitializeMutex(&_mutex);

  const char* name = YQZ0_QueryProductSpec(YQZ2_YQZATBLS_FILENAME);
  if (name == nullptr) {
    const char* code = YQZ0_QueryProductSpec(YQZ2_PRODUCT_CODE);
    if (code == nullptr) fatalExit("Error: Query for YQZ2_PRODUCT_CODE failed.  Exiting...\n\n");
    if (strcmp(code, "QZ") != 0)
      fatalExit("Error: Query for YQZ2_YQZATBLS_FILENAME failed.  Exiting...\n\n");
    name = "YQZATBLS";
    QTR1_TRACE_IF(QTR1_ERROR,
                  "Warning: Query for YQZ2_YQZATBLS_FILENAME failed. Using defaults <%s>\n", name);
  }

  char* path = YQZ0_ConstructFullyQualifiedName(nullptr, name);
  if (path == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: Could not build fully qualified file name.\n");
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }
  if (strlen(path) >= static_cast<size_t>(kMaxPath)) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: table manager file name <%s> is too long.\n", path);
    YQZ0_FreeStorage(path);
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }
  copyText(_fileName, sizeof(_fileName), path);
  YQZ0_FreeStorage(path);

  const char* productName = YQZ0_QueryProductSpec(YQZ2_PRODUCT_NAME);
  if (productName == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Warning: Query for YQZ2_PRODUCT_NAME failed.\n");
  } else {
    secondCopyCheck(productName);
  }

  // Created empty when missing, never through a link; changed only by
  // whole replacement (writeFileText).
  // One of the agent's own left open to others by an earlier version loses
  // those bits on the descriptor (said once).
  QSF1_TakeOver tookOver;
  _tblMgrFile = QSF1_OpenStream(_fileName, "a+", 0644, &tookOver);
  if (_tblMgrFile == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to open table manager file <%s> in append mode, errno=%d (%s)\n",
                  _fileName, errno, QSF1_ErrorText(errno));
    _errorFlag = 1;
    QTR1_RETURN_VOID();
  }
  traceKeptFileTakeOver(_fileName, tookOver, "table manager file");
  _errorFlag = processWorkFile(_fileName);
  QTR1_RETURN_VOID();
}

tableManagerList::~tableManagerList() {
  free(_applNameList.exchange(nullptr));
  for (char* text : _retiredNameLists) free(text);
  _retiredNameLists.clear();
  if (_tblMgrFile != nullptr) fclose(_tblMgrFile);
  _tblMgrFile = nullptr;
  if (_lockFd >= 0) close(_lockFd);  // releases the file lock
  while (_head != nullptr) {
    tableManagerListEntry* e = _head;
    if (e->_next == e) {
      _head = nullptr;
    } else {
      _head = e->_next;
      ringUnlink(e, &tableManagerListEntry::_next, &tableManagerListEntry::_prev);
    }
    delete e;
  }
  pthread_mutex_destroy(&_mutex);
}

void tableManagerList::fatalExit(const char* message) {
  QTR1_FUNCTION("tableManagerList::fatalExit");
  QTR1_TRACE_IF(QTR1_ERROR, "%s", message);
  fflush(stderr);
  fflush(stdout);
  g_sleep(1);
  exit(1);
}

// The second-copy lock is a file of its own beside the table list file,
// "<file>.lock": flock needs only a descriptor, so a lock on a file that
// others may read could be held by any local user. The lock file is the
// running user's, mode 0600; one of another owner, with group or other
// access, or a link is refused at once (a planted lock would otherwise keep
// the agent from starting).
tableManagerList::lockResult tableManagerList::lockFile(int* err) {
  QTR1_FUNCTION("tableManagerList::lockFile");
  if (_lockFd < 0) {
    _lockFd = QSF1_OpenTrusted(_lockName, O_RDWR | O_CREAT, 077, 0600);
    if (_lockFd < 0) {
      *err = errno;
      const bool refused = *err == QSF1_EOWNER || *err == QSF1_EMODE || *err == QSF1_ENOTREGULAR ||
                           *err == ELOOP || *err == EISDIR;
      return refused ? kLockRefused : kLockUnavailable;
    }
  }
  if (flock(_lockFd, LOCK_EX | LOCK_NB) != 0) {
    *err = errno;
    return *err == EWOULDBLOCK ? kLockBusy : kLockUnavailable;
  }
  // A copy of an earlier version holds its lock on the table list file
  // itself, not on the lock file.
  const int older = ownLockHolder(_fileName);
  if (older != 0) {
    QTR1_TRACE_IF(QTR1_ERROR, "Table manager file <%s> is locked by process %d of this user (an earlier version)\n",
                  _fileName, older);
    flock(_lockFd, LOCK_UN);
    *err = EWOULDBLOCK;
    return kLockBusy;
  }
  return kLocked;
}

bool tableManagerList::secondCopyCheck(const char* productName) {
  QTR1_FUNCTION("tableManagerList::secondCopyCheck");
  snprintf(_lockName, sizeof(_lockName), "%s.lock", _fileName);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    int err = 0;
    switch (lockFile(&err)) {
      case kLocked:
        QTR1_TRACE_IF(QTR1_DETAIL, "Locked table manager file <%s> through <%s>\n", _fileName, _lockName);
        QTR1_RETURN(true);
      case kLockRefused: {
        char message[kMaxPath * 2 + 160];
        snprintf(message, sizeof(message),
                 "Error: lock file <%s> refused: %s; it must be a file of the agent's user with mode 0600.  "
                 "Exiting...\n\n",
                 _lockName, QSF1_ErrorText(err));
        fatalExit(message);
        QTR1_RETURN(false);
      }
      case kLockUnavailable:
        // No lock can be had here (a read-only folder): go on without it.
        QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to lock table manager file <%s> errno=%d (%s)\n", _lockName,
                      err, QSF1_ErrorText(err));
        QTR1_RETURN(true);
      case kLockBusy:
        break;
    }
    if (attempt < 5) {
      QTR1_TRACE_IF(QTR1_ERROR, "Table manager file <%s> is currently in use, retrying...\n",
                    _fileName);
      g_sleep(3);
    }
  }
  char message[512];
  const char* instance = YQZA_GetInstanceName();
  if (instance != nullptr && instance[0] != '\0')
    snprintf(message, sizeof(message),
             "Determine if another copy of %s with instance name <%s> is already active on this system.  Exiting...\n\n",
             productName, instance);
  else
    snprintf(message, sizeof(message),
             "Determine if another copy of %s is already active on this system.  Exiting...\n\n",
             productName);
  fatalExit(message);
  QTR1_RETURN(false);
}

bool tableManagerList::writeFileText(const std::string& text) {
  QTR1_FUNCTION("tableManagerList::writeFileText");
  if (!QSF1_ReplaceFile(_fileName, text, 0644)) QTR1_RETURN(false);
  _fileText = text;
  QTR1_RETURN(true);
}

bool tableManagerList::lock() { return YQZA_GetLock(&_mutex, this) == 0; }
void tableManagerList::unlock() { YQZA_ReleaseLock(&_mutex, this); }

short tableManagerList::processWorkFile(const char* path) {
  QTR1_FUNCTION("tableManagerList::processWorkFile");
  if (_tblMgrFile == nullptr) QTR1_RETURN(_errorFlag);
  rewind(_tblMgrFile);

  TableFileEntry* first = nullptr;
  TableFileEntry** tail = &first;
  int records = 0;
  bool cleanText = true;  // every line read is one written back as it was
  std::string readText;
  char line[kMaxPath];
  while (_errorFlag == 0 && fgets(line, sizeof(line), _tblMgrFile) != nullptr) {
    size_t len = strlen(line);
    // A line longer than the buffer: drop its rest so it cannot pose as a
    // line of its own.
    if (len > 0 && line[len - 1] != '\n' && !feof(_tblMgrFile)) {
      int c;
      while ((c = fgetc(_tblMgrFile)) != EOF && c != '\n') {
      }
    }
    const std::string raw = line;
    YQZ0_RemoveCRandLF(line, static_cast<int>(sizeof(line)));
    if (line[0] == '\0') {
      cleanText = false;
      continue;
    }
    readText += raw;
    char* save = nullptr;
    char* appl = strtok_r(line, " ", &save);
    if (appl == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: fileBuf record [%s] in table manager file %s is missing applName.\n",
                    line, path);
      _errorFlag = 1;
      break;
    }
    char* table = strtok_r(nullptr, " ", &save);
    if (table == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: applName [%s] missing corresponding tableName in table manager file %s\n",
                    appl, path);
      _errorFlag = 1;
      break;
    }
    char* snmp = strtok_r(nullptr, " ", &save);
    auto* rec = new (std::nothrow) TableFileEntry();
    if (rec == nullptr) {
      _errorFlag = 1;
      break;
    }
    copyText(rec->applName, sizeof(rec->applName), appl);
    copyText(rec->tableName, sizeof(rec->tableName), table);
    rec->snmpFlag = static_cast<short>(snmp != nullptr ? atoi(snmp) : 0);
    *tail = rec;
    rec->line = lineOf(rec->applName, rec->tableName, rec->snmpFlag);
    tail = &rec->next;
    ++records;
  }

  // Keep the newest release of each table; of equal releases the later line.
  for (TableFileEntry* e = first; e != nullptr; e = e->next) {
    if (e->skip) continue;
    for (TableFileEntry* o = first; o != nullptr; o = o->next) {
      if (o == e || o->skip) continue;
      if (!sameBaseName(e->applName, o->applName) || !sameBaseName(e->tableName, o->tableName))
        continue;
      if (releaseOf(o->applName) >= releaseOf(e->applName)) {
        e->skip = 1;
        break;
      }
      o->skip = 1;
    }
  }

  // The surviving lines in their old order. The file is replaced by them
  // only when that changes it, so that an unchanged list is never written
  // (a full disk then still registers every table).
  if ((records > 0 || _errorFlag != 0) && _tblMgrFile != nullptr) {
    _errorFlag = 0;
    std::string kept;
    for (TableFileEntry* e = first; e != nullptr; e = e->next)
      if (!e->skip) kept += e->line;
    if (kept == readText && cleanText && !feof(_tblMgrFile)) cleanText = false;
    if (kept == readText && cleanText) {
      _fileText = kept;
    } else if (!writeFileText(kept)) {
      QTR1_TRACE_IF(QTR1_ERROR,
                    "Error: unable to open table manager file <%s> in write mode, errno=%d (%s)\n", path,
                    errno, QSF1_ErrorText(errno));
      _errorFlag = 1;
    }
  }
  // The lines are in the file already: addEntry below adds none.
  _rewriting = true;
  for (TableFileEntry* e = first; e != nullptr && _errorFlag == 0; e = e->next) {
    if (e->skip) {
      QTR1_TRACE_IF(QTR1_FLOW,
                    "Note: Skipping old or duplicate entry for applName [%s] tableName [%s]\n",
                    e->applName, e->tableName);
      continue;
    }
    TableManager* mgr = yqz_gravena_init(e->applName, e->tableName, nullptr, nullptr, e->snmpFlag);
    if (mgr == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating TblMgr for applName [%s] tableName [%s]\n",
                    e->applName, e->tableName);
      _errorFlag = 1;
      break;
    }
    addEntry(e->applName, e->tableName, mgr, 1, e->snmpFlag);
  }
  _rewriting = false;

  loadApplNameList();
  while (first != nullptr) {
    TableFileEntry* next = first->next;
    delete first;
    first = next;
  }
  QTR1_RETURN(_errorFlag);
}

short tableManagerList::addEntry(const char* applName, const char* tableName,
                                 TableManager* manager, short writeFlag, short snmpFlag) {
  QTR1_FUNCTION("tableManagerList::addEntry");
  if (applName == nullptr || tableName == nullptr) QTR1_RETURN(_errorFlag);
  if (!lock()) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to acquire lock\n");
    _errorFlag = 1;
    QTR1_RETURN(_errorFlag);
  }
  if (_errorFlag != 0) {
    unlock();
    QTR1_RETURN(_errorFlag);
  }
  if (!endsInTwoDigits(applName)) {
    size_t n = strlen(applName);
    QTR1_TRACE_IF(QTR1_ERROR, "Error: applName<%s> tableName<%s> RR<%s> not numeric.\n", applName,
                  tableName, n >= 2 ? applName + n - 2 : applName);
    _errorFlag = 1;
    unlock();
    QTR1_RETURN(_errorFlag);
  }
  auto* entry = new (std::nothrow) tableManagerListEntry(applName, tableName, manager);
  if (entry == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating tableManagerListEntry\n");
    _errorFlag = 1;
    unlock();
    QTR1_RETURN(_errorFlag);
  }
  if (_head == nullptr) {
    entry->_next = entry->_prev = entry;
    _head = entry;
  } else {
    ringLink(entry, _head, &tableManagerListEntry::_next, &tableManagerListEntry::_prev);
  }
  ++_noOfElements;

  if (writeFlag == 1 && _tblMgrFile != nullptr && !_rewriting) {
    // The whole file through a temporary: a kill or a full disk never
    // leaves a line cut short, and a failed write keeps the file as it was.
    const std::string line = lineOf(entry->_applName, entry->_tableName, snmpFlag);
    if (!writeFileText(_fileText + line)) {
      std::string shown = line.substr(0, line.size() - 1);
      QTR1_TRACE_IF(QTR1_ERROR, "Error: errno=%d wrote=%d writing [%s]\n", errno, 0, shown.c_str());
      _errorFlag = 1;
    }
  }

  if (getApplNameList() != nullptr) appendNameLocked(applName);
  unlock();
  QTR1_RETURN(_errorFlag);
}

void tableManagerList::appendNameLocked(const char* applNameRR) {
  QTR1_FUNCTION("tableManagerList::appendNameLocked");
  char name[21];
  nameWithoutRelease(name, applNameRR);
  if (name[0] == '\0' || isApplNameInList(name)) QTR1_RETURN_VOID();
  const char* old = getApplNameList();
  size_t size = strlen(old) + strlen(name) + 2;
  char* text = static_cast<char*>(malloc(size));
  if (text == nullptr) {
    QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for _applNameList\n",
                  static_cast<int>(size));
    QTR1_RETURN_VOID();
  }
  snprintf(text, size, "%s%s;", old, name);
  publishNameListLocked(text);
  QTR1_TRACE_IF(QTR1_FLOW, "_applNameList now equals <%s>\n", text);
  QTR1_RETURN_VOID();
}

void tableManagerList::publishNameListLocked(char* text) {
  char* old = _applNameList.exchange(text, std::memory_order_acq_rel);
  // A reader may still hold the old text.
  if (old != nullptr) _retiredNameLists.push_back(old);
}

TableManager* tableManagerList::getTblMgr(const char* applName, const char* tableName) {
  QTR1_FUNCTION("tableManagerList::getTblMgr");
  if (applName == nullptr || tableName == nullptr) QTR1_RETURN((TableManager*)nullptr);
  AGENT_HOLD_OR_RETURN(*this, (TableManager*)nullptr, "tableManagerList lock\n");
  TableManager* found = nullptr;
  tableManagerListEntry* e = _head;
  for (int position = 1; e != nullptr; ++position) {
    if (strcmp(e->_tableName, tableName) == 0 && strcmp(e->_applName, applName) == 0) {
      found = e->_tblMgr;
      if (position > _setHeadOfListThreshold) setHeadOfList(e);
      break;
    }
    e = e->_next;
    if (e == _head) break;
  }
  QTR1_RETURN(found);
}

void tableManagerList::setHeadOfList(tableManagerListEntry* entry) {
  QTR1_FUNCTION("tableManagerList::setHeadOfList");
  if (entry == nullptr || _head == nullptr || entry == _head) QTR1_RETURN_VOID();
  if (entry != _head->_prev) {
    ringUnlink(entry, &tableManagerListEntry::_next, &tableManagerListEntry::_prev);
    ringLink(entry, _head, &tableManagerListEntry::_next, &tableManagerListEntry::_prev);
  }
  _head = entry;  // the last entry only rotates the ring
  if (++_moveCounter > 100) {
    _setHeadOfListThreshold = static_cast<short>(_setHeadOfListThreshold + 20);
    QTR1_TRACE_IF(QTR1_STORAGE, "_setHeadOfListThreshold now equals %d\n", _setHeadOfListThreshold);
    _moveCounter = 0;
  }
  QTR1_RETURN_VOID();
}

int tableManagerList::loadApplNameList() {
  QTR1_FUNCTION("tableManagerList::loadApplNameList");
  AGENT_HOLD_OR_RETURN(*this, 1, "tableManagerList lock\n");
  if (_head != nullptr) {
    size_t size = 2;
    tableManagerListEntry* e = _head;
    do {
      size += strlen(e->_applName) + 1;
      e = e->_next;
    } while (e != _head);
    char* text = static_cast<char*>(malloc(size));
    if (text == nullptr) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: allocating %d bytes for _applNameList\n",
                    static_cast<int>(size));
    } else {
      // Built in full before it is published.
      strcpy(text, ";");
      e = _head;
      do {
        char name[21];
        nameWithoutRelease(name, e->_applName);
        if (name[0] != '\0' && !nameInText(text, name)) {
          strcat(text, name);
          strcat(text, ";");
        }
        e = e->_next;
      } while (e != _head);
      publishNameListLocked(text);
      QTR1_TRACE_IF(QTR1_FLOW, "_applNameList now equals <%s>\n", text);
    }
  }
  QTR1_RETURN(1);
}

int tableManagerList::isApplNameInList(const char* name) const {
  return nameInText(getApplNameList(), name) ? 1 : 0;
}

int tableManagerList::closeWorkFile() {
  QTR1_FUNCTION("tableManagerList::closeWorkFile");
  int rc = 0;
  if (_tblMgrFile != nullptr) {
    rc = fclose(_tblMgrFile);
    if (rc != 0) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: unable to close _tblMgrFile, rc: %d errno: %d\n", rc, errno);
    }
    _tblMgrFile = nullptr;
  }
  QTR1_RETURN(rc);
}

void tableManagerList::printList() {
  QTR1_FUNCTION("tableManagerList::printList");
  AGENT_HOLD_OR_RETURN_VOID(*this, "tableManagerList lock\n");
  QTR1_Printf(&qtr1_entry, ">>>>>   tableManagerList   @%p\n", static_cast<void*>(this));
  tableManagerListEntry* e = _head;
  int count = 0;
  while (e != nullptr) {
    QTR1_Printf(&qtr1_entry, ">>>>>   count %d", ++count);
    e->printSelf();
    e = e->_next;
    if (e == _head) break;
  }
  QTR1_RETURN_VOID();
}
