// Row keys by client transaction: the interval key (Z6TXOT rows) and the
// summary key (Z6TXSM rows). The interval key orders by server, application,
// client, transaction; the summary key by application, transaction, server,
// client. The root UUID is not part of the key: it is that of the first
// transaction or row of the key.
#pragma once

#include "CBaseTable.h"

// The fields both client-transaction keys hold, in this order. Names are
// terminated; the root UUID is 32 bytes, terminated after them.
struct ClientTransactionFields {
  char applicationName[128 + 1];
  char transactionName[128 + 1];
  char clientName[128 + 1];
  char serverName[128 + 1];
  char rootUUID[32 + 1];
  int16_t importance;
};

class CClientTransactionTable final : public CBaseTable {
 public:
  // A transaction whose key has no object in the interval yet; the caller
  // adds it with updateFromTransaction.
  explicit CClientTransactionTable(const TRANSACTION_CLASS& transaction);
  // Only the key of a transaction, to look its entry up; the aggregate
  // is left unset.
  CClientTransactionTable(const TRANSACTION_CLASS& transaction, LookupKey);
  // A stored interval row.
  explicit CClientTransactionTable(const tbltxot_t& row);

  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  int compare(const CvqzTreeElement& other, int compareMode) const override;
  bool keyHash(uint64_t& hash) const override;
  // Key and aggregate as text, in a buffer shared by all objects of the class.
  const char* print(int detail) override;

  // Fills `row` completely; SAMPLETIME stays zero.
  void toRow(tbltxot_t* row) const;

  const char* getApplicationName() const { return _key.applicationName; }
  const char* getTransactionName() const { return _key.transactionName; }
  const char* getClientName() const { return _key.clientName; }
  const char* getServerName() const { return _key.serverName; }
  // 32 bytes, terminated after them.
  const char* getRootUUID() const { return _key.rootUUID; }
  int16_t getImportance() const { return _key.importance; }

 private:
  ClientTransactionFields _key;
};

class CClientTransactionSummaryTable final : public CBaseTable {
 public:
  // The first stored interval row of the key in the summary period.
  explicit CClientTransactionSummaryTable(const tbltxot_t& row);

  // Adds a further stored interval row of the same key.
  void mergeRow(const tbltxot_t& row);

  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  int compare(const CvqzTreeElement& other, int compareMode) const override;
  bool keyHash(uint64_t& hash) const override;
  const char* print(int detail) override;

  // Fills `row` completely; DINTVAL is the summary period; SAMPLETIME zero.
  void toRow(tbltxsm_t* row) const;

  const char* getApplicationName() const { return _key.applicationName; }
  const char* getTransactionName() const { return _key.transactionName; }
  const char* getClientName() const { return _key.clientName; }
  const char* getServerName() const { return _key.serverName; }
  const char* getRootUUID() const { return _key.rootUUID; }
  int16_t getImportance() const { return _key.importance; }

 private:
  ClientTransactionFields _key;
};
