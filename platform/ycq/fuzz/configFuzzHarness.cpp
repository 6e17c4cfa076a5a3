// Configuration streams into the parser and the merge. What must hold for
// every text: an accepted text written back as a stream parses again to the
// same configuration; a refused one leaves the configuration as it was; a
// merge of two parsed halves holds every entry of the second half and, for
// names the second half lacks, those of the first, and merging the same
// update again changes nothing.
#include <string>
#include <vector>

#include "fuzzTarget.h"
#include "ycq_config.h"

const size_t kFuzzMaxInput = 16384;
const char kFuzzTargetName[] = "ycq_config_fuzzer";

namespace {

using YCQ::AgentConfig;
using YCQ::ConfigParser;
using YCQ::ConfigSection;
using YCQ::ConfigWriter;
using YCQ::InstanceConfig;
using YCQ::String;

// The configuration as one canonical text: instances, sections and entries
// in their order, every value with its length, so that no two differ alike.
std::string dump(AgentConfig& config) {
  std::string out;
  YCQ::Array<String> names = config.getInstanceNames();
  for (unsigned i = 0; i < names.getSize(); ++i) {
    InstanceConfig* instance = config.getInstance(names[i]);
    out += "I" + std::to_string(names[i].length()) + ":" + names[i].str() + "\n";
    if (instance == nullptr) {
      out += "(instance not found by its name)\n";
      continue;
    }
    for (int s = 0; s < instance->getNumSections(); ++s) {
      ConfigSection* section = instance->getSection(s);
      out += " S" + std::to_string(section->getName().length()) + ":" + section->getName().str() + "\n";
      YCQ::Array<String> keys = section->getEntryNames();
      for (unsigned k = 0; k < keys.getSize(); ++k) {
        String value;
        if (!section->getEntryValue(keys[k], value)) out += "(entry not found by its name)";
        out += "  " + std::to_string(keys[k].length()) + ":" + keys[k].str() + "=" +
               std::to_string(value.length()) + ":" + value.str() + "\n";
      }
    }
  }
  return out;
}

// The value of instance/section/key, or false.
bool lookUp(AgentConfig& config, const String& instance, const String& section, const String& key,
            String* value) {
  InstanceConfig* i = config.getInstance(instance);
  ConfigSection* s = i != nullptr ? i->findSection(section) : nullptr;
  return s != nullptr && s->getEntryValue(key, *value);
}

bool checkMerge(AgentConfig& first, AgentConfig& second, std::string* failure) {
  AgentConfig merged;
  AgentConfig::updateConfiguration(merged, first);
  AgentConfig::updateConfiguration(merged, second);
  YCQ::Array<String> instances = merged.getInstanceNames();
  for (unsigned i = 0; i < instances.getSize(); ++i) {
    InstanceConfig* m = merged.getInstance(instances[i]);
    for (int s = 0; s < m->getNumSections(); ++s) {
      ConfigSection* section = m->getSection(s);
      YCQ::Array<String> keys = section->getEntryNames();
      for (unsigned k = 0; k < keys.getSize(); ++k) {
        String got, want;
        section->getEntryValue(keys[k], got);
        if (!lookUp(second, instances[i], section->getName(), keys[k], &want) &&
            !lookUp(first, instances[i], section->getName(), keys[k], &want)) {
          *failure = "merge invented entry " + keys[k].str();
          return false;
        }
        if (got.str() != want.str()) {
          *failure = "merge gave " + keys[k].str() + "=" + got.str() + ", not " + want.str();
          return false;
        }
      }
    }
  }
  // Every entry of the update is in the result.
  YCQ::Array<String> updates = second.getInstanceNames();
  for (unsigned i = 0; i < updates.getSize(); ++i) {
    InstanceConfig* u = second.getInstance(updates[i]);
    for (int s = 0; s < u->getNumSections(); ++s) {
      ConfigSection* section = u->getSection(s);
      YCQ::Array<String> keys = section->getEntryNames();
      for (unsigned k = 0; k < keys.getSize(); ++k) {
        String got;
        if (!lookUp(merged, updates[i], section->getName(), keys[k], &got)) {
          *failure = "merge lost entry " + keys[k].str() + " of the update";
          return false;
        }
      }
    }
  }
  const std::string once = dump(merged);
  AgentConfig::updateConfiguration(merged, second);
  if (dump(merged) != once) {
    *failure = "merging the same update twice changed the configuration";
    return false;
  }
  return true;
}

// Parses, writes back, parses again. *accepted tells whether the text parsed.
bool roundTrip(const std::string& text, AgentConfig& config, bool* accepted, std::string* failure) {
  const std::string empty = dump(config);
  *accepted = ConfigParser::parseConfigFromStream(String(text), config);
  if (!*accepted) {
    if (dump(config) != empty) {
      *failure = "a refused text changed the configuration";
      return false;
    }
    return true;
  }
  // An instance name is the rest of its line: one that ends in a carriage
  // return cannot be written (the line end "\r\n" takes it).
  YCQ::Array<String> names = config.getInstanceNames();
  for (unsigned i = 0; i < names.getSize(); ++i)
    if (!names[i].str().empty() && names[i].str().back() == '\r') return true;
  String written;
  if (!ConfigWriter(true).writeStream(config, written)) {
    *failure = "a parsed configuration was not written";
    return false;
  }
  AgentConfig again;
  if (!ConfigParser::parseConfigFromStream(written, again)) {
    *failure = "the written stream does not parse:\n" + written.str();
    return false;
  }
  if (dump(again) != dump(config)) {
    *failure = "the written stream parses to another configuration:\n" + dump(config) + "--- became\n" +
               dump(again) + "--- written\n" + written.str();
    return false;
  }
  return true;
}

}  // namespace

bool fuzzRunOne(const uint8_t* data, size_t size, std::string* failure) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  AgentConfig whole;
  bool accepted = false;
  if (!roundTrip(text, whole, &accepted, failure)) return false;
  // The text cut at a line end into two streams, merged in turn.
  const size_t cut = text.find('\n', text.size() / 2);
  if (cut == std::string::npos) return true;
  AgentConfig first, second;
  bool firstOk = false, secondOk = false;
  if (!roundTrip(text.substr(0, cut + 1), first, &firstOk, failure)) return false;
  if (!roundTrip(text.substr(cut + 1), second, &secondOk, failure)) return false;
  if (firstOk && secondOk) return checkMerge(first, second, failure);
  return true;
}
