/*
 * Keeps two pattern lists, transactions and clients, each a vector of slots in descending
 * specificity and then insertion order, each list guarded by its own lock. Every entry carries
 * precomputed forms (star-stripped texts, folded match texts, compiled patterns) and a signature
 * of its first folded characters. Matching walks the array and returns a copy of the first record
 * whose two patterns both match. Overlap search narrows the entries through an OverlapIndex built
 * on the signatures before running full coverage tests. For saving, each list tracks how many
 * leading records its file still holds unchanged, so a save appends a single trailing record when
 * it can and otherwise rewrites the file, with batches deferring saves to the outermost endBatch.
 */
#include "CPatternList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "CLog.h"
#include "qsf1.h"

namespace {

template <size_t N>
void setText(char (&field)[N], const char* text) {
  // A null text is stored as empty; snprintf cuts a long text to N - 1 characters and always
  // terminates it.
  snprintf(field, N, "%s", text != nullptr ? text : "");
}

// directory/name into `path`; false (traced) when it does not fit.
bool patternFilePath(const char* directory, const char* name, char (&path)[260]) {
  // A negative result is a formatting error; a result of 260 or more means the path would have
  // been cut.
  const int n = snprintf(path, sizeof path, "%s/%s", directory, name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
    CLog::error("Error: pattern file path %s/%s is too long", directory, name);
    return false;
  }
  return true;
}

// Writes `count` records of `size` bytes to directory/name through a
// temporary file renamed over the old one. False when the file was not
// replaced.
bool writePatternFile(const char* directory, const char* name, const void* records, size_t size,
                      size_t count) {
  char path[260];
  if (!patternFilePath(directory, name, path)) return false;
  std::string temporary;
  FILE* file = QSF1_CreateTemporaryStream(path, temporary, "w+b", 0644);
  if (file == nullptr) {
    CLog::error("Error: cannot open pattern file %s, errno[%d]", path, errno);
    return false;
  }
  // With count 0 nothing is written and an empty file replaces the old one; on a short write the
  // temporary is discarded and the old file stays as it was.
  if (count != 0 && fwrite(records, size, count, file) != count) {
    CLog::error("Error: cannot write pattern file %s, errno[%d]", path, errno);
    QSF1_DiscardTemporaryStream(file, temporary);
    return false;
  }
  if (!QSF1_CommitTemporaryStream(file, temporary, path)) {
    CLog::error("Error: cannot write pattern file %s, errno[%d]", path, errno);
    return false;
  }
  return true;
}

// Appends one record of `size` bytes to directory/name, which must hold
// exactly `held` records; synced. A failed append is cut back. False when
// the record was not appended (the caller then rewrites the file).
bool appendPatternRecord(const char* directory, const char* name, const void* record, size_t size,
                         long held) {
  char path[260];
  if (!patternFilePath(directory, name, path)) return false;
  // O_APPEND makes the write land at the current end even if the file grew since the size check.
  const int fd = QSF1_Open(path, O_WRONLY | O_APPEND);
  if (fd < 0) return false;
  struct stat status {};
  // Example: held 3 and size 600 expect exactly 1800 bytes; any other size means the file no
  // longer matches memory, and the append is refused so the caller rewrites it.
  const off_t expected = static_cast<off_t>(held) * static_cast<off_t>(size);
  bool appended = fstat(fd, &status) == 0 && status.st_size == expected;
  if (appended) {
    appended = write(fd, record, size) == static_cast<ssize_t>(size) && fsync(fd) == 0;
    // Truncating back to `expected` removes a partly written record, so the file again holds
    // exactly `held` whole records.
    if (!appended && ftruncate(fd, expected) != 0)
      CLog::error("Error: cannot cut pattern file %s back, errno[%d]", path, errno);
  }
  close(fd);
  return appended;
}

}  // namespace

CPatternList::PatternForms::PatternForms(const char* first, const char* second) {
  char stripped[255];
  // The stripped forms are capped at 254 characters by the 255-byte buffer.
  stripPatternStars(first, stripped, sizeof stripped);
  strippedFirst = stripped;
  stripPatternStars(second, stripped, sizeof stripped);
  strippedSecond = stripped;
  textFirst = MatchText(strippedFirst.c_str());
  textSecond = MatchText(strippedSecond.c_str());
  // A constructor that throws runs no destructor, so a failure compiling the second pattern must
  // free the first here before rethrowing.
  try {
    compiledFirst = compilePattern(first);
    compiledSecond = compilePattern(second);
  } catch (...) {
    freePattern(compiledFirst);
    throw;
  }
}

