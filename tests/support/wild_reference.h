// A reference wildcard matcher for the tests and the fuzz targets: a plain
// recursive reading of the matching rules, with no cleverness, so that the
// program's own matcher can be checked against it on the same input.
//
// It tries every split of the name at every star, so its cost grows
// exponentially with the number of stars.  Callers that feed it arbitrary
// input use reference_wild_match_bounded with a step budget and skip the
// comparison when the budget runs out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/unicode.h"

namespace wild_reference {

// ASCII letters fold; every other character only equals itself.
inline std::uint32_t fold(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// The character (a UTF-8 sequence, or a stray byte) at a zero-terminated text.
inline utf8_char at(const unsigned char* t) { return read_utf8(t, 4); }

// One pattern element: a backslash with the character after it (marked
// escaped), or a single character; a backslash at the very end is itself.
struct element {
  std::uint32_t value;
  bool escaped;
  std::size_t width;
};

inline element read_element(const unsigned char* p) {
  if (p[0] == '\\' && p[1] != 0) {
    const utf8_char c = at(p + 1);
    return {c.value, true, c.width + 1};
  }
  const utf8_char c = at(p);
  return {c.value, false, c.width};
}

// 1 on a match, 0 on none, -1 when *budget steps were not enough.
inline int match(const unsigned char* n, const unsigned char* p, long* budget) {
  for (;;) {
    if (--*budget < 0) return -1;
    // End of the pattern: the name must be used up.
    if (*p == 0) return *n == 0 ? 1 : 0;
    const element e = read_element(p);
    p += e.width;
    // Outside a set the escaped mark plays no part: "\*" is a star.
    if (e.value == '*') {
      if (*p == 0) return 1;
      if (*n == 0) return match(n, p, budget);
      // The rest from the current character, the next one, ..., the last one.
      for (const unsigned char* from = n; *from != 0; from += at(from).width) {
        const int r = match(from, p, budget);
        if (r != 0) return r;
      }
      return 0;
    }
    if (e.value == '?') {
      if (*n == 0) return 0;
      n += at(n).width;
      continue;
    }
    if (e.value == '[') {
      bool member_matched = false;
      bool low_pending = false;
      std::uint32_t low = 0;
      for (;;) {
        if (--*budget < 0) return -1;
        // No closing bracket: the set takes nothing and the name must be used up.
        if (*p == 0) return *n == 0 ? 1 : 0;
        const element s = read_element(p);
        const bool closing = s.value == ']' && !s.escaped;
        if (member_matched) {
          p += s.width;
          if (closing) break;
          continue;
        }
        if (low_pending) {
          // This element is the high bound, whatever it is.
          if (*n != 0 && fold(at(n).value) >= low && fold(at(n).value) <= fold(s.value)) member_matched = true;
          low_pending = false;
          p += s.width;
          continue;
        }
        if (p[s.width] == '-') {
          low = fold(s.value);
          low_pending = true;
          p += s.width + 1;
          continue;
        }
        if (*n != 0 && fold(s.value) == fold(at(n).value)) {
          member_matched = true;
          p += s.width;
          continue;
        }
        if (closing) return 0;
        p += s.width;
      }
      n += at(n).width;  // the set's member consumes the name's character
      continue;
    }
    // A literal.
    if (*n == 0 || fold(e.value) != fold(at(n).value)) return 0;
    n += at(n).width;
  }
}

}  // namespace wild_reference

// The whole name against the whole pattern within a budget of steps: 1 on a
// match, 0 on none, -1 when the budget ran out first.
inline int reference_wild_match_bounded(const char* name, const char* pattern, long budget) {
  return wild_reference::match(reinterpret_cast<const unsigned char*>(name),
                               reinterpret_cast<const unsigned char*>(pattern), &budget);
}

// The whole name against the whole pattern: 1 on a match, 0 otherwise.
inline int reference_wild_match(const char* name, const char* pattern) {
  long budget = ~0UL >> 1;
  return wild_reference::match(reinterpret_cast<const unsigned char*>(name),
                               reinterpret_cast<const unsigned char*>(pattern), &budget);
}
