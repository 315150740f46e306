// Name rules, stored DOS attributes and DOS paths of the platform layer.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/paths.h"
#include "platform/platform.h"

namespace {

// The drive's folder, removed when the process ends.  It is kept in a plain
// buffer: the handler runs after the strings of this file are destroyed.
char drive_folder[64];

void remove_drive_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(drive_folder, ignored);
}

// A drive D: mapped onto a temporary folder that holds the working
// directory, set up before the platform reads its drive map.
std::string make_drive() {
  char templ[] = "/tmp/trawlex-unit-XXXXXX";
  static_assert(sizeof templ <= sizeof drive_folder);
  if (mkdtemp(templ) == nullptr) abort();
  std::string root = templ;
  std::memcpy(drive_folder, templ, sizeof templ);
  atexit(remove_drive_folder);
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

TEST(parse_dosattrib, forms_and_damage) {
  struct row {
    std::string value;
    bool ok;
    std::uint32_t attr;
  };
  const std::string v5("\0\0\x05\0\x05\0\0\0\x11\0\0\0\x22\0\0\0", 16);
  const row rows[] = {
      {"0x22", true, 0x22},
      {std::string("0x21\0", 5), true, 0x21},
      {"0X2f", true, 0x2F},
      {"0x", false, 0},
      {"22", false, 0},
      {"0xZZ", false, 0},
      {"0x123456789", false, 0},
      {v5, true, 0x22},
      {v5.substr(0, 15), false, 0},                                             // cut short
      {std::string("\0\0\x05\0\x05\0\0\0\x10\0\0\0\x22\0\0\0", 16), false, 0},  // not valid
      {std::string("\0\0\x05\0\x04\0\0\0\x11\0\0\0\x22\0\0\0", 16), false, 0},  // copy differs
      {std::string("0x20\0\0\x01\0\x01\0\0\0\x06\0\0\0", 16), true, 0x06},      // version 1 after text
      {std::string("\0\0\x02\0\x02\0\0\0\0\0\0\0\x07\0\0\0", 16), true, 0x07},  // version 2
      {std::string("\0\0\x09\0\x09\0\0\0\x11\0\0\0\x22\0\0\0", 16), false, 0},  // unknown version
      {"", false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.value));
    std::uint32_t attr = 0;
    bool ok = parse_dosattrib(reinterpret_cast<const unsigned char*>(r.value.data()), r.value.size(), &attr);
    EXPECT_EQ(ok, r.ok);
    if (ok) {
      EXPECT_EQ(attr, r.attr);
    }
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
