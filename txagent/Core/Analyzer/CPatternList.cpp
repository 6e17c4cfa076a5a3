#include "CPatternList.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "CLog.h"
#include "qsf1.h"

namespace {

template <size_t N>
void setText(char (&field)[N], const char* text) {
  snprintf(field, N, "%s", text != nullptr ? text : "");
}

// Writes `count` records of `size` bytes to directory/name through a
// temporary file renamed over the old one.
void writePatternFile(const char* directory, const char* name, const void* records, size_t size,
                      size_t count) {
  if (directory[0] == '\0') return;
  char path[260];
  int n = snprintf(path, sizeof path, "%s/%s", directory, name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
    CLog::error("Error: pattern file path %s/%s is too long", directory, name);
    return;
  }
  std::string temporary;
  FILE* file = QSF1_CreateTemporaryStream(path, temporary, "w+b", 0644);
  if (file == nullptr) {
    CLog::error("Error: cannot open pattern file %s, errno[%d]", path, errno);
    return;
  }
  if (count != 0 && fwrite(records, size, count, file) != count) {
    CLog::error("Error: cannot write pattern file %s, errno[%d]", path, errno);
    QSF1_DiscardTemporaryStream(file, temporary);
  } else if (!QSF1_CommitTemporaryStream(file, temporary, path)) {
    CLog::error("Error: cannot write pattern file %s, errno[%d]", path, errno);
  }
}

}  // namespace

void freeMatchList(TRANSACTION_PATTERN_LIST* list) {
  while (list != nullptr) {
    TRANSACTION_PATTERN_LIST* next = list->next;
    delete list;
    list = next;
  }
}

void freeMatchList(CLIENT_PATTERN_LIST* list) {
  while (list != nullptr) {
    CLIENT_PATTERN_LIST* next = list->next;
    delete list;
    list = next;
  }
}

TRANSACTION_PATTERN makeTransactionPattern(const char* situation, const char* applicationName,
                                           const char* applicationPattern,
                                           const char* transactionName,
                                           const char* transactionPattern,
                                           int16_t aggregateAppsUniquely,
                                           int16_t aggregateTxsUniquely, int16_t collectInstances,
                                           int32_t samplePercent, int32_t mrtThreshold,
                                           int16_t importance) {
  TRANSACTION_PATTERN p;
  memset(&p, 0, sizeof p);
  setText(p.situation, situation);
  setText(p.applicationName, applicationName);
  setText(p.applicationPattern, applicationPattern);
  setText(p.transactionName, transactionName);
  setText(p.transactionPattern, transactionPattern);
  p.aggregateAppsUniquely = aggregateAppsUniquely;
  p.aggregateTxsUniquely = aggregateTxsUniquely;
  p.collectInstances = collectInstances;
  p.samplePercent = samplePercent;
  p.mrtThreshold = mrtThreshold;
  p.importance = importance;
  p.specificity = static_cast<int16_t>(strlen(p.applicationPattern) + strlen(p.transactionPattern));
  return p;
}

CLIENT_PATTERN makeClientPattern(const char* situation, const char* clientName,
                                 const char* hostNamePattern, const char* addressPattern,
                                 int16_t aggregateUniquely) {
  CLIENT_PATTERN p;
  memset(&p, 0, sizeof p);
  setText(p.situation, situation);
  setText(p.clientName, clientName);
  setText(p.hostNamePattern, hostNamePattern);
  setText(p.addressPattern, addressPattern);
  p.aggregateUniquely = aggregateUniquely;
  p.specificity = static_cast<int16_t>(strlen(p.hostNamePattern) + strlen(p.addressPattern));
  return p;
}

CPatternList::CPatternList() { _directory[0] = '\0'; }

CPatternList::~CPatternList() {
  for (TransactionEntry& e : _transactions) {
    freePattern(e.application);
    freePattern(e.transaction);
  }
  for (ClientEntry& e : _clients) {
    freePattern(e.hostName);
    freePattern(e.address);
  }
}

void CPatternList::setDirectory(const char* path) {
  CvqzLockHolder holdT(_transactionLock);
  CvqzLockHolder holdC(_clientLock);
  setText(_directory, path);
}

