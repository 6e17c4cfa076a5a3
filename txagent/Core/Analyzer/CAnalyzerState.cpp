/*
 * Keeps a small key=value state file in memory and writes it back on every change. The constructor
 * derives the path and loads the lines. setValue updates the entry in memory and then rewrites the
 * whole file, while getValue only reads memory. Duplicate keys from the file are kept, and lookups
 * use the first one.
 */
#include "CAnalyzerState.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "AnalyzerSettings.h"
#include "CLog.h"
#include "qsf1.h"

CAnalyzerState::CAnalyzerState(const char* name) {
  std::string base = getBaseDir();
  if (base.empty()) {
    CLog::error("CAnalyzerState, no base directory: state file of [%s] not kept",
                name != nullptr ? name : "");
    // _path stays empty, so every write fails and nothing is kept on disk.
    return;
  }
  // Adds the separator only when it is missing: base "d" gives "d/<name>StateFile".
  if (base.back() != '/') base += '/';
  _path = base + (name != nullptr ? name : "") + "StateFile";
  read();
}

void CAnalyzerState::read() {
  _entries.clear();
  std::ifstream in(_path);
  if (!in) return;
  std::string line;
  while (std::getline(in, line)) {
    // Drops a trailing carriage return so that files with CRLF line ends parse the same way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Splits at the first '=', so a value may itself contain '='; lines without one are skipped.
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    addEntry(line.substr(0, equals), line.substr(equals + 1));
  }
}

bool CAnalyzerState::write() const {
  static const char* const kName = "CAnalyzerState::write";
  if (_path.empty()) return false;
  // A temporary made exclusively beside the file, synced and renamed.
  std::string text;
  for (const Entry& entry : _entries) text += entry.key + "=" + entry.value + "\n";
  if (!QSF1_ReplaceFile(_path, text, 0644)) {
    CLog::error("%s, Failed to write state file[%s] errno[%d]", kName, _path.c_str(), errno);
    return false;
  }
  return true;
}

CAnalyzerState::Entry* CAnalyzerState::findEntry(const char* key) {
  for (Entry& entry : _entries)
    if (entry.key == key) return &entry;
  return nullptr;
}

const CAnalyzerState::Entry* CAnalyzerState::findEntry(const char* key) const {
  for (const Entry& entry : _entries)
    if (entry.key == key) return &entry;
  return nullptr;
}

void CAnalyzerState::addEntry(const std::string& key, const std::string& value) {
  _entries.push_back({key.substr(0, MAX_KEY), value.substr(0, MAX_VALUE)});
}

bool CAnalyzerState::getValue(const char* key, char* out, size_t size) const {
  if (key == nullptr) return false;
  const Entry* entry = findEntry(key);
  if (entry == nullptr) return false;
  // A null out or a size of 0 makes this a presence check only.
  if (out != nullptr && size >= 1) std::snprintf(out, size, "%s", entry->value.c_str());
  return true;
}

bool CAnalyzerState::setValue(const char* key, const char* value) {
  if (key == nullptr) return false;
  std::string text = value != nullptr ? value : "";
  Entry* entry = findEntry(key);
  if (entry != nullptr)
    entry->value = text.substr(0, MAX_VALUE);
  else
    addEntry(key, text);
  return write();
}
