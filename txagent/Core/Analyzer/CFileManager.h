// Supervisor of the ARM data files: starts a monitor per file, retires old
// files, and keeps the offsets reached across restarts in "ARMLastFile".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "CvqzLockedAVLTree.h"
#include "CvqzThread.h"
#include "FileRoutines.h"

class CARMDataFileMonitor;

#pragma pack(push, 1)
// One record of the persist file, little-endian.
struct ARM_PERSIST_RECORD {
  int32_t version;       // written as 1; not checked on reading
  char path[261];        // NUL-terminated
  char zero1[3];
  uint32_t offsetLow;
  uint32_t zero2;
  uint32_t offsetHigh;
  char zero3[228];
  uint32_t reserved;     // ignored
};
#pragma pack(pop)
static_assert(sizeof(ARM_PERSIST_RECORD) == 512, "persist record");
static_assert(offsetof(ARM_PERSIST_RECORD, path) == 4, "layout");
static_assert(offsetof(ARM_PERSIST_RECORD, offsetLow) == 268, "layout");
static_assert(offsetof(ARM_PERSIST_RECORD, offsetHigh) == 276, "layout");
static_assert(offsetof(ARM_PERSIST_RECORD, reserved) == 508, "layout");

struct PERSIST_LIST_NODE {
  ARM_PERSIST_RECORD record;
  PERSIST_LIST_NODE* next;
};
void freePersistList(PERSIST_LIST_NODE* list);
// The persisted offset of `path` (first record with that exact path), or 0.
int64_t persistedOffset(const PERSIST_LIST_NODE* list, const char* path);

class CFileManager : public CvqzThread {
 public:
  explicit CFileManager(const char* directory);
  ~CFileManager() override = default;

  // Stops the thread at its next check. Called from another thread.
  virtual void Shutdown();
  // The persist file's path; false when it cannot be made.
  virtual bool getPersistFileSpec(char* buffer, size_t size) = 0;
  // Entries of the watched directory matching `pattern`; freed by freeFileList.
  virtual FILE_LIST_NODE* listFiles(const char* pattern);
  virtual void freeFileList(FILE_LIST_NODE* list);

  bool isFinished() const { return _finished.load(); }
  const char* getDirectory() const { return _directory; }

  // Writes the records to the persist file (through a temporary file that
  // replaces it), in list order. False on failure (traced).
  bool persistLastProcessedFile(const PERSIST_LIST_NODE* list);
  // Reads the persist file; the list runs in reverse file order. Null when
  // missing or empty.
  PERSIST_LIST_NODE* getLastProcessedFile();

 protected:
  void Run() override {}

  std::atomic<bool> _finished;
  char _directory[261];
  std::atomic<bool> _stopRequested;
  int32_t _persistVersion;
};

class CARMFileManager : public CFileManager {
 public:
  // Seconds after which a file counts as no longer written.
  static constexpr int32_t STATIC_AGE = 600;

  explicit CARMFileManager(const char* directory);
  ~CARMFileManager() override;

  // Stops and joins this thread, then stops, joins and deletes every
  // monitor. Called from another thread than the manager's.
  void Shutdown() override;
  bool getPersistFileSpec(char* buffer, size_t size) override;

  // One scan of the directory (Run scans every 5 s).
  void scan();
  // Writes the offsets of every monitored file to the persist file.
  void persistLastFilesInfo();
  PERSIST_LIST_NODE* persistTreeFilesInfo();

  // Asks the thread to end without waiting for it: its monitors stop, then
  // their offsets are persisted and isFinished turns true. Shutdown joins.
  void requestShutdown() { CFileManager::Shutdown(); }
  // Before the first scan the thread waits until `ready` is true, at most
  // `waitMs` (set before Start): no record is read past before the
  // patterns that would take it exist.
  void setReadGate(std::function<bool()> ready, int64_t waitMs) {
    _ready = std::move(ready);
    _readWaitMs = waitMs;
  }
  // Stops and joins every monitor (their offsets stay readable).
  void stopMonitors();

  int32_t getMonitorCount() const { return _monitorCount; }
  // Replaces the limit taken from the settings (negative: none).
  void setMaxMonitors(int32_t limit) { _maxMonitors = limit; }
  CvqzLockedAVLTree* getMonitoredFiles() { return _files; }

 protected:
  void Run() override;

 private:
  void objectInit();
  void endFirstScan();
  // Waits for the read gate; false when a stop came first.
  bool waitForReadGate();

  CvqzLockedAVLTree* _files;  // CARMMonitoredFile entries
  int32_t _monitorCount;
  int32_t _maxMonitors;
  PERSIST_LIST_NODE* _persisted;  // read at construction, kept for the first scan
  bool _cat;                      // QORM_COLLECTOR unset
  // Scan state: the limit line is written for the first refused file and
  // then for every 51st.
  bool _firstScan;
  bool _limitLogged;
  int32_t _skipCount;
  std::function<bool()> _ready;  // the read gate; empty: none
  int64_t _readWaitMs = 0;
};

// One watched file, as the monitored-file tree holds it. Ordered by the two
// numbers of its name "ARM_%d_%d.dat"; the path takes no part.
class CARMMonitoredFile : public CvqzTreeElement {
 public:
  CARMMonitoredFile(const char* path, CARMDataFileMonitor* monitor);
  // Stops, joins and deletes its monitor.
  ~CARMMonitoredFile() override;

  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  bool getOwned() const override { return _owned; }
  void setOwned(bool owned) override { _owned = owned; }

  CARMDataFileMonitor* monitor() const { return _monitor; }
  int32_t firstNumber() const { return _first; }
  // The file's creation time, seconds since 1970.
  int32_t secondNumber() const { return _second; }
  const char* path() const { return _path; }
  bool countedOff() const { return _countedOff; }
  void setCountedOff() { _countedOff = true; }

 private:
  CARMDataFileMonitor* _monitor;
  int32_t _first;
  int32_t _second;
  char _path[260];
  bool _countedOff;
  bool _owned;
};

// Moves a read ARM data file into the "delete" folder of the ARM data
// directory and, unless ARM_KEEP_DATA_FILES was set, deletes it there.
bool disposeFile(const char* path);
// Deletes every "ARM_*" entry of that "delete" folder.
void purgeDeleteDirectory();
