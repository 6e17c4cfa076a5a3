/*
 * Compiles '*' patterns into ordered segments and matches case-folded texts against them.
 * compilePattern splits a pattern at each '*'. A leading literal becomes EXACT when it is the
 * whole pattern and PREFIX otherwise, and each starred piece becomes CONTAINS, or SUFFIX when it
 * is last; every segment is folded once. matchSegments walks the segments over the folded text and
 * moves a position forward, so the pieces must match in order. MatchText folds its text on first
 * use and keeps the result, so one text matched against several patterns is folded only once.
 */
#include "Wildcard.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstring>

namespace {

// Example: "ABC" takes the ASCII path and becomes u"abc". A byte of 0x80 or above, or a length
// that does not fit int32_t, falls through to UTF-8 conversion and full default folding, and so
// does a failed getBuffer allocation.
icu::UnicodeString folded(const char* text) {
  // ASCII folds to ASCII with only A-Z changed: no conversion, no tables.
  const size_t n = strlen(text);
  size_t ascii = 0;
  while (ascii < n && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
  if (ascii == n && n < 0x7fffffff) {
    icu::UnicodeString u;
    const int32_t length = static_cast<int32_t>(n);
    if (length == 0) return u;
    if (char16_t* out = u.getBuffer(length)) {
      for (int32_t i = 0; i < length; ++i) {
        const char c = text[i];
        out[i] = static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      }
      u.releaseBuffer(length);
      return u;
    }
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return u;
}

bool matchSegments(const CompiledPattern& compiled, MatchText& text) {
  if (compiled.segments.empty()) return false;
  // A text whose first character is ASCII folds it to its ASCII lower case
  // (folding works per character), so a prefix whose first character is
  // another refuses it before the text is folded at all.
  const PatternSegment& first = compiled.segments.front();
  // An empty text gives lead 0, which no folded prefix starts with, so such a text is refused here
  // whenever the first segment is a non-empty prefix.
  const auto lead = static_cast<unsigned char>(text.text()[0]);
  if (first.kind == PatternSegment::PREFIX && first.folded.length() > 0 && lead < 0x80) {
    const char16_t lower = lead >= 'A' && lead <= 'Z' ? static_cast<char16_t>(lead + 32) : lead;
    if (first.folded.charAt(0) != lower) return false;
  }
  const icu::UnicodeString& t = text.folded();
  // The index in the folded text where the earlier segments' match ended; later pieces must lie at
  // or after it.
  int32_t position = 0;
  for (const PatternSegment& segment : compiled.segments) {
    const icu::UnicodeString& s = segment.folded;
    switch (segment.kind) {
      case PatternSegment::EXACT:
        if (t != s) return false;
        break;
      case PatternSegment::PREFIX:
        // Most texts differ in their first character: decided without ICU.
        if (s.length() > 0 && (t.length() < s.length() || t.charAt(0) != s.charAt(0)))
          return false;
        if (!t.startsWith(s)) return false;
        position = s.length();
        break;
      case PatternSegment::SUFFIX:
        // The suffix must start at or after position. Example: "a*a" against "a" gives PREFIX "a"
        // (position 1) and SUFFIX "a"; endsWith holds, but 1 - 1 = 0 < 1 refuses it.
        if (!t.endsWith(s) || t.length() - s.length() < position) return false;
        break;
      case PatternSegment::CONTAINS: {
        // Searching from position keeps the pieces in order and without overlap. Example: "*b*a*"
        // against "ab" finds b at 1, and then no a is found from index 2.
        int32_t at = t.indexOf(s, position);
        if (at < 0) return false;
        position = at + s.length();
        break;
      }
    }
  }
  return true;
}

}  // namespace

// Example: "**ab*cd*" loses one leading '*' and becomes "*ab*cd*". That splits into "*ab", "*cd"
// and "*", giving CONTAINS ab and CONTAINS cd, with the trailing star dropped.
CompiledPattern* compilePattern(const char* text) {
  auto* compiled = new CompiledPattern;
  std::string p = text != nullptr ? text : "";
  // Of a leading run of '*', only the last counts.
  size_t start = 0;
  while (start + 1 < p.size() && p[start] == '*' && p[start + 1] == '*') ++start;
  p.erase(0, start);
  if (p.empty()) return compiled;

  // Pieces end before the next '*'; a piece keeps its own leading '*'.
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < p.size()) {
    // The search starts at at + 1 so that the '*' at `at` stays in the piece it begins.
    size_t next = p.find('*', at + 1);
    if (next == std::string::npos) next = p.size();
    pieces.push_back(p.substr(at, next - at));
    at = next;
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    const bool last = i + 1 == pieces.size();
    // A bare '*' after the first piece is a trailing star or part of a '*' run. The piece before
    // it already counts as not last, so that piece is PREFIX or CONTAINS. A lone "*" at index 0 is
    // kept and becomes SUFFIX "", which every text ends with.
    if (i > 0 && piece == "*") continue;
    PatternSegment segment;
    if (piece[0] != '*') {
      segment.kind = last ? PatternSegment::EXACT : PatternSegment::PREFIX;
      segment.text = piece;
    } else {
      segment.kind = last ? PatternSegment::SUFFIX : PatternSegment::CONTAINS;
      segment.text = piece.substr(1);
    }
    segment.folded = folded(segment.text.c_str());
    compiled->segments.push_back(segment);
  }
  return compiled;
}

void freePattern(CompiledPattern* pattern) { delete pattern; }

// The first call folds the text, with null folded as empty; later calls return the cached result.
const icu::UnicodeString& MatchText::folded() {
  if (!_ready) {
    _folded = ::folded(_text != nullptr ? _text : "");
    _ready = true;
  }
  return _folded;
}

bool matchPattern(const char* pattern, const char* text, const CompiledPattern* compiled) {
  MatchText once(text);
  return matchPattern(pattern, once, compiled);
}

bool matchPattern(const char* pattern, MatchText& text, const CompiledPattern* compiled) {
  if (pattern == nullptr || text.text() == nullptr) return false;
  // "*" matches every text without compiling.
  if (strcmp(pattern, "*") == 0) return true;
  if (compiled != nullptr) return matchSegments(*compiled, text);
  // With no compiled form, the pattern is compiled and freed again on every call.
  CompiledPattern* now = compilePattern(pattern);
  bool matched = matchSegments(*now, text);
  freePattern(now);
  return matched;
}

bool matchPatternOnce(const char* pattern, const char* text) {
  return matchPattern(pattern, text, nullptr);
}

void stripPatternStars(const char* pattern, char* out, size_t size) {
  if (size == 0) return;
  out[0] = '\0';
  if (pattern == nullptr) return;
  size_t n = strlen(pattern);
  const char* begin = pattern;
  if (n > 0 && *begin == '*') {
    ++begin;
    --n;
  }
  if (n > 0 && begin[n - 1] == '*') --n;
  // Example: size 4 and "*abcdef*" give n = 6, cut to 3, producing "abc". "*" and "**" both leave
  // an empty result.
  size_t limit = size - 1 < 254 ? size - 1 : 254;
  if (n > limit) n = limit;
  memcpy(out, begin, n);
  out[n] = '\0';
}

void truncateAfterParts(const char* text, char* out, size_t size, int n) {
  if (size == 0) return;
  if (n < 1) {
    snprintf(out, size, "*");
    return;
  }
  snprintf(out, size, "%s", text != nullptr ? text : "");
  int dots = 0;
  for (char* p = out; *p != '\0'; ++p) {
    if (*p != '.' || ++dots < n) continue;
    if (static_cast<size_t>(p - out) + 2 < size) {
      p[1] = '*';
      p[2] = '\0';
    }
    return;
  }
}
