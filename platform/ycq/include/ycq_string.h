// The configuration library's text type.
#pragma once

#include <cstddef>
#include <string>

namespace YCQ {

// A character pointer into a String's storage, as c_str() hands it out. It
// stays valid while the String lives and is not changed. Callers read
// through it; they never write.
class CharStar {
 public:
  explicit CharStar(char* text) : _text(text) {}
  operator char*() const { return _text; }

 private:
  char* _text;
};

// A text of bytes (UTF-8 in this system). Not thread-safe on its own: a
// String shared between threads is only read.
class String {
 public:
  String() = default;
  String(const char* text) : _text(text ? text : "") {}  // null counts as empty
  String(const char* text, size_t length) : _text(text ? std::string(text, length) : "") {}
  String(const std::string& text) : _text(text) {}

  String& append(const char* text) {
    if (text) _text.append(text);
    return *this;
  }
  String& append(const String& text) {
    _text.append(text._text);
    return *this;
  }

  CharStar c_str() const { return CharStar(const_cast<char*>(_text.c_str())); }
  size_t length() const { return _text.size(); }
  bool isEmpty() const { return _text.empty(); }
  const std::string& str() const { return _text; }

  bool operator==(const String& other) const { return _text == other._text; }
  bool operator!=(const String& other) const { return _text != other._text; }
  bool operator<(const String& other) const { return _text < other._text; }

 private:
  std::string _text;
};

}  // namespace YCQ
