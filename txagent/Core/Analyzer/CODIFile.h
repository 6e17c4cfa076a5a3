// Names of the analyzer's history (ODI) files: "<period>_<version>_<type>.dat"
// in the ARM ODI directory, and the version-0 form "<period>_<type>.dat".
#pragma once

#include <cstddef>
#include <cstdint>

// ODI file types by type text (the whole text after the last '_').
enum : int32_t {
  ODI_TYPE_NONE = 0,
  ODI_TYPE_Z6APPOT = 19,
  ODI_TYPE_Z6CLNTAPPOT = 20,
  ODI_TYPE_Z6CLNTOT = 21,
  ODI_TYPE_Z6SUBTXINS = 22,
  ODI_TYPE_Z6SUBTXOT = 23,
  ODI_TYPE_Z6TXINS = 24,
  ODI_TYPE_Z6TXOT = 25,
};

// Format version of the files the analyzer writes.
constexpr int32_t ODI_FILE_VERSION = 1;

// A parsed ODI file name.
class CODIFile {
 public:
  CODIFile();
  explicit CODIFile(const char* path) : CODIFile() { pickApartName(path); }

  // Splits the base name (after the last '/' or '\\'). No path, or no '_'
  // in the name: period 0, version -1, type 0.
  void pickApartName(const char* path);

  const char* getName() const { return _name; }
  int32_t getPeriod() const { return _period; }
  int32_t getVersion() const { return _version; }
  int32_t getType() const { return _type; }

 private:
  char _name[261];
  int32_t _period;
  int32_t _version;
  int32_t _type;
};

// Types of the texts "z4appot.dat" .. "z4txot.dat" (1..8), "z5appot.dat" ..
// "z5txot.dat" (9..18) and "z6appot.dat" .. "z6txot.dat" (19..25); 0 with
// an error line for any other text.
int32_t getZ4ODIFileType(const char* text);
int32_t getZ5ODIFileType(const char* text);
int32_t getZ6ODIFileType(const char* text);

// The period in a path: the decimal number right after the last '/'
// followed by '_'; 0 when there is no '/' or no number.
int32_t getPeriodFromFileName(const char* path);

// "<directory>/<period>_<version>_<type>.dat" into `out`; a directory that
// already ends with '/' gets no second one. False when it does not fit.
bool makeODIFileName(char* out, size_t size, const char* directory, int32_t period,
                     const char* type);
