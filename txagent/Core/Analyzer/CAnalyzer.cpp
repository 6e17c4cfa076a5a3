/*
 * Implements the analyzer's lifetime, its intake queue and its pattern changes. The constructor
 * makes the pattern list and a fixed-capacity queue, then publishes itself as the current
 * analyzer. add moves finished transactions into that queue and takes ownership of them; it
 * deletes whatever it cannot queue, so no transaction is left without an owner. The destructor
 * withdraws itself as current only if no later analyzer has replaced it, then deletes anything
 * still queued. Each pattern add or remove goes through the pattern list, warns about overlaps
 * with existing situations, and saves the list only when the change succeeded.
 */
#include "CAnalyzer.h"

#include <new>

#include "AnalyzerSettings.h"
#include "CLog.h"
#include "SendMessage.h"

namespace {

// Set by each constructor and cleared only by the destructor of the analyzer it points to; being
// atomic, it can be loaded and stored without a lock.
std::atomic<CAnalyzer*> g_current{nullptr};

// Sends one overlap warning and traces it.
void warnOverlap(const char* key, const char* function, const char* trace, const char* newer,
                 const char* older, const char* winner) {
  // The newer situation, the older one and the winner fill the message's three arguments in that
  // order, and the same three strings feed the trace format.
  icu::Formattable args[3] = {icu::Formattable(newer), icu::Formattable(older),
                              icu::Formattable(winner)};
  sendMessage(key, 5, args, 3, __FILE_NAME__, function, __LINE__);
  CLog::error(trace, newer, older, winner);
}

}  // namespace

CAnalyzer::CAnalyzer()
    : _patterns(new CPatternList),
      _stopRequested(false),
      _processedCount(0),
      _ignoredCount(0),
      _totalProcessingMs(0),
      _oldTransactionCount(0),
      _periodTransactionCount(0),
      _currentPeriodStart(0),
      _newQueue(nullptr) {
  _patterns->setDirectory(getODIDir());
  // With nothrow, a failed allocation yields null instead of throwing. A queue that reports zero
  // capacity is treated the same way and deleted, so _newQueue holds either a usable queue or
  // null, and add handles the null case.
  auto* queue = new (std::nothrow) TvqzQueue<TYPED_TRANSACTION>(QUEUE_CAPACITY);
  if (queue != nullptr && queue->capacity() == 0) {
    delete queue;
    queue = nullptr;
  }
  _newQueue = queue;
  // The last analyzer constructed wins: a second one replaces the first here.
  g_current = this;
}

CAnalyzer::~CAnalyzer() {
  CAnalyzer* self = this;
  // Clears the global only while it still points to this object, so destroying an older analyzer
  // leaves a newer one current.
  g_current.compare_exchange_strong(self, nullptr);
  // Swapped to null before draining, so later getQueue and add calls see no queue.
  TvqzQueue<TYPED_TRANSACTION>* queue = _newQueue.exchange(nullptr);
  if (queue != nullptr) {
    // Items still queued are owned here.
    TYPED_TRANSACTION item{};
    while (queue->Get(item, 0) == 0) delete item.transaction;
    delete queue;
  }
  delete _patterns;
}

CAnalyzer* CAnalyzer::current() { return g_current.load(); }

const char* CAnalyzer::getODIDirectory() { return getBaseDir(); }

// The one-item form queues a one-element array built from the local copy; ownership of
// item.transaction passes just the same.
bool CAnalyzer::add(TYPED_TRANSACTION item) { return add(&item, 1); }

bool CAnalyzer::add(const TYPED_TRANSACTION* items, int32_t n) {
  static const char* const kName = "CAnalyzer::add(TYPED_TRANSACTION)";
  TvqzQueue<TYPED_TRANSACTION>* queue = _newQueue.load();
  // Reached when the constructor left no queue or the destructor has already taken it.
  if (queue == nullptr) {
    CLog::min("%s ERROR, newQueue does not exist and it should always exist!  Will attempt to "
              "create one now.", kName);
    // The replacement uses the default constructor, not QUEUE_CAPACITY. It is installed only while
    // the slot is still null; if another caller installed one first, this one is deleted. Either
    // way these items are not queued and the call returns false; only the next add can use the new
    // queue.
    auto* created = new (std::nothrow) TvqzQueue<TYPED_TRANSACTION>();
    TvqzQueue<TYPED_TRANSACTION>* expected = nullptr;
    if (created != nullptr && !_newQueue.compare_exchange_strong(expected, created))
      delete created;
    // Not queued: the transactions would otherwise be lost without an owner.
    for (int32_t i = 0; i < n; ++i) delete items[i].transaction;
    return false;
  }
  int32_t stored = 0;
  // stored tells how many items went in before a failure. For example, n 5, stored 3 and a
  // non-zero rc delete the transactions of items 3 and 4 only, since the first three now belong to
  // the queue.
  int rc = queue->Put(items, n, &stored);
  if (rc != 0) {
    for (int32_t i = stored; i < n; ++i) delete items[i].transaction;
    CLog::min("%s ERROR, Failed[%d] to add to newQueue", kName, rc);
    return false;
  }
  return true;
}

