/*
 * Implements the configuration model, the text parser and writer, the stored-file writers and the
 * inter-process lock. Sections and instances live in deques beside a name-to-position map, so
 * appending never moves them and handed-out pointers stay valid. Parsing fills a scratch
 * AgentConfig that replaces the caller's only on success. Writers of the agent file read it, merge
 * in their one section and rewrite it whole; every write goes to a temporary beside its target,
 * which store renames over it or, while staging, queues for commit.
 */
#include "ycq_config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config_files.h"
#include "qsf1.h"
#include "ycq_util.h"

namespace YCQ {

ConfigSection* ConfigBase::getSection(int index) {
  if (index < 0 || index >= getNumSections()) return nullptr;
  return &_sections[static_cast<size_t>(index)];
}

// Looking the name up first keeps names unique; the recorded position is the deque's size before
// the append, which is where the new section lands.
ConfigSection* ConfigBase::addSection(const String& name) {
  if (ConfigSection* found = findSection(name)) return found;
  _index.emplace(name.str(), _sections.size());
  _sections.emplace_back(name);
  return &_sections.back();
}

ConfigSection* ConfigBase::findSection(const String& name) {
  auto it = _index.find(name.str());
  return it == _index.end() ? nullptr : &_sections[it->second];
}

InstanceConfig* AgentConfig::getInstance(const String& name) {
  auto it = _index.find(name.str());
  return it == _index.end() ? nullptr : &_instances[it->second];
}

InstanceConfig* AgentConfig::createInstance(const String& name) {
  if (InstanceConfig* found = getInstance(name)) return found;
  _index.emplace(name.str(), _instances.size());
  _instances.emplace_back(name);
  return &_instances.back();
}

Array<String> AgentConfig::getInstanceNames() const {
  Array<String> names;
  for (const InstanceConfig& i : _instances) names.append(i.getName());
  return names;
}

// Copying entry by entry keeps entries of current that update lacks, and new names go after
// existing ones. Example: current {a=1, b=2} and update {b=3, c=4} give {a=1, b=3, c=4}.
void AgentConfig::updateConfiguration(AgentConfig& current, AgentConfig& update) {
  for (InstanceConfig& from : update._instances) {
    InstanceConfig* to = current.createInstance(from.getName());
    for (int i = 0; i < from.getNumSections(); i++) {
      ConfigSection* section = from.getSection(i);
      ConfigSection* target = to->addSection(section->getName());
      Array<String> names = section->getEntryNames();
      for (unsigned n = 0; n < names.getSize(); n++) {
        String value;
        section->getEntryValue(names[n], value);
        target->writeEntry(names[n], value);
      }
    }
  }
}

namespace {

using files::syncFolderOf;

// An empty line also counts as blank, since find_first_not_of then returns npos.
bool isBlank(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

// Only the three escapes are decoded; a trailing lone backslash or one before any other character
// is copied as is. Example: the raw text a\tb\nc becomes a\tb, a line feed and c.
std::string unescape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); i++) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      char next = value[i + 1];
      if (next == '\\' || next == 'n' || next == 'r') {
        out.push_back(next == '\\' ? '\\' : next == 'n' ? '\n' : '\r');
        i++;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

// A last line without a line end is still read, and a text ending in a line feed yields no extra
// empty line because the loop stops at the text's size.
bool parseText(const std::string& text, AgentConfig& config) {
  InstanceConfig* instance = nullptr;
  ConfigSection* section = nullptr;
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Only one trailing carriage return is removed, so "\r\n" and "\n" endings read the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool isFirst = first;
    first = false;

    // FULL_CONFIG is skipped only as the very first line; anywhere else it has no "=" and makes
    // the text invalid.
    if (isFirst && line == "FULL_CONFIG") continue;
    // isBlank has already caught the empty line, so line[0] exists here.
    if (isBlank(line) || line[0] == '#') continue;
    static const std::string kInstance = "INSTANCE=";
    if (line.compare(0, kInstance.size(), kInstance) == 0) {
      instance = config.createInstance(String(line.substr(kInstance.size())));
      // Clearing the section sends entries that follow straight after the INSTANCE line to the
      // instance's unnamed section.
      section = nullptr;
      continue;
    }
    if (!instance) instance = config.createInstance(String());
    // A bracketed line is a header even when it holds "="; "[]" names the unnamed section.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = instance->addSection(String(line.substr(1, line.size() - 2)));
      continue;
    }
    size_t eq = line.find('=');
    // The partly filled config is thrown away by parseConfigFromStream, which only moves a fully
    // parsed one.
    if (eq == std::string::npos) return false;
    if (!section) section = instance->addSection(String());
    section->writeEntry(String(line.substr(0, eq)), String(unescape(line.substr(eq + 1))));
  }
  return true;
}

