// The analyzer's thread, its construction and the processing of one
// transaction.
#include "CARMAnalyzer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "AnalyzerSettings.h"
#include "CAnalyzerState.h"
#include "CApplicationTable.h"
#include "CClientApplicationTable.h"
#include "CClientTable.h"
#include "CClientTransactionTable.h"
#include "CFileManager.h"
#include "CLog.h"
#include "CSubTransactionTable.h"
#include "HostRoutines.h"
#include "SendMessage.h"
#include "Wildcard.h"
#include "qkv1.h"

namespace {

// The wait for one queue item in a normal pass; while stopping, a pass waits at most kStopPollMs.
constexpr long kQueueWaitMs = 5000;
constexpr long kStopPollMs = 50;

// Copies a name cut to the buffer (127 characters and the terminator).
template <size_t N>
void copyName(char (&out)[N], const char* text) {
  // strnlen bounds the scan, so a text with no terminator in the first N-1 bytes is still cut
  // there; e.g. a 200-character name keeps 127.
  const size_t n = strnlen(text, N - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

// The client pattern of a transaction that matched none: {aggregate
// uniquely 1}, everything else zero.
const CLIENT_PATTERN& builtInClientPattern() {
  // Built once, on first use, and shared by every later call.
  static const CLIENT_PATTERN pattern = [] {
    CLIENT_PATTERN p{};
    p.aggregateUniquely = 1;
    return p;
  }();
  return pattern;
}

CvqzMutex& instanceMutex() {
  static CvqzMutex mutex;
  return mutex;
}

CARMAnalyzer* g_instance = nullptr;  // guarded by instanceMutex()

// Looks the key of `w` up in `tree`, adds a node for it when absent and
// aggregates `w` (whose breakdown is `b`, or null to work it out) into the
// node. REQUIRES: the analyzer mutex.
template <class Node>
void updateTree(CvqzLockedAVLTree* tree, const CARMTransaction& w, const CBaseTable::Breakdown* b,
                const char* error) {
  if (tree == nullptr) return;
  const Node key(w, CBaseTable::LookupKey{});
  Node* node = static_cast<Node*>(tree->find(&key));
  if (node == nullptr) {
    node = new Node(w);
    node->setOwned(true);
    // A failed insert frees the new node and skips the update, so only that table misses this
    // transaction.
    if (!tree->insert(node)) {
      delete node;
      CLog::min("%s", error);
      return;
    }
  }
  if (b != nullptr)
    node->updateFromBreakdown(*b);
  else
    node->updateFromTransaction(w);
}

}  // namespace

// The instance is created under instanceMutex on the first call only; Start is called on every
// call, outside the lock.
CARMAnalyzer* CARMAnalyzer::getInstance() {
  CARMAnalyzer* analyzer;
  {
    CvqzLockHolder hold(instanceMutex());
    if (g_instance == nullptr) g_instance = new CARMAnalyzer;
    analyzer = g_instance;
  }
  (void)analyzer->Start();
  return analyzer;
}

CARMAnalyzer::CARMAnalyzer()
    : _fileManager(nullptr),
      _odiLists{},
      _trees{},
      _cacheTrees{},
      _cacheActive(false),
      _cachePeriodStart(0),
      _referencePeriodStart(0),
      _savePending(false),
      _state(nullptr),
      _local{},
      _queueWaitMs(kQueueWaitMs),
      _periodChanges(0),
      _firstSendAppot(true),
      _firstSendClntot(true),
      _firstSendTxot(true),
      _firstSendSubtxot(true) {
  CLog::enter(64, "%s", "CARMAnalyzer");
  // The mutex is taken twice: first for the working and cache trees, then for the version-1
  // migration and the ODI file lists. The pattern list then gets the ARM data directory, so
  // setBaseDir must have run before the first getInstance.
  _state = new CAnalyzerState("ARM");
  {
    CvqzLockHolder hold(_mutex);
    resetTrees();
    for (CvqzLockedAVLTree*& tree : _cacheTrees) tree = new CvqzLockedAVLTree(0, false);
  }
  {
    CvqzLockHolder hold(_mutex);
    migrateToVersion1();
    refreshODIFileLists();
  }
  _patterns->setDirectory(getARMDataDir());
  CLog::min("Set situation state odi data directory to %s", getARMDataDir());
  CLog::exit(64, "%s", "CARMAnalyzer");
}

// The file manager goes first, outside the lock. The lists, trees and state follow under the
// mutex. _state may already be null after Run, and deleting null does nothing.
CARMAnalyzer::~CARMAnalyzer() {
  delete _fileManager;
  CvqzLockHolder hold(_mutex);
  freeODIFileLists();
  for (CvqzLockedAVLTree*& tree : _trees) {
    delete tree;
    tree = nullptr;
  }
  for (CvqzLockedAVLTree*& tree : _cacheTrees) {
    delete tree;
    tree = nullptr;
  }
  delete _state;
  _state = nullptr;
}

const char* CARMAnalyzer::getODIDirectory() { return getARMODIDir(); }

// Only version 1 has a step; any other number does nothing.
void CARMAnalyzer::migrate(int32_t version) {
  if (version != 1) return;
  CvqzLockHolder hold(_mutex);
  migrateToVersion1();
}

int32_t CARMAnalyzer::historySpan() {
  // Intervals per summary span; e.g. 24 hours at 5 minutes gives 1440 / 5 = 288. Integer division
  // drops a remainder, so 7-minute intervals give 205.
  return getSummaryInterval() * 60 / getOvertimeInterval();
}

int32_t CARMAnalyzer::getProcessedCount() {
  CvqzLockHolder hold(_mutex);
  return _processedCount;
}

void CARMAnalyzer::countIgnored() {
  CvqzLockHolder hold(_mutex);
  ++_ignoredCount;
}

int32_t CARMAnalyzer::getIgnoredCount() {
  CvqzLockHolder hold(_mutex);
  return _ignoredCount;
}

void CARMAnalyzer::printStatistics() {
  CLog::min("Transactions Processed                 : %d", _processedCount);
  CLog::min("Transactions Ignored                   : %d", _ignoredCount);
  CLog::min("Total time Processing Transactions     : %d", static_cast<int>(_totalProcessingMs));
  // The guard keeps an empty run from dividing by zero; e.g. 1500 ms over 600 transactions prints
  // 2.500 ms.
  if (_processedCount > 0)
    CLog::min("Average Time processing per transaction: %8.3f ms",
              static_cast<double>(_totalProcessingMs) / _processedCount);
  else
    CLog::min("Average Time processing per transaction: 0.00 ms");
}

// ---- the thread ----

void CARMAnalyzer::startPeriods() {
  CvqzLockHolder hold(_mutex);
  setCurrentPeriod();
  purgeOldODIFiles();
  // The rows written for the present period before a restart become the
  // starting content of the working trees.
  const int32_t remembered = _cachePeriodStart;
  // Whatever activateCache leaves in the cache start and the two flags is overwritten: the
  // remembered start comes back, both flags are cleared, and the reference period becomes the
  // current one.
  activateCache(static_cast<int32_t>(QKV1_GetTime()));
  _referencePeriodStart = _currentPeriodStart;
  _cachePeriodStart = remembered;
  _savePending = false;
  _cacheActive = false;
}

void CARMAnalyzer::checkPeriod() {
  CvqzLockHolder hold(_mutex);
  // Without an active cache, the change is judged by periodChanged; with one, against the
  // reference period start.
  if ((!_cacheActive && periodChanged()) ||
      (_cacheActive && periodDiffers(_referencePeriodStart)))
    periodChange();
}

void CARMAnalyzer::finishPeriods() {
  CvqzLockHolder hold(_mutex);
  // The cache is saved before it is destroyed, and the current interval is written before the file
  // lists and instance files are released.
  saveCache();
  destroyCache();
  saveInterval(_currentPeriodStart);
  freeODIFileLists();
  closeInstanceFile();
  closeSubInstanceFile();
}

bool CARMAnalyzer::runPass(bool& shutdownStarted) {
  TvqzQueue<TYPED_TRANSACTION>* queue = getQueue();
  // The manager first: once it has finished, no monitor adds any more, so
  // an empty queue seen after that stays empty.
  if (_stopRequested && (_fileManager == nullptr || _fileManager->isFinished()) &&
      (queue == nullptr || queue->count() == 0))
    return false;

  TYPED_TRANSACTION item{};
  // While stopping, the file manager's end is looked for often.
  const long waitMs = shutdownStarted ? std::min(_queueWaitMs, kStopPollMs) : _queueWaitMs;
  // Get returns 0 when an item arrived within waitMs; any other result counts as no item this
  // pass.
  bool haveItem = queue != nullptr && queue->Get(item, waitMs) == 0;
  if (haveItem) {
    CARMTransaction* arm = asARMTransaction(item.transaction);
    if (item.type != ARM_TRANSACTION_TYPE) {
      CLog::med("This transaction of type[%d] is not for this Analyzer[%d], it needs to be "
                "converted",
                item.type, ARM_TRANSACTION_TYPE);
      // Conversion writes into _working; on failure the record is freed here and the pass goes on
      // without an item.
      if (!convertTransaction(ARM_TRANSACTION_TYPE, &_working, item.type, item.transaction)) {
        CLog::min("Failed to convert trans of type[%d] to [%d].  This transaction will be "
                  "ignored.\n",
                  item.type, ARM_TRANSACTION_TYPE);
        delete item.transaction;
        haveItem = false;
      }
    } else if (arm != nullptr) {
      _working = *arm;
    } else {
      // Type 6 on a record that is not an ARM transaction: nothing to copy.
      CLog::min("Failed to convert trans of type[%d] to [%d].  This transaction will be "
                "ignored.\n",
                item.type, ARM_TRANSACTION_TYPE);
      delete item.transaction;
      haveItem = false;
    }
  } else if (queue == nullptr) {
    // Without a queue there is nothing to wait on; do not spin.
    sleepWhileRunning(_queueWaitMs, _stopRequested);
  }

  // Runs on every pass, with or without an item, so a period boundary is handled while the queue
  // is idle.
  checkPeriod();

  if (haveItem) {
    CLog::med("Got a Transaction, Processing");
    processTransaction(_working);
    // processTransaction worked on _working, so the queued record is no longer needed.
    delete item.transaction;
  }

  if (_stopRequested && !shutdownStarted) {
    shutdownStarted = true;
    CLog::min("%s, Shutting down", "CARMAnalyzer::Run()");
    // Not joined here: a monitor may wait for room in the queue, which only
    // this thread makes. The loop ends when the manager has stopped its
    // monitors, saved their offsets and the queue is empty.
    if (_fileManager != nullptr) _fileManager->requestShutdown();
  }
  return true;
}

void CARMAnalyzer::Run() {
  CLog::enter(64, "%s", "CARMAnalyzer::Run()");
  // Created on this thread. The gate holds reading until at least one transaction pattern exists
  // or the pattern wait passes, in milliseconds (120 s gives 120000).
  _fileManager = new CARMFileManager(getARMDataDir());
  // Captured by value, so the gate does not hold this.
  CPatternList* patterns = _patterns;
  _fileManager->setReadGate([patterns] { return patterns->transactionPatternCount() > 0; },
                            static_cast<int64_t>(getPatternWait()) * 1000);
  (void)_fileManager->Start();
  startPeriods();
  onRunStart();
  bool shutdownStarted = false;
  while (runPass(shutdownStarted)) {
  }
  // The loop ends only after the manager has finished, so Join does not wait on a monitor blocked
  // on a full queue.
  if (_fileManager != nullptr) {
    _fileManager->Shutdown();
    (void)_fileManager->Join();
  }
  onRunStop();
  finishPeriods();
  // Freed and nulled here, so the destructor's delete of it does nothing.
  delete _state;
  _state = nullptr;
  printStatistics();
  CLog::exit(64, "%s", "CARMAnalyzer::Run()");
}

// ---- one transaction ----

const CARMAnalyzer::LocalTexts& CARMAnalyzer::localTexts() {
  // The texts are looked up again on each call until all three succeed with a non-empty host name.
  // After that, the stored copy is returned without any calls.
  if (_local.complete) return _local;
  getLocalHostName(_local.hostName, sizeof _local.hostName);
  const bool ip = getLocalIP(_local.ip, sizeof _local.ip) == 0;
  if (!ip) _local.ip[0] = '\0';
  const bool numeric =
      getLocalNumericAddress(_local.numericAddress, sizeof _local.numericAddress) == 0;
  if (!numeric) _local.numericAddress[0] = '\0';
  // The lengths are kept so the setters below need no strlen per transaction.
  _local.hostNameLength = strlen(_local.hostName);
  _local.ipLength = strlen(_local.ip);
  _local.numericAddressLength = strlen(_local.numericAddress);
  // An empty host name is one the routines could not get yet.
  _local.complete = _local.hostName[0] != '\0' && ip && numeric;
  return _local;
}

void CARMAnalyzer::processTransaction(TRANSACTION_CLASS& tx) {
  static const char* const kName = "CARMAnalyzer::processTransaction(TRANSACTION_CLASS&)";
  CLog::enter(2, "%s", kName);

  // Old-transaction rule: the interval's minutes serve as a number of
  // seconds here (5, not 300, with the default interval).
  const int32_t arrival = tx.getEndTime();
  const int32_t n = getOvertimeInterval();
  // With n = 5 and a reference start of 1000, an arrival of 1003 gives 1003 - 3 - 5 = 995. That is
  // below 1000, so it is old and its end becomes 1000. An arrival of 1010 gives 1005 and is not
  // old.
  if (arrival - (arrival % n) - n < _referencePeriodStart.load()) {
    // Counted in the reference period with the response time it measured:
    // the moved stop time must not lengthen it.
    if (CARMTransaction* arm = asARMTransaction(&tx))
      if (arm->getResponseOverrideMs() < 0) arm->setResponseOverrideMs(arm->getResponseTime());
    tx.setEndTime(_referencePeriodStart.load());
    ++_oldTransactionCount;
  }
  // Counted before the ignore checks, so ignored transactions are in the period's count too.
  ++_periodTransactionCount;
  int64_t startSec = 0, startNsec = 0;
  getHighResTime(&startSec, &startNsec);

  // A set bit of value 4 ends the step as ignored before any name is copied or pattern matched.
  if ((tx.getFlags() & 4) != 0) {
    CLog::med("Transaction did not match a Pattern or was not sampled. Ignoring...");
    countIgnored();
    CLog::exit(2, "%s", kName);
    return;
  }

  char appName[128];
  char tranName[128];
  copyName(appName, tx.getAppName());
  copyName(tranName, tx.getTranName());
  const LocalTexts& local = localTexts();
  const char* const hostName = local.hostName;
  const char* const localIP = local.ip;
  const char* const numericAddress = local.numericAddress;

  // A non-empty parent UUID marks a sub-transaction. It skips both pattern matches and gets a
  // built-in pattern: unique app and transaction names, sampling 100, instance mode from the low
  // 16 flag bits.
  const bool subTransaction = tx.getParentUUID()[0] != '\0';
  // The built-in patterns are filled only when used: zeroing a kilobyte
  // record per transaction costs more than the rest of the step.
  TRANSACTION_PATTERN builtIn;
  TRANSACTION_PATTERN_LIST* txMatch = nullptr;
  CLIENT_PATTERN_LIST* clientMatch = nullptr;
  if (subTransaction) {
    builtIn = TRANSACTION_PATTERN{};
    builtIn.aggregateAppsUniquely = 1;
    builtIn.aggregateTxsUniquely = 1;
    builtIn.collectInstances = static_cast<int16_t>(tx.getFlags() & 0xffff);
    builtIn.samplePercent = 100;
  } else {
    txMatch = _patterns->matchTransaction(appName, tranName, tx.getType() != ARM_TRANSACTION_TYPE);
    clientMatch = _patterns->matchClient(hostName, localIP);
  }
  TRANSACTION_PATTERN* p = subTransaction ? &builtIn : (txMatch ? &txMatch->pattern : nullptr);
  CLog::max("Processing transaction tTemp[%p] appName[%s] tranName[%s]", static_cast<void*>(p),
            appName, tranName);
  if (p == nullptr) {
    CLog::med("Transaction did not match a Pattern or was not sampled. Ignoring...");
    countIgnored();
    // Only clientMatch can be set here, since p is null only when txMatch is.
    freeMatchList(clientMatch);
    CLog::exit(2, "%s", kName);
    return;
  }

  int32_t instanceMode;
  int32_t importance = p->importance;
  // ARM-type transactions carry the instance mode in the two low flag bits and importance in bits
  // 8 to 15; e.g. flags 0x0502 give mode 2 and importance 5. Other types take the pattern's
  // values.
  if (tx.getType() == ARM_TRANSACTION_TYPE) {
    instanceMode = tx.getFlags() & 3;
    importance = (tx.getFlags() >> 8) & 0xff;
  } else {
    instanceMode = p->collectInstances;
  }

  // A copy, so the queued transaction keeps its names; a non-ARM record fills only the base part.
  CARMTransaction w;
  if (const CARMTransaction* arm = asARMTransaction(&tx))
    w = *arm;
  else
    static_cast<TRANSACTION_CLASS&>(w) = tx;
  int32_t aggregation = 0;
  // Aggregation bits: 1 keeps app names apart, 4 transaction names, 2 (below) clients. A zero
  // pattern flag gives every match the pattern's name instead.
  if (p->aggregateAppsUniquely != 0)
    aggregation |= 1;
  else
    w.setAppName(p->applicationName);
  if (p->aggregateTxsUniquely != 0)
    aggregation |= 4;
  else
    w.setTranName(p->transactionName);
  // Server, client and host fields all get the local machine's texts; the client pattern below may
  // replace the client ones.
  w.setServerName(hostName, local.hostNameLength);
  w.setClientName(hostName, local.hostNameLength);
  w.setClientHostName(hostName, local.hostNameLength);
  w.setHostName(hostName, local.hostNameLength);
  w.setServerAddress(localIP, local.ipLength);
  w.setClientAddress(localIP, local.ipLength);
  w.setClientAddressText(numericAddress, local.numericAddressLength);
  w.setHostAddressText(numericAddress, local.numericAddressLength);
  w.setImportance(importance);
  w.setMrtThreshold(p->mrtThreshold);

  const CLIENT_PATTERN* k = clientMatch != nullptr ? &clientMatch->pattern : nullptr;
  if (k == nullptr) {
    CLog::max("Transaction did not match a client pattern.");
    k = &builtInClientPattern();
  }
  // 0 puts the pattern's client name into the client name, client host name and client address,
  // and 1 only sets bit 2. Any other value puts the local texts, cut by truncateAfterParts at 3,
  // into those fields and the host address text.
  if (k->aggregateUniquely == 0) {
    w.setClientName(k->clientName);
    w.setClientHostName(k->clientName);
    w.setClientAddress(k->clientName);
  } else if (k->aggregateUniquely == 1) {
    aggregation |= 2;
  } else {
    char cut[128];
    truncateAfterParts(hostName, cut, sizeof(cut), 3);
    w.setClientName(cut);
    w.setClientHostName(cut);
    truncateAfterParts(localIP, cut, sizeof(cut), 3);
    w.setClientAddress(cut);
    truncateAfterParts(numericAddress, cut, sizeof(cut), 3);
    w.setHostAddressText(cut);
  }
  w.setAggregationFlags(aggregation);
  CLog::med("Transaction matched a defined pattern. Processing....");

  {
    CvqzLockHolder hold(_mutex);
    const int64_t now = QKV1_GetTime();
    // Only transactions ending after now minus the summary span are recorded. With 24 hours, one
    // that ended exactly 86,400 seconds ago is dropped but still counted as processed.
    if (w.getEndTime() > now - static_cast<int64_t>(getSummaryInterval()) * 3600) {
      routeTransaction(w.getEndTime());
      if (!subTransaction) {
        // One breakdown is worked out and shared by the four table updates.
        CBaseTable::Breakdown breakdown;
        (void)CBaseTable::breakdownOf(w, &breakdown);  // w is an ARM transaction
        updateAOT(w, breakdown);
        updateCCOT(w, breakdown);
        updateCTOT(w, breakdown);
        updateCAOT(w, breakdown);
      }
      // Mode 1 writes every instance and mode 2 only failed ones. The row carries the original
      // arrival, not the end moved to the reference period.
      if (instanceMode == 1 || (instanceMode == 2 && w.isFailed())) {
        CLog::max("Transaction Instance Trace [%d], sending to instance tables ...", instanceMode);
        w.setEndTime(arrival);
        if (subTransaction)
          writeSubTxInstance(w);
        else
          writeTxInstance(w);
      }
      // Updated after the instance write, so CSTOT sees the restored end time.
      if (subTransaction) updateCSTOT(w);
    }
    int64_t endSec = 0, endNsec = 0;
    getHighResTime(&endSec, &endNsec);
    ++_processedCount;
    // The nanosecond difference is divided down to whole milliseconds; e.g. 2 s 300,000,000 ns to
    // 2 s 301,900,000 ns adds 1.
    _totalProcessingMs += ((endSec - startSec) * 1000000000LL + (endNsec - startNsec)) / 1000000;
  }
  // Reached by every transaction that got past pattern matching; a list that was not made is
  // passed as null.
  freeMatchList(txMatch);
  freeMatchList(clientMatch);
  CLog::exit(2, "%s", kName);
}

void CARMAnalyzer::updateAOT(const CARMTransaction& w, const CBaseTable::Breakdown& b) {
  updateTree<CApplicationTable>(_trees[AOT], w, &b, "Error adding to AOT tree!");
}
void CARMAnalyzer::updateCCOT(const CARMTransaction& w, const CBaseTable::Breakdown& b) {
  updateTree<CClientTable>(_trees[CCOT], w, &b, "Error adding to CCOT tree!");
}
void CARMAnalyzer::updateCTOT(const CARMTransaction& w, const CBaseTable::Breakdown& b) {
  updateTree<CClientTransactionTable>(_trees[CTOT], w, &b, "Error adding to CTOT tree!");
}
void CARMAnalyzer::updateCAOT(const CARMTransaction& w, const CBaseTable::Breakdown& b) {
  updateTree<CClientApplicationTable>(_trees[CAOT], w, &b, "Error adding to CAOT tree!");
}
void CARMAnalyzer::updateCSTOT(const CARMTransaction& w) {
  // Its stop time may just have been set back for the instance row: its
  // own breakdown.
  updateTree<CSubTransactionTable>(_trees[CSTOT], w, nullptr, "Error adding to CSTOT tree!");
}
