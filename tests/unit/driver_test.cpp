// The grouping of positional arguments into runs of directories and names,
// and what a run leaves behind.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "volume/drives.h"
#include "volume/posix/posix_volume.h"

namespace {

// Arguments as letters: D a directory, n a name; each group is written
// "dirs|names" with the argument numbers, 1-based.
std::string groups_of(const std::string& kinds) {
  const int last = int(kinds.size());
  std::string out;
  for (const argument_group& g :
       group_arguments(last, [&](int i) { return kinds[std::size_t(i - 1)] == 'D'; })) {
    if (!out.empty()) out += ' ';
    for (int d = g.first_dir; d < g.names; ++d) out += std::to_string(d);
    out += '|';
    for (int n = g.names; n <= g.last_name; ++n) out += std::to_string(n);
  }
  return out;
}

TEST(group_arguments, runs_of_directories_then_names) {
  struct row {
    const char* kinds;
    const char* groups;
  };
  const row rows[] = {
      {"n", "|1"},  // a name alone: the current drive's root
      {"nn", "|12"},
      {"Dn", "1|2"},
      {"DDn", "12|3"},      // every directory of a run, the same names
      {"DnDn", "1|2 3|4"},  // each directory its own names
      {"DnnDnn", "1|23 4|56"},
      {"nDn", "|1 2|3"},  // names before every directory
      {"DnD", "1|23"},    // a directory standing last is a name
      {"D", "1|"},        // a directory alone: the walk with no name
      {"DD", "12|"},
      {"DnDD", "1|2 34|"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.kinds);
    EXPECT_EQ(groups_of(r.kinds), r.groups);
  }
}

// The open descriptors that name something under folder.
int descriptors_under(const std::string& folder) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(e.path(), link_ec).string().starts_with(folder)) ++n;
  }
  return n;
}

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two -O flags: the leftmost gets the results, the other stays empty, and
// the run closes both, so a caller that runs again holds no descriptor.
TEST(run_trawlex, closes_the_output_files_it_opened) {
  char templ[] = "/tmp/trawlex-unit-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string root = std::filesystem::canonical(templ).string();
  std::ofstream(root + "/FOUND.TXT") << "x";
  drive_table drives;
  drives.volumes[4] = make_posix_volume(root);
  drives.has_cwd[4] = true;
  drives.current = 4;

  std::string args[] = {"trawlex", "FOUND.TXT", "-F", "-O" + root + "/left.lst", "-O" + root + "/right.lst"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  EXPECT_EQ(run_trawlex(int(argv.size()) - 1, argv.data(), drives), 0);
  EXPECT_EQ(descriptors_under(root), 0);
  EXPECT_EQ(contents(root + "/left.lst"), "D:\\FOUND.TXT\n");
  EXPECT_EQ(contents(root + "/right.lst"), "");
  std::filesystem::remove_all(root);
}

}  // namespace
