// The analyzer thread's base: the queue of finished transactions that the
// ARM intake fills, and the pattern operations of the agent.
#pragma once

#include <atomic>
#include <cstdint>

#include "CAnalyzerFiles.h"
#include "CPatternList.h"
#include "FileRoutines.h"
#include "CvqzThread.h"
#include "Transaction.h"
#include "TvqzQueue.h"

struct tbltxins_t;
struct tblsubtxins_t;

class CAnalyzer : public CvqzThread {
 public:
  // Capacity of newQueue.
  static constexpr int32_t QUEUE_CAPACITY = 24000;

  CAnalyzer();
  ~CAnalyzer() override;

  // The process's analyzer: the CAnalyzer constructed last and not yet
  // destroyed, or null.
  static CAnalyzer* current();

  // Queues a finished transaction; its ownership passes here. Blocks while
  // the queue is full. False when it could not be queued: the transaction
  // has then been deleted.
  bool add(TYPED_TRANSACTION item);
  // Queues `n` items in order, as add does each; the consumer is woken once
  // for them. False when not all could be queued: those left have then
  // been deleted.
  bool add(const TYPED_TRANSACTION* items, int32_t n);

  // Sets the stop flag; the thread finishes the queue first.
  virtual void requestStop() { _stopRequested = true; }
  bool stopRequested() const { return _stopRequested; }
  // Directory of the analyzer's own files; the base directory here.
  virtual const char* getODIDirectory();

  // Pattern operations of the pattern table agents. Each change rewrites the
  // pattern files.
  void newTransactionPattern(const char* situation, const char* applicationName,
                             const char* applicationPattern, const char* transactionName,
                             const char* transactionPattern, int16_t aggregateAppsUniquely,
                             int16_t aggregateTxsUniquely, int16_t collectInstances,
                             int32_t samplePercent, int32_t mrtThreshold, int16_t importance);
  void newClientPattern(const char* situation, const char* clientName, const char* hostNamePattern,
                        const char* addressPattern, int16_t aggregateUniquely);
  void removeTransactionPattern(const char* situation);
  void removeClientPattern(const char* situation);

  CPatternList* getPatternList() { return _patterns; }
  // The queue; null only when it could not be allocated.
  TvqzQueue<TYPED_TRANSACTION>* getQueue() { return _newQueue.load(); }

  // Periods: seconds since 1970, multiples of the interval length
  // (overtime minutes x 60). The clock is QKV1_GetTime. (CAnalyzerFiles.cpp)
  static int32_t intervalSeconds();
  static int32_t periodOf(int64_t seconds);
  void setCurrentPeriod();
  bool periodChanged() const;
  bool periodDiffers(int32_t period) const;
  void setPeriod(int32_t period) { _currentPeriodStart = period; }
  int32_t getCurrentPeriod() const { return _currentPeriodStart; }

  // History (ODI) files "<period>_1_<type>.dat" of getODIDirectory(): the
  // rows back to back, no header. REQUIRES: the analyzer's mutex, where the
  // analyzer has one.
  //
  // Replaces the file of the period and type with `count` rows (written to a
  // temporary file that is renamed over it; failures are traced).
  void writeODIFile(const void* rows, int32_t period, const char* type, int32_t rowSize,
                    int32_t count);
  // Whole rows in the files of `list` whose periods lie in the n intervals
  // ending with the period of `start`; at most ODI_MAX_ROWS.
  static int32_t calc_summary_rowcount(int32_t start, const FILE_LIST_NODE* list,
                                       int32_t rowSize, int32_t n);
  // Reads at most `maxRows` (and ODI_MAX_ROWS) rows of the same files into
  // `array`, in list order; a file with a partial row is cut to whole rows
  // first. The number of rows read.
  static int32_t summary_data_load(void* array, int32_t start, const FILE_LIST_NODE* list,
                                   int32_t rowSize, int32_t maxRows, int32_t n);
  // Removes the files matching `patterns` in `directory` whose names carry
  // `version`. 0 when all went, 1 when a removal failed.
  static int32_t deleteODIFiles(const char* const* patterns, int32_t patternCount,
                                const char* directory, int32_t version);

  // Instance files of the current period, appended to ("ab").
  bool openInstanceFile(const char* directory, const char* type);
  bool openSubInstanceFile(const char* directory, const char* type);
  void writeInstanceRow(const tbltxins_t& row);
  void writeSubInstanceRow(const tblsubtxins_t& row);
  void flushInstanceFile();
  void flushSubInstanceFile();
  void closeInstanceFile();
  void closeSubInstanceFile();

 protected:
  void Run() override {}

  CPatternList* _patterns;
  std::atomic<bool> _stopRequested;
  int32_t _processedCount;
  int32_t _ignoredCount;
  int64_t _totalProcessingMs;
  int32_t _oldTransactionCount;
  int32_t _periodTransactionCount;
  int32_t _currentPeriodStart;
  std::atomic<TvqzQueue<TYPED_TRANSACTION>*> _newQueue;
  // History and instance files (CAnalyzerFiles.cpp).
  InstanceStream _subInstanceStream;
  InstanceStream _instanceStream;
  std::unique_ptr<char[]> _odiBuffer;  // ODI_STREAM_BUFFER bytes, made on first write
};