// The inverse of unescape, so a value holding a line feed stays on one line: a line feed is
// written as \n and a backslash as \\.
std::string escape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

void writeSection(ConfigSection& section, bool header, std::string& text) {
  if (header) text += "[" + section.getName().str() + "]\n";
  Array<String> names = section.getEntryNames();
  for (unsigned n = 0; n < names.getSize(); n++) {
    String value;
    section.getEntryValue(names[n], value);
    text += names[n].str() + "=" + escape(value.str()) + "\n";
  }
}

// Sections in their order. The unnamed one needs no header line when it
// comes first with entries; otherwise it is written as "[]", so that it
// reads back into itself in its place.
void writeInstance(InstanceConfig& instance, const String& name, std::string& text,
                   bool withBasic = true) {
  text += "INSTANCE=" + name.str() + "\n";
  for (int i = 0; i < instance.getNumSections(); i++) {
    const String& section = instance.getSection(i)->getName();
    if (!withBasic && section == ConfigBase::kBasicSection) continue;
    // The unnamed section omits its header only as the first section with entries; an empty one
    // still gets "[]", otherwise reading the text back would not recreate it.
    const bool header = i > 0 || !section.isEmpty() || instance.getSection(i)->getEntryNames().getSize() == 0;
    writeSection(*instance.getSection(i), header, text);
  }
}

// The folder of path, made when it is missing.
void makeFolderOf(const std::string& path) {
  // No slash, or a file at the root, leaves nothing to make. Only the last folder is made, not its
  // parents; an existing folder makes mkdir fail and keeps its mode.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  std::string folder = path.substr(0, slash);
  if (mkdir(folder.c_str(), 0755) == 0) chmod(folder.c_str(), 0755);  // whatever the umask
}

// The contents in a new temporary beside path, its folder made when missing.
bool writeTemporary(const std::string& path, const std::string& contents, std::string& temporary,
                    mode_t mode) {
  makeFolderOf(path);
  return QSF1_WriteTemporaryBeside(path, contents, temporary, mode);
}

// Compares case-insensitively against the suffix: "dbPassword" matches, "PASSWORDS" does not.
bool endsWithPassword(const std::string& key) {
  static const char kPassword[] = "PASSWORD";
  const size_t n = sizeof kPassword - 1;
  if (key.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (toupper(static_cast<unsigned char>(key[key.size() - n + i])) != kPassword[i]) return false;
  return true;
}

// A tagged (encrypted) value or a password key among the sections.
bool holdsSecret(InstanceConfig& instance) {
  for (int i = 0; i < instance.getNumSections(); i++) {
    ConfigSection* section = instance.getSection(i);
    Array<String> names = section->getEntryNames();
    for (unsigned n = 0; n < names.getSize(); n++) {
      String value;
      section->getEntryValue(names[n], value);
      // compare on a shorter value simply does not match; the prefixes are case-sensitive.
      if (endsWithPassword(names[n].str()) || value.str().compare(0, 5, "{DES:") == 0 ||
          value.str().compare(0, 8, "{AES256:") == 0)
        return true;
    }
  }
  return false;
}

// One secret in any instance makes the whole file 0600.
mode_t modeFor(AgentConfig& config) {
  Array<String> names = config.getInstanceNames();
  for (unsigned i = 0; i < names.getSize(); i++)
    if (holdsSecret(*config.getInstance(names[i]))) return 0600;
  return 0644;
}

// The agent file's configuration, empty when the file is missing; false
// when it exists but does not parse (it must then not be overwritten).
bool readAgentFile(const String& pc, AgentConfig& config, std::string& path) {
  String p;
  if (!ConfigWriter::agentFilePath(pc, p)) return false;
  path = p.str();
  // A missing file succeeds with config left empty, so the first write creates it; any other
  // access error is a failure.
  if (access(path.c_str(), F_OK) != 0) return errno == ENOENT;
  return ConfigParser::parseConfigFromFile(p, config);
}

}  // namespace

