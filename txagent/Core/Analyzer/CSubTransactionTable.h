// Row keys by sub-transaction: the interval key (Z6SUBTXOT rows) and the
// summary key (Z6SUBTXSM rows), both ordered by root UUID, parent UUID and
// transaction name. A sub-transaction is never slow: its threshold is the
// largest 32-bit value. The current UUID is not part of the key.
#pragma once

#include "CBaseTable.h"

// The fields both sub-transaction keys hold, in this order. The name is
// terminated; each UUID is 32 bytes, terminated after them.
struct SubTransactionFields {
  char transactionName[128 + 1];
  char rootUUID[32 + 1];
  char parentUUID[32 + 1];
  char currUUID[32 + 1];
  int16_t importance;
};

class CSubTransactionTable final : public CBaseTable {
 public:
  // A transaction whose key has no object in the interval yet; the caller
  // adds it with updateFromTransaction.
  explicit CSubTransactionTable(const TRANSACTION_CLASS& transaction);
  // Only the key of a transaction, to look its entry up; the aggregate
  // is left unset.
  CSubTransactionTable(const TRANSACTION_CLASS& transaction, LookupKey);
  // A stored interval row.
  explicit CSubTransactionTable(const tblsubtxot_t& row);

  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  int compare(const CvqzTreeElement& other, int compareMode) const override;
  bool keyHash(uint64_t& hash) const override;
  // Key and aggregate as text, in a buffer shared by all objects of the class.
  const char* print(int detail) override;

  // Fills `row` completely; SAMPLETIME stays zero.
  void toRow(tblsubtxot_t* row) const;

  const char* getTransactionName() const { return _key.transactionName; }
  // UUIDs: 32 bytes, terminated after them.
  const char* getRootUUID() const { return _key.rootUUID; }
  const char* getParentUUID() const { return _key.parentUUID; }
  const char* getCurrUUID() const { return _key.currUUID; }
  // Kept from the transaction; no row reports it.
  int16_t getImportance() const { return _key.importance; }

 private:
  SubTransactionFields _key;
};

class CSubTransactionSummaryTable final : public CBaseTable {
 public:
  // The first stored interval row of the key in the summary period.
  explicit CSubTransactionSummaryTable(const tblsubtxot_t& row);

  // Adds a further stored interval row of the same key.
  void mergeRow(const tblsubtxot_t& row);

  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  int compare(const CvqzTreeElement& other, int compareMode) const override;
  bool keyHash(uint64_t& hash) const override;
  const char* print(int detail) override;

  // Fills `row` completely; DINTVAL is the summary period; SAMPLETIME zero.
  void toRow(tblsubtxsm_t* row) const;

  const char* getTransactionName() const { return _key.transactionName; }
  const char* getRootUUID() const { return _key.rootUUID; }
  const char* getParentUUID() const { return _key.parentUUID; }
  const char* getCurrUUID() const { return _key.currUUID; }
  // A summary read from rows has no importance: always 0.
  int16_t getImportance() const { return _key.importance; }

 private:
  SubTransactionFields _key;
};
