/*
 * Implements the ARM transaction's pooled allocation, its metric sums, its ordering by start
 * handle, its response-time arithmetic and the scaling of sums that overrun it. It also converts
 * an ARM transaction into the converted layout. addMetricRecord feeds four millisecond sums. Each
 * derived-time getter except getConnectTime clamps against getResponseTime, and adjust rewrites
 * the sums to fit within it. Objects of exactly CARMTransaction's size come from one process-wide
 * block pool; all others use the global heap.
 */
#include "CARMTransaction.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <typeinfo>

#include "CLog.h"
#include "CvqzBlockPool.h"

namespace {

// Enough free blocks for the bursts of several read windows, which pile
// up in the analyzer's queue while its thread waits for a processor (about
// 5 MB at most); never destroyed, so that transactions deleted during exit
// still find it.
CvqzBlockPool& transactionPool() {
  static CvqzBlockPool* pool = new CvqzBlockPool(sizeof(CARMTransaction), 4096);
  return *pool;
}

}  // namespace

void* CARMTransaction::operator new(size_t size) {
  // The throwing form routes through the nothrow form and turns a null result into std::bad_alloc,
  // so both forms share one routing.
  void* block = operator new(size, std::nothrow);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* CARMTransaction::operator new(size_t size, const std::nothrow_t&) noexcept {
  if (size != sizeof(CARMTransaction)) return ::operator new(size, std::nothrow);
  return transactionPool().allocate();
}

void CARMTransaction::operator delete(void* block, size_t size) noexcept {
  // The sized delete routes by the same size test as new, so each block goes back to the allocator
  // it came from.
  if (size != sizeof(CARMTransaction)) {
    ::operator delete(block);
    return;
  }
  transactionPool().release(block);
}

CARMTransaction::CARMTransaction()
    : _startHandle(0),
      _startSec(0),
      _startNsec(0),
      _status(0),
      _stopSec(0),
      _stopNsec(0),
      _responseOverrideMs(-1),
      _owned(true),
      _responseSum(0),
      _deliverySum(0),
      _dnsSum(0),
      _connectSum(0),
      _metricType(0) {
  setType(ARM_TRANSACTION_TYPE);
}

void CARMTransaction::addMetricRecord(const METRIC_RECORD& metric) {
  static const char* const kPrefix = "CARMTransaction::addMetricRecord";
  int64_t value = metric.value;
  if (value < 0) {
    CLog::min("%s input metric has negative value[%" PRId64 "]", kPrefix, value);
    CLog::min("%s setting metric value to 0", kPrefix);
    value = 0;
  }
  // Integer division truncates: 1999999 ns adds 1 ms, and 999999 ns adds nothing.
  int64_t ms = value / 1000000;
  switch (metric.type) {
    case METRIC_RESPONSE: _responseSum += ms; break;
    case METRIC_DELIVERY: _deliverySum += ms; break;
    case METRIC_DNS: _dnsSum += ms; break;
    case METRIC_CONNECT: _connectSum += ms; break;
    default: break;
  }
}

namespace {

// `other` as a CARMTransaction, or null; the exact type is checked first
// because the active-transaction tree holds nothing else.
const CARMTransaction* asTransaction(const CvqzTreeElement& other) {
  // The typeid test avoids dynamic_cast for the exact type; derived types are still found by the
  // cast. A non-transaction makes both equals and greater false.
  if (typeid(other) == typeid(CARMTransaction)) return static_cast<const CARMTransaction*>(&other);
  return dynamic_cast<const CARMTransaction*>(&other);
}

}  // namespace

bool CARMTransaction::equals(const CvqzTreeElement& other, int) const {
  auto* o = asTransaction(other);
  return o != nullptr && o->_startHandle == _startHandle;
}

bool CARMTransaction::greater(const CvqzTreeElement& other, int) const {
  auto* o = asTransaction(other);
  return o != nullptr && _startHandle > o->_startHandle;
}

int32_t CARMTransaction::getResponseTime() const {
  if (_responseOverrideMs >= 0) return _responseOverrideMs;
  int64_t d = static_cast<int64_t>(_stopNsec) - _startNsec;
  int64_t ms;
  // Example: start 10.900000000 s, stop 12.100000000 s. d is -800000000, and (d + 1e9) / 1e6 + (12
  // - 10 - 1) * 1000 gives 1200 ms. Within one second, a stop before the start gives a negative
  // result.
  if (_stopSec <= _startSec)
    ms = d / 1000000;
  else
    ms = (d + 1000000000) / 1000000 + (static_cast<int64_t>(_stopSec) - _startSec - 1) * 1000;
  return static_cast<int32_t>(ms);
}

int64_t CARMTransaction::getMetricResponseTime() const {
  return std::min<int64_t>(_responseSum, getResponseTime());
}

int64_t CARMTransaction::getDnsTime() const { return std::min<int64_t>(_dnsSum, getResponseTime()); }

int64_t CARMTransaction::getConnectTime() const { return _connectSum; }

int64_t CARMTransaction::getNetworkTime() const {
  int64_t r = getResponseTime();
  return std::min<int64_t>(r, _deliverySum + std::min<int64_t>(_dnsSum, r));
}

int64_t CARMTransaction::getServerTime() const {
  int64_t r = getResponseTime();
  return std::min<int64_t>(r, _connectSum + std::min<int64_t>(_responseSum, r));
}

int64_t CARMTransaction::getClientTime() const {
  // Example: R = 100, delivery 30, DNS 20, connect 10, response 50. Network is min(100, 50) = 50,
  // server is min(100, 60) = 60, and client is max(0, 100 - 110) = 0.
  return std::max<int64_t>(0, getResponseTime() - getNetworkTime() - getServerTime());
}

void CARMTransaction::adjust() {
  static const char* const kPrefix = "CARMTransaction::adjust";
  const int32_t r = getResponseTime();
  int64_t* sums[4] = {&_responseSum, &_deliverySum, &_dnsSum, &_connectSum};
  const int64_t s = _responseSum + _deliverySum + _dnsSum + _connectSum;
  if (s <= r) return;

  CLog::med("%s We need to adjust this RPT transaction total[%d] metResp[%" PRId64
            "] delivery[%" PRId64 "] DNS[%" PRId64 "] Connect[%" PRId64 "]",
            kPrefix, r, _responseSum, _deliverySum, _dnsSum, _connectSum);
  // Which sums were positive is recorded before scaling. A sum truncated to 0 can still receive
  // remainder, and a sum that was 0 never does.
  bool positive[4];
  for (int i = 0; i < 4; ++i) positive[i] = *sums[i] > 0;

  // A response time of 0 or less leaves no room for any metric; scaling by
  // a negative factor would make the sums negative.
  const double factor = r > 0 ? 1.0 / (static_cast<double>(s) / r) : 0.0;
  // Example: R = 100 with sums 60, 30, 20, 10 (s = 120). The factor is 0.8333, giving 50, 25, 16
  // and 8, which total 99. The one remaining millisecond goes to the response sum, making it 51.
  for (int64_t* sum : sums) *sum = static_cast<int64_t>(std::trunc(*sum * factor));
  CLog::max("%s After adjustments 1  total[%d] metResp[%" PRId64 "] delivery[%" PRId64
            "] DNS[%" PRId64 "] Connect[%" PRId64 "]",
            kPrefix, r, _responseSum, _deliverySum, _dnsSum, _connectSum);

  int64_t remainder = static_cast<int64_t>(r) - (_responseSum + _deliverySum + _dnsSum + _connectSum);
  CLog::max("%s Need to add [%d]", kPrefix, static_cast<int>(remainder));
  // Each pass adds one millisecond to each originally positive sum, in the order response,
  // delivery, DNS, connect. The break stops the loop from spinning when no sum qualifies.
  while (remainder > 0) {
    bool handedOut = false;
    for (int i = 0; i < 4 && remainder > 0; ++i) {
      if (!positive[i]) continue;
      ++*sums[i];
      --remainder;
      handedOut = true;
    }
    if (!handedOut) break;
  }
  CLog::max("%s After adjustments 2  total[%d] metResp[%" PRId64 "] delivery[%" PRId64
            "] DNS[%" PRId64 "] Connect[%" PRId64 "]",
            kPrefix, r, _responseSum, _deliverySum, _dnsSum, _connectSum);
}

CConvertedTransaction::CConvertedTransaction()
    : _startSec(0), _status(0), _responseSec(0), _responseNsec(0), _responseSecCopy(0),
      _responseNsecCopy(0) {}

bool CConvertedTransaction::isFailed() const {
  return getType() == ARM_TRANSACTION_TYPE ? _status != 0 : _status != 9;
}

bool convertTransaction(int32_t firstType, TRANSACTION_CLASS* destination, int32_t secondType,
                        const TRANSACTION_CLASS* source) {
  if (firstType != 4 || secondType != ARM_TRANSACTION_TYPE || destination == nullptr) return false;
  auto* arm = dynamic_cast<const CARMTransaction*>(source);
  if (arm == nullptr) return false;

  CConvertedTransaction converted;
  converted.setAppName(arm->getAppName());
  converted.setTranName(arm->getTranName());
  converted.setClientName(arm->getClientName());
  converted.setServerName(arm->getServerName());
  converted.setHostName(arm->getHostName());
  converted.setServerAddress(arm->getServerAddress());
  converted.setClientAddress(arm->getClientAddress());
  converted.setClientHostName(arm->getClientHostName());
  converted.setRootUUID(arm->getRootUUID());
  converted.setParentUUID(arm->getParentUUID());
  converted.setCurrUUID(arm->getCurrUUID());
  converted.setImportance(arm->getImportance());
  converted.setMrtThreshold(arm->getMrtThreshold());
  converted.setFlags(arm->getFlags());
  converted.setInstRoot(arm->getInstRoot());
  converted.setType(ARM_TRANSACTION_TYPE);
  converted._startSec = arm->getStartSec();
  converted._status = arm->getStatus();
  const int32_t r = arm->getResponseTime();
  // Example: r = 1234 ms gives 1 s and 234000000 ns. A negative r gives negative parts, because
  // the division truncates toward zero.
  converted._responseSec = converted._responseSecCopy = r / 1000;
  converted._responseNsec = converted._responseNsecCopy = (r % 1000) * 1000000;

  if (auto* target = dynamic_cast<CConvertedTransaction*>(destination))
    *target = converted;
  else
    *destination = static_cast<const TRANSACTION_CLASS&>(converted);
  return true;
}
