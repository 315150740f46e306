// Name rules, stored DOS attributes and DOS paths of the platform layer.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/paths.h"
#include "platform/platform.h"

namespace {

// A drive D: mapped onto a temporary folder that holds the working
// directory, set up before the platform reads its drive map.
std::string make_drive() {
  char templ[] = "/tmp/trawlex-unit-XXXXXX";
  std::string root = mkdtemp(templ);
  mkdir((root + "/Work").c_str(), 0755);
  mkdir((root + "/Work/Sub").c_str(), 0755);
  setenv("TRAWLEX_DRIVE_D", root.c_str(), 1);
  if (chdir((root + "/Work/Sub").c_str()) != 0) abort();
  return root;
}
const std::string drive_root = make_drive();

TEST(platform_name_match, fat_rules) {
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
    EXPECT_EQ(platform_name_match(r.name, r.pattern), r.match);
  }
}

TEST(full_path, resolves_against_drives_and_current_directories) {
  ASSERT_EQ(current_drive_letter(), 'D');
  struct row {
    const char* text;
    const char* full;  // nullptr: fails
  };
  const row rows[] = {
      {"", "D:\\Work\\Sub"},
      {".", "D:\\Work\\Sub"},
      {"..", "D:\\Work"},
      {"..\\..", "D:\\"},
      {"..\\..\\..", nullptr},
      {"x/y\\", "D:\\Work\\Sub\\x\\y"},
      {"\\a\\.\\b\\..\\c", "D:\\a\\c"},
      {"d:\\work\\", "d:\\work"},
      {"d:", "D:\\Work\\Sub"},
      {"D:\\", "D:\\"},
      {"D:\\\\a//b", "D:\\a\\b"},
      {"Q:\\x", "Q:\\x"},  // a root-relative text needs no drive
      {"Q:x", nullptr},    // but a drive-relative one does
      {"\\\\srv\\share\\dir\\..\\f", "\\\\srv\\share\\f"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    char out[path_max];
    bool ok = full_path(r.text, out, sizeof out);
    EXPECT_EQ(ok, r.full != nullptr);
    if (ok && r.full) {
      EXPECT_STREQ(out, r.full);
    }
  }
}

TEST(full_path, length_limit_at_capacity) {
  // "D:\" and a name: fits up to cap - 1 characters.
  for (std::size_t name_len : {path_max - 5, path_max - 4, path_max - 3}) {
    SCOPED_TRACE(name_len);
    std::string text = "D:\\" + std::string(name_len, 'n');
    char out[path_max];
    EXPECT_EQ(full_path(text.c_str(), out, sizeof out), text.size() <= path_max - 1);
  }
}

TEST(full_path, small_output_buffers_hold_what_fits_and_no_more) {
  // Only the result has to fit, not the current directory on the way to it.
  char out[4];
  EXPECT_TRUE(full_path("..\\..", out, 4));
  EXPECT_STREQ(out, "D:\\");
  EXPECT_FALSE(full_path("E:\\", out, 3));
  EXPECT_FALSE(full_path("", out, 4));
}

TEST(is_directory, existing_directories_roots_and_others) {
  struct row {
    const char* path;
    bool dir;
  };
  const row rows[] = {
      {"D:\\WORK", true},  {"D:\\Work\\Sub", true}, {"D:\\", true},  {"D:", false},
      {"D:\\NOPE", false}, {"D:\\W*", false},       {"Q:\\", false}, {"C:\\", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(is_directory(r.path), r.dir);
  }
}

}  // namespace