CPatternList::PatternForms::~PatternForms() {
  freePattern(compiledFirst);
  freePattern(compiledSecond);
}

namespace {

constexpr int kSignatureCharacters = 4;

// The first characters of a folded text, 16 bits each, and how many.
uint64_t leadingCharacters(const icu::UnicodeString& text, int& count) {
  // At most four characters are packed; a shorter text gives a smaller count.
  count = std::min<int>(kSignatureCharacters, text.length());
  uint64_t packed = 0;
  // Character i occupies bits 16*i to 16*i+15: "ab" packs to 0x00620061 with count 2.
  for (int i = 0; i < count; ++i) packed |= static_cast<uint64_t>(text.charAt(i)) << (16 * i);
  return packed;
}

// maskOf(2) is 0xffffffff and maskOf(0) is 0; count 4 is special-cased because shifting a 64-bit
// value by 64 is undefined.
uint64_t maskOf(int count) { return count >= 4 ? ~uint64_t{0} : (uint64_t{1} << (16 * count)) - 1; }

}  // namespace

CPatternList::Signature CPatternList::Signature::of(PatternForms& forms) {
  Signature signature;
  auto side = [](const CompiledPattern* compiled, MatchText& text, const std::string& stripped) {
    Side s;
    // A text matches a pattern that begins with a prefix or is exact only
    // when the folded text begins with the folded piece.
    if (compiled != nullptr && !compiled->segments.empty()) {
      const PatternSegment& first = compiled->segments.front();
      if (first.kind == PatternSegment::PREFIX || first.kind == PatternSegment::EXACT) {
        int count = 0;
        s.lead = leadingCharacters(first.folded, count);
        s.leadMask = maskOf(count);
      }
    }
    // The text lanes are filled only for a non-empty stripped text; textEmpty marks the case that
    // every pattern covers.
    s.textEmpty = stripped.empty();
    if (!s.textEmpty) {
      int count = 0;
      s.text = leadingCharacters(text.folded(), count);
    }
    return s;
  };
  signature.first = side(forms.compiledFirst, forms.textFirst, forms.strippedFirst);
  signature.second = side(forms.compiledSecond, forms.textSecond, forms.strippedSecond);
  return signature;
}

bool CPatternList::Signature::mayOverlap(const Signature& a, const Signature& b) {
  // `covering` may cover `covered` only where each stripped text of
  // `covered` is empty or begins with the leading characters of the
  // corresponding pattern of `covering`. A text shorter than the lead
  // differs from it in a character that is zero in the text.
  auto side = [](const Side& covering, const Side& covered) {
    // With a zero mask and zero lead every text passes. Example: lead "ab" with mask 0xffffffff
    // accepts text "abc" but rejects "a", whose second lane is 0.
    return covered.textEmpty || (covered.text & covering.leadMask) == covering.lead;
  };
  // Overlap is tested in both directions because either record may be the one covering the other.
  return (side(a.first, b.first) && side(a.second, b.second)) ||
         (side(b.first, a.first) && side(b.second, a.second));
}

void freeMatchList(TRANSACTION_PATTERN_LIST* list) {
  // `next` is read before the node is deleted.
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
  // Zeroing first leaves counters and padding at zero, so the bytes written to a pattern file
  // carry no stray memory.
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
  // Specificity is the summed length of the two stored patterns after any cut: "App*" and "Tx1"
  // give 4 + 3 = 7.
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
  // Same rule as for transactions: the host and address pattern lengths summed.
  p.specificity = static_cast<int16_t>(strlen(p.hostNamePattern) + strlen(p.addressPattern));
  return p;
}

namespace {

// Counts non-zero 16-bit lanes from the low end, so a mask from maskOf(n) gives back n: 0xffffffff
// gives 2.
int leadLength(uint64_t mask) {
  int length = 0;
  while (length < kSignatureCharacters && (mask >> (16 * length) & 0xffff) != 0) ++length;
  return length;
}

template <typename Map, typename E>
void eraseFrom(Map& map, uint64_t key, E* entry) {
  auto range = map.equal_range(key);
  for (auto at = range.first; at != range.second; ++at) {
    if (at->second != entry) continue;
    map.erase(at);
    return;
  }
}

}  // namespace

