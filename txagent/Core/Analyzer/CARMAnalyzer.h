// The process's analyzer of ARM transactions: its thread takes finished
// transactions from the queue, applies the patterns, aggregates them into the
// five trees of the current interval, keeps interval and instance rows in
// history files, and answers the table getters.
//
// Locking: _mutex (the analyzer mutex) guards the trees, the cache state,
// the ODI file lists, the instance files and the current period. It is held
// while a transaction is aggregated, during the period change and by every
// getter. The pattern lists' own mutexes are never taken while it is held.
#pragma once

#include <atomic>
#include <cstdint>

#include "CARMTransaction.h"
#include "CAnalyzer.h"
#include "CBaseTable.h"
#include "CvqzLockedAVLTree.h"
#include "CvqzMutex.h"
#include "FileRoutines.h"
#include "Z6AppClientRows.h"
#include "Z6ClientAppIntervalRow.h"
#include "Z6PatternRows.h"
#include "Z6TransactionRows.h"

class CARMFileManager;
class CAnalyzerState;

class CARMAnalyzer : public CAnalyzer {
 public:
  // Kinds of the five trees, in the order the analyzer holds them.
  enum TreeKind { AOT = 0, CCOT = 1, CTOT = 2, CAOT = 3, CSTOT = 4, TREE_KINDS = 5 };
  // The seven ODI file lists, in the order the analyzer holds them.
  enum OdiKind {
    ODI_CLNTOT = 0, ODI_TXOT, ODI_APPOT, ODI_CLNTAPPOT, ODI_TXINS, ODI_SUBTXOT, ODI_SUBTXINS,
    ODI_KINDS
  };
  // The only sample type that yields rows.
  static constexpr int32_t SAMPLE_TYPE_DEMAND = 3;

  // The process's analyzer, created on the first call; every call starts
  // its thread (a second start only records an error). Never deleted.
  static CARMAnalyzer* getInstance();

  // Reads the state file, removes version-0 ODI files and lists the ODI
  // files. The settings and directories must be set before.
  CARMAnalyzer();
  // REQUIRES: the thread was never started, or has been joined.
  ~CARMAnalyzer() override;

  const char* getODIDirectory() override;
  virtual void migrate(int32_t version);
  virtual void printStatistics();

  // Aggregates one transaction; `tx` is the analyzer's working copy and
  // may be changed (its stop time by the old-transaction rule). Called by
  // the analyzer thread, or by a caller that drives the engine itself.
  void processTransaction(TRANSACTION_CLASS& tx);

  // Steps of Run for callers that drive the engine without the thread
  // (tests, benchmarks); never mix them with a started thread.
  // The start of Run: current period from the clock, purge, restore the
  // rows already written for the present period.
  void startPeriods();
  // The period check of each pass; runs the period change when it is due.
  void checkPeriod();
  // The end of Run: write back a pending cache and the current period.
  void finishPeriods();

  // Table getters: a new array (delete[] by the caller) and its count; null
  // and 0 for any sample type but 3. Every row of one call carries the time
  // of the call in its sampletime column.
  tblappot_t* get_tblappot(int32_t sampleType, int32_t& count);
  tblappsm_t* get_tblappsm(int32_t sampleType, int32_t& count);
  tblclntot_t* get_tblclntot(int32_t sampleType, int32_t& count);
  tblclntsm_t* get_tblclntsm(int32_t sampleType, int32_t& count);
  tblclntapp_t* get_tblclntapp(int32_t sampleType, int32_t& count);
  tbltxot_t* get_tbltxot(int32_t sampleType, int32_t& count);
  tbltxsm_t* get_tbltxsm(int32_t sampleType, int32_t& count);
  tblsubtxot_t* get_tblsubtxot(int32_t sampleType, int32_t& count);
  tblsubtxsm_t* get_tblsubtxsm(int32_t sampleType, int32_t& count);
  tbltxins_t* get_tbltxins(int32_t sampleType, int32_t& count);
  tblsubtxins_t* get_tblsubtxins(int32_t sampleType, int32_t& count);
  // Current interval only, without aggby; an array (possibly empty) for
  // sample type 3.
  tblappcs_t* get_tblappcs(int32_t sampleType, int32_t& count);
  tbltxcs_t* get_tbltxcs(int32_t sampleType, int32_t& count);
  // One row per pattern (null and 0 when there is none). They take only the
  // pattern list's own mutex.
  tbltxptns_t* getTransactionPatterns(int32_t& count);
  tblclntptns_t* getClientPatterns(int32_t& count);

  // Statistics, read under the analyzer mutex.
  int32_t getProcessedCount();
  int32_t getIgnoredCount();
  // Wait of one queue take, milliseconds (5000; tests shorten it).
  void setQueueWait(long milliseconds) { _queueWaitMs = milliseconds; }

