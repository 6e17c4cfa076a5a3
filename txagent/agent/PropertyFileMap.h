// The agent's property map: one process-wide map of text keys to text
// values holding the property file's entries, the built-in keys and the
// instance configuration. Start-up creates and fills it on its own thread
// before the framework, the Java side and the analyzer run; afterwards it is
// only read, from any thread (the map's reader/writer lock lets readers run
// at once).
#pragma once

#include <string>
#include <utility>

#include "ycq.h"

// Property file format: text lines, "\n" or "\r\n" removed. A line that
// holds '=' is an entry: the key is everything before the first '=', the
// value everything after it, both as they stand (no trimming, quoting,
// escapes or comments). Lines without '=' are ignored. A line longer than
// kMaxPropertyLine characters is skipped whole and traced. A key seen again
// replaces the earlier value in place.
class PropertyFileMap : public YCQ::StrStrMap {
 public:
  static constexpr int kMaxPropertyLine = 4095;

  explicit PropertyFileMap(std::string fileName) : _fileName(std::move(fileName)) {}
  ~PropertyFileMap() override {}

  // Empties the map and reads the file. False when it cannot be opened (the
  // map is then empty).
  bool load();

 private:
  std::string _fileName;
};

// The process-wide map: null until createAgentProperties runs.
extern PropertyFileMap* agentProperties;

// Creates the map on YZ2_DetailsPath and loads it (the result is not
// examined). Called once, by the configuration read at start-up.
void createAgentProperties();
// The value stored under the name; "" when absent or before the map exists.
YCQ::String getAgentProperty(const YCQ::String& name);
// Puts the entry when the map exists; otherwise does nothing.
void setAgentProperty(const YCQ::String& name, const YCQ::String& value);
// All keys in the map's order; an empty array before the map exists.
YCQ::Array<YCQ::String> getAgentPropertyNames();

// True when the property's value must not be shown: its key ends in
// "PASSWORD", in any letter case.
bool isSecretProperty(const char* key);

// Tests only: deletes the map, as before createAgentProperties.
// REQUIRES: no other thread reads it.
void resetAgentPropertiesForTest();
