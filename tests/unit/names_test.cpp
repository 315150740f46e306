// The FAT name rules.

#include <gtest/gtest.h>

#include <string>

#include "base/names.h"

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
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.pattern) + " ~ " + r.name);
    EXPECT_EQ(fat_name_match(r.name, r.pattern), r.match);
  }
}

}  // namespace
