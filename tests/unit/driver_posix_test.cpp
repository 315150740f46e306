// The run of a command line over a host folder: what it leaves open.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "volume/drives.h"
#include "volume/posix/posix_volume.h"

namespace {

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
  drives.volumes[4] = make_posix_volume(root, code_page());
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
