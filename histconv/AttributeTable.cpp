/*
 * Builds a case-blind lookup from "table.column" keys to display names out of the attribute files
 * in one folder. load lists the folder and reads each matching file in name order through
 * readAttributeFile, which splits lines with splitAttributeLine. It hands the collected entries to
 * the constructor, which builds a sorted key list that displayNameFor binary-searches. Progress
 * and failures go as text to the caller's stream.
 */
#include "AttributeTable.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace histconv {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Case-blind ordering of ASCII keys.
int compareKeys(std::string_view a, std::string_view b) {
  // Example: "ab" against "ABc" is equal over two characters, so the shorter key sorts first and
  // the result is -1.
  const size_t n = std::min(a.size(), b.size());
  const int c = strncasecmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool matchesAttributeName(const char* name) {
  // Matches "atr" at any position, so "x.ATR" and "atrlist" both count.
  for (const char* p = name; p[0] != '\0'; ++p) {
    if (strncasecmp(p, "atr", 3) == 0) return true;
  }
  return false;
}

std::string cut(std::string_view text, size_t limit) {
  return std::string(text.substr(0, std::min(text.size(), limit)));
}

// Reads one attribute file into `entries`; false when it cannot be opened.
bool readAttributeFile(const std::string& path, std::vector<AttributeEntry>& entries) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  std::string displayName;
  std::string table;
  std::string column;
  // An entry needs both a column and a display name. Only the column is cleared, so the display
  // name and table carry over to later entries of the file until a new line replaces them.
  auto closeEntry = [&] {
    if (!column.empty() && !displayName.empty()) {
      entries.push_back({displayName, table, column});
      column.clear();
    }
  };
  // A line longer than this buffer arrives in pieces, each split as if it were its own line.
  char line[kMaxAttributeLineLength + 1];
  std::string keyword;
  std::string value;
  while (fgets(line, sizeof line, file) != nullptr) {
    splitAttributeLine(line, keyword, value);
    if (keyword == "name") {
      displayName = cut(value, kMaxDisplayNameLength);
    } else if (keyword == "colu") {
      column = cut(value, kMaxAttributeColumnLength);
    } else if (keyword == "tabl") {
      table = cut(value, kMaxTableNameLength);
    } else if (keyword == "entr") {
      closeEntry();
    }
  }
  // The last entry of a file needs no closing "entr" line.
  closeEntry();
  fclose(file);
  return true;
}

}  // namespace

void splitAttributeLine(std::string_view line, std::string& keyword, std::string& value) {
  size_t start = 0;
  while (start < line.size() && (line[start] == '\b' || line[start] == '\t')) ++start;
  std::string_view rest = line.substr(start);
  const size_t end = rest.find('\n');
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  keyword.assign(rest.substr(0, std::min<size_t>(4, rest.size())));
  // The fifth character, between keyword and value, is dropped; a line of five characters or fewer
  // has an empty value.
  value.assign(rest.size() > 5 ? rest.substr(5) : std::string_view());
  // Trailing blanks go only when the value was cut; a shorter value keeps them.
  if (value.size() >= kMaxAttributeValueLength) {
    value.resize(kMaxAttributeValueLength);
    while (!value.empty() && isBlank(value.back())) value.pop_back();
  }
}

std::string attributeDirectory(FILE* out) {
  std::string directory;
  const char* setting = getenv("ATTRLIB");
  if (setting != nullptr) {
    directory = setting;
    fprintf(out, "Found %s as ATTRLIB\n", directory.c_str());
    // An empty ATTRLIB becomes "/".
    if (directory.empty() || directory.back() != '/') {
      directory += '/';
      fprintf(out, "Using %s as ATTRLIB\n", directory.c_str());
    }
  } else {
    fputs("ATTRLIB was not defined.\n", out);
    fputs("Using working directory as default\n", out);
    directory = "./ATTRLIB/";
  }
  fprintf(out, "Using %s as ATTRLIB\n", directory.c_str());
  return directory;
}

AttributeTable::AttributeTable(std::vector<AttributeEntry> entries) : _entries(std::move(entries)) {
  _keys.reserve(_entries.size());
  for (size_t i = 0; i < _entries.size(); ++i) {
    const AttributeEntry& entry = _entries[i];
    // Example: table "customers01" and column "balance" give the key "customers0.balance".
    _keys.push_back({cut(entry.table, 10) + "." + cut(entry.column, 10), i + 1});
  }
  // A stable sort keeps load order among keys that are equal without regard to case, so
  // lower_bound lands on the earliest loaded.
  std::stable_sort(_keys.begin(), _keys.end(),
                   [](const Key& a, const Key& b) { return compareKeys(a.text, b.text) < 0; });
}

const std::string* AttributeTable::displayNameFor(std::string_view name) const {
  auto at = std::lower_bound(
      _keys.begin(), _keys.end(), name,
      [](const Key& key, std::string_view n) { return compareKeys(key.text, n) < 0; });
  if (at == _keys.end() || compareKeys(at->text, name) != 0) return nullptr;
  return &_entries[at->position - 1].displayName;
}

std::unique_ptr<AttributeTable> AttributeTable::load(const std::string& directory, FILE* out) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    for (;;) {
      // readdir returns null both at the end and on error; clearing errno first means only an
      // error leaves it nonzero.
      errno = 0;
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) fputs("FindNextFile error\n", out);
        break;
      }
      if (matchesAttributeName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  // Byte order, so ASCII upper-case names come before lower-case ones.
  std::sort(names.begin(), names.end());
  if (names.empty()) fputs("No ATR  files in current directory!\n", out);
  for (const std::string& name : names) fprintf(out, "Entry found %s\n", name.c_str());
  fprintf(out, "There were %d entries for various attribute files\n",
          static_cast<int>(names.size()));

  std::vector<AttributeEntry> entries;
  for (const std::string& name : names) {
    const std::string path = directory + name;
    // One unreadable file discards every entry read so far.
    if (!readAttributeFile(path, entries)) {
      fprintf(out, "Error opening attribute file %s\n", path.c_str());
      fputs(" Error building the attribute lists\n", out);
      fputs("Error building the attribute table\n", out);
      fputs("Output will have wrong headers\n", out);
      return nullptr;
    }
  }
  // Files that yield no complete entry leave no table, the same as an empty folder.
  if (entries.empty()) return nullptr;
  try {
    return std::make_unique<AttributeTable>(std::move(entries));
  } catch (const std::bad_alloc&) {
    fputs("Error building arrays\n", out);
    fputs("Error building the attribute table\n", out);
    fputs("Output will have wrong headers\n", out);
    return nullptr;
  }
}

std::unique_ptr<AttributeTable> ensureAttributeTable(FILE* out) {
  return AttributeTable::load(attributeDirectory(out), out);
}

}  // namespace histconv
