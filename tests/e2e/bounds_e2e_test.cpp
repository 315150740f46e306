// End-to-end runs over small archives and images made to run a careless
// walk for years (tests/support/hostile_inputs.py makes them): the run
// ends within its time, shows what the bounded walk gives, names on
// standard error each archive a bound kept it out of, and holds no more
// memory than the bound on inflated archives allows.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <functional>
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
    return capture("python3 " + shell_quoted(script()) + " " + command + " " + shell_quoted(tree.path(rel)) + " " +
                   args);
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
  // The archives are read from a host folder, which the Windows build
  // gives no file bytes of.
  static bool host_archives() { return !running_windows_build(); }
};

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
    EXPECT_EQ(results_text(r.out), w.out);
    EXPECT_EQ(after_banner(r.err), "");
  }
}

}  // namespace
