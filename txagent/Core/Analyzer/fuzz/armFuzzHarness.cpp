// ARM data-file bytes into the monitor's record parsing, as reads of a
// growing file hand them over: the whole input in one read, then again cut
// into two reads at a point the input picks (the second read starting where
// the first one's complete records ended, as the monitor's offset does).
// What must hold: a read consumes no more than it was given and ends after a
// record's "</EOR>" and its line ends (or consumes nothing); both ways give
// the same transactions in the same order and consume the same bytes. Each
// read is an exact-size heap buffer (plus the terminating NUL the monitor's
// reader adds), so that a read past it is a sanitizer report.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CARMDataFileMonitor.h"
#include "CAnalyzer.h"
#include "fuzzTarget.h"
#include "qtr1.h"

const size_t kFuzzMaxInput = 16384;  // below one read window
const char kFuzzTargetName[] = "arm_records_fuzzer";

namespace {

struct Seen {
  int64_t handle;
  std::string app, tran, server, curr;
  int64_t response;
  bool operator==(const Seen& o) const {
    return handle == o.handle && app == o.app && tran == o.tran && server == o.server && curr == o.curr &&
           response == o.response;
  }
};

CAnalyzer& analyzer() {
  static CAnalyzer* a = [] {
    QTR1_InstallMemorySink();  // trace lines are kept off the console
    return new CAnalyzer;
  }();
  return *a;
}

CARMDataFileMonitor& monitor() {
  static CARMDataFileMonitor* m = new CARMDataFileMonitor("/nonexistent/ARM_1_100.dat", 0);
  return *m;
}

// Forgets every started transaction and metric parent of earlier reads.
void clearTrees() {
  for (CvqzLockedAVLTree* tree : {CARMDataFileMonitor::activeTransactions(), CARMDataFileMonitor::metricParents()})
    while (CvqzTreeElement* root = tree->root()) {
      CvqzTreeElement* element = tree->extract(root);
      if (element == nullptr) break;
      delete element;
    }
  (void)QTR1_TakeLines();
}

std::vector<Seen> drain() {
  std::vector<Seen> out;
  TYPED_TRANSACTION item{};
  while (analyzer().getQueue()->Get(item, 0) == 0) {
    std::unique_ptr<CARMTransaction> t(static_cast<CARMTransaction*>(item.transaction));
    out.push_back({t->getStartHandle(), t->getAppName(), t->getTranName(), t->getServerName(), t->getCurrUUID(),
                   t->getResponseTime()});
  }
  return out;
}

// One read of `bytes`; the bytes it consumed.
uint32_t read(const std::string& bytes) {
  std::unique_ptr<char[]> buffer(new char[bytes.size() + 1]);
  memcpy(buffer.get(), bytes.data(), bytes.size());
  buffer[bytes.size()] = '\0';
  return monitor().processARMBuffer(buffer.get(), static_cast<uint32_t>(bytes.size()), "clienthost", "10.1.2.3");
}

bool endsARecord(const std::string& bytes, size_t consumed) {
  if (consumed == 0) return true;
  size_t end = consumed;
  while (end > 0 && (bytes[end - 1] == '\r' || bytes[end - 1] == '\n')) --end;
  return end >= 6 && bytes.compare(end - 6, 6, "</EOR>") == 0;
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  (void)analyzer();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  clearTrees();
  (void)drain();
  const uint32_t whole = read(bytes);
  const std::vector<Seen> once = drain();
  if (whole > size || !endsARecord(bytes, whole)) {
    *failure = "one read consumed " + std::to_string(whole) + " of " + std::to_string(size) +
               " bytes, not up to a record's end";
    return false;
  }
  size_t cut = 0;
  for (size_t i = 0; i < size && i < 16; ++i) cut = cut * 31 + data[i];
  cut = size ? cut % (size + 1) : 0;
  clearTrees();
  const uint32_t first = read(bytes.substr(0, cut));
  if (first > cut || !endsARecord(bytes, first)) {
    *failure = "the first read consumed " + std::to_string(first) + " of " + std::to_string(cut) + " bytes";
    return false;
  }
  const uint32_t second = read(bytes.substr(first));
  const std::vector<Seen> twice = drain();
  clearTrees();
  // Line ends after the last record that the first read ended in are
  // left for the next read: consumed then, before the next record.
  bool onlyLineEnds = first + second <= whole;
  for (size_t i = first + second; onlyLineEnds && i < whole; ++i)
    onlyLineEnds = bytes[i] == '\r' || bytes[i] == '\n';
  if (!onlyLineEnds) {
    *failure = "two reads cut at " + std::to_string(cut) + " consumed " + std::to_string(first) + "+" +
               std::to_string(second) + " bytes, one read " + std::to_string(whole);
    return false;
  }
  if (!(once == twice)) {
    *failure = "two reads cut at " + std::to_string(cut) + " gave " + std::to_string(twice.size()) +
               " transactions (or others), one read " + std::to_string(once.size());
    return false;
  }
  return true;
}