 protected:
  void Run() override;
  // Called once by Run before and after its loop; nothing here.
  virtual void onRunStart() {}
  virtual void onRunStop() {}

  // Interval caches and period change. REQUIRES: _mutex.
  void routeTransaction(int32_t stopSeconds);
  void activateCache(int32_t t);
  void deactivateCache();
  void loadCache(int32_t period);
  void destroyCache();
  void saveCache();
  void saveInterval(int32_t period);
  void saveAppotInterval(int32_t period);
  void saveClntotInterval(int32_t period);
  void saveTxotInterval(int32_t period);
  void saveSubtxotInterval(int32_t period);
  void periodChange();
  void resetTrees();
  void renewTree(CvqzLockedAVLTree*& tree);
  void refreshODIFileLists();
  void freeODIFileLists();
  void purgeOldODIFiles();
  void migrateToVersion1();

  // History send and instance rows. REQUIRES: _mutex.
  void sendHistoricalData(int32_t period, const FILE_LIST_NODE* list, bool firstCall,
                          const char* table);
  void writeTxInstance(const CARMTransaction& tx);
  void writeSubTxInstance(const CARMTransaction& tx);
  void makeTxInsRow(const CARMTransaction& tx, tbltxins_t* row) const;
  void makeSubTxInsRow(const CARMTransaction& tx, tblsubtxins_t* row) const;

  // Tree updates from the second working copy; `b` is its breakdown,
  // worked out once for the four top-level trees. REQUIRES: _mutex.
  void updateAOT(const CARMTransaction& w, const CBaseTable::Breakdown& b);
  void updateCCOT(const CARMTransaction& w, const CBaseTable::Breakdown& b);
  void updateCTOT(const CARMTransaction& w, const CBaseTable::Breakdown& b);
  void updateCAOT(const CARMTransaction& w, const CBaseTable::Breakdown& b);
  void updateCSTOT(const CARMTransaction& w);

  // Inner getters. REQUIRES: _mutex.
  tblappot_t* i_get_tblappot(int32_t sampleType, int32_t& count, bool noHistory);
  tblclntot_t* i_get_tblclntot(int32_t sampleType, int32_t& count, bool noHistory);
  tbltxot_t* i_get_tbltxot(int32_t sampleType, int32_t& count, bool noHistory);
  tblclntappot_t* i_get_tblclntappot(int32_t sampleType, int32_t& count, bool noHistory);
  tblsubtxot_t* i_get_tblsubtxot(int32_t sampleType, int32_t& count, bool noHistory);
  tbltxins_t* i_get_tbltxins(int32_t sampleType, int32_t& count);
  tblsubtxins_t* i_get_tblsubtxins(int32_t sampleType, int32_t& count);
  tblappsm_t* i_get_tblappsm(int32_t sampleType, int32_t& count);
  tblclntapp_t* i_get_tblclntapp(int32_t sampleType, int32_t& count);
  tblclntsm_t* i_get_tblclntsm(int32_t sampleType, int32_t& count);
  tbltxsm_t* i_get_tbltxsm(int32_t sampleType, int32_t& count);
  tblsubtxsm_t* i_get_tblsubtxsm(int32_t sampleType, int32_t& count);

  // History span of the getters: summary hours x 60 / interval minutes.
  static int32_t historySpan();

  CARMFileManager* _fileManager;
  CvqzMutex _mutex;
  FILE_LIST_NODE* _odiLists[ODI_KINDS];
  CvqzLockedAVLTree* _trees[TREE_KINDS];
  CvqzLockedAVLTree* _cacheTrees[TREE_KINDS];
  bool _cacheActive;
  int32_t _cachePeriodStart;
  // Read without the mutex by the old-transaction rule; written under it.
  std::atomic<int32_t> _referencePeriodStart;
  bool _savePending;
  CAnalyzerState* _state;

 private:
  // Counts an ignored transaction; the getters read the count under _mutex.
  void countIgnored();
  // One pass of Run's loop; false when the loop is to end.
  bool runPass(bool& shutdownStarted);

  // The local host texts every transaction is stamped with, and their
  // lengths. Copied from the host routines' caches, read again for every
  // transaction until all three are filled there (they never change after).
  struct LocalTexts {
    char hostName[128];
    char ip[16];
    char numericAddress[128];
    size_t hostNameLength;
    size_t ipLength;
    size_t numericAddressLength;
    bool complete;
  };
  const LocalTexts& localTexts();

  CARMTransaction _working;  // the copy of the queued transaction being processed
  LocalTexts _local;         // processTransaction's only
  long _queueWaitMs;
  int32_t _periodChanges;    // since the thread started
  // Historical send: the next call per table is its first since start.
  bool _firstSendAppot;
  bool _firstSendClntot;
  bool _firstSendTxot;
  bool _firstSendSubtxot;
};
