// Follows one ARM data file as it grows, parses its framed records into
// transactions and hands every finished one to the analyzer's queue.
//
// Record format: "<BOR>" fields separated by "^" "</EOR>", then any run of
// carriage returns and line feeds; field 0 is the record kind.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "CARMTransaction.h"
#include "CvqzLockedAVLTree.h"
#include "CvqzThread.h"

class CAnalyzer;

// Bytes read at most per read of a data file.
constexpr int64_t ARM_READ_WINDOW = 32768;

// A thread that tails one file. `offset` counts the bytes consumed by
// complete records; the next read starts there.
class CDataFileMonitor : public CvqzThread {
 public:
  CDataFileMonitor(const char* fileName, int64_t offset);

  virtual void requestStop() { _stopRequested = true; }
  // True when the file has grown more than one byte past the last read.
  virtual bool hasNewData();

  const char* getFileName() const { return _fileName; }
  int64_t getOffset() const { return _offset.load(); }
  bool stopRequested() const { return _stopRequested.load(); }

  // One read of at most ARM_READ_WINDOW new bytes from the offset. Returns a
  // NUL-terminated buffer the caller frees with free(), or null (traced).
  char* getNewFileContents(uint32_t* length, int64_t* newReadEnd);

 protected:
  std::atomic<bool> _stopRequested;
  char _fileName[261];
  std::atomic<int64_t> _offset;  // written by the monitor, read by the file manager
  int64_t _readEnd;
};

// The entry of the metric-parent tree: which started transaction owns a
// correlator.
class CARMMetricParent : public CvqzTreeElement {
 public:
  CARMMetricParent(const char* correlator, int64_t instRoot, int64_t startHandle);

  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  bool getOwned() const override { return _owned; }
  void setOwned(bool owned) override { _owned = owned; }

  int64_t getStartHandle() const { return _startHandle; }

 private:
  char _correlator[32];  // first 32 characters, zero-filled, no terminator
  int64_t _instRoot;
  int64_t _startHandle;
  bool _owned;
};

class CARMDataFileMonitor : public CDataFileMonitor {
 public:
  CARMDataFileMonitor(const char* fileName, int64_t offset);

  // The file is no longer written: read what is there, then stop.
  void setStatic() { _static = true; }
  bool isStatic() const { return _static.load(); }
  // Set when a static monitor ended with nothing left unread.
  bool isDone() const { return _done.load(); }

  // Parses every complete record of the buffer; returns the bytes consumed
  // (up to the end of the last complete record). The shared trees are held
  // for runs of records rather than taken for each operation.
  uint32_t processARMBuffer(char* buffer, uint32_t length, const char* hostName, const char* ip);
  // Parses and applies one NUL-terminated payload (split in place).
  void processARMLine(char* payload, CAnalyzer* analyzer, const char* hostName, const char* ip);
  // Adds the metric to the transaction owning its parent correlator and to
  // every ancestor up to the root, stopping when the chain loops.
  void attachMetricToTransaction(const METRIC_RECORD& metric, const char* correlator);

  // One pass of reading: reads and parses while there is new data. Returns
  // false when a read failed (the caller pauses).
  bool readAvailable(const char* hostName, const char* ip);

  // The trees shared by every monitor of the process; created by the first
  // monitor, never deleted. Active transactions by start handle, and
  // metric parents by (instance root, correlator).
  static CvqzLockedAVLTree* activeTransactions();
  static CvqzLockedAVLTree* metricParents();

 protected:
  void Run() override;

 private:
  static void objectInit();
  CAnalyzer* analyzer();
  // Hands a finished transaction to the analyzer. While a buffer is parsed
  // they are collected and handed over together, so that the analyzer
  // thread is woken once per buffer rather than once per record.
  void queue(CARMTransaction* transaction);
  void flushQueued();

  // The texts every record of the file is stamped with.
  struct LocalIdentity {
    const char* hostName;
    size_t hostNameLength;
    const char* ip;
    size_t ipLength;
  };
  void processRecord(char* payload, size_t length, const LocalIdentity& local);

  static constexpr int32_t kQueueBatch = 256;
  // Records parsed per hold of the two shared trees' locks: bounds the
  // wait of the other monitors.
  static constexpr int32_t kRecordsPerHold = 64;

  std::atomic<bool> _static;
  std::atomic<bool> _done;
  CAnalyzer* _analyzer;
  bool _batching;  // inside processARMBuffer
  TYPED_TRANSACTION _pending[kQueueBatch];  // owned until flushQueued
  int32_t _pendingCount;
};