bool ConfigParser::parseConfigFromStream(const String& text, AgentConfig& config) {
  AgentConfig parsed;
  if (!parseText(text.str(), parsed)) return false;
  // The move replaces everything config held, so a successful parse never mixes old and new
  // content.
  config = std::move(parsed);  // no copy of a large configuration
  return true;
}

bool ConfigParser::parseConfigFromFile(const String& path, AgentConfig& config) {
  FILE* f = fopen(path.str().c_str(), "rb");
  if (!f) return false;
  std::string contents;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) contents.append(buffer, n);
  bool failed = ferror(f) != 0;  // a folder, for one, opens but cannot be read
  fclose(f);
  if (failed) return false;
  return parseConfigFromStream(String(contents), config);
}

bool ConfigParser::parseConfig(const String& pc, const String& instance, AgentConfig& config,
                               bool* missing) {
  // A path that cannot be built, when there is no home folder, is reported as missing too.
  if (missing) *missing = false;
  String path;
  if (!ConfigWriter::instanceFilePath(pc, instance, path)) {
    if (missing) *missing = true;
    return false;
  }
  if (access(path.str().c_str(), F_OK) != 0) {
    if (missing) *missing = true;
    return false;
  }
  return parseConfigFromFile(path, config);
}

bool ConfigParser::getBasicConfig(const String& pc, ConfigSection& section) {
  AgentConfig stored;
  String path;
  if (!ConfigWriter::agentFilePath(pc, path) || !parseConfigFromFile(path, stored)) return false;
  InstanceConfig* instance = stored.getInstance(String());
  ConfigSection* basic = instance ? instance->getBasicSection() : nullptr;
  if (!basic) return false;
  Array<String> names = basic->getEntryNames();
  for (unsigned n = 0; n < names.getSize(); n++) {
    String value;
    basic->getEntryValue(names[n], value);
    section.writeEntry(names[n], value);
  }
  return true;
}

bool ConfigParser::getZHXSettings(const String& pc, StrStrMap& settings) {
  AgentConfig stored;
  String path;
  if (!ConfigWriter::agentFilePath(pc, path) || !parseConfigFromFile(path, stored)) return false;
  InstanceConfig* instance = stored.getInstance(String());
  ConfigSection* zhx = instance ? instance->findSection("ZHX") : nullptr;
  if (!zhx) return false;
  Array<String> names = zhx->getEntryNames();
  // An empty ZHX section counts as no settings.
  if (names.getSize() == 0) return false;
  for (unsigned n = 0; n < names.getSize(); n++) {
    String value;
    zhx->getEntryValue(names[n], value);
    settings.put(names[n], value);
  }
  return true;
}

bool ConfigWriter::agentFilePath(const String& pc, String& path) {
  if (!Util::getBrenwickConfigDir(path)) return false;
  // Example: config folder "/h/agtqorm6/", host "box" and pc "ab" give "/h/agtqorm6/box_ab.cfg".
  path.append(Util::getHostName()).append("_").append(pc).append(".cfg");
  return true;
}

bool ConfigWriter::instanceFilePath(const String& pc, const String& instance, String& path) {
  if (!Util::getBrenwickConfigDir(path)) return false;
  // With the same values the default instance gives "/h/agtqorm6/box_ab_.cfg", with the trailing
  // underscore kept.
  path.append(Util::getHostName()).append("_").append(pc).append("_").append(instance).append(".cfg");
  return true;
}

bool ConfigWriter::writeStream(AgentConfig& config, String& text) {
  std::string out;
  Array<String> names = config.getInstanceNames();
  for (unsigned i = 0; i < names.getSize(); i++)
    writeInstance(*config.getInstance(names[i]), names[i], out);
  text = String(out);
  return true;
}

