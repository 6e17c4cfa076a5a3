/*
 * Tokenizes a private copy of a text in two ways. next behaves like strtok, skipping runs of
 * separators and cutting the copy in place. field splits at every single separator, so empty
 * fields survive. Both share one position and done flag, so either continues where the other
 * stopped.
 */
#include "userDataListText.h"

#include <cstring>

char* udlText::next(const char* separators) {
  if (_done) return nullptr;
  char* base = &_text[0];
  if (!*separators) {
    char* start = base + _pos;
    _done = true;
    return *start ? start : nullptr;
  }
  _pos += strspn(base + _pos, separators);
  if (_pos >= _text.size()) {
    _done = true;
    return nullptr;
  }
  char* start = base + _pos;
  size_t length = strcspn(start, separators);
  if (start[length] == '\0') {
    _pos = _text.size();
  } else {
    start[length] = '\0';
    _pos += length + 1;
  }
  return start;
}

char* udlText::field(char separator) {
  if (_done || _pos > _text.size()) return nullptr;
  char* start = &_text[0] + _pos;
  if (_pos == _text.size()) {
    _done = true;
    return nullptr;
  }
  char* end = strchr(start, separator);
  if (!end) {
    _pos = _text.size();
    _done = true;
    return start;
  }
  *end = '\0';
  _pos = static_cast<size_t>(end - &_text[0]) + 1;
  return start;
}