template <typename E>
void CPatternList::OverlapIndex<E>::add(E* entry, const Signature& signature) {
  // Only the first pattern of each record is indexed; the second is left to the full coverage
  // test.
  const Signature::Side& side = signature.first;
  const int length = leadLength(side.leadMask);
  if (length == 0) {
    _anyLead.insert(entry);
  } else {
    // Entries are filed by the length of their lead, so candidates can probe each length with that
    // many characters of a new text.
    _byLead[length].emplace(side.lead, entry);
  }
  // An empty stripped text comes only from "", "*" or "**", which have no
  // leading characters: such an entry is among _anyLead.
  if (!side.textEmpty) {
    // The text is filed under every prefix length, so a new lead of any length finds it by exact
    // key.
    for (int n = 1; n < kLengths; ++n) _byText[n].emplace(side.text & maskOf(n), entry);
  }
}

template <typename E>
void CPatternList::OverlapIndex<E>::remove(E* entry, const Signature& signature) {
  // Must see the same signature `add` saw, which is why callers pass the entry's stored signature;
  // missing keys are skipped, so it also undoes a partial add.
  const Signature::Side& side = signature.first;
  const int length = leadLength(side.leadMask);
  if (length == 0) {
    _anyLead.erase(entry);
  } else {
    eraseFrom(_byLead[length], side.lead, entry);
  }
  if (!side.textEmpty) {
    for (int n = 1; n < kLengths; ++n) eraseFrom(_byText[n], side.text & maskOf(n), entry);
  }
}

template <typename E>
bool CPatternList::OverlapIndex<E>::candidates(const Signature& n, std::vector<E*>& out) const {
  const Signature::Side& side = n.first;
  const int length = leadLength(side.leadMask);
  // False tells the caller the index cannot narrow the search: the new stripped text is empty, or
  // its first pattern has no leading characters. The caller then scans every slot.
  if (side.textEmpty || length == 0) return false;
  // An entry covers the new record only when its first pattern begins as
  // the new stripped text does (or begins with '*').
  out.insert(out.end(), _anyLead.begin(), _anyLead.end());
  for (int l = 1; l < kLengths; ++l) {
    // For each lead length l, the entries whose lead equals the first l characters of the new
    // text.
    auto range = _byLead[l].equal_range(side.text & maskOf(l));
    for (auto at = range.first; at != range.second; ++at) out.push_back(at->second);
  }
  // The new record covers an entry only when the entry's stripped text
  // begins with the new pattern's leading characters (or is empty: then the
  // entry is among _anyLead).
  auto range = _byText[length].equal_range(side.lead);
  for (auto at = range.first; at != range.second; ++at) out.push_back(at->second);
  return true;
}

CPatternList::CPatternList() { _directory[0] = '\0'; }

CPatternList::~CPatternList() = default;

void CPatternList::setDirectory(const char* path) {
  // Both locks are taken in the same transaction-then-client order as save and endBatch use.
  CvqzLockHolder holdT(_transactionLock);
  CvqzLockHolder holdC(_clientLock);
  setText(_directory, path);
  // -1 marks both files as unknown, so the next save rewrites each one whole instead of appending.
  _transactionFile.records = _clientFile.records = -1;
}

