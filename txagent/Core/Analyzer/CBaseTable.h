// The aggregate every response-time row key carries, and the base class of
// the ten row-key classes.
//
// Times are milliseconds, dintval seconds, the shares thousandths of a
// percent (100000 = 100 %). No locking here: the analyzer thread changes the
// aggregate and the table getters read it, both under the analyzer's mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <typeinfo>

#include "CvqzTreeElement.h"
#include "Transaction.h"
#include "Z6AppClientRows.h"
#include "Z6ClientAppIntervalRow.h"
#include "Z6TransactionRows.h"

// Counts and sums of the transactions (or stored rows) that fell on one key.
struct common_data_t {
  int32_t dintval;    // aggregation period, seconds
  int32_t pcfail;     // shares as read back from a stored row; rows get
  int32_t pcslow;     // freshly computed values
  int32_t pcgood;
  int32_t pcavail;
  int64_t oatime;     // sum of the response times
  int32_t succreq;
  int32_t failreq;
  int32_t totreq;
  int32_t slowreq;
  int32_t mtrthres;   // a transaction that did not fail and took longer is slow
  int32_t minrtt;     // 0 means none yet
  int32_t mmaxrtt;
  int64_t clienttime; // sums of the parts of the response times
  int64_t netwtime;
  int64_t servtime;
  int32_t aggby;      // aggregation flags of the key
};

// Web-response record. The analyzer uses the first four fields as sums; the
// counters stay zero.
struct qrw_data_t {
  int64_t loadtime;    // sum of server times (TOTSVRRT)
  int64_t resolvtime;  // sum of connect times (TOTCNTT)
  int64_t reqpacket;   // sum of DNS times (TOTDNST)
  int64_t ackpacket;   // sum of response-metric times (TOTRSLVT)
  int32_t replypckt, replyack, totbytes, reqbytes, replybyt, objcnt, objsize, headrreq,
      hdrreqrslv, num1xx, num2xx, num3xx, num4xx, num5xx, num403, num404, num500;
};

// The largest value of a threshold: nothing is slower than it.
constexpr int32_t NEVER_SLOW_THRESHOLD = 2147483647;

// `element` as a T when it is exactly a T, else null. The key classes are
// final, so this equals dynamic_cast at the cost of a type comparison: it
// runs on every comparison of every tree walk, several per transaction.
template <class T>
const T* exactly(const CvqzTreeElement& element) {
  return typeid(element) == typeid(T) ? static_cast<const T*>(&element) : nullptr;
}

class CBaseTable : public CvqzTreeElement {
 public:
  // Tag of the constructors that build a lookup key only.
  struct LookupKey {};

  CBaseTable();
  ~CBaseTable() override = default;

  // A bare base part has no key: both trace an error and answer false/true.
  bool equals(const CvqzTreeElement& other, int compareMode) const override;
  bool greater(const CvqzTreeElement& other, int compareMode) const override;
  const char* print(int detail) override;
  bool getOwned() const override { return _owned; }
  void setOwned(bool owned) override { _owned = owned; }

  // Adds one transaction to `data`. A failed transaction is never slow;
  // `time` and `transaction` are not read.
  static void updateCommonData(common_data_t& data, bool failed, int32_t time,
                               int32_t responseTime, int32_t clientTime, int32_t serverTime,
                               int32_t networkTime, const TRANSACTION_CLASS& transaction);

  // What updateFromTransaction adds of one ARM transaction (milliseconds),
  // worked out once when one transaction goes to several keys.
  struct Breakdown {
    const TRANSACTION_CLASS* transaction;
    bool failed;
    int32_t endTime;
    int64_t response;
    int64_t client;   // the whole response time when there are no metrics
    int64_t server;
    int64_t network;
    int64_t connect;
    int64_t dns;
    int64_t metricResponse;
  };
  // False when `transaction` is not an ARM transaction: it has no breakdown.
  static bool breakdownOf(const TRANSACTION_CLASS& transaction, Breakdown* out);

  // Adds one ARM transaction: its response time and breakdown to the common
  // data and its metric times to the web-response sums. Any other kind of
  // transaction has no breakdown; it is traced as an error and not counted.
  void updateFromTransaction(const TRANSACTION_CLASS& transaction);
  // The same with the breakdown already worked out.
  void updateFromBreakdown(const Breakdown& breakdown);

  // Writes DINTVAL, the four shares, OATIME, the counts, MINRTT, MAXRTT and
  // the three averaged parts into `row`; nothing else.
  void getCommonData(tblappot_t* row) const;
  void getCommonData(tblclntappot_t* row) const;
  void getCommonData(tblclntapp_t* row) const;
  void getCommonData(tbltxot_t* row) const;
  void getCommonData(tblsubtxot_t* row) const;
  void getCommonData(tblclntot_t* row) const;

  // Writes the four TOT* and four AVG* columns into `row`.
  void getQrwData(tblappot_t* row) const;
  void getQrwData(tblclntappot_t* row) const;
  void getQrwData(tblclntapp_t* row) const;
  void getQrwData(tbltxot_t* row) const;
  void getQrwData(tblsubtxot_t* row) const;
  void getQrwData(tblclntot_t* row) const;

  // Reads a stored interval row's counts back; the sums become average x
  // count. Threshold, flags and web-response sums are the caller's.
  void setCommonData(const tblappot_t& row);
  void setCommonData(const tblclntappot_t& row);
  void setCommonData(const tbltxot_t& row);
  void setCommonData(const tblsubtxot_t& row);
  void setCommonData(const tblclntot_t& row);

