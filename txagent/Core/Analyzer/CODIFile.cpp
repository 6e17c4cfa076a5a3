/*
 * Maps ODI file names to numeric types and builds or parses those names. Three constant tables
 * give the type numbers of the z4, z5 and z6 type texts and are searched by exact string
 * comparison. CODIFile::pickApartName splits a path's base name into period, version and type
 * text, then dispatches on the two-character prefix to the matching table. getPeriodFromFileName
 * and makeODIFileName parse and build the "<period>_<version>_<type>.dat" form without the tables.
 */
#include "CODIFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CLog.h"

namespace {

struct TypeName {
  int32_t type;
  const char* text;
};

constexpr TypeName kZ4Types[] = {
    {1, "z4appot.dat"},   {2, "z4clntappot.dat"}, {3, "z4clntot.dat"}, {4, "z4clntsrvot.dat"},
    {5, "z4srvappot.dat"}, {6, "z4srvot.dat"},     {7, "z4txins.dat"},  {8, "z4txot.dat"},
};
constexpr TypeName kZ5Types[] = {
    {9, "z5appot.dat"},     {10, "z5clntappot.dat"}, {11, "z5clntot.dat"}, {12, "z5clntsrvot.dat"},
    {13, "z5srvappot.dat"}, {14, "z5srvot.dat"},     {15, "z5subtxins.dat"}, {16, "z5subtxot.dat"},
    {17, "z5txins.dat"},    {18, "z5txot.dat"},
};
constexpr TypeName kZ6Types[] = {
    {19, "z6appot.dat"},    {20, "z6clntappot.dat"}, {21, "z6clntot.dat"}, {22, "z6subtxins.dat"},
    {23, "z6subtxot.dat"},  {24, "z6txins.dat"},     {25, "z6txot.dat"},
};

// Linear scan comparing whole strings; 0 means not found, and no table holds type 0, so callers
// can treat 0 as unknown.
template <size_t N>
int32_t lookUp(const TypeName (&table)[N], const char* text) {
  for (const TypeName& entry : table)
    if (std::strcmp(entry.text, text) == 0) return entry.type;
  return 0;
}

}  // namespace

int32_t getZ4ODIFileType(const char* text) {
  int32_t type = lookUp(kZ4Types, text);
  if (type == 0) CLog::error("%s Can't find Z4 ODI file type for [%s]", "getZ4ODIFileType", text);
  return type;
}

int32_t getZ5ODIFileType(const char* text) {
  int32_t type = lookUp(kZ5Types, text);
  if (type == 0) CLog::error("%s Can't find Z5 ODI file type for [%s]", "getZ5ODIFileType", text);
  return type;
}

int32_t getZ6ODIFileType(const char* text) {
  int32_t type = lookUp(kZ6Types, text);
  if (type == 0) CLog::error("%s Can't find Z6 ODI file type for [%s]\n", "getZ6ODIFileType", text);
  return type;
}

CODIFile::CODIFile() : _name{}, _period(0), _version(-1), _type(0) {}

void CODIFile::pickApartName(const char* path) {
  static const char* const kName = "CODIFile::pickApartName";
  // Fields are reset first so a null path or a name without '_' leaves the documented defaults
  // rather than values from an earlier call.
  _period = 0;
  _version = -1;
  _type = 0;
  _name[0] = '\0';
  if (path == nullptr) {
    CLog::min("%s ERROR, input pszName is NULL", kName);
    return;
  }
  std::snprintf(_name, sizeof(_name), "%s", path);
  const char* slash = std::strrchr(path, '/');
  const char* backslash = std::strrchr(path, '\\');
  const char* base = path;
  if (slash != nullptr) base = slash + 1;
  // The later of the two separators wins, so both "a\b/c" and "a/b\c" give the base "c".
  if (backslash != nullptr && backslash + 1 > base) base = backslash + 1;
  const char* first = std::strchr(base, '_');
  if (first == nullptr) return;
  const char* last = std::strrchr(base, '_');
  // strtol stops at the first non-digit: "200501_1_z6txot.dat" gives period 200501, and a base
  // starting with a letter gives 0.
  _period = static_cast<int32_t>(std::strtol(base, nullptr, 10));
  // With one '_' the name is the version-0 form: "200501_z6txot.dat" gives version 0 and type text
  // "z6txot.dat" (25). With two, "200501_1_z6txot.dat" gives version 1 from the text after the
  // first '_'.
  _version = last != first ? static_cast<int32_t>(std::strtol(first + 1, nullptr, 10)) : 0;
  const char* text = last + 1;
  if (std::strncmp(text, "z4", 2) == 0)
    _type = getZ4ODIFileType(text);
  else if (std::strncmp(text, "z5", 2) == 0)
    _type = getZ5ODIFileType(text);
  else if (std::strncmp(text, "z6", 2) == 0)
    _type = getZ6ODIFileType(text);
  else
    CLog::error("%s ODI file [%s] does not contain standard type (i.e. z4, z5, z6)", kName, path);
}

int32_t getPeriodFromFileName(const char* path) {
  if (path == nullptr) return 0;
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return 0;
  int period = 0;
  // Scanning starts at the slash itself so the literal '/' in the format matches it; a bare name
  // without '/' or a base not starting with digits gives 0.
  if (std::sscanf(slash, "/%d_", &period) != 1) return 0;
  return period;
}

bool makeODIFileName(char* out, size_t size, const char* directory, int32_t period,
                     const char* type) {
  size_t length = std::strlen(directory);
  // Example: directory "/data/odi", period 200501 and type "z6txot" give
  // "/data/odi/200501_1_z6txot.dat"; ".dat" is appended here, so `type` is passed without it.
  const char* separator = (length > 0 && directory[length - 1] == '/') ? "" : "/";
  int written = std::snprintf(out, size, "%s%s%d_%d_%s.dat", directory, separator, period,
                              ODI_FILE_VERSION, type);
  // snprintf returns the length it needed, so a value of `size` or more means the name was cut.
  return written > 0 && static_cast<size_t>(written) < size;
}
