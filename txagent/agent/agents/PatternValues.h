// Condition values of the pattern table agents: trimmed heap copies of text
// values, released when replaced or at the end of the call.
#pragma once

#include <cstdlib>
#include <memory>

#include "yz2util.h"

struct FreeText {
  void operator()(char* text) const { free(text); }
};
using PatternText = std::unique_ptr<char, FreeText>;

inline PatternText patternText(const char* value, int length) {
  return PatternText(YZ2_NewCopyNoPad(value, length));
}
