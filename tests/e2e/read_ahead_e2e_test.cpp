// The helper threads that read directories ahead of the walker change
// nothing of what a run writes: the same lines, in the same order, as a
// walk on one thread, whatever the number of helpers and however tight the
// room they are given.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "harness.h"

namespace {

class read_ahead : public drive_d_test {
 protected:
  // 819 directories on three levels (more than the helpers may read ahead
  // of the walker), one directory of 200 subdirectories (more than are made
  // ready at once), files of many sizes, dates and names, and the cases the
  // walk passes over or looks behind: dot-directories, links, hidden ones.
  void SetUp() override {
    drive_d_test::SetUp();
    int n = 0;
    for (int a = 0; a < 9; ++a) {
      const std::string da = (a % 2 ? "Src" : "lib") + std::to_string(a);
      for (int b = 0; b < 9; ++b) {
        const std::string db = da + "/Mod" + std::to_string(b);
        for (int c = 0; c < 9; ++c) {
          const std::string dc = db + "/part" + std::to_string(c);
          tree.dir(dc);
          ++n;
          tree.file(dc + "/F" + std::to_string(n) + ".Bak", std::uint64_t(n) * 997 % 5000,
                    utc(1995 + n % 30, 1 + n % 12, 1 + n % 28));
          if (c % 3 == 0) tree.file(dc + "/main.c", std::uint64_t(n), utc(2020, 6, 1));
        }
        tree.file(db + "/README", 1234, utc(2001, 2, 3));
        tree.file(db + "/old.bak", 4321, utc(1990, 5, 5));
      }
      tree.file(da + "/.hidden.bak", 10);
      tree.file(da + "/.git/objects/x.bak", 5);
    }
    for (int w = 0; w < 200; ++w)
      tree.file("wide/w" + std::to_string(w) + (w % 7 ? "/a.bak" : "/sub/b.BAK"), std::uint64_t(w) * 31,
                utc(2000 + w % 20, 3, 4));
    tree.symlink("lib0/Mod1", "lib0/link-to-dir");
    tree.symlink("lib0/Mod1/README", "lib0/link.bak");
    tree.symlink("nowhere", "lib0/broken.bak");
    tree.file("lib2/Mod2/part2/stored.bak", 77);
    dosattrib_ok = tree.set_dosattrib("lib2/Mod2/part2/stored.bak", std::string("0x2\0", 4)) &&
                   tree.set_dosattrib("Src3/Mod3", std::string("0x12\0", 5));
  }

  run_result run_with(const std::vector<std::string>& args, const std::string& threads, int max_files = 0) {
    run_options o = opts;
    o.env["TRAWLEX_THREADS"] = threads;
    o.max_open_files = max_files;
    return run_trawlex(args, o);
  }

  bool dosattrib_ok = false;
};

TEST_F(read_ahead, output_is_that_of_the_walk_on_one_thread) {
  const std::vector<std::vector<std::string>> jobs = {
      {"D:", "*.bak", "-f"},
      {"D:", "*.BAK", "*.c", "readme", "-f"},
      {"D:", "*.bak"},
      {"D:", "*", "-S1000", "-D010100-123119", "-F"},
      {"D:", "*", "-S-2000", "-D010100"},
      {"D:", "*", "-H", "-F"},
      {"D:", "*.*", "-A", "-F"},
      {"D:\\lib4", "f?????.bak", "-F"},
  };
  for (const auto& job : jobs) {
    std::string text;
    for (const auto& a : job) text += a + " ";
    SCOPED_TRACE(text);
    run_result alone = run_with(job, "0");
    ASSERT_EQ(alone.status, 0) << alone.err;
    ASSERT_FALSE(alone.out.empty());
    // (Under Wine, where a run takes half a second, 8 helpers only: the
    // walk is the Linux build's code.)
    for (const char* threads : running_windows_build() ? std::vector<const char*>{"8"}
                                                       : std::vector<const char*>{"1", "3", "8"}) {
      SCOPED_TRACE(std::string("helpers ") + threads);
      run_result r = run_with(job, threads);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, alone.out);
      EXPECT_EQ(r.err, alone.err);
    }
  }
}

TEST_F(read_ahead, few_descriptors_give_the_same_output) {
  // 360 descriptors leave room for 16 directories read ahead; 100 for none.
  const std::vector<std::string> job{"D:", "*.bak", "main.c", "-S10"};
  run_result alone = run_with(job, "0");
  ASSERT_EQ(alone.status, 0);
  for (int max_files : {360, 100}) {
    SCOPED_TRACE("descriptors " + std::to_string(max_files));
    run_result r = run_with(job, "8", max_files);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, alone.out);
  }
}

