// End-to-end runs over small archives and images made to run a careless
// walk for years (tests/support/hostile_inputs.py makes them): the run
// ends within its time, shows what the bounded walk gives, names on
// standard error each archive a bound kept it out of, and holds no more
// memory than the bound on inflated archives allows.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "support/fat_tools.h"

namespace {

using fat_tools::capture;
using fat_tools::have;
using fat_tools::sh;

constexpr long mib_kib = 1024;
// What the program holds beside the archives it inflates: its code, the
// listings, zlib's windows.
constexpr long room_kib = 32 * mib_kib;
// Each run: a few seconds at most on a plain build (the harness gives
// slower builds more).
constexpr int seconds = 20;

std::string script() { return std::string(TRAWLEX_SOURCE_DIR) + "/tests/support/hostile_inputs.py"; }

class bounded_walk : public ::testing::Test {
 protected:
  fixture_tree tree;  // drive D:

  void SetUp() override {
    if (!have("python3")) GTEST_SKIP() << "python3 missing";
  }
  // Makes an input with the script; what it prints.
  std::string make(const std::string& command, const std::string& rel, const std::string& args) {
    return capture("python3 " + shell_quoted(script()) + " " + command + " " + shell_quoted(tree.path(rel)) +
                   " " + args);
  }
  run_result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    run_options o;
    o.env = env;
    o.env["TRAWLEX_DRIVE_D"] = tree.root();
    o.env["TRAWLEX_ARCHIVES"] = "1";
    o.cwd = tree.root();
    o.timeout_seconds = seconds;
    return run_trawlex(args, o);
  }
  void expect_memory(const run_result& r, long bound_kib) {
    // A sanitizer's runtime holds memory of its own.
    if (program_sanitized() || running_windows_build()) return;
    EXPECT_LE(r.max_rss_kib, bound_kib + room_kib);
  }
};

std::string lines_of(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& l : v) s += l + "\n";
  return s;
}

// 20,000 entries name one member that inflates to 63 MiB: it is inflated
// once, for the first of them; the others are listed, not entered.
TEST_F(bounded_walk, SharedMemberIsInflatedOnce) {
  make("shared", "SHARED.ZIP", "20000 63");
  const run_result r = run({"D:\\", "ZERO.BIN", "-F"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "D:\\SHARED.ZIP\\M00000.ZIP\\ZERO.BIN\n");
  EXPECT_EQ(after_banner(r.err), "");
  expect_memory(r, 64 * mib_kib);
  const run_result all = run({"D:\\", "M*.ZIP", "-F"});
  EXPECT_EQ(sorted_lines(all.out).size(), 20000u);
}

// A stored nest of 7 levels whose 100 entries each name the same member
// (10^14 leaves to a walk that enters them all): one of each level is
// entered, every entry listed.
TEST_F(bounded_walk, StoredNestEntersOneEntryOfEachLevel) {
  make("stored", "STORED.ZIP", "100 7");
  std::vector<std::string> expected = {"D:\\STORED.ZIP"};
  std::string prefix = "D:\\STORED.ZIP";
  for (int level = 1; level <= 7; ++level) {
    for (int i = 0; i < 100; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, level < 7 ? "E%02d.ZIP" : "LEAF%02d.TXT", i);
      expected.push_back(prefix + "\\" + name);
    }
    prefix += "\\E00.ZIP";
  }
  const run_result r = run({"D:\\", "*", "-F"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, lines_of(expected));
  EXPECT_EQ(after_banner(r.err), "");
}

// A nest in the style of 42.zip, 16 deflated ZIPs in each of 4 levels:
// with a bound of 1 MiB (and 32 times the file's bytes) the walk enters
// the archives in walk order while they fit, lists the rest with a line
// each, and ends as soon whatever the helpers.
TEST_F(bounded_walk, NestStopsInflatingAtTheRunsBound) {
  std::vector<std::uint64_t> sizes;  // inflated, of the ZIPs of each level inside the file
  {
    const std::string printed = make("nest", "NEST.ZIP", "16 4");
    std::size_t at = 0;
    while (at < printed.size()) {
      std::size_t end = printed.find_first_of(" \n", at);
      if (end == std::string::npos) end = printed.size();
      if (end > at) sizes.push_back(std::stoull(printed.substr(at, end - at)));
      at = end + 1;
    }
  }
  ASSERT_EQ(sizes.size(), 3u);
  const std::uint64_t file = std::stoull(capture("stat -c %s " + shell_quoted(tree.path("NEST.ZIP"))));
  const std::uint64_t limit = (std::uint64_t(1) << 20) + 32 * file;
  const std::string note = ": not entered: the archives inflated in this run would pass " +
                           std::to_string((limit + (1 << 20) - 1) >> 20) + " MiB\n";
  // The walk as the bound allows it: each level's members listed, then
  // each entered in turn while the archives inflated so far fit.
  std::vector<std::string> expected = {"D:\\NEST.ZIP"};
  std::string notes;
  std::uint64_t spent = 0;
  std::function<void(const std::string&, std::size_t)> walk = [&](const std::string& prefix,
                                                                  std::size_t level) {
    const bool zips = level < sizes.size();
    for (int i = 0; i < 16; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, zips ? "Z%02d.ZIP" : "F%02d.BIN", i);
      expected.push_back(prefix + "\\" + name);
    }
    if (!zips) return;
    for (int i = 0; i < 16; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "Z%02d.ZIP", i);
      if (spent + sizes[level] > limit) {
        notes += prefix + "\\" + name + note;
        continue;
      }
      spent += sizes[level];
      walk(prefix + "\\" + name, level + 1);
    }
  };
  walk("D:\\NEST.ZIP", 0);
  ASSERT_FALSE(notes.empty());
  for (const char* threads : {"0", "4"}) {
    SCOPED_TRACE(threads);
    const run_result r =
        run({"D:\\", "*", "-F"}, {{"TRAWLEX_INFLATE_LIMIT", "1"}, {"TRAWLEX_THREADS", threads}});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.out, lines_of(expected));
    EXPECT_EQ(after_banner(r.err), notes);
  }
}

