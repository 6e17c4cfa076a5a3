// Splitting of the definition texts. A udlText holds its own copy of the
// text, so that several walks (groups, attributes, help sections) can run
// side by side, which the C run time's strtok cannot.
#pragma once

#include <string>

class udlText {
 public:
  explicit udlText(const char* text) : _text(text ? text : ""), _pos(0), _done(text == nullptr) {}

  // The next token as strtok gives it: separators in a row count as one,
  // null once the text is used up. An empty separator list gives the rest.
  char* next(const char* separators);
  // The text up to the next `separator` (possibly empty); after the last
  // separator the remainder, then null.
  char* field(char separator);
  // What has not been split yet, or null.
  const char* rest() const { return _done ? nullptr : _text.c_str() + _pos; }

 private:
  std::string _text;
  size_t _pos;
  bool _done;
};
