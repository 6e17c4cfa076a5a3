// Caseless '*' wildcards of the transaction and client patterns.
//
// '*' stands for any run of characters, none included; there is no other
// wildcard. Texts are UTF-8 and compared after default case folding.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <string>
#include <vector>

struct PatternSegment {
  enum Kind { EXACT, PREFIX, SUFFIX, CONTAINS };
  Kind kind;
  std::string text;
  icu::UnicodeString folded;  // text, converted and case-folded once
};

// A compiled pattern: its segments in order. Empty for an empty pattern.
struct CompiledPattern {
  std::vector<PatternSegment> segments;
};

// A text to be matched against several patterns: converted and case-folded
// on first use, then reused. The text must outlive the object.
class MatchText {
 public:
  explicit MatchText(const char* text) : _text(text), _ready(false) {}
  const char* text() const { return _text; }
  const icu::UnicodeString& folded();

 private:
  const char* _text;
  bool _ready;
  icu::UnicodeString _folded;
};

// Compiles `text` (null counts as empty). The caller frees it with
// freePattern.
CompiledPattern* compilePattern(const char* text);
void freePattern(CompiledPattern* pattern);

// True when `text` matches `pattern`: always for the pattern "*", never for
// a missing pattern or text or an empty pattern. `compiled` is the pattern's
// compiled form, or null to compile it now.
bool matchPattern(const char* pattern, const char* text, const CompiledPattern* compiled);
// The same for a text that is matched against several patterns.
bool matchPattern(const char* pattern, MatchText& text, const CompiledPattern* compiled);
bool matchPatternOnce(const char* pattern, const char* text);

// `pattern` without one leading and one trailing '*', cut to size - 1
// characters (at most 254) and terminated; empty when nothing is left.
void stripPatternStars(const char* pattern, char* out, size_t size);

// `text` kept up to and including its n-th '.', followed by '*'
// ("192.168.1.15" -> "192.168.1.*"); a text with fewer dots stays whole, and
// n below 1 gives "*". `out` holds `size` bytes.
void truncateAfterParts(const char* text, char* out, size_t size, int n);
