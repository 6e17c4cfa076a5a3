// INI texts into IniFile::parse. What must hold: every name, key and value
// is stored trimmed, holds no line end and lookups find what the listings
// name; the parse written back as "[name]" and "key=value" lines parses to
// the same sections, keys and values.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "patch/IniFile.h"
#include "fuzzTarget.h"
#include "patchFuzzLog.h"

const size_t kFuzzMaxInput = 16384;
const char kFuzzTargetName[] = "patch_ini_fuzzer";

namespace {

using Contents = std::map<std::string, std::map<std::string, std::string>>;

// Uses the same blank set as Util::trim; an empty text counts as trimmed.
bool trimmed(const std::string& text) {
  static const char kBlanks[] = " \t\r\n";
  return text.empty() || (!strchr(kBlanks, text.front()) && !strchr(kBlanks, text.back()));
}

// Collects sections and keys through the listings and checks that each one listed is found again
// by a lookup. A repeated name or key in a listing falls into a single map entry.
bool contentsOf(const IniFile& ini, Contents* out, std::string* failure) {
  for (const std::string& name : ini.getSectionNames()) {
    const IniSection* section = ini.getSection(name);
    if (section == nullptr || section->getName() != name) {
      *failure = "section [" + name + "] is listed but not found by its name";
      return false;
    }
    if (!trimmed(name) || name.find('\n') != std::string::npos) {
      *failure = "section name not trimmed: [" + name + "]";
      return false;
    }
    // operator[] creates the entry even when the section has no keys, so an empty section is part
    // of the contents and must survive the round trip.
    auto& keys = (*out)[name];
    for (const std::string& key : section->getKeys()) {
      std::string value;
      if (!section->getProperty(key, value)) {
        *failure = "key " + key + " is listed but not found";
        return false;
      }
      // A key holding "=" could not be written as "key=value" and read back as the same split, so
      // it counts as a failure here.
      if (!trimmed(key) || !trimmed(value) || key.find('=') != std::string::npos ||
          (value + key).find('\n') != std::string::npos) {
        *failure = "entry not trimmed or split wrongly: " + key + "=" + value;
        return false;
      }
      keys[key] = value;
    }
  }
  return true;
}

// Sections and keys come out in the map's sorted order, not the input's. The contents are compared
// as maps, so order has no effect on the check.
std::string write(const Contents& contents) {
  std::string text;
  for (const auto& section : contents) {
    text += "[" + section.first + "]\n";
    for (const auto& entry : section.second) text += entry.first + "=" + entry.second + "\n";
  }
  return text;
}

std::unique_ptr<IniFile> parseText(const std::string& text, const char* name, StatusRecord* status) {
  const std::string path = patchFuzzHome() + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return nullptr;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return IniFile::parse(path, status);
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  StatusRecord status;
  std::unique_ptr<IniFile> ini = parseText(text, "input.ini", &status);
  // A null result also comes from parseText when the input file cannot be created; that case is
  // reported in the same way.
  if (!ini) {
    *failure = "a readable file was refused: " + status.message;
    return false;
  }
  // Only 0 and 4 are accepted for the input.
  if (status.code != 0 && status.code != 4) {
    *failure = "unexpected status " + std::to_string(status.code);
    return false;
  }
  Contents first;
  if (!contentsOf(*ini, &first, failure)) return false;
  StatusRecord again;
  std::unique_ptr<IniFile> reread = parseText(write(first), "written.ini", &again);
  Contents second;
  // Contents are checked before the status, so a failure text set by contentsOf is the one
  // returned.
  if (!reread || !contentsOf(*reread, &second, failure)) return false;
  // The written text places every key under a section, so it must parse with status 0.
  if (again.code != 0) {
    *failure = "the written text has a key before its first section";
    return false;
  }
  // Compares whole maps: every section, key and value must match.
  if (first != second) {
    *failure = "the written text parses to other contents:\n" + write(first) + "--- became\n" + write(second);
    return false;
  }
  return true;
}
