// Property files into PropertyFileMap::load. What must hold: the map holds
// what a plain reading of the format gives (each line with '=' split at the
// first one, line ends removed, over-long lines skipped, a key seen again
// replacing its value in place); and the map written back as "key=value"
// lines loads to the same map.
#include <string>
#include <utility>
#include <vector>

#include "PropertyFileMap.h"
#include "fuzzScratch.h"
#include "fuzzTarget.h"
#include "qtr1.h"

const size_t kFuzzMaxInput = 16384;
const char kFuzzTargetName[] = "property_file_fuzzer";

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entriesOf(const PropertyFileMap& map) {
  Entries out;
  YCQ::Array<YCQ::String> keys = map.getKeys();
  for (unsigned i = 0; i < keys.getSize(); ++i) {
    YCQ::String value("(missing)");
    map.get(keys[i], value);
    out.emplace_back(keys[i].str(), value.str());
  }
  return out;
}

// The format read independently of the loader.
Entries reference(const std::string& text) {
  Entries out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > static_cast<size_t>(PropertyFileMap::kMaxPropertyLine)) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    bool replaced = false;
    for (auto& e : out)
      if (e.first == key) {
        e.second = value;
        replaced = true;
      }
    if (!replaced) out.emplace_back(key, value);
  }
  return out;
}

std::string show(const Entries& entries) {
  std::string out;
  for (const auto& e : entries) out += "[" + e.first + "]=[" + e.second + "]\n";
  return out;
}

// Removed with its files when the process ends.
FuzzScratch& scratch() {
  static const bool quiet = [] {
    QTR1_InstallMemorySink();  // the skipped-line traces stay off the console
    return true;
  }();
  (void)quiet;
  static FuzzScratch s;
  return s;
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PropertyFileMap map(scratch().write("agent.properties", text));
  if (!map.load()) {
    *failure = "a written property file was not loaded";
    return false;
  }
  (void)QTR1_TakeLines();
  const Entries got = entriesOf(map);
  const Entries want = reference(text);
  if (got != want) {
    *failure = "the map differs from the file:\n" + show(got) + "--- the file holds\n" + show(want);
    return false;
  }
  // Written back; "\r\n" keeps a value that ends in '\r'.
  std::string written;
  for (const auto& e : got) written += e.first + "=" + e.second + "\r\n";
  PropertyFileMap again(scratch().write("written.properties", written));
  if (!again.load() || entriesOf(again) != got) {
    *failure = "the written map loads to another one:\n" + show(entriesOf(again));
    return false;
  }
  return true;
}
