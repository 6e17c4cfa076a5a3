// Row keys by client: the interval key (Z6CLNTOT rows) and the summary key
// (Z6CLNTSM rows), both ordered by IP address, host name and client name.
// The IPv6 address is not part of the key: it is that of the first
// transaction or row of the key.
#pragma once

#include "CBaseTable.h"

// The fields both client keys hold, in this order; all terminated.
struct ClientFields {
  char clientName[128 + 1];
  char ipAddress[16 + 1];
  char hostName[128 + 1];
  char ipv6Address[128 + 1];
};

class CClientTable final : public CBaseTable {
 public:
  // A transaction whose client has no key in the interval yet; the caller
  // adds it with updateFromTransaction.
  explicit CClientTable(const TRANSACTION_CLASS& transaction);
  // Only the key of a transaction, to look its entry up; the aggregate
  // is left unset.
  CClientTable(const TRANSACTION_CLASS& transaction, LookupKey);
  // A stored interval row.
  explicit CClientTable(const tblclntot_t& row);

  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  int compare(const CvqzTreeElement& other, int compareMode) const override;
  bool keyHash(uint64_t& hash) const override;
  // Key and aggregate as text, in a buffer shared by all objects of the class.
  const char* print(int detail) override;

  // Fills `row` completely; SAMPLETIME stays zero.
  void toRow(tblclntot_t* row) const;

  const char* getClientName() const { return _key.clientName; }
  const char* getIPAddress() const { return _key.ipAddress; }
  const char* getHostName() const { return _key.hostName; }
  const char* getIPv6Address() const { return _key.ipv6Address; }

 private:
  ClientFields _key;
};

class CClientSummaryTable final : public CBaseTable {
 public:
  // The first stored interval row of the client in the summary period.
  explicit CClientSummaryTable(const tblclntot_t& row);

  // Adds a further stored interval row of the same client.
  void mergeRow(const tblclntot_t& row);

  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  int compare(const CvqzTreeElement& other, int compareMode) const override;
  bool keyHash(uint64_t& hash) const override;
  const char* print(int detail) override;

  // Fills `row` completely; DINTVAL is the summary period; SAMPLETIME zero.
  void toRow(tblclntsm_t* row) const;

  const char* getClientName() const { return _key.clientName; }
  const char* getIPAddress() const { return _key.ipAddress; }
  const char* getHostName() const { return _key.hostName; }
  const char* getIPv6Address() const { return _key.ipv6Address; }

 private:
  ClientFields _key;
};
