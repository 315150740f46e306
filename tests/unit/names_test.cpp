// The FAT name rules and the case rule for names.

#include <gtest/gtest.h>

#include <string>

#include "base/codepage.h"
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

TEST(upper_text, upper_cases_every_letter_within_its_buffer) {
  struct row {
    std::string text;
    std::size_t cap;
    std::string upper;
  };
  const std::string grows = "\xC9\x90";    // U+0250, whose upper case U+2C6F takes 3 bytes
  const std::string shrinks = "\xC4\xB1";  // U+0131, dotless i: I
  const row rows[] = {
      {"D:\\Donn\xC3\xA9" "es", 64, "D:\\DONN\xC3\x89" "ES"},
      {"d:\\\xD0\xBC\xD0\xB8\xD1\x80", 64, "D:\\\xD0\x9C\xD0\x98\xD0\xA0"},  // Cyrillic
      {"stra\xC3\x9F" "e", 64, "STRA\xC3\x9F" "E"},                      // no one-character form
      {"a\xC3\xFF" "b", 64, "A\xC3\xFF" "B"},                            // stray bytes stay
      {shrinks + "x", 4, "IX"},
      {grows, 4, "\xE2\xB1\xAF"},
      // The text fits as it is: a letter that grows stays when its form
      // would leave too little room for the rest, later ones still change.
      {grows, 3, grows},
      {"a" + grows + "b", 6, "A\xE2\xB1\xAF" "B"},
      {"a" + grows + "b", 5, "A" + grows + "B"},
      {grows + grows, 6, "\xE2\xB1\xAF" + grows},
      // A text of cap bytes or more is cut at a whole character.
      {"abc", 3, "AB"},
      {"a\xC3\xA9", 3, "A"},
      {"abc", 1, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text + " in " + std::to_string(r.cap));
    std::string out(r.cap + 8, '#');
    const std::size_t len = upper_text(r.text, out.data(), r.cap);
    EXPECT_EQ(out.substr(0, len), r.upper);
    EXPECT_EQ(out[len], '\0');
    EXPECT_EQ(out.substr(r.cap), std::string(8, '#'));  // nothing past the buffer
  }
}

TEST(code_page, named_by_number_and_read_byte_by_byte) {
  struct row {
    const char* text;
    unsigned number;  // 0: not understood
  };
  const row rows[] = {
      {"437", 437}, {"850", 850}, {"0850", 850}, {"866", 866}, {"737", 737}, {"869", 869},
      {"", 0},      {"1252", 0},  {"85O", 0},    {"-850", 0},  {"850 ", 0}, {"00850", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::optional<code_page> cp = code_page_named(r.text);
    EXPECT_EQ(cp ? cp->number() : 0u, r.number);
  }
  EXPECT_EQ(code_page().number(), 437u);
  const std::optional<code_page> cp850 = code_page::numbered(850);
  ASSERT_TRUE(cp850);
  std::string out;
  append_code_page("NA\xD8VE \x9D\x01", *cp850, out);
  EXPECT_EQ(out, "NA\xC3\x8FVE \xC3\x98\xEF\xBF\xBD");  // Ï, Ø, and a control byte
  out.clear();
  append_cp437("NA\xD8VE", out);
  EXPECT_EQ(out, "NA\xE2\x95\xAAVE");  // the 437 reading: a box-drawing line
  out.clear();
  append_code_page("\xD5", *code_page::numbered(857), out);
  EXPECT_EQ(out, "\xEF\xBF\xBD");  // no character in that code page
}

}  // namespace
