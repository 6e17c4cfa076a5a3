// Row keys by client and application: the interval key (client-application
// interval rows) and the summary key (Z6CLNTAPP rows). The interval key
// orders by client first, the summary key by application first.
#pragma once

#include "CBaseTable.h"

// The fields both client-application keys hold, in this order; terminated.
struct ClientApplicationFields {
  char clientName[128 + 1];
  char applicationName[128 + 1];
};

class CClientApplicationTable final : public CBaseTable {
 public:
  // A transaction whose client and application have no key in the interval
  // yet; the caller adds it with updateFromTransaction.
  explicit CClientApplicationTable(const TRANSACTION_CLASS& transaction);
  // Only the key of a transaction, to look its entry up; the aggregate
  // is left unset.
  CClientApplicationTable(const TRANSACTION_CLASS& transaction, LookupKey);
  // A stored interval row.
  explicit CClientApplicationTable(const tblclntappot_t& row);

  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  int compare(const CvqzTreeElement& other, int compareMode) const override;
  bool keyHash(uint64_t& hash) const override;
  // Key and aggregate as text, in a buffer shared by all objects of the class.
  const char* print(int detail) override;

  // Fills `row` completely; the record has no RANK.
  void toRow(tblclntappot_t* row) const;

  const char* getClientName() const { return _key.clientName; }
  const char* getApplicationName() const { return _key.applicationName; }

 private:
  ClientApplicationFields _key;
};

class CClientApplicationSummaryTable final : public CBaseTable {
 public:
  // The first stored interval row of the pair in the summary period.
  explicit CClientApplicationSummaryTable(const tblclntappot_t& row);

  // Adds a further stored interval row of the same pair.
  void mergeRow(const tblclntappot_t& row);

  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  int compare(const CvqzTreeElement& other, int compareMode) const override;
  bool keyHash(uint64_t& hash) const override;
  const char* print(int detail) override;

  // Fills `row` completely; DINTVAL is the summary period; SAMPLETIME zero.
  void toRow(tblclntapp_t* row) const;

  const char* getClientName() const { return _key.clientName; }
  const char* getApplicationName() const { return _key.applicationName; }

 private:
  ClientApplicationFields _key;
};