// A nest of ZIPs that each inflate to just under 64 MiB: each is entered
// as it is read (none held whole), until the bytes inflated would pass the
// run's bound (64 MiB and 32 times the file's bytes): the run stops there
// with its line and status 1, having written only what it had whole.  A
// limit of 0 holds none.
TEST_F(bounded_walk, InflatedArchivesStayWithinTheRunsBound) {
  make("heavy", "HEAVY.ZIP", "4 64");
  const std::uint64_t file = std::stoull(capture("stat -c %s " + shell_quoted(tree.path("HEAVY.ZIP"))));
  const std::uint64_t limit = (std::uint64_t(64) << 20) + 32 * file;
  const struct row {
    std::string limit;
    int status;
    std::string out;
    std::string err;
  } rows[] = {
      {"", 1, "D:\\HEAVY.ZIP\nD:\\HEAVY.ZIP\\L1.ZIP\nD:\\HEAVY.ZIP\\L1.ZIP\\L2.ZIP\nD:\\HEAVY.ZIP\\L1.ZIP\\PAD.BIN\n",
       "The archives inflated in this run would pass " + std::to_string((limit + (1 << 20) - 1) >> 20) +
           " MiB; the search was stopped\n"},
      {"0", 0, "D:\\HEAVY.ZIP\nD:\\HEAVY.ZIP\\L1.ZIP\n",
       "D:\\HEAVY.ZIP\\L1.ZIP: not entered: the archives inflated in memory would pass 0 MiB\n"},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.limit);
    std::map<std::string, std::string> env;
    if (!w.limit.empty()) env["TRAWLEX_INFLATE_LIMIT"] = w.limit;
    for (const char* threads : {"0", "4"}) {
      SCOPED_TRACE(threads);
      env["TRAWLEX_THREADS"] = threads;
      const run_result r = run({"D:\\", "*", "-F"}, env);
      EXPECT_EQ(r.status, w.status) << r.err;
      EXPECT_EQ(r.out, w.out);
      EXPECT_EQ(after_banner(r.err), w.err);
      expect_memory(r, 16 * mib_kib);
    }
  }
}

// Floppies whose directories are each reachable twice (2^39 and 2^19
// paths): each directory's cluster is entered once, through the first
// entry that names it from the parent its ".." names.
TEST_F(bounded_walk, FloppyDirectoriesReachableTwiceAreEnteredOnce) {
  std::string twins = "A:\\D1";
  for (int i = 1; i < 40; ++i) twins += "\\A";
  std::string diamonds = "A:\\D1";
  for (int i = 1; i < 20; ++i) diamonds += "\\A\\C";
  const struct row {
    std::string command;
    std::string depth;
    std::string out;
  } rows[] = {
      {"twins", "40", twins + "\\LEAF.TXT\n"},
      {"diamonds", "20", diamonds + "\\LEAF.TXT\n"},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.command);
    make(w.command, "FLOPPY.IMG", w.depth);
    run_options o;
    o.env["TRAWLEX_DRIVE_A"] = drive_value_seen(tree.path("FLOPPY.IMG"));
    o.timeout_seconds = seconds;
    const run_result r = run_trawlex({"A:\\", "*", "-F"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, w.out);
    EXPECT_EQ(after_banner(r.err), "");
  }
}

}  // namespace
