// Row keys by application: the interval key (Z6APPOT rows) and the summary
// key (Z6APPSM rows).
#pragma once

#include "CBaseTable.h"

// The fields both application keys hold, in this order.
struct ApplicationFields {
  char applicationName[128 + 1];  // terminated
  int16_t importance;
};

class CApplicationTable final : public CBaseTable {
 public:
  // A transaction whose application has no key in the interval yet; the
  // caller adds it with updateFromTransaction.
  explicit CApplicationTable(const TRANSACTION_CLASS& transaction);
  // Only the key of a transaction, to look its entry up; the aggregate
  // is left unset.
  CApplicationTable(const TRANSACTION_CLASS& transaction, LookupKey);
  // A stored interval row.
  explicit CApplicationTable(const tblappot_t& row);

  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  int compare(const CvqzTreeElement& other, int compareMode) const override;
  bool keyHash(uint64_t& hash) const override;
  // Key and aggregate as text, in a buffer shared by all objects of the class.
  const char* print(int detail) override;

  // Fills `row` completely; SAMPLETIME stays zero.
  void toRow(tblappot_t* row) const;

  const char* getApplicationName() const { return _key.applicationName; }
  int16_t getImportance() const { return _key.importance; }

 private:
  ApplicationFields _key;
};

class CApplicationSummaryTable final : public CBaseTable {
 public:
  // The first stored interval row of an application in the summary period.
  explicit CApplicationSummaryTable(const tblappot_t& row);

  // Adds a further stored interval row of the same application.
  void mergeRow(const tblappot_t& row);

  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  int compare(const CvqzTreeElement& other, int compareMode) const override;
  bool keyHash(uint64_t& hash) const override;
  const char* print(int detail) override;

  // Fills `row` completely; DINTVAL is the summary period; SAMPLETIME zero.
  void toRow(tblappsm_t* row) const;

  const char* getApplicationName() const { return _key.applicationName; }
  int16_t getImportance() const { return _key.importance; }

 private:
  ApplicationFields _key;
};
