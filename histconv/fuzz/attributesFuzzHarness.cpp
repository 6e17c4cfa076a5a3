// Attribute files into AttributeTable::load. What must hold: the entries are
// those a plain reading of the format gives (lines as fgets reads them,
// "name", "tabl", "colu" and "entr" keywords, an entry closed by "entr" or
// the file's end once it has a column and a name, fields cut to their
// limits); and every entry's key finds a display name, in any letter case,
// that of the first entry loaded with an equal key.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "AttributeTable.h"
#include "fuzzScratch.h"
#include "fuzzTarget.h"

const size_t kFuzzMaxInput = 16384;
const char kFuzzTargetName[] = "histconv_attributes_fuzzer";

namespace histconv {
namespace {

std::string cut(const std::string& text, size_t n) { return text.substr(0, std::min(text.size(), n)); }

std::vector<AttributeEntry> reference(const std::string& text) {
  std::vector<AttributeEntry> entries;
  std::string name, table, column;
  auto close = [&] {
    if (!column.empty() && !name.empty()) {
      entries.push_back({name, table, column});
      column.clear();
    }
  };
  size_t at = 0;
  while (at < text.size()) {
    const size_t feed = text.find('\n', at);
    const size_t end = std::min(feed == std::string::npos ? text.size() : feed + 1, at + kMaxAttributeLineLength);
    std::string line = text.substr(at, end - at);
    at = end;
    line = line.substr(0, line.find('\0'));
    std::string keyword, value;
    splitAttributeLine(line, keyword, value);
    if (keyword == "name") name = cut(value, kMaxDisplayNameLength);
    else if (keyword == "colu") column = cut(value, kMaxAttributeColumnLength);
    else if (keyword == "tabl") table = cut(value, kMaxTableNameLength);
    else if (keyword == "entr") close();
  }
  close();
  return entries;
}

std::string show(const std::vector<AttributeEntry>& entries) {
  std::string out;
  for (const AttributeEntry& e : entries) out += "[" + e.displayName + "] " + e.table + "." + e.column + "\n";
  return out;
}

bool same(const std::vector<AttributeEntry>& a, const std::vector<AttributeEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].displayName != b[i].displayName || a[i].table != b[i].table || a[i].column != b[i].column)
      return false;
  return true;
}

// Removed with its files when the process ends.
FuzzScratch& scratch() {
  static FuzzScratch s;
  return s;
}

}  // namespace
}  // namespace histconv

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  using namespace histconv;
  const std::string text(reinterpret_cast<const char*>(data), size);
  scratch().write("FUZZATR", text);
  FILE* out = fopen("/dev/null", "w");
  std::unique_ptr<AttributeTable> table = AttributeTable::load(scratch().dir() + "/", out);
  fclose(out);
  const std::vector<AttributeEntry> want = reference(text);
  if (!table) {
    if (!want.empty()) {
      *failure = "no table from a file with entries:\n" + show(want);
      return false;
    }
    return true;
  }
  if (!same(table->entries(), want)) {
    *failure = "the table differs from the file:\n" + show(table->entries()) + "--- the file holds\n" + show(want);
    return false;
  }
  for (const AttributeEntry& e : want) {
    std::string key = cut(e.table, 10) + "." + cut(e.column, 10);
    const AttributeEntry* firstEqual = nullptr;
    for (const AttributeEntry& other : want)
      if (strcasecmp((cut(other.table, 10) + "." + cut(other.column, 10)).c_str(), key.c_str()) == 0 &&
          key.find('\0') == std::string::npos) {
        firstEqual = &other;
        break;
      }
    for (int variant = 0; variant < 2; ++variant) {
      if (variant == 1)
        for (char& c : key) c = static_cast<char>(islower(static_cast<unsigned char>(c)) ? toupper(c) : tolower(c));
      const std::string* found = table->displayNameFor(key);
      if (found == nullptr || (firstEqual != nullptr && *found != firstEqual->displayName)) {
        *failure = "key " + key + " finds " + (found ? *found : std::string("nothing")) + ", not " +
                   (firstEqual ? firstEqual->displayName : e.displayName);
        return false;
      }
    }
  }
  return true;
}