bool CPatternList::addTransactionPattern(const TRANSACTION_PATTERN& pattern) {
  CvqzLockHolder hold(_transactionLock);
  TransactionEntry entry = {pattern, nullptr, nullptr};
  entry.record.compiledApplication = entry.record.compiledTransaction = 0;
  auto at = _transactions.begin();
  while (at != _transactions.end() && at->record.specificity >= pattern.specificity) ++at;
  try {
    entry.application = compilePattern(entry.record.applicationPattern);
    entry.transaction = compilePattern(entry.record.transactionPattern);
    _transactions.insert(at, entry);
  } catch (const std::bad_alloc&) {
    freePattern(entry.application);
    freePattern(entry.transaction);
    return false;
  }
  return true;
}

bool CPatternList::hasClientPattern(const CLIENT_PATTERN& pattern) {
  CvqzLockHolder hold(_clientLock);
  for (const ClientEntry& e : _clients) {
    const CLIENT_PATTERN& r = e.record;
    if (r.aggregateUniquely == pattern.aggregateUniquely &&
        r.specificity == pattern.specificity &&
        strncmp(r.hostNamePattern, pattern.hostNamePattern, sizeof r.hostNamePattern) == 0 &&
        strncmp(r.addressPattern, pattern.addressPattern, sizeof r.addressPattern) == 0 &&
        strncmp(r.clientName, pattern.clientName, sizeof r.clientName) == 0 &&
        strncmp(r.situation, pattern.situation, sizeof r.situation) == 0)
      return true;
  }
  return false;
}

bool CPatternList::addClientPattern(const CLIENT_PATTERN& pattern) {
  CvqzLockHolder hold(_clientLock);  // recursive: hasClientPattern takes it again
  if (hasClientPattern(pattern)) return false;
  ClientEntry entry = {pattern, nullptr, nullptr};
  entry.record.compiledHostName = entry.record.compiledAddress = 0;
  auto at = _clients.begin();
  while (at != _clients.end() && at->record.specificity >= pattern.specificity) ++at;
  try {
    entry.hostName = compilePattern(entry.record.hostNamePattern);
    entry.address = compilePattern(entry.record.addressPattern);
    _clients.insert(at, entry);
  } catch (const std::bad_alloc&) {
    freePattern(entry.hostName);
    freePattern(entry.address);
    return false;
  }
  return true;
}