void CAnalyzer::newTransactionPattern(const char* situation, const char* applicationName,
                                      const char* applicationPattern, const char* transactionName,
                                      const char* transactionPattern,
                                      int16_t aggregateAppsUniquely, int16_t aggregateTxsUniquely,
                                      int16_t collectInstances, int32_t samplePercent,
                                      int32_t mrtThreshold, int16_t importance) {
  static const char* const kName = "CAnalyzer::newTransactionPattern(..)";
  CLog::enter(64, "%s", kName);
  // A null situation ends the call before anything is logged or built, and with no error trace,
  // unlike newClientPattern.
  if (situation == nullptr) {
    CLog::exit(64, "%s", kName);
    return;
  }
  CLog::min("%s, applicationName[%s] applicationPattern[%s] transactionName[%s] "
            "transactionPattern[%s] aggappsuniq[%d] aggtxsuniq[%d] collectInstances[%d] "
            "mrtthres[%d], samplePercent[%d]",
            kName, applicationName ? applicationName : "", applicationPattern ? applicationPattern : "",
            transactionName ? transactionName : "", transactionPattern ? transactionPattern : "",
            aggregateAppsUniquely, aggregateTxsUniquely, collectInstances, mrtThreshold,
            samplePercent);
  TRANSACTION_PATTERN n = makeTransactionPattern(
      situation, applicationName, applicationPattern, transactionName, transactionPattern,
      aggregateAppsUniquely, aggregateTxsUniquely, collectInstances, samplePercent, mrtThreshold,
      importance);
  CLog::max("%s initial count of Transaction patterns[%d]", kName,
            _patterns->transactionPatternCount());

  TRANSACTION_PATTERN_LIST* overlaps = _patterns->findTransactionOverlaps(n);
  for (TRANSACTION_PATTERN_LIST* e = overlaps; e != nullptr; e = e->next) {
    // The strictly more specific pattern wins; on equal specificity the existing pattern's
    // situation is named as the winner.
    const char* winner =
        n.specificity > e->pattern.specificity ? n.situation : e->pattern.situation;
    warnOverlap("TRANSPATTERN_OVERLAP_WARNING", "CAnalyzer::newTransactionPattern",
                "WARNING: Transaction Pattern situation[%s] overlaps with situation[%s] and "
                "transactions that match both will goto situation[%s]",
                n.situation, e->pattern.situation, winner);
  }
  // Overlaps were looked up before the add, so they are only with patterns present before it.
  freeMatchList(overlaps);

  // save runs only when the add succeeded; a failure is traced and nothing is saved.
  if (_patterns->addTransactionPattern(n))
    _patterns->save();
  else
    CLog::error("%s, Failed to add situation %s", kName, n.situation);
  CLog::max("%s updated count of Transaction patterns[%d]", kName,
            _patterns->transactionPatternCount());
  CLog::exit(64, "%s", kName);
}

void CAnalyzer::newClientPattern(const char* situation, const char* clientName,
                                 const char* hostNamePattern, const char* addressPattern,
                                 int16_t aggregateUniquely) {
  static const char* const kName = "CAnalyzer::newClientPattern(..)";
  CLog::enter(64, "%s", kName);
  if (situation == nullptr) {
    CLog::min("Error: %s, Situation ID was null!!", kName);
    CLog::exit(64, "%s", kName);
    return;
  }
  CLog::min("%s, clientName[%s] clientHostNamePattern[%s] clientIPPattern[%s] "
            "aggregateUniquely[%d]",
            kName, clientName ? clientName : "", hostNamePattern ? hostNamePattern : "",
            addressPattern ? addressPattern : "", aggregateUniquely);
  CLIENT_PATTERN n =
      makeClientPattern(situation, clientName, hostNamePattern, addressPattern, aggregateUniquely);
  CLog::max("%s initial count of Client patterns[%d]", kName, _patterns->clientPatternCount());

  CLIENT_PATTERN_LIST* overlaps = _patterns->findClientOverlaps(n);
  for (CLIENT_PATTERN_LIST* e = overlaps; e != nullptr; e = e->next) {
    const char* winner =
        n.specificity > e->pattern.specificity ? n.situation : e->pattern.situation;
    warnOverlap("CLIENTPATTERN_OVERLAP_WARNING", "CAnalyzer::newClientPattern",
                "WARNING: Client Pattern situation[%s] overlaps with situation[%s] and "
                "transactions that match both will goto situation[%s]",
                n.situation, e->pattern.situation, winner);
  }
  freeMatchList(overlaps);

  if (_patterns->addClientPattern(n))
    _patterns->save();
  else
    CLog::error("%s, Failed to add situation %s", kName, n.situation);
  CLog::max("%s updated count of Client patterns[%d]", kName, _patterns->clientPatternCount());
  CLog::exit(64, "%s", kName);
}

void CAnalyzer::removeTransactionPattern(const char* situation) {
  static const char* const kName = "CAnalyzer::removeTransactionPattern(..)";
  CLog::enter(64, "%s", kName);
  CLog::max("%s, attempt to remove TransactionPattern for situationID[%s], initial count[%d]",
            kName, situation ? situation : "", _patterns->transactionPatternCount());
  // A null situation is passed to the pattern list as it is; only the traces substitute an empty
  // string.
  if (_patterns->removeTransactionPattern(situation)) {
    CLog::max("%s, removed transaction pattern, new count[%d]", kName,
              _patterns->transactionPatternCount());
    _patterns->save();
  } else {
    CLog::error("%s, Failed to remove situation [%s]", kName, situation ? situation : "");
  }
  CLog::exit(64, "%s", kName);
}

void CAnalyzer::removeClientPattern(const char* situation) {
  static const char* const kName = "CAnalyzer::removeClientPattern(..)";
  CLog::enter(64, "%s", kName);
  CLog::max("%s, attempt to remove ClientPattern for situationID[%s], initial count[%d]", kName,
            situation ? situation : "", _patterns->clientPatternCount());
  if (_patterns->removeClientPattern(situation)) {
    CLog::max("%s, removed client pattern, new count[%d]", kName, _patterns->clientPatternCount());
    _patterns->save();
  } else {
    CLog::error("%s, Failed to remove situation [%s]", kName, situation ? situation : "");
  }
  CLog::exit(64, "%s", kName);
}
