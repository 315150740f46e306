// Terminal columns of file names.

#include "output/display_width.h"

#include <gtest/gtest.h>

#include <string>

// Feeds display_columns a table of byte strings and compares the columns it returns. The
// well-formed rows are counted character by character: wide characters take two, combining marks
// none, the rest one. A name that is not UTF-8 loses that treatment as a whole, so a CJK character
// of three bytes followed by 0xFF gives 4, not 2 + 1.
TEST(display_columns, characters_and_bytes) {
  struct row {
    const char* what;
    std::string name;
    std::size_t columns;
  };
  // Some literals are split in two because a hex escape takes in every hex digit after it: "\x8D"
  // directly followed by "b" would be read as one longer escape.
  const row rows[] = {
      {"ascii", "README.TXT", 10},
      {"empty", "", 0},
      {"control bytes", "a\tb\x7f", 4},
      {"e acute, one character", "caf\xC3\xA9", 4},
      {"e and a combining acute", "cafe\xCC\x81", 4},
      {"enclosing mark", "1\xE2\x83\xA3", 1},
      {"CJK", "\xE6\x96\x87\xE4\xBB\xB6.txt", 8},
      {"hiragana", "\xE3\x81\x82", 2},
      {"hangul syllable", "\xED\x95\x9C", 2},
      {"hangul jamo: lead wide, vowel and final none", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", 2},
      {"fullwidth A", "\xEF\xBC\xA1", 2},
      {"halfwidth katakana", "\xEF\xBD\xB1", 1},
      {"CJK extension B, four bytes", "\xF0\xA0\x80\x80", 2},
      {"emoji", "\xF0\x9F\x98\x80", 2},
      {"zero-width space and joiner",
       "a\xE2\x80\x8B\xE2\x80\x8D"
       "b",
       2},
      {"soft hyphen shows",
       "a\xC2\xAD"
       "b",
       3},
      {"variation selector", "\xE2\x9C\x8C\xEF\xB8\x8F", 1},
      {"spacing mark counts one", "\xE0\xA4\x95\xE0\xA4\xBE", 2},
      {"greek", "\xCE\xB1\xCE\xB2", 2},
      {"last scalar value", "\xF4\x8F\xBF\xBF", 1},
      // Not UTF-8: one column per byte of the whole name.
      {"latin-1 e acute", "caf\xE9", 4},
      {"lone continuation",
       "\x80"
       "abc",
       4},
      {"cut-short sequence", "ab\xE6\x96", 4},
      {"cut short before ASCII",
       "\xE6\x96"
       "a",
       3},
      {"overlong slash", "\xC0\xAF", 2},
      {"overlong three-byte", "\xE0\x80\xAF", 3},
      {"overlong four-byte", "\xF0\x80\x80\xAF", 4},
      {"surrogate", "\xED\xA0\x80", 3},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 4},
      {"F5 lead", "\xF5\x80\x80\x80", 4},
      {"valid CJK then a bad byte", "\xE6\x96\x87\xFF", 4},
  };
  for (const row& r : rows) {
    // A mismatch shows only two numbers, so the trace adds which row they belong to.
    SCOPED_TRACE(r.what);
    EXPECT_EQ(display_columns(r.name), r.columns);
  }
}