  const common_data_t& commonData() const { return _common; }
  const qrw_data_t& qrwData() const { return _qrw; }
  // The 16 row-timestamp characters, not terminated.
  const char* timestamp() const { return _timestamp; }
  // Seconds since 1970 of the newest stored row merged; 0 for interval keys.
  int32_t latestRowTime() const { return _latestRowTime; }

  // (pcfail x 100 + pcslow) x weight in 32-bit two's-complement arithmetic.
  static int32_t rank(int32_t pcfail, int32_t pcslow, int32_t weight);

 protected:
  // A lookup key, built for every look-up: the timestamp is all '0' and
  // the aggregate is left unset (nothing reads it; compare, equals,
  // greater and keyHash read only the key).
  explicit CBaseTable(LookupKey);

  // The aggregate part of a key made from a transaction: zero counts and
  // sums, `threshold`, the interval length, the transaction's aggregation
  // flags, and the start of the interval in which it ended.
  void startFromTransaction(const TRANSACTION_CLASS& transaction, int32_t threshold);

  // The summary period in seconds.
  static int32_t summarySeconds();

  // The common part of a stored interval row: counts, threshold, flags,
  // timestamp and web-response sums. `threshold` replaces MRTTHRES.
  template <class Row>
  void loadStoredRow(const Row& row, int32_t threshold, int32_t aggby);

  // Adds a stored interval row of the same key: earliest timestamp, newest
  // threshold (when `trackThreshold`), counts, sums, extremes and totals.
  template <class Row>
  void mergeStoredRow(const Row& row, int32_t threshold, bool trackThreshold);

  // The first stored row of a summary key. `trackLatest` sets the latest
  // row time from the row's timestamp.
  template <class Row>
  void startSummary(const Row& row, int32_t threshold, int32_t aggby, bool trackLatest);

  // Zeroes `row`, then origin node, timestamp, common data, DATCOLTYPE and
  // web-response columns. Key columns and RANK are the caller's.
  template <class Row>
  void fillRow(Row* row) const;

  // Appends the common-data and web-response texts of print().
  void printCommonData(std::string& text) const;
  void printQrwData(std::string& text) const;

  // print() of a derived class: `keyLines`, the common-data text and, with
  // `withQrw`, the web-response text, copied into the class's `buffer`
  // (cut to fit and terminated), which is returned.
  const char* printInto(char* buffer, size_t size, std::string keyLines, bool withQrw) const;

  bool _owned;
  common_data_t _common;
  qrw_data_t _qrw;
  char _timestamp[16];
  int32_t _latestRowTime;
};

// Key texts of the row-key classes.
namespace rowkey {

// Every key field holds width + 1 bytes, so that it is always terminated.

// From a transaction: the text up to its terminator, at most `width` bytes;
// the rest of the field is zero.
void copyFromTransaction(char* key, size_t width, const char* text);
// From the `width` bytes of a stored interval row's column: trailing blanks
// removed; a field whose last byte is not a blank keeps width - 1 bytes.
void copyFromIntervalRow(char* key, size_t width, const char* column);
// From the first row of a summary key: width - 1 bytes, blanks kept.
void copyFromSummaryRow(char* key, size_t width, const char* column);
// Byte comparison up to `width` or a terminator, as strncmp. Both fields
// must hold `width` readable bytes (every key field does): eight bytes are
// compared at a time, also past a terminator, which cannot change the result.
inline int compare(const char* a, const char* b, size_t width) {
  size_t i = 0;
  for (; i + 8 <= width; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    // The lowest marked byte of `zero` is the first zero byte of x (marks
    // above it may be false); the first byte that differs or ends x decides.
    const uint64_t zero = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
    const uint64_t stop = (x ^ y) | zero;
    if (stop == 0) continue;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const size_t at = i + static_cast<size_t>(__builtin_ctzll(stop)) / 8;
    const unsigned char ca = static_cast<unsigned char>(a[at]);
    const unsigned char cb = static_cast<unsigned char>(b[at]);
    return ca == cb ? 0 : (ca < cb ? -1 : 1);
#else
    break;
#endif
  }
  for (; i < width; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

// Mixes the bytes compare() looks at (up to `width` or a terminator) and
// their count into `seed`: fields that compare equal mix alike. The field
// must hold `width` readable bytes, as for compare().
inline uint64_t hash(uint64_t seed, const char* field, size_t width) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  uint64_t h = seed;
  size_t i = 0;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i + 8 <= width; i += 8) {
    uint64_t x;
    memcpy(&x, field + i, 8);
    const uint64_t zero = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
    if (zero != 0) {
      // Only the bytes before the first zero count; the rest may be anything.
      const unsigned before = static_cast<unsigned>(__builtin_ctzll(zero)) / 8;
      x = before == 0 ? 0 : x & (~0ULL >> (64 - 8 * before));
      h = (h ^ x) * kMultiplier;
      return (h ^ (i + before)) * kMultiplier;
    }
    h = (h ^ x) * kMultiplier;
    h ^= h >> 29;
  }
#endif
  for (; i < width && field[i] != '\0'; ++i)
    h = (h ^ static_cast<unsigned char>(field[i])) * kMultiplier;
  return (h ^ i) * kMultiplier;
}

}  // namespace rowkey

// Reads the 16 characters of a row timestamp (not terminated) as local time,
// milliseconds ignored. False when they hold no time.
bool parseRowTimestamp(const char* timestamp, time_t* seconds);
