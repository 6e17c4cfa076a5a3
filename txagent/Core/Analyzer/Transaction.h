// The transaction record that crosses the analyzer's queue, and its queue item.
#pragma once

#include <cstddef>
#include <cstdint>

// A metric value on its way to the transaction it belongs to.
struct METRIC_RECORD {
  char parentUUID[33];  // correlator of the owning transaction
  int64_t instRoot;     // instance root of the owner
  int32_t type;         // 1 response, 2 delivery, 3 DNS, 4 connect
  int64_t value;        // nanoseconds
};

// Transaction type of an ARM transaction (TYPED_TRANSACTION::type and
// TRANSACTION_CLASS::getType).
constexpr int32_t ARM_TRANSACTION_TYPE = 6;

// One measured transaction. Texts are NUL-terminated; setters copy at most
// the field width minus one and ignore a null source. Assignment copies the
// fields of this class only and keeps the target's dynamic type.
class TRANSACTION_CLASS {
 public:
  static constexpr size_t NAME_WIDTH = 128;
  static constexpr size_t ADDRESS_WIDTH = 16;
  static constexpr size_t UUID_WIDTH = 33;  // 32 characters and the terminator

  TRANSACTION_CLASS();
  virtual ~TRANSACTION_CLASS() = default;
  // Copy the fields as blocks: the implicit member-wise copy moves the
  // text arrays byte by byte, which the analyzer pays twice per transaction.
  TRANSACTION_CLASS(const TRANSACTION_CLASS& other);
  TRANSACTION_CLASS& operator=(const TRANSACTION_CLASS& other);

  // Adds a metric value (nanoseconds) to the transaction; nothing here.
  virtual void addMetricRecord(const METRIC_RECORD& metric);
  virtual bool isFailed() const = 0;
  // Seconds since 1970.
  virtual int32_t getEndTime() const = 0;
  virtual void setEndTime(int32_t seconds) = 0;

  // Setters with a length take the first `length` characters of a text
  // that need not be terminated (cut to the width as above).
  void setAppName(const char* text, size_t length);
  void setTranName(const char* text, size_t length);
  void setClientName(const char* text, size_t length);
  void setServerName(const char* text, size_t length);
  void setServerAddress(const char* text, size_t length);
  void setClientAddress(const char* text, size_t length);
  void setClientHostName(const char* text, size_t length);
  void setRootUUID(const char* text, size_t length);
  void setParentUUID(const char* text, size_t length);
  void setCurrUUID(const char* text, size_t length);
  void setHostName(const char* text, size_t length);
  void setHostAddressText(const char* text, size_t length);
  void setClientAddressText(const char* text, size_t length);

  const char* getAppName() const { return _appName; }
  void setAppName(const char* text);
  const char* getTranName() const { return _tranName; }
  void setTranName(const char* text);
  const char* getClientName() const { return _clientName; }
  void setClientName(const char* text);
  const char* getServerName() const { return _serverName; }
  void setServerName(const char* text);
  const char* getHostName() const { return _hostName; }
  void setHostName(const char* text);
  const char* getServerAddress() const { return _serverAddress; }
  void setServerAddress(const char* text);
  const char* getClientAddress() const { return _clientAddress; }
  void setClientAddress(const char* text);
  const char* getClientHostName() const { return _clientHostName; }
  void setClientHostName(const char* text);
  const char* getRootUUID() const { return _rootUUID; }
  void setRootUUID(const char* text);
  const char* getParentUUID() const { return _parentUUID; }
  void setParentUUID(const char* text);
  const char* getCurrUUID() const { return _currUUID; }
  void setCurrUUID(const char* text);
  const char* getHostAddressText() const { return _hostAddressText; }
  void setHostAddressText(const char* text);
  const char* getClientAddressText() const { return _clientAddressText; }
  void setClientAddressText(const char* text);

  int64_t getInstRoot() const { return _instRoot; }
  void setInstRoot(int64_t value) { _instRoot = value; }
  int32_t getImportance() const { return _importance; }
  void setImportance(int32_t value) { _importance = value; }
  int32_t getMrtThreshold() const { return _mrtThreshold; }
  void setMrtThreshold(int32_t value) { _mrtThreshold = value; }
  int32_t getFlags() const { return _flags; }
  void setFlags(int32_t value) { _flags = value; }
  int32_t getType() const { return _type; }
  void setType(int32_t value) { _type = value; }
  int32_t getAggregationFlags() const { return _aggregationFlags; }
  void setAggregationFlags(int32_t value) { _aggregationFlags = value; }

 private:
  char _appName[NAME_WIDTH];
  char _tranName[NAME_WIDTH];
  char _clientName[NAME_WIDTH];
  char _serverName[NAME_WIDTH];
  char _hostName[NAME_WIDTH];
  char _serverAddress[ADDRESS_WIDTH];
  char _clientAddress[ADDRESS_WIDTH];
  char _clientHostName[NAME_WIDTH];
  char _rootUUID[UUID_WIDTH];
  char _parentUUID[UUID_WIDTH];
  char _currUUID[UUID_WIDTH];
  int64_t _instRoot;
  int32_t _importance;
  int32_t _mrtThreshold;
  int32_t _flags;
  int32_t _type;
  int32_t _aggregationFlags;
  char _hostAddressText[NAME_WIDTH];
  char _clientAddressText[NAME_WIDTH];
};

// Queue item between the ARM intake and the analyzer, copied by value. The
// record's ownership passes with the item: the receiver deletes it.
struct TYPED_TRANSACTION {
  int32_t type;                   // ARM_TRANSACTION_TYPE for ARM transactions
  TRANSACTION_CLASS* transaction; // heap record
};
