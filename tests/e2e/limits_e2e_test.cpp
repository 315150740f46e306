// The walk within the process's limits: few descriptors, a small stack and
// a small address space lose no result and never crash.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

// A comb: every level holds a file, a side directory with a file, and the
// next level, so that a walk has a directory with siblings still to visit
// open at every level on the way down.
void make_comb(fixture_tree& tree, int levels) {
  std::string path;
  for (int i = 0; i < levels; ++i) {
    path += (i ? "/d" : "d") + std::to_string(i);
    tree.file(path + "/f.txt");
    tree.file(path + "/side/g.txt");
  }
}

class limits : public drive_d_test {};

TEST_F(limits, few_descriptors_lose_nothing) {
  if (running_windows_build())
    GTEST_SKIP() << "Windows has no limit on open handles to set (and Wine starts with fewer descriptors "
                    "than it needs)";
  make_comb(tree, 40);
  const run_result full = run({"D:", "*.txt", "-F"});
  ASSERT_EQ(full.status, 0);
  ASSERT_EQ(sorted_lines(full.out).size(), 80u);
  for (const char* threads : {"0", "8"}) {
    // The sanitizer runtimes hold descriptors of their own.
    for (int files : program_sanitized() ? std::vector<int>{40, 12} : std::vector<int>{40, 12, 8}) {
      SCOPED_TRACE(std::string("threads ") + threads + ", open files " + std::to_string(files));
      opts.env["TRAWLEX_THREADS"] = threads;
      opts.max_open_files = files;
      const run_result r = run({"D:", "*.txt", "-F"});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, full.out);
      EXPECT_EQ(after_banner(r.err), "");
    }
  }
}

// Where the walk cannot open a directory even after giving back all it
// holds, the run ends with a message and status 1: never a silent gap.
TEST_F(limits, descriptors_that_never_suffice_end_the_run) {
  if (program_sanitized()) GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own at this limit";
  if (running_windows_build())
    GTEST_SKIP() << "Windows has no limit on open handles to set, and Wine's runner needs more than it leaves";
  make_comb(tree, 10);
  const run_result full = run({"D:", "*.txt", "-F"});
  // One descriptor beyond the standard streams: the root opens, and no
  // directory below it ever can.
  opts.max_open_files = 4;
  for (const char* threads : {"0", "8"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    opts.env["TRAWLEX_THREADS"] = threads;
    const run_result r = run({"D:", "*.txt", "-F"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.err), "Too many open files\n");
    EXPECT_EQ(r.out, full.out.substr(0, r.out.size()));
  }
}

TEST_F(limits, a_deep_chain_walks_on_a_small_stack) {
  if (running_windows_build())
    GTEST_SKIP() << "a Windows thread's stack is set by the executable, not by a limit of the process";
  // Made a level at a time: the whole path is longer than the host takes.
  int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 2000 && fd >= 0; ++i) {
    mkdirat(fd, "d", 0755);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  ASSERT_GE(fd, 0);
  close(openat(fd, "bottom.txt", O_CREAT | O_WRONLY, 0644));
  close(fd);
  opts.max_stack_kib = 256;
  for (const char* threads : {"0", "8"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    opts.env["TRAWLEX_THREADS"] = threads;
    const run_result r = run({"D:", "bottom.txt", "-F"});
    EXPECT_EQ(r.status, 0);
    std::string expected = "D:";
    for (int i = 0; i < 2000; ++i) expected += "\\d";
    EXPECT_EQ(r.out, expected + "\\bottom.txt\n");
  }
}

TEST_F(limits, helpers_fit_a_small_address_space) {
  if (program_sanitized()) GTEST_SKIP() << "the sanitizers reserve more address space than this limit allows";
  make_comb(tree, 30);
  const run_result full = run({"D:", "*", "-F"});
  opts.env["TRAWLEX_THREADS"] = "8";
  opts.max_memory_kib = 50000;
  const run_result r = run({"D:", "*", "-F"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, full.out);
}

}  // namespace
