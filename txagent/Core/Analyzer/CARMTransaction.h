// The ARM form of a transaction: start handle, exact times, status and the
// four metric sums. It is also the element of the active-transaction tree,
// keyed by start handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <typeinfo>

#include "CvqzTreeElement.h"
#include "Transaction.h"

// ARM status values (low byte of the record's status number).
constexpr int8_t ARM_STATUS_GOOD = 0;
constexpr int8_t ARM_STATUS_UNKNOWN = 3;

// Metric types of METRIC_RECORD::type.
enum : int32_t {
  METRIC_RESPONSE = 1,
  METRIC_DELIVERY = 2,
  METRIC_DNS = 3,
  METRIC_CONNECT = 4,
};

class CARMTransaction : public TRANSACTION_CLASS, public CvqzTreeElement {
 public:
  CARMTransaction();
  CARMTransaction(const CARMTransaction&) = default;
  // Transactions are made by the ARM intake and deleted by the analyzer
  // thread, one of each per record: they come from a shared free list.
  // Derived classes of another size use the global heap.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block, size_t size) noexcept;
  CARMTransaction& operator=(const CARMTransaction&) = default;
  ~CARMTransaction() override = default;

  // TRANSACTION_CLASS. A negative metric value counts as 0; the value is
  // turned from nanoseconds into milliseconds and added to the sum of its
  // type; unknown types are ignored.
  void addMetricRecord(const METRIC_RECORD& metric) override;
  bool isFailed() const override { return _status != ARM_STATUS_GOOD; }
  int32_t getEndTime() const override { return _stopSec; }
  void setEndTime(int32_t seconds) override { _stopSec = seconds; }

  // CvqzTreeElement: ordered by start handle (signed).
  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  const char* print(int) override { return nullptr; }
  bool getOwned() const override { return _owned; }
  void setOwned(bool owned) override { _owned = owned; }

  int64_t getStartHandle() const { return _startHandle; }
  void setStartHandle(int64_t handle) { _startHandle = handle; }
  int32_t getStartSec() const { return _startSec; }
  void setStartSec(int32_t seconds) { _startSec = seconds; }
  int32_t getStartNsec() const { return _startNsec; }
  void setStartNsec(int32_t nanoseconds) { _startNsec = nanoseconds; }
  int8_t getStatus() const { return _status; }
  void setStatus(int8_t status) { _status = status; }
  int32_t getStopSec() const { return _stopSec; }
  void setStopSec(int32_t seconds) { _stopSec = seconds; }
  int32_t getStopNsec() const { return _stopNsec; }
  void setStopNsec(int32_t nanoseconds) { _stopNsec = nanoseconds; }
  // Milliseconds; -1 when the start and stop times decide.
  int32_t getResponseOverrideMs() const { return _responseOverrideMs; }
  void setResponseOverrideMs(int32_t ms) { _responseOverrideMs = ms; }
  // Metric type of a "metricstart" transaction; 0 for every other one.
  int32_t getMetricType() const { return _metricType; }
  void setMetricType(int32_t type) { _metricType = type; }

  // Metric sums in milliseconds.
  int64_t getResponseMetricSum() const { return _responseSum; }
  int64_t getDeliveryMetricSum() const { return _deliverySum; }
  int64_t getDnsMetricSum() const { return _dnsSum; }
  int64_t getConnectMetricSum() const { return _connectSum; }

  // Response time in milliseconds: the override when it is 0 or more, else
  // stop minus start (truncated toward zero).
  int32_t getResponseTime() const;

  // Derived times in milliseconds (R = getResponseTime()).
  int64_t getMetricResponseTime() const;  // min(response sum, R)
  int64_t getDnsTime() const;             // min(DNS sum, R)
  int64_t getConnectTime() const;         // connect sum
  int64_t getNetworkTime() const;         // min(R, delivery + min(DNS, R))
  int64_t getServerTime() const;          // min(R, connect + min(response, R))
  int64_t getClientTime() const;          // max(0, R - network - server)

  // Scales the four metric sums down so that they add up to the response
  // time when together they exceed it.
  void adjust();

 private:
  int64_t _startHandle;
  int32_t _startSec;
  int32_t _startNsec;
  int8_t _status;
  int32_t _stopSec;
  int32_t _stopNsec;
  int32_t _responseOverrideMs;
  bool _owned;
  int64_t _responseSum;
  int64_t _deliverySum;
  int64_t _dnsSum;
  int64_t _connectSum;
  int32_t _metricType;
};

// `t` as an ARM transaction, or null. The exact type is checked first: this
// runs for every queued transaction and every table update.
inline const CARMTransaction* asARMTransaction(const TRANSACTION_CLASS* t) {
  if (t != nullptr && typeid(*t) == typeid(CARMTransaction))
    return static_cast<const CARMTransaction*>(t);
  return dynamic_cast<const CARMTransaction*>(t);
}
inline CARMTransaction* asARMTransaction(TRANSACTION_CLASS* t) {
  return const_cast<CARMTransaction*>(asARMTransaction(static_cast<const TRANSACTION_CLASS*>(t)));
}

// A transaction of the converted (non-ARM) layout: start seconds, status and
// the response time as seconds and nanoseconds, held twice.
class CConvertedTransaction : public TRANSACTION_CLASS {
 public:
  CConvertedTransaction();

  bool isFailed() const override;
  int32_t getEndTime() const override { return _startSec + _responseSec; }
  void setEndTime(int32_t seconds) override { _startSec = seconds; }

  int32_t getStartSec() const { return _startSec; }
  int32_t getStatus() const { return _status; }
  int32_t getResponseSec() const { return _responseSec; }
  int32_t getResponseNsec() const { return _responseNsec; }

 private:
  friend bool convertTransaction(int32_t, TRANSACTION_CLASS*, int32_t, const TRANSACTION_CLASS*);

  int32_t _startSec;
  int32_t _status;
  int32_t _responseSec;
  int32_t _responseNsec;
  int32_t _responseSecCopy;
  int32_t _responseNsecCopy;
};

// Converts an ARM transaction (second type 6) into the converted layout
// (first type 4) and copies it into `destination`; a CConvertedTransaction
// destination receives the whole record, any other the TRANSACTION_CLASS
// fields. Any other pair of types, or a source that is not a
// CARMTransaction, returns false and leaves the destination untouched.
bool convertTransaction(int32_t firstType, TRANSACTION_CLASS* destination, int32_t secondType,
                        const TRANSACTION_CLASS* source);
