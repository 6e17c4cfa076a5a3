// Display names of columns, read from the attribute files of the attribute
// library folder (ATTRLIB).
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace histconv {

// Field limits of an attribute entry, in characters; longer values are cut.
constexpr size_t kMaxDisplayNameLength = 64;
constexpr size_t kMaxTableNameLength = 10;
constexpr size_t kMaxAttributeColumnLength = 11;
// Longest attribute-file line read at once, and longest value kept by
// splitAttributeLine.
constexpr size_t kMaxAttributeLineLength = 4095;
constexpr size_t kMaxAttributeValueLength = 65;

struct AttributeEntry {
  std::string displayName;  // the "name" value
  std::string table;        // the "tabl" value of its file
  std::string column;       // the "colu" value
};

// Splits one attribute-file line: leading backspaces and TABs skipped, the
// keyword is the next four characters, the value starts one character later
// and ends at the line end ("\r\n" or "\n"). A value of 65 characters or more
// is cut to 65 and loses its trailing blanks and TABs.
void splitAttributeLine(std::string_view line, std::string& keyword, std::string& value);

// The attribute library folder with a "/" at its end, from ATTRLIB or
// "./ATTRLIB/"; prints what it found to `out`.
std::string attributeDirectory(FILE* out);

class AttributeTable {
 public:
  explicit AttributeTable(std::vector<AttributeEntry> entries);

  // Reads every file whose name holds "atr" in any letter case in the folder
  // `directory` (which ends in "/"), in name order, printing each step to
  // `out`. Null when no entry was found or a file could not be read; the
  // caller then keeps the names of the meta-file.
  static std::unique_ptr<AttributeTable> load(const std::string& directory, FILE* out);

  // The display name whose key (first 10 characters of the table, ".", first
  // 10 characters of the column) equals `name` without regard to letter case;
  // null when none does. When several do, the first loaded.
  const std::string* displayNameFor(std::string_view name) const;

  const std::vector<AttributeEntry>& entries() const { return _entries; }

 private:
  struct Key {
    std::string text;
    size_t position;  // 1-based index into _entries
  };
  std::vector<AttributeEntry> _entries;  // load order
  std::vector<Key> _keys;                // sorted, letter case ignored
};

// ATTRLIB's folder and its table, with the messages on `out`: built once per
// run, before the meta-file's names are mapped.
std::unique_ptr<AttributeTable> ensureAttributeTable(FILE* out);

}  // namespace histconv