namespace {

// The two patterns of each kind of record.
const char* firstOf(const TRANSACTION_PATTERN& r) { return r.applicationPattern; }
const char* secondOf(const TRANSACTION_PATTERN& r) { return r.transactionPattern; }
const char* firstOf(const CLIENT_PATTERN& r) { return r.hostNamePattern; }
const char* secondOf(const CLIENT_PATTERN& r) { return r.addressPattern; }

// Inserts a slot for `pattern` after those of its specificity or more
// (binary search: the array is in descending specificity). Returns the
// index, or -1 on a memory shortage (the array unchanged).
template <typename Slot, typename Index>
long insertSorted(std::vector<Slot>& slots, Index& index, uint64_t serial,
                  const typename Slot::RecordType& pattern) {
  using Entry = typename Slot::EntryType;
  // The comparator is true for slots of lower specificity, so the slot lands after every equal
  // one: specificities [9,7,7,3] with a new 7 give position 3.
  auto at = std::upper_bound(slots.begin(), slots.end(), pattern.specificity,
                             [](int16_t specificity, const Slot& slot) {
                               return slot.specificity < specificity;
                             });
  const long position = at - slots.begin();
  try {
    // The entry and its signature are built before the vector changes, so a bad_alloc here leaves
    // slots and index untouched.
    Slot slot{pattern.specificity,
              std::make_unique<Entry>(pattern, firstOf(pattern), secondOf(pattern))};
    Entry* entry = slot.entry.get();
    entry->serial = serial;
    entry->signature = Slot::SignatureType::of(entry->forms);
    const auto& signature = entry->signature;
    slots.insert(at, std::move(slot));
    try {
      index.add(entry, signature);
    } catch (const std::bad_alloc&) {
      // Undoes whatever part of add succeeded, then drops the slot, so vector and index keep
      // naming the same entries.
      index.remove(entry, signature);
      slots.erase(slots.begin() + position);
      return -1;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return position;
}

// Removes the last slot of the situation; its index, or -1 when none.
template <typename Slot, typename Index>
long removeLatest(std::vector<Slot>& slots, Index& index, const char* situation) {
  // The scan runs backwards, so the matching slot nearest the end of the array is the one removed.
  for (size_t i = slots.size(); i-- > 0;) {
    if (strncmp(slots[i].entry->record.situation, situation, 255) != 0) continue;
    index.remove(slots[i].entry.get(), slots[i].entry->signature);
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(i));
    return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

bool CPatternList::addTransactionPattern(const TRANSACTION_PATTERN& pattern) {
  CvqzLockHolder hold(_transactionLock);
  TRANSACTION_PATTERN record = pattern;
  // The caller's compiled handles are not kept in the stored record; the entry holds its own
  // compiled forms.
  record.compiledApplication = record.compiledTransaction = 0;
  const long index = insertSorted(_transactions, _transactionIndex, _nextSerial++, record);
  if (index < 0) return false;
  // Records before `index` are unchanged in the file. Example: the file holds 5 and an insert
  // lands at 2, so records becomes 2 and the next save rewrites. An insert at 5 keeps 5, so the
  // save can append.
  _transactionFile.records = std::min(_transactionFile.records, index);
  return true;
}

bool CPatternList::hasClientPattern(const CLIENT_PATTERN& pattern) {
  CvqzLockHolder hold(_clientLock);
  for (const ClientEntry& e : _clients) {
    const CLIENT_PATTERN& r = e.entry->record;
    // Every stored field is compared except the counters and compiled handles.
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
  // A duplicate is refused with the same false as a memory shortage.
  if (hasClientPattern(pattern)) return false;
  CLIENT_PATTERN record = pattern;
  record.compiledHostName = record.compiledAddress = 0;
  const long index = insertSorted(_clients, _clientIndex, _nextSerial++, record);
  if (index < 0) return false;
  _clientFile.records = std::min(_clientFile.records, index);
  return true;
}

bool CPatternList::removeTransactionPattern(const char* situation) {
  if (situation == nullptr) return false;
  CvqzLockHolder hold(_transactionLock);
  const long index = removeLatest(_transactions, _transactionIndex, situation);
  if (index < 0) return false;
  // Every record from the removed position on has shifted, so the file is trusted only up to
  // `index`.
  _transactionFile.records = std::min(_transactionFile.records, index);
  return true;
}

bool CPatternList::removeClientPattern(const char* situation) {
  if (situation == nullptr) return false;
  CvqzLockHolder hold(_clientLock);
  const long index = removeLatest(_clients, _clientIndex, situation);
  if (index < 0) return false;
  _clientFile.records = std::min(_clientFile.records, index);
  return true;
}

TRANSACTION_PATTERN_LIST* CPatternList::matchTransaction(const char* applicationName,
                                                         const char* transactionName,
                                                         bool sample) {
  CvqzLockHolder hold(_transactionLock);
  // Each text is folded at most once, however many patterns it meets.
  MatchText application(applicationName);
  MatchText transaction(transactionName);
  // The first match in array order wins: the most specific pattern, then the earliest added.
  for (size_t i = 0; i < _transactions.size(); ++i) {
    Entry<TRANSACTION_PATTERN>& e = *_transactions[i].entry;
    TRANSACTION_PATTERN& r = e.record;
    if (!matchPattern(r.applicationPattern, application, e.forms.compiledFirst) ||
        !matchPattern(r.transactionPattern, transaction, e.forms.compiledSecond))
      continue;
    // Its counters change: the file no longer holds this record as it is.
    _transactionFile.records = std::min(_transactionFile.records, static_cast<long>(i));
    ++r.matchCount;
    if (sample) {
      // A pattern with no positive percentage counts the match but never yields a sample.
      if (r.samplePercent <= 0) return nullptr;
      const double every = 100.0 / r.samplePercent;
      // Example: 25 percent gives every = 4. Matches 1 to 3 with sampledCount 0 return null, match
      // 4 gives 4 - 0 = 4, which is not below 4, so it is sampled. The next sample comes at match
      // 8, and 100 percent samples every match.
      if (r.matchCount - r.sampledCount * every < every) return nullptr;
      ++r.sampledCount;
    }
    // A one-node copy for the caller to free with freeMatchList; null on a memory shortage looks
    // the same as no match.
    return new (std::nothrow) TRANSACTION_PATTERN_LIST{r, nullptr};
  }
  return nullptr;
}

CLIENT_PATTERN_LIST* CPatternList::matchClient(const char* hostName, const char* address) {
  CvqzLockHolder hold(_clientLock);
  MatchText host(hostName);
  MatchText ip(address);
  // No counters change for clients, so the client file's record count is left alone.
  for (const ClientEntry& slot : _clients) {
    const Entry<CLIENT_PATTERN>& e = *slot.entry;
    if (matchPattern(e.record.hostNamePattern, host, e.forms.compiledFirst) &&
        matchPattern(e.record.addressPattern, ip, e.forms.compiledSecond))
      return new (std::nothrow) CLIENT_PATTERN_LIST{e.record, nullptr};
  }
  return nullptr;
}

namespace {

// The patterns `coveringFirst` and `coveringSecond` (compiled in
// `covering`) cover the record of `covered` when each of its patterns,
// stripped of its outer stars, is empty or matched by the corresponding one.
template <typename Forms>
bool covers(const char* coveringFirst, const char* coveringSecond, const Forms& covering,
            Forms& covered) {
  // A pattern that is empty after stripping stars is covered by any pattern.
  return (covered.strippedFirst.empty() ||
          matchPattern(coveringFirst, covered.textFirst, covering.compiledFirst)) &&
         (covered.strippedSecond.empty() ||
          matchPattern(coveringSecond, covered.textSecond, covering.compiledSecond));
}

// Copies of the records of `slots` that cover the new record `n` or are
// covered by it, in array order; `index` names the entries to look at.
template <typename List, typename Slot, typename Index>
List* findOverlaps(std::vector<Slot>& slots, const Index& index,
                   const typename Slot::RecordType& n) {
  using Entry = typename Slot::EntryType;
  using Signature = typename Slot::SignatureType;
  std::unique_ptr<Entry> made;
  std::vector<Entry*> looked;  // the entries to test, in array order
  try {
    // The new record is wrapped in an Entry only to get its forms; it is never inserted.
    made = std::make_unique<Entry>(n, firstOf(n), secondOf(n));
    const Signature signature = Signature::of(made->forms);
    std::vector<Entry*> candidates;
    if (index.candidates(signature, candidates)) {
      // In array order: descending specificity, then insertion order.
      std::sort(candidates.begin(), candidates.end(), [](const Entry* a, const Entry* b) {
        if (a->record.specificity != b->record.specificity)
          return a->record.specificity > b->record.specificity;
        return a->serial < b->serial;
      });
      // After sorting, copies of one entry sit next to each other because serials are unique, so
      // std::unique drops the repeats.
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
      looked = std::move(candidates);
    } else {
      for (Slot& slot : slots) {
        // Without the index, the signatures still prefilter every slot, in array order.
        if (Signature::mayOverlap(slot.entry->signature, signature)) looked.push_back(slot.entry.get());
      }
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  List* head = nullptr;
  List** tail = &head;
  for (Entry* entry : looked) {
    Entry& e = *entry;
    // Either the existing record covers the new one or the new one covers it.
    const bool overlap = covers(firstOf(e.record), secondOf(e.record), e.forms, made->forms) ||
                         covers(firstOf(n), secondOf(n), made->forms, e.forms);
    if (!overlap) continue;
    auto* node = new (std::nothrow) List{e.record, nullptr};
    // On a memory shortage the list found so far is returned, cut short.
    if (node == nullptr) break;
    *tail = node;
    tail = &node->next;
  }
  return head;
}

}  // namespace

TRANSACTION_PATTERN_LIST* CPatternList::findTransactionOverlaps(const TRANSACTION_PATTERN& n) {
  CvqzLockHolder hold(_transactionLock);
  return findOverlaps<TRANSACTION_PATTERN_LIST>(_transactions, _transactionIndex, n);
}

CLIENT_PATTERN_LIST* CPatternList::findClientOverlaps(const CLIENT_PATTERN& n) {
  CvqzLockHolder hold(_clientLock);
  return findOverlaps<CLIENT_PATTERN_LIST>(_clients, _clientIndex, n);
}

TRANSACTION_PATTERN* CPatternList::copyTransactionPatterns(int32_t& count) {
  CvqzLockHolder hold(_transactionLock);
  count = 0;
  // Both an empty list and a memory shortage give null with count 0; the caller frees a copy with
  // delete[].
  if (_transactions.empty()) return nullptr;
  auto* copy = new (std::nothrow) TRANSACTION_PATTERN[_transactions.size()];
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i < _transactions.size(); ++i) copy[i] = _transactions[i].entry->record;
  count = static_cast<int32_t>(_transactions.size());
  return copy;
}

CLIENT_PATTERN* CPatternList::copyClientPatterns(int32_t& count) {
  CvqzLockHolder hold(_clientLock);
  count = 0;
  if (_clients.empty()) return nullptr;
  auto* copy = new (std::nothrow) CLIENT_PATTERN[_clients.size()];
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i < _clients.size(); ++i) copy[i] = _clients[i].entry->record;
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

namespace {

// Brings one pattern file up to `slots`: the last record appended when it
// holds all others as they are, else rewritten whole.
template <typename Slot>
void bringFileUp(const char* directory, const char* name, const std::vector<Slot>& slots,
                 long& held) {
  // With no directory set nothing is saved and the record count stays as it was.
  if (directory[0] == '\0') return;
  using Record = typename Slot::RecordType;
  const long count = static_cast<long>(slots.size());
  // An append is tried only when the file is known to hold every slot but the last. Example: held
  // 4 with 5 slots appends slot 4; a failed append falls through to a full rewrite.
  if (held >= 0 && held + 1 == count &&
      appendPatternRecord(directory, name, &slots.back().entry->record, sizeof(Record), held)) {
    held = count;
    return;
  }
  std::vector<Record> records;
  records.reserve(slots.size());
  for (const Slot& slot : slots) records.push_back(slot.entry->record);
  // A failed rewrite sets -1, so the next save rewrites again rather than appending to an unknown
  // file.
  held = writePatternFile(directory, name, records.data(), sizeof(Record), records.size()) ? count
                                                                                          : -1;
}

}  // namespace

void CPatternList::saveTransactions() {
  // Runs under the transaction lock held by save or endBatch; clearing pending first marks the
  // deferred save as done.
  _transactionFile.pending = false;
  bringFileUp(_directory, "tpatterns.dat", _transactions, _transactionFile.records);
}

void CPatternList::saveClients() {
  _clientFile.pending = false;
  bringFileUp(_directory, "cpatterns.dat", _clients, _clientFile.records);
}

void CPatternList::save() {
  // The batch lock is held throughout, so the batch depth cannot change between the check and the
  // save.
  CvqzLockHolder batch(_batchLock);
  {
    CvqzLockHolder hold(_transactionLock);
    if (_batchDepth > 0) {
      // Inside a batch the save is only recorded; the outermost endBatch performs it.
      _transactionFile.pending = true;
    } else {
      saveTransactions();
    }
  }
  {
    CvqzLockHolder hold(_clientLock);
    if (_batchDepth > 0) {
      _clientFile.pending = true;
    } else {
      saveClients();
    }
  }
}

void CPatternList::beginBatch() {
  CvqzLockHolder batch(_batchLock);
  ++_batchDepth;
}

void CPatternList::endBatch() {
  CvqzLockHolder batch(_batchLock);
  // An endBatch without a matching beginBatch is ignored. Only the outermost end flushes: begin,
  // begin, save, end leaves depth 1 with nothing written, and the final end saves the pending
  // files.
  if (_batchDepth == 0 || --_batchDepth > 0) return;
  {
    CvqzLockHolder hold(_transactionLock);
    if (_transactionFile.pending) saveTransactions();
  }
  {
    CvqzLockHolder hold(_clientLock);
    if (_clientFile.pending) saveClients();
  }
}
