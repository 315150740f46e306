// DOS paths over the drive table: full path forming and the directory test.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/paths.h"
#include "dos/dos.h"
#include "volume/posix/posix_volume.h"

namespace {

// A drive D: on a temporary folder whose Work\Sub is its current directory,
// and C: on the host's root; the folder goes when the tests end.
struct drive_fixture {
  std::string root;
  drive_table table;
  drive_fixture() {
    char templ[] = "/tmp/trawlex-unit-XXXXXX";
    root = mkdtemp(templ);
    mkdir((root + "/Work").c_str(), 0755);
    mkdir((root + "/Work/Sub").c_str(), 0755);
    table.volumes[3] = make_posix_volume("/", code_page());
    table.volumes[4] = make_posix_volume(root, code_page());
    table.has_cwd[3] = table.has_cwd[4] = true;
    table.cwd[4] = "Work\\Sub";
    table.current = 4;
  }
  ~drive_fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

const drive_table& drives() {
  static drive_fixture fixture;
  return fixture.table;
}

TEST(full_path, resolves_against_drives_and_current_directories) {
  ASSERT_EQ(current_drive_letter(drives()), 'D');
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
    bool ok = full_path(drives(), r.text, out, sizeof out);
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
    EXPECT_EQ(full_path(drives(), text.c_str(), out, sizeof out), text.size() <= path_max - 1);
  }
}

TEST(full_path, small_output_buffers_hold_what_fits_and_no_more) {
  // Only the result has to fit, not the current directory on the way to it.
  char out[4];
  EXPECT_TRUE(full_path(drives(), "..\\..", out, 4));
  EXPECT_STREQ(out, "D:\\");
  EXPECT_FALSE(full_path(drives(), "E:\\", out, 3));
  EXPECT_FALSE(full_path(drives(), "", out, 4));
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
    EXPECT_EQ(is_directory(drives(), r.path), r.dir);
  }
}

}  // namespace

namespace {

// A directory the directory test accepts by the FAT name rules ("WORK."
// names Work) is one the volume opens.
TEST(is_directory, what_it_accepts_the_volume_opens) {
  for (const char* path : {"D:\\WORK.", "D:\\work\\sub.", "D:\\Work"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(is_directory(drives(), path));
    std::string_view on_volume;
    const volume* v = volume_of(drives(), path, &on_volume);
    ASSERT_NE(v, nullptr);
    open_error error;
    EXPECT_NE(v->open_path(on_volume, &error), nullptr);
  }
}

}  // namespace
