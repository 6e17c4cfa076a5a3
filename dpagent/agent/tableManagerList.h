// The table managers of the provider-defined tables, and the table list
// file that remembers them across restarts so that every table known before
// is registered with the framework at start, before its provider is back.
//
// The file holds one line per table: "<applNameRR> <tableName> <snmpFlag>".
// It is replaced whole (temporary, sync, rename; mode 0644) for every line
// added, so a kill or a full disk leaves its old or its new version.
// While the list exists it holds an exclusive lock on the lock file
// "<file>.lock" beside it (mode 0600, the running user's own); a second
// agent on the same file finds it locked, retries four times 3 seconds
// apart and then ends the process with exit code 1. A lock file of another
// user, with group or other access, or a link ends the process at once.
//
// Locks: the list's mutex guards the ring and the making of the name list
// text; taken by addEntry, getTblMgr, loadApplNameList and printList. A name
// list text is never changed once published and lives as long as the list,
// so that readers (the hub's dispatcher) may use it without the lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class TableManager;

class tableManagerListEntry {
 public:
  tableManagerListEntry(const char* applName, const char* tableName, TableManager* manager);

  void printSelf() const;

  const char* getApplName() const { return _applName; }
  const char* getTableName() const { return _tableName; }
  TableManager* getTblMgr() const { return _tblMgr; }
  tableManagerListEntry* getNext() const { return _next; }
  tableManagerListEntry* getPrev() const { return _prev; }

 private:
  friend class tableManagerList;

  char _applName[23];
  char _tableName[13];
  TableManager* _tblMgr;
  tableManagerListEntry* _prev = nullptr;
  tableManagerListEntry* _next = nullptr;
};

class tableManagerList {
 public:
  // Finds the file (product-specification item 31, default "YQZATBLS" for
  // product "QZ"), makes sure no other agent uses it, opens it and
  // registers the tables it lists (processWorkFile). Ends the process when
  // the product items are missing or another copy holds the file.
  tableManagerList();
  // Frees the name list, closes the file and releases its lock.
  ~tableManagerList();

  tableManagerList(const tableManagerList&) = delete;
  tableManagerList& operator=(const tableManagerList&) = delete;

  // Reads the file, keeps the newest release of each table, rewrites the
  // file and registers the tables. Returns the error flag.
  short processWorkFile(const char* path);
  // Adds an entry and, with writeFlag 1, appends its line to the file.
  // Returns the error flag; once that is set nothing more is added.
  short addEntry(const char* applName, const char* tableName, TableManager* manager,
                 short writeFlag, short snmpFlag);
  // The manager recorded for exactly these names, or null.
  TableManager* getTblMgr(const char* applName, const char* tableName);
  // Moves the entry to the front. REQUIRES: the list's mutex.
  void setHeadOfList(tableManagerListEntry* entry);
  // Builds the name list text from the entries (none while there are no
  // entries). Returns 1.
  int loadApplNameList();
  // 1 when the name list holds the application name as a whole ";NAME;"
  // token.
  int isApplNameInList(const char* name) const;
  // Closes the file when open. 0 or the close failure's code.
  int closeWorkFile();
  void printList();

  // ";NAME1;NAME2;...;" or null. Read without the lock: the text stays
  // unchanged and valid until the list is deleted; a later addEntry
  // publishes a new text instead of changing it.
  const char* getApplNameList() const { return _applNameList.load(std::memory_order_acquire); }
  short getErrorFlag() const { return _errorFlag; }
  int getNoOfElements() const { return _noOfElements; }
  // First entry of the ring (walk with getNext until it comes back).
  // REQUIRES: no concurrent addEntry or getTblMgr.
  tableManagerListEntry* getHead() const { return _head; }
  short getHeadOfListThreshold() const { return _setHeadOfListThreshold; }
  // Full path of the table list file, "" when none could be built.
  const char* getFileName() const { return _fileName; }

  // Test seam: the sleep of the second-copy retries and of a fatal end.
  static void setSleepHook(void (*hook)(unsigned seconds));

 private:
  template <class> friend class agentLockGuard;
  bool lock();
  void unlock();
  enum lockResult { kLocked, kLockBusy, kLockRefused, kLockUnavailable };
  bool secondCopyCheck(const char* productName);
  lockResult lockFile(int* err);
  // Replaces the file with `text`; false (errno set) leaves it as it was.
  bool writeFileText(const std::string& text);
  void fatalExit(const char* message);
  void appendNameLocked(const char* applNameRR);
  // Makes `text` the name list; the former text is kept until the end.
  // REQUIRES: the list's mutex.
  void publishNameListLocked(char* text);

  tableManagerListEntry* _head = nullptr;
  int32_t _noOfElements = 0;
  pthread_mutex_t _mutex;
  FILE* _tblMgrFile = nullptr;
  std::atomic<char*> _applNameList{nullptr};
  std::vector<char*> _retiredNameLists;  // replaced texts, freed at the end
  int _lockFd = -1;
  char _fileName[256] = {};
  char _lockName[256 + 8] = {};
  std::string _fileText;    // what the file holds, as this list wrote or read it
  bool _rewriting = false;  // processWorkFile registers lines already in the file
  short _moveCounter = 0;
  short _setHeadOfListThreshold = 20;
  short _errorFlag = 0;
};
