// Transaction and client patterns of the analyzer, and their files
// tpatterns.dat and cpatterns.dat (records back to back, little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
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

  // Rewrites tpatterns.dat and cpatterns.dat in the directory. Each file is
  // written beside its place and renamed over it, so a failure never leaves
  // a cut file; failures are traced.
  void save();

 private:
  struct TransactionEntry {
    TRANSACTION_PATTERN record;
    CompiledPattern* application;
    CompiledPattern* transaction;
  };
  struct ClientEntry {
    CLIENT_PATTERN record;
    CompiledPattern* hostName;
    CompiledPattern* address;
  };

  std::vector<TransactionEntry> _transactions;  // guarded by _transactionLock
  std::vector<ClientEntry> _clients;            // guarded by _clientLock
  CvqzMutex _transactionLock;
  CvqzMutex _clientLock;
  char _directory[260];
};
