// Transaction and client patterns of the analyzer, and their files
// tpatterns.dat and cpatterns.dat (records back to back, little-endian).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CvqzMutex.h"
#include "Wildcard.h"

#pragma pack(push, 1)
// One transaction pattern; also the record of tpatterns.dat.
struct TRANSACTION_PATTERN {
  char situation[255];
  char applicationName[128];
  char applicationPattern[255];
  char transactionName[128];
  char transactionPattern[255];
  char pad1[1];
  int16_t aggregateAppsUniquely;
  int16_t aggregateTxsUniquely;
  char pad2[2];
  int32_t mrtThreshold;  // response-time threshold, ms
  int16_t collectInstances;
  char pad3[2];
  int32_t samplePercent;
  uint32_t sampledCount;
  uint32_t matchCount;
  int16_t specificity;   // length of the two patterns together
  int16_t importance;
  // Slots of the compiled patterns: always 0 here and in the file; the
  // compiled forms are held beside the record.
  uint32_t compiledApplication;
  uint32_t compiledTransaction;
};

// One client pattern; also the record of cpatterns.dat.
struct CLIENT_PATTERN {
  char situation[255];
  char clientName[128];
  char hostNamePattern[255];
  char addressPattern[255];
  char pad1[1];
  int16_t aggregateUniquely;  // 0 under the client name, 1 unique, else by three dotted parts
  int16_t specificity;
  char pad2[2];
  uint32_t compiledHostName;  // always 0, as above
  uint32_t compiledAddress;
};
#pragma pack(pop)

static_assert(sizeof(TRANSACTION_PATTERN) == 1060, "tpatterns.dat record");
static_assert(offsetof(TRANSACTION_PATTERN, aggregateAppsUniquely) == 1022, "layout");
static_assert(offsetof(TRANSACTION_PATTERN, mrtThreshold) == 1028, "layout");
static_assert(offsetof(TRANSACTION_PATTERN, collectInstances) == 1032, "layout");
static_assert(offsetof(TRANSACTION_PATTERN, samplePercent) == 1036, "layout");
static_assert(offsetof(TRANSACTION_PATTERN, specificity) == 1048, "layout");
static_assert(offsetof(TRANSACTION_PATTERN, compiledApplication) == 1052, "layout");
static_assert(sizeof(CLIENT_PATTERN) == 908, "cpatterns.dat record");
static_assert(offsetof(CLIENT_PATTERN, addressPattern) == 638, "layout");
static_assert(offsetof(CLIENT_PATTERN, aggregateUniquely) == 894, "layout");
static_assert(offsetof(CLIENT_PATTERN, compiledHostName) == 900, "layout");

// Lists of record copies, as matches and overlaps return them. The caller
// frees them with freeMatchList.
struct TRANSACTION_PATTERN_LIST {
  TRANSACTION_PATTERN pattern;
  TRANSACTION_PATTERN_LIST* next;
};
struct CLIENT_PATTERN_LIST {
  CLIENT_PATTERN pattern;
  CLIENT_PATTERN_LIST* next;
};
void freeMatchList(TRANSACTION_PATTERN_LIST* list);
void freeMatchList(CLIENT_PATTERN_LIST* list);

// Fills a record from its texts (cut to their fields), with zero counters
// and its specificity computed.
TRANSACTION_PATTERN makeTransactionPattern(const char* situation, const char* applicationName,
                                           const char* applicationPattern,
                                           const char* transactionName,
                                           const char* transactionPattern,
                                           int16_t aggregateAppsUniquely,
                                           int16_t aggregateTxsUniquely, int16_t collectInstances,
                                           int32_t samplePercent, int32_t mrtThreshold,
                                           int16_t importance);
CLIENT_PATTERN makeClientPattern(const char* situation, const char* clientName,
                                 const char* hostNamePattern, const char* addressPattern,
                                 int16_t aggregateUniquely);

// Both arrays stay in descending specificity, a new record after those of
// equal specificity. Each kind has its own mutex, held for a whole call.
class CPatternList {
 public:
  CPatternList();
  ~CPatternList();
  CPatternList(const CPatternList&) = delete;
  CPatternList& operator=(const CPatternList&) = delete;

  // Directory of the two pattern files.
  void setDirectory(const char* path);
  const char* getDirectory() const { return _directory; }

  bool addTransactionPattern(const TRANSACTION_PATTERN& pattern);
  // Refuses a record identical to one present (see hasClientPattern).
  bool addClientPattern(const CLIENT_PATTERN& pattern);
  bool hasClientPattern(const CLIENT_PATTERN& pattern);
  // Removes the latest record of the situation; false when none.
  bool removeTransactionPattern(const char* situation);
  bool removeClientPattern(const char* situation);

  // The first matching record, as a one-element list, or null. With
  // `sample`, a matching record is taken only on every (100 / sample
  // percentage)-th match.
  TRANSACTION_PATTERN_LIST* matchTransaction(const char* applicationName,
                                             const char* transactionName, bool sample);
  CLIENT_PATTERN_LIST* matchClient(const char* hostName, const char* address);

  // Existing records that cover the new one or are covered by it.
  TRANSACTION_PATTERN_LIST* findTransactionOverlaps(const TRANSACTION_PATTERN& pattern);
  CLIENT_PATTERN_LIST* findClientOverlaps(const CLIENT_PATTERN& pattern);

  // Copies of the arrays (null and 0 when empty); the caller frees them with
  // delete[].
  TRANSACTION_PATTERN* copyTransactionPatterns(int32_t& count);
  CLIENT_PATTERN* copyClientPatterns(int32_t& count);
  int32_t transactionPatternCount();
  int32_t clientPatternCount();