bool CPatternList::removeTransactionPattern(const char* situation) {
  if (situation == nullptr) return false;
  CvqzLockHolder hold(_transactionLock);
  for (size_t i = _transactions.size(); i-- > 0;) {
    if (strncmp(_transactions[i].record.situation, situation, 255) != 0) continue;
    freePattern(_transactions[i].application);
    freePattern(_transactions[i].transaction);
    _transactions.erase(_transactions.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

bool CPatternList::removeClientPattern(const char* situation) {
  if (situation == nullptr) return false;
  CvqzLockHolder hold(_clientLock);
  for (size_t i = _clients.size(); i-- > 0;) {
    if (strncmp(_clients[i].record.situation, situation, 255) != 0) continue;
    freePattern(_clients[i].hostName);
    freePattern(_clients[i].address);
    _clients.erase(_clients.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

TRANSACTION_PATTERN_LIST* CPatternList::matchTransaction(const char* applicationName,
                                                         const char* transactionName,
                                                         bool sample) {
  CvqzLockHolder hold(_transactionLock);
  // Each text is folded at most once, however many patterns it meets.
  MatchText application(applicationName);
  MatchText transaction(transactionName);
  for (TransactionEntry& e : _transactions) {
    TRANSACTION_PATTERN& r = e.record;
    if (!matchPattern(r.applicationPattern, application, e.application) ||
        !matchPattern(r.transactionPattern, transaction, e.transaction))
      continue;
    ++r.matchCount;
    if (sample) {
      if (r.samplePercent <= 0) return nullptr;
      const double every = 100.0 / r.samplePercent;
      if (r.matchCount - r.sampledCount * every < every) return nullptr;
      ++r.sampledCount;
    }
    return new (std::nothrow) TRANSACTION_PATTERN_LIST{r, nullptr};
  }
  return nullptr;
}

CLIENT_PATTERN_LIST* CPatternList::matchClient(const char* hostName, const char* address) {
  CvqzLockHolder hold(_clientLock);
  MatchText host(hostName);
  MatchText ip(address);
  for (const ClientEntry& e : _clients) {
    if (matchPattern(e.record.hostNamePattern, host, e.hostName) &&
        matchPattern(e.record.addressPattern, ip, e.address))
      return new (std::nothrow) CLIENT_PATTERN_LIST{e.record, nullptr};
  }
  return nullptr;
}

namespace {

// `covering` covers `covered` when each pattern of `covered`, stripped of
// its outer stars, is empty or matched by the corresponding one of `covering`.
bool covers(const char* coveringA, const char* coveringB, const char* coveredA,
            const char* coveredB) {
  char a[255], b[255];
  stripPatternStars(coveredA, a, sizeof a);
  stripPatternStars(coveredB, b, sizeof b);
  return (a[0] == '\0' || matchPatternOnce(coveringA, a)) &&
         (b[0] == '\0' || matchPatternOnce(coveringB, b));
}

}  // namespace

TRANSACTION_PATTERN_LIST* CPatternList::findTransactionOverlaps(const TRANSACTION_PATTERN& n) {
  CvqzLockHolder hold(_transactionLock);
  TRANSACTION_PATTERN_LIST* head = nullptr;
  TRANSACTION_PATTERN_LIST** tail = &head;
  for (const TransactionEntry& e : _transactions) {
    const TRANSACTION_PATTERN& r = e.record;
    bool overlap =
        covers(r.applicationPattern, r.transactionPattern, n.applicationPattern,
               n.transactionPattern) ||
        covers(n.applicationPattern, n.transactionPattern, r.applicationPattern,
               r.transactionPattern);
    if (!overlap) continue;
    auto* node = new (std::nothrow) TRANSACTION_PATTERN_LIST{r, nullptr};
    if (node == nullptr) break;
    *tail = node;
    tail = &node->next;
  }
  return head;
}

CLIENT_PATTERN_LIST* CPatternList::findClientOverlaps(const CLIENT_PATTERN& n) {
  CvqzLockHolder hold(_clientLock);
  CLIENT_PATTERN_LIST* head = nullptr;
  CLIENT_PATTERN_LIST** tail = &head;
  for (const ClientEntry& e : _clients) {
    const CLIENT_PATTERN& r = e.record;
    bool overlap =
        covers(r.hostNamePattern, r.addressPattern, n.hostNamePattern, n.addressPattern) ||
        covers(n.hostNamePattern, n.addressPattern, r.hostNamePattern, r.addressPattern);
    if (!overlap) continue;
    auto* node = new (std::nothrow) CLIENT_PATTERN_LIST{r, nullptr};
    if (node == nullptr) break;
    *tail = node;
    tail = &node->next;
  }
  return head;
}

TRANSACTION_PATTERN* CPatternList::copyTransactionPatterns(int32_t& count) {
  CvqzLockHolder hold(_transactionLock);
  count = 0;
  if (_transactions.empty()) return nullptr;
  auto* copy = new (std::nothrow) TRANSACTION_PATTERN[_transactions.size()];
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i < _transactions.size(); ++i) copy[i] = _transactions[i].record;
  count = static_cast<int32_t>(_transactions.size());
  return copy;
}

CLIENT_PATTERN* CPatternList::copyClientPatterns(int32_t& count) {
  CvqzLockHolder hold(_clientLock);
  count = 0;
  if (_clients.empty()) return nullptr;
  auto* copy = new (std::nothrow) CLIENT_PATTERN[_clients.size()];
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i < _clients.size(); ++i) copy[i] = _clients[i].record;
  count = static_cast<int32_t>(_clients.size());
  return copy;
}

int32_t CPatternList::transactionPatternCount() {
  CvqzLockHolder hold(_transactionLock);
  return static_cast<int32_t>(_transactions.size());
}

int32_t CPatternList::clientPatternCount() {
  CvqzLockHolder hold(_clientLock);
  return static_cast<int32_t>(_clients.size());
}

void CPatternList::save() {
  {
    CvqzLockHolder hold(_transactionLock);
    std::vector<TRANSACTION_PATTERN> records;
    for (const TransactionEntry& e : _transactions) records.push_back(e.record);
    writePatternFile(_directory, "tpatterns.dat", records.data(), sizeof(TRANSACTION_PATTERN),
                     records.size());
  }
  {
    CvqzLockHolder hold(_clientLock);
    std::vector<CLIENT_PATTERN> records;
    for (const ClientEntry& e : _clients) records.push_back(e.record);
    writePatternFile(_directory, "cpatterns.dat", records.data(), sizeof(CLIENT_PATTERN),
                     records.size());
  }
}
