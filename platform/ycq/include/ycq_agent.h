// Agent descriptors: "y<PC>_desc.xml" in an agent folder, of the form
// <agent description="..."><section name="..." keyProperty="..."
// defaultInstance="yes|no"/>...</agent>.
#pragma once

#include <list>
#include <string>

#include "ycq_string.h"

namespace YCQ {

class NLSText {
 public:
  explicit NLSText(const String& text = String()) : _text(text) {}
  const String& getDefaultText() const { return _text; }

 private:
  String _text;
};

class Section {
 public:
  Section(const String& name, bool hasKey, const String& key, bool defaultInstance)
      : _name(name), _hasKey(hasKey), _key(key), _defaultInstance(defaultInstance) {}
  const String& getName() const { return _name; }
  // Null when the section has no key property.
  const char* getKeyProperty() const { return _hasKey ? _key.str().c_str() : nullptr; }
  bool supportsDefaultInstance() const { return _defaultInstance; }

 private:
  String _name;
  bool _hasKey;
  String _key;
  bool _defaultInstance;
};

class ConfigType {
 public:
  std::list<Section>& getSections() { return _sections; }
  const std::list<Section>& getSections() const { return _sections; }

 protected:
  std::list<Section> _sections;
};

class Agent : public ConfigType {
 public:
  // Null when the descriptor has no description.
  const NLSText* getDescription() const { return _hasDescription ? &_description : nullptr; }

 private:
  friend class AgentFactory;
  bool _hasDescription = false;
  NLSText _description;
};

class AgentFactory {
 public:
  // The descriptor's file name "y<PC>_desc.xml"; true when dir holds it
  // (letter case ignored, as pathExists finds it).
  static bool getAgentMetaFile(const String& dir, const String& pc, String& fileName);
  // 0 when the file was read and parsed, otherwise non-zero.
  static int buildAgent(const String& path, Agent& agent);
};

}  // namespace YCQ