  // Brings tpatterns.dat and cpatterns.dat in the directory up to the
  // arrays: each holds its array's records back to back. A file is written
  // beside its place and renamed over it, so a failure never leaves a cut
  // file; a file that holds all records but the last one added gets that
  // record appended instead (cut back on failure; a kill during the append
  // can leave it cut short, until the next save of the process that finds
  // the file in no known state rewrites it). Failures are traced. Inside a
  // batch the writing waits for the batch's end.
  void save();

  // Definitions made together (the conditions of one situation): the saves
  // between beginBatch and the matching endBatch write each file once, at
  // the end, with the same bytes as the last of those saves would have.
  // Batches may nest; the outermost end writes.
  void beginBatch();
  void endBatch();

  // A batch for the lifetime of the object.
  class Batch {
   public:
    explicit Batch(CPatternList& list) : _list(list) { _list.beginBatch(); }
    ~Batch() { _list.endBatch(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    CPatternList& _list;
  };

 private:
  // The compiled forms of a record's two patterns and their texts without
  // their outer stars (as the overlap test reads them), made once per
  // record. Never moves: the match texts point into the stripped texts.
  struct PatternForms {
    PatternForms(const char* first, const char* second);
    ~PatternForms();
    PatternForms(const PatternForms&) = delete;
    PatternForms& operator=(const PatternForms&) = delete;

    CompiledPattern* compiledFirst = nullptr;
    CompiledPattern* compiledSecond = nullptr;
    std::string strippedFirst;
    std::string strippedSecond;
    MatchText textFirst{nullptr};   // strippedFirst, folded once
    MatchText textSecond{nullptr};  // strippedSecond, likewise
  };

  // What the overlap search looks at first, for each of the two patterns:
  // the first (up to four) folded characters that a text must begin with
  // to match it (none when it begins with '*'), and those its stripped text
  // begins with. Two records whose characters disagree cannot overlap.
  struct Signature {
    struct Side {
      uint64_t lead = 0;      // the pattern's leading characters, 16 bits each
      uint64_t leadMask = 0;  // which bits of `lead` count
      uint64_t text = 0;      // the stripped text's first characters
      bool textEmpty = true;  // the stripped text is empty: always covered
    };
    static Signature of(PatternForms& forms);  // folds the stripped texts
    // False only when neither record can cover the other.
    static bool mayOverlap(const Signature& a, const Signature& b);
    Side first, second;
  };

  template <typename Record>
  struct Entry {
    Entry(const Record& pattern, const char* first, const char* second)
        : record(pattern), forms(first, second) {}
    Record record;
    PatternForms forms;
    uint64_t serial = 0;  // order of insertion: ties of specificity keep it
    Signature signature;
  };

  // The entries whose first pattern may let them overlap a new record, found
  // by the leading characters of the signatures' first sides instead of a
  // look at every entry. REQUIRES: the kind's mutex held.
  template <typename E>
  class OverlapIndex {
   public:
    void add(E* entry, const Signature& signature);
    void remove(E* entry, const Signature& signature);
    // Adds to `out` (unordered, perhaps twice) every entry that may overlap
    // a record of signature `n`; false when the first side of `n` narrows
    // nothing (a stripped text that is empty, a pattern that begins with
    // '*'): then every entry must be looked at.
    bool candidates(const Signature& n, std::vector<E*>& out) const;

   private:
    static constexpr int kLengths = 5;  // 1 to 4 leading characters
    // By their leading characters (length 1 to 4): entries whose first
    // pattern begins with them, and entries whose first stripped text
    // begins with them (each entry under every length).
    std::unordered_multimap<uint64_t, E*> _byLead[kLengths];
    std::unordered_multimap<uint64_t, E*> _byText[kLengths];
    std::unordered_set<E*> _anyLead;  // first pattern "" or beginning with '*'
  };
  // The arrays hold small slots, so that an insertion moves little more
  // than pointers.
  template <typename Record>
  struct Slot {
    using RecordType = Record;
    using EntryType = Entry<Record>;
    using SignatureType = Signature;
    int16_t specificity;
    std::unique_ptr<Entry<Record>> entry;
  };
  using TransactionEntry = Slot<TRANSACTION_PATTERN>;
  using ClientEntry = Slot<CLIENT_PATTERN>;

  // What the process knows a pattern file holds: the array's first
  // `records` records as they are now (-1: unknown, the next save rewrites
  // it; a change at index i, a match's counters included, lowers it to i),
  // and whether a save inside a batch is still to be written.
  struct FileState {
    long records = -1;
    bool pending = false;
  };

  void saveTransactions();  // REQUIRES: _transactionLock held
  void saveClients();       // REQUIRES: _clientLock held

  std::vector<TransactionEntry> _transactions;  // guarded by _transactionLock
  std::vector<ClientEntry> _clients;            // guarded by _clientLock
  OverlapIndex<Entry<TRANSACTION_PATTERN>> _transactionIndex;  // guarded by _transactionLock
  OverlapIndex<Entry<CLIENT_PATTERN>> _clientIndex;            // guarded by _clientLock
  std::atomic<uint64_t> _nextSerial{0};  // insertion order, over both kinds
  FileState _transactionFile;                   // guarded by _transactionLock
  FileState _clientFile;                        // guarded by _clientLock
  int _batchDepth = 0;                          // guarded by _batchLock
  CvqzMutex _transactionLock;
  CvqzMutex _clientLock;
  CvqzMutex _batchLock;  // taken before either kind's mutex
  char _directory[260];
};
