// The analyzer thread's base: the queue of finished transactions that the
// ARM intake fills, and the pattern operations of the agent.
#pragma once

#include <atomic>
#include <cstdint>

#include "CPatternList.h"
#include "CvqzThread.h"
#include "Transaction.h"
#include "TvqzQueue.h"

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
};
