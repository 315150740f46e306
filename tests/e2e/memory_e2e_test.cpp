// End-to-end runs under memory shortage: a preloaded library
// (tests/support/alloc_fail.cpp) makes one allocation of a run fail, the
// Nth, for every N of the run in turn.  Each run must give either the whole
// answer with status 0, or "Insufficient memory" with status 1: never a
// crash, an abort or part of the answer with status 0.
//
// Linux build only: preloading does not reach trawlex.exe under Wine, and a
// sanitizer's runtime owns malloc itself, so the sanitizer runs skip it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "support/fat_tools.h"

namespace {

using fat_tools::have;
using fat_tools::quoted;
using fat_tools::sh;

// Every N up to this is failed in turn: the start (host, arguments, drive
// table, settings) takes the first few hundred allocations.  Past it, N
// steps so that a run costs at most about most_runs runs more, which fits
// a slow machine of two processors.
constexpr unsigned long every_first = 600;
constexpr unsigned long most_runs = 900;

class memory_shortage : public ::testing::Test {
 protected:
  fixture_tree tree;  // drive D:
  fixture_tree work;  // scratch: the count file, images being made
  run_options opts;

  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "the allocation shim is preloaded into Linux programs only";
    if (program_sanitized()) GTEST_SKIP() << "a sanitizer's runtime replaces malloc: the shim cannot reach it";
    opts.env["TRAWLEX_DRIVE_D"] = tree.root();
    opts.env["TRAWLEX_THREADS"] = "0";
    opts.env["LD_PRELOAD"] = TRAWLEX_ALLOC_FAIL;
    opts.cwd = tree.root();
  }

  // The run with its Nth allocation failed (0: none), and the count of its
  // allocations in *count when asked.
  run_result run_failing(const std::vector<std::string>& args, unsigned long n, unsigned long* count = nullptr) {
    run_options o = opts;
    o.env["TRAWLEX_FAIL_ALLOC"] = std::to_string(n);
    const std::string count_file = work.path("count");
    if (count) o.env["TRAWLEX_ALLOC_COUNT_FILE"] = count_file;
    run_result r = run_trawlex(args, o);
    if (count) *count = std::strtoul(read_file(count_file).c_str(), nullptr, 10);
    return r;
  }

  // Fails each allocation of the run of args in turn (every_first, then a
  // stride), and checks each run; the whole answer holds `deepest`.
  // results_file: a -O file to compare in place of standard output.  Then
  // a few failures with helper threads.
  void check_every_failure(const std::vector<std::string>& args, const std::string& deepest,
                           const std::string& results_file = "") {
    unsigned long total = 0;
    const run_result whole = run_failing(args, 0, &total);
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string answer = results_file.empty() ? whole.out : read_file(results_file);
    ASSERT_NE(answer.find(deepest), std::string::npos) << answer;
    ASSERT_GT(total, 0u) << "the shim counted nothing: is it preloaded?";
    const unsigned long stride = total > every_first ? std::max(1ul, (total - every_first) / most_runs) : 1;
    std::vector<std::string> faults;
    unsigned long short_runs = 0;
    auto check = [&](unsigned long n) {
      const run_result r = run_failing(args, n);
      const std::string got = results_file.empty() ? r.out : read_file(results_file);
      const std::string at = "allocation " + std::to_string(n) + " of " + std::to_string(total) + ": ";
      if (r.status == 0) {
        if (got != answer || r.err != whole.err)
          faults.push_back(at + "status 0 with another answer:\n" + got + "--- standard error:\n" + r.err);
      } else if (r.status != 1 || r.err.size() < 20 ||
                 r.err.compare(r.err.size() - 20, 20, "Insufficient memory\n") != 0) {
        faults.push_back(at + "status " + std::to_string(r.status) + ", standard error:\n" + r.err);
      } else {
        ++short_runs;
      }
    };
    for (unsigned long n = 1; n <= total && faults.size() < 5; n += n < every_first ? 1 : stride) check(n);
    // With helpers the count varies from run to run: a few points spread
    // over the run, each checked the same way.
    opts.env["TRAWLEX_THREADS"] = "2";
    for (unsigned long n = total / 7; n <= total && faults.size() < 5; n += total / 7 + 1) check(n);
    opts.env["TRAWLEX_THREADS"] = "0";
    std::string all;
    for (const std::string& f : faults) all += f + "\n";
    EXPECT_TRUE(faults.empty()) << all;
    // The failures did reach the program.
    EXPECT_GT(short_runs, 0u);
  }
};