bool ConfigWriter::writeBasicConfig(AgentConfig& config, const String& pc) {
  InstanceConfig* from = config.getInstance(String());
  ConfigSection* basic = from ? from->getBasicSection() : nullptr;
  // No basic section in the default instance: nothing is stored and the call still succeeds.
  if (!basic) return true;  // nothing to write
  noteAgent(pc);
  AgentConfig stored;
  std::string path;
  // An agent file that exists but does not parse stops the write, so it is not replaced by a file
  // holding only the new section.
  if (!readAgentFile(pc, stored, path)) return false;
  // Entries of the stored basic section that the new one lacks are kept; the file's other sections
  // and instances are written back unchanged.
  ConfigSection* target = stored.createInstance(String())->addSection(ConfigBase::kBasicSection);
  Array<String> names = basic->getEntryNames();
  for (unsigned n = 0; n < names.getSize(); n++) {
    String value;
    basic->getEntryValue(names[n], value);
    target->writeEntry(names[n], value);
  }
  String text;
  return writeStream(stored, text) && store(path, text.str(), modeFor(stored));
}

bool ConfigWriter::writeConfig(AgentConfig& config, const String& pc, const String& instance) {
  InstanceConfig* from = config.getInstance(instance);
  if (!from) {
    Array<String> names = config.getInstanceNames();
    // A configuration without instances has nothing to store under any name.
    if (names.getSize() == 0) return false;
    from = config.getInstance(names[0]);
  }
  String path;
  if (!instanceFilePath(pc, instance, path)) return false;
  noteAgent(pc);
  std::string text;
  // The default instance's basic section lives in the agent file.
  writeInstance(*from, instance, text, !instance.isEmpty());
  // The mode is judged on the whole source instance, its basic section included even when that
  // section is left out of the text.
  return store(path.str(), text, holdsSecret(*from) ? 0600 : 0644);
}

bool ConfigWriter::writeSettings(const String& pc, StrStrMap settings) {
  noteAgent(pc);
  AgentConfig stored;
  std::string path;
  if (!readAgentFile(pc, stored, path)) return false;
  // Settings replace ZHX entries of the same name; other ZHX entries stay.
  ConfigSection* target = stored.createInstance(String())->addSection("ZHX");
  Array<String> names = settings.getKeys();
  for (unsigned n = 0; n < names.getSize(); n++) {
    String value;
    settings.get(names[n], value);
    target->writeEntry(names[n], value);
  }
  String text;
  return writeStream(stored, text) && store(path, text.str(), modeFor(stored));
}

bool ConfigWriter::store(const std::string& path, const std::string& text, mode_t mode) {
  std::string temporary;
  if (!writeTemporary(path, text, temporary, mode)) return false;
  // While staging, the synced temporary is kept and queued with its target for commit or discard.
  if (_staging) {
    _staged.emplace_back(temporary, path);
    return true;
  }
  // A failed rename removes the temporary and leaves the target as it was.
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  syncFolderOf(path);
  return true;
}

bool ConfigLock::acquire(const String& path, int timeoutMs) {
  std::string name = path.str() + ".lock";
  makeFolderOf(name);
  // Another user's lock file could be held for ever: only our own is used.
  int fd = QSF1_OpenTrusted(name.c_str(), O_RDWR | O_CREAT, 022, 0600);
  if (fd < 0) return false;
  // Polled, so that a holder that never lets go cannot keep us for ever.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The pause doubles after each busy try up to 20 ms: 1, 2, 4, 8, 16, 20, 20 and so on.
  int pauseMs = 1;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    // An interrupted try is retried like a busy one. The deadline is checked only after a failed
    // try, so even a timeout of 0 makes one attempt.
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      close(fd);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    pauseMs = std::min(pauseMs * 2, 20);
  }
  // Each successful acquire adds one descriptor, so one object can hold several locks, all
  // released together.
  _fds.push_back(fd);
  return true;
}

void ConfigLock::release() {
  // Last taken, first let go.
  for (auto it = _fds.rbegin(); it != _fds.rend(); ++it) close(*it);
  // Closing each descriptor drops its flock; clearing makes a second release, as from the
  // destructor, close nothing.
  _fds.clear();
}

}  // namespace YCQ
