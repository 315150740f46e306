// The FAT name rules and the case rule for names.

#include <gtest/gtest.h>

#include <string>

#include "base/names.h"
#include "base/unicode.h"

namespace {

TEST(fat_name_match, fat_rules) {
  struct row {
    const char* pattern;
    const char* name;
    bool match;
  };
  const row rows[] = {
      {"README", "readme", true},
      {"README", "README.TXT", false},
      {"A?", "A", true},
      {"A?", "AB", true},
      {"A?", "ABC", false},
      {"A?", "AB.TXT", false},
      {"FOO?.TXT", "FOO.TXT", true},
      {"FOO?.TXT", "food.txt", true},
      {"FOO?.TXT", "FOODS.TXT", false},
      {"FOO.???", "FOO", true},
      {"FOO.???", "FOO.C", true},
      {"FOO.???", "FOO.TXT", true},
      {"FOO.???", "FOO.TEXT", false},
      {"FOO.", "FOO", true},
      {"FOO.", "FOO.C", false},
      {"*.*", "NOEXT", true},
      {"*.*", ".hidden", true},
      {"*", "x.y", true},
      {"*.C", "main.c", true},
      {"*.C", "main.cc", false},
      {"F*.TXT", "FOO", false},
      {"\xE9T\xC9", "\xE9t\xC9", true},
      {"\xE9", "\xC9", false},
      {"?", "", true},
      // "?" never takes the "." of an extension.
      {"??", "._", false},
      {"??", "!.", false},
      {"??", "-.", false},
      {"a?b", "a.b", false},
      {"?.????", "x.y.z", false},
      {"?.????", "x.yz", true},
      // A UTF-8 sequence is one character; letters beyond ASCII fold.
      {"caf?.txt", "caf\xC3\xA9.txt", true},
      {"caf??x", "caf\xC3\xA9x", false},
      {"CAF?LO~1.TXT", "CAF\xC3\x89LO~1.TXT", true},
      {"\xC3\xBC" "ber.txt", "\xC3\x9C" "ber.TXT", true},
      {"D\xC3\x9CSSELDORF", "D\xC3\xBCsseldorf", true},
      {"\xCF\x83", "\xCE\xA3", true},   // sigma
      {"\xCF\x82", "\xCE\xA3", true},   // final sigma
      {"\xC3\x9F", "SS", false},          // no mapping of one to two
      {"\xE4\xB8\xAD?", "\xE4\xB8\xAD\xE4\xB9\xA6", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.pattern) + " ~ " + r.name);
    EXPECT_EQ(fat_name_match(r.name, r.pattern), r.match);
  }
}

TEST(folded_equal, simple_case_mapping) {
  struct row {
    const char* a;
    const char* b;
    bool equal;
  };
  const row rows[] = {
      {"readme.TXT", "README.txt", true},
      {"D\xC3\xBCsseldorf", "D\xC3\x9CSSELDORF", true},
      {"\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\x9C\xD0\x98\xD0\xA0", true},  // Cyrillic
      {"\xC3\xA9", "e", false},
      {"stra\xC3\x9F" "e", "STRASSE", false},
      {"\xC3", "\xC3", true},  // stray bytes equal themselves
      {"\xC3", "\xE3", false},
      {"ab", "abc", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " ~ " + r.b);
    EXPECT_EQ(folded_equal(r.a, r.b), r.equal);
    EXPECT_EQ(folded_equal(r.b, r.a), r.equal);
  }
  EXPECT_EQ(simple_upper(0x1F80), 0x1F88u);  // title case where upper case is two characters
  EXPECT_EQ(simple_upper(0x0101), 0x0100u);  // every second code point
  EXPECT_EQ(simple_upper(0x0100), 0x0100u);
}

}  // namespace