TEST_F(read_ahead, large_directories_have_their_details_fetched_by_several_threads) {
  // 4,000 files in the top and 17,000 of different sizes below it: the
  // details of each are fetched by the helpers together, a window of the
  // listing at a time, for each of two patterns; the entries still come in
  // listing order, pattern by pattern.
  tree.dir("many/sub");
  auto make_files = [&](const std::string& rel, int count) {
    int dir = open(tree.path(rel).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    for (int i = 0; i < count; ++i) {
      int fd = openat(dir, ("F" + std::to_string(i) + ".DAT").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, i), 0);
      close(fd);
    }
    close(dir);
  };
  make_files("many", 4000);
  make_files("many/sub", 17000);
  const std::vector<std::string> job{"D:\\many", "*.dat", "F1*", "-S-16000"};
  run_result alone = run_with(job, "0");
  ASSERT_EQ(alone.status, 0);
  run_result r = run_with(job, "3");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, alone.out);
}

TEST_F(read_ahead, a_bad_thread_count_is_the_default) {
  run_result alone = run_with({"D:", "*.c", "-F"}, "0");
  for (const char* threads : {"", "x", "-3", "99999999999999999999"}) {
    SCOPED_TRACE(std::string("TRAWLEX_THREADS=") + threads);
    run_result r = run_with({"D:", "*.c", "-F"}, threads);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, alone.out);
  }
}

// The probe of descriptor pressure: a way down of 120 levels with 70 leaf
// directories beside each level's next one.  Every level waits with its
// directory open while the walk is below it, so that 64, 100 or 120
// descriptors cannot hold them all: the walk closes the least recently used
// and opens a directory again from its nearest open ancestor, and so opens
// about as many directories as without a limit, and writes the same bytes.
TEST(descriptor_pressure, a_deep_tree_opens_what_it_would_without_a_limit) {
  if (running_windows_build()) GTEST_SKIP() << "counts the program's own opens with strace";
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  fixture_tree tree;
  std::string at = tree.path("d");
  ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
  for (int level = 0; level < 120; ++level) {
    for (int leaf = 0; leaf < 70; ++leaf)
      ASSERT_EQ(mkdir((at + "/d" + std::to_string(leaf)).c_str(), 0755), 0);
    at += "/L";
    ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
  }
  tree.file("d" + repeat("/L", 120) + "/bottom.txt");

  struct outcome {
    int status = -1;
    std::string out, err;
    int opens = 0;
  };
  auto walk = [&](int max_files, const char* threads) {
    const std::string trace = tree.path("trace.txt"), out = tree.path("out.txt"), err = tree.path("err.txt");
    // A sanitized build's leak check cannot run under strace.
    std::string command = "cd " + shell_quoted(tree.root()) + " && " +
                          (max_files ? "ulimit -n " + std::to_string(max_files) + " && " : "") +
                          "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" TZ=UTC LC_ALL=C "
                          "TRAWLEX_THREADS=" + threads + " TRAWLEX_DRIVE_D=" + shell_quoted(tree.path("d")) +
                          " strace -f -qq --seccomp-bpf -e trace=openat -o " + shell_quoted(trace) + " " +
                          shell_quoted(program_binary()) + " D: '*' -F >" + shell_quoted(out) + " 2>" +
                          shell_quoted(err);
    outcome o;
    int rc = std::system(command.c_str());
    o.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    o.out = read_file(out);
    o.err = read_file(err);
    for (const std::string& line : sorted_lines(read_file(trace)))
      if (line.find("O_DIRECTORY") != std::string::npos) ++o.opens;
    return o;
  };
  for (const char* threads : {"8", "0"}) {
    SCOPED_TRACE(std::string("helpers ") + threads);
    const outcome free_run = walk(0, threads);
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    ASSERT_NE(free_run.out.find("bottom.txt"), std::string::npos);
    for (int max_files : {64, 100, 120}) {
      SCOPED_TRACE("descriptors " + std::to_string(max_files));
      const outcome r = walk(max_files, threads);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, free_run.out);
      EXPECT_LE(double(r.opens), 1.2 * double(free_run.opens)) << "without a limit " << free_run.opens;
    }
  }
}

}  // namespace