TEST_F(memory_shortage, HostTreeIsWholeOrEndsInInsufficientMemory) {
  for (const char* f : {"Docs/README.TXT", "Docs/a/NOTES.TXT", "Docs/a/b/DEEP.TXT", "Docs/c/PLAN.TXT", "TOP.TXT"})
    tree.file(f, 100, utc(1995, 3, 4), "text");
  // A typed path found by its folded name (a lookup listing), the results
  // written to a file.
  const std::string results = work.path("results.txt");
  check_every_failure({"d:\\docs", "*.TXT", "readme.*", "-O" + results}, "D:\\DOCS\\a\\b\n   DEEP.TXT", results);
}

TEST_F(memory_shortage, NestOfDeflatedArchivesIsWholeOrEndsInInsufficientMemory) {
  if (!have("zip")) GTEST_SKIP() << "zip missing";
  // Three levels of deflated ZIPs (-n : deflates archives too), files at
  // each level, and one beside them.
  work.dir("z");
  const std::string z = quoted(work.path("z"));
  for (int i = 1; i <= 6; ++i) work.file("z/FILE" + std::to_string(i) + ".TXT", 0, 0, repeat("text " + std::to_string(i), 40));
  tree.dir("GAMES");
  ASSERT_TRUE(sh("cd " + z + " && zip -qX -n : INNER.ZIP FILE1.TXT FILE2.TXT && zip -qX -n : MID.ZIP INNER.ZIP FILE3.TXT" +
                 " && zip -qX -n : OUTER.ZIP MID.ZIP FILE4.TXT && zip -qX -n : OTHER.ZIP FILE5.TXT FILE6.TXT" +
                 " && mv OUTER.ZIP OTHER.ZIP " + quoted(tree.path("GAMES"))));
  opts.env["TRAWLEX_ARCHIVES"] = "1";
  check_every_failure({"D:\\", "*", "-F"}, "D:\\GAMES\\OUTER.ZIP\\MID.ZIP\\INNER.ZIP\\FILE2.TXT");
  check_every_failure({"D:\\", "FILE*"}, "D:\\GAMES\\OUTER.ZIP\\MID.ZIP\\INNER.ZIP\n   FILE1.TXT");
}

TEST_F(memory_shortage, ImageDriveIsWholeOrEndsInInsufficientMemory) {
  if (!fat_tools::have_tools() || !have("zip")) GTEST_SKIP() << "mkfs.fat, mtools or zip missing";
  const std::string img = work.path("floppy.img");
  work.dir("z");
  const std::string z = quoted(work.path("z"));
  for (int i = 1; i <= 3; ++i) work.file("z/PART" + std::to_string(i) + ".TXT", 0, 0, repeat("part", 50 * i));
  ASSERT_TRUE(sh("mkfs.fat -C " + quoted(img) + " 1440 >/dev/null && cd " + z +
                 " && zip -qX -n : INNER.ZIP PART1.TXT && zip -qX -n : SET.ZIP INNER.ZIP PART2.TXT" +
                 " && mmd -i " + quoted(img) + " ::DOS ::DOS/UTIL && mcopy -i " + quoted(img) +
                 " PART3.TXT ::DOS/UTIL/ && mcopy -i " + quoted(img) + " SET.ZIP ::DOS/"));
  opts.env["TRAWLEX_DRIVE_E"] = img;
  opts.env["TRAWLEX_ARCHIVES"] = "1";
  check_every_failure({"E:\\", "*", "-F"}, "E:\\DOS\\SET.ZIP\\INNER.ZIP\\PART1.TXT");
  // The same floppy in a qcow2 image of deflated clusters.
  if (!have("qemu-img")) GTEST_SKIP() << "qemu-img missing";
  const std::string qcow2 = work.path("floppy.qcow2");
  ASSERT_TRUE(sh("qemu-img convert -c -O qcow2 " + quoted(img) + " " + quoted(qcow2)));
  opts.env["TRAWLEX_DRIVE_E"] = qcow2;
  check_every_failure({"E:\\", "*", "-F"}, "E:\\DOS\\SET.ZIP\\INNER.ZIP\\PART1.TXT");
  // A child over it: its backing file is read through the set of chain
  // files, reopened while read and given back at the end.
  const std::string child = work.path("child.qcow2");
  ASSERT_TRUE(sh("qemu-img create -q -f qcow2 -b floppy.qcow2 -F qcow2 " + quoted(child)));
  opts.env["TRAWLEX_DRIVE_E"] = child;
  check_every_failure({"E:\\", "*", "-F"}, "E:\\DOS\\SET.ZIP\\INNER.ZIP\\PART1.TXT");
}

}  // namespace
