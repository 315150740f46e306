// The settings a run takes from its environment: each value that cannot be
// used gets one line on standard error before the search, and the run goes
// on as without it, but for an argument that names a drive whose variable
// could not be used: that run ends there.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace {

TEST(environment, a_value_that_cannot_be_used_gets_one_line_and_changes_nothing_else) {
  if (running_windows_build()) GTEST_SKIP() << "the drive variables are read by the Linux build";
  fixture_tree tree;
  tree.file("d/HOST.TXT", 1);
  tree.file("notfat.img", 4096);
  tree.dir("e");
  tree.file("e/E.TXT", 1);
  struct row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    std::string line;  // after the banner
    std::string out;   // of `A: * -f`, with D: (the tree's d) current; "": status 1
  };
  const std::string img = tree.path("nofloppy.img");
  const std::vector<row> rows = {
      {"no such file",
       {{"TRAWLEX_DRIVE_A", img}},
       "TRAWLEX_DRIVE_A=" + img + ": no such file or directory; A: is not a drive\n",
       ""},
      {"a folder that does not exist",
       {{"TRAWLEX_DRIVE_A", "/srv/archive-that-is-not-here"}},
       "TRAWLEX_DRIVE_A=/srv/archive-that-is-not-here: no such file or directory; A: is not a drive\n",
       ""},
      {"not a FAT volume, CD image or archive",
       {{"TRAWLEX_DRIVE_A", tree.path("notfat.img")}},
       "TRAWLEX_DRIVE_A=" + tree.path("notfat.img") + ": not a FAT volume, CD image or archive; A: is not a drive\n",
       ""},
      {"a lower-case letter names the same drive",
       {{"TRAWLEX_DRIVE_a", tree.path("e")}},
       "",
       "A:\\E.TXT\n"},
      {"both cases: the upper-case one is used",
       {{"TRAWLEX_DRIVE_a", tree.path("d")}, {"TRAWLEX_DRIVE_A", tree.path("e")}},
       "TRAWLEX_DRIVE_a=" + tree.path("d") + ": not used, TRAWLEX_DRIVE_A is set\n",
       "A:\\E.TXT\n"},
      {"threads", {{"TRAWLEX_THREADS", "many"}},
       "TRAWLEX_THREADS=many: not understood (0 to 64); the default is used\n", "D:\\HOST.TXT\n"},
      {"paths", {{"TRAWLEX_PATHS", "unix"}},
       "TRAWLEX_PATHS=unix: not understood (host or host0); DOS paths are shown\n", "D:\\HOST.TXT\n"},
      {"archives", {{"TRAWLEX_ARCHIVES", "yes"}},
       "TRAWLEX_ARCHIVES=yes: not understood (1 or 0); archives and images are not entered\n", "D:\\HOST.TXT\n"},
      {"short names", {{"TRAWLEX_SHORT_NAMES", "yes"}},
       "TRAWLEX_SHORT_NAMES=yes: not understood (1 or 0); long names are shown\n", "D:\\HOST.TXT\n"},
      {"all folders", {{"TRAWLEX_ALL_FOLDERS", "yes"}},
       "TRAWLEX_ALL_FOLDERS=yes: not understood (1 or 0); hidden and system folders are not entered\n",
       "D:\\HOST.TXT\n"},
      {"DOS code page", {{"TRAWLEX_DOS_CODEPAGE", "utf8"}},
       "TRAWLEX_DOS_CODEPAGE=utf8: not understood (437, 737, 775, 850, 852, 857, 858, 860 to 866 or 869); 437 is "
       "used\n",
       "D:\\HOST.TXT\n"},
      {"inflate limit", {{"TRAWLEX_INFLATE_LIMIT", "64M"}},
       "TRAWLEX_INFLATE_LIMIT=64M: not understood (MiB, 0 to 1048576); 64 is used\n", "D:\\HOST.TXT\n"},
      {"inflate limit too large", {{"TRAWLEX_INFLATE_LIMIT", "1048577"}},
       "TRAWLEX_INFLATE_LIMIT=1048577: not understood (MiB, 0 to 1048576); 64 is used\n", "D:\\HOST.TXT\n"},
      {"values that are understood", {{"TRAWLEX_THREADS", "3"}, {"TRAWLEX_PATHS", "dos"}, {"TRAWLEX_SHORT_NAMES", "0"}, {"TRAWLEX_ARCHIVES", "0"}, {"TRAWLEX_ALL_FOLDERS", "1"}, {"TRAWLEX_DOS_CODEPAGE", "850"}, {"TRAWLEX_INFLATE_LIMIT", "0"}},
       "", "D:\\HOST.TXT\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    run_options opts;
    opts.env["TRAWLEX_DRIVE_D"] = tree.path("d");
    opts.cwd = tree.path("d");
    for (const auto& [k, v] : r.env) opts.env[k] = v;
    run_result res = run_trawlex({"A:", "*", "-f"}, opts);
    EXPECT_EQ(res.status, r.out.empty() ? 1 : 0);
    EXPECT_EQ(res.out, r.out);
    EXPECT_EQ(after_banner(res.err), r.line);
    // A run that does not name A: goes on.
    res = run_trawlex({"*", "-f"}, opts);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, "D:\\HOST.TXT\n");
    EXPECT_EQ(after_banner(res.err), r.line);
  }
}

TEST(environment, an_argument_naming_a_drive_that_could_not_be_made_ends_the_run) {
  if (running_windows_build()) GTEST_SKIP() << "the drive variables are read by the Linux build";
  fixture_tree tree;
  tree.file("d/HOST.TXT", 1);
  tree.file("d/a:x.txt", 1);
  run_options opts;
  opts.env["TRAWLEX_DRIVE_D"] = tree.path("d");
  opts.env["TRAWLEX_DRIVE_A"] = "flopy.img";
  opts.cwd = tree.path("d");
  const std::string line = "TRAWLEX_DRIVE_A=flopy.img: no such file or directory; A: is not a drive\n";
  // As a directory or as a name, in either case; no -O file is made.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"A:", "*", "-f"}, {"D:", "a:*", "-f"}, {"a:\\SUB", "*"}, {"*", "A:x.txt", "-oout.txt"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const run_result res = run_trawlex(args, opts);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(after_banner(res.err), line);
    struct stat st;
    EXPECT_NE(::stat(tree.path("d/out.txt").c_str(), &st), 0);
  }
  // Other letters and a colon further on are names as before; so is "A:"
  // when its variable is not set.
  const run_result res = run_trawlex({"D:", "*:x.txt", "-f"}, opts);
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.out, "D:\\a:x.txt\n");
  opts.env.erase("TRAWLEX_DRIVE_A");
  const run_result unset = run_trawlex({"A:x.txt", "-f"}, opts);
  EXPECT_EQ(unset.status, 0);
  EXPECT_EQ(after_banner(unset.err), "");
}

TEST(environment, an_image_the_user_may_not_read_says_so) {
  if (running_windows_build()) GTEST_SKIP() << "the drive variables are read by the Linux build";
  if (!can_run_unprivileged()) GTEST_SKIP() << "cannot run as a user the fixture refuses";
  fixture_tree tree;
  tree.dir(".", 0755);
  tree.file("d/HOST.TXT", 1);
  tree.dir("d", 0755);
  tree.file("locked.img", 4096);
  ASSERT_EQ(::chmod(tree.path("locked.img").c_str(), 0), 0);
  run_options opts;
  opts.env["TRAWLEX_DRIVE_D"] = tree.path("d");
  opts.env["TRAWLEX_DRIVE_B"] = tree.path("locked.img");
  opts.cwd = tree.path("d");
  opts.unprivileged = true;
  run_result res = run_trawlex({"B:", "*", "-f"}, opts);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(after_banner(res.err),
            "TRAWLEX_DRIVE_B=" + tree.path("locked.img") + ": permission denied; B: is not a drive\n");
}

}  // namespace

namespace {

// The tops of pseudo file systems (proc, sysfs) are not entered by the walk
// of a drive, and are searched when named; real ones (tmpfs) and plain
// directories that merely have such a name are entered.  The mounts are
// made in a mount namespace of the run's own, so nothing outlives it.
TEST(pseudo_file_systems, are_not_entered_unless_named) {
  if (running_windows_build()) GTEST_SKIP() << "Linux mounts";
  // The probe uses the same unshare options as the real runs, so a missing tool or missing rights
  // skips the test instead of failing it.
  if (std::system("unshare --mount --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "cannot make a mount namespace here";
  fixture_tree tree;
  tree.dir("p");
  tree.dir("s");
  tree.dir("t");
  // Ordinary directories named proc and sys, one at the top and one deeper, must be entered
  // despite their names.
  tree.file("proc/PLAIN.TXT", 1);
  tree.file("sub/sys/DEEP.TXT", 1);
  // The output goes to a second tree, so the search never walks over the file it is writing.
  fixture_tree elsewhere;
  const std::string out = elsewhere.path("out");
  // The arguments land inside a single-quoted sh -c script: they cannot hold a single quote, and
  // the inner shell takes one level of backslashes. \*.TXT reaches the program as *.TXT
  // unexpanded, and D:\\p as D:\p.
  auto run_in_namespace = [&](const std::string& args) {
    // T.TXT is made after the tmpfs mount, which would otherwise hide it. The && chain turns a
    // failed mount into a nonzero status.
    const std::string cmd = "cd '" + tree.root() +
                            "' && unshare --mount --propagation private sh -c '"
                            "mount -t proc proc p && mount -t sysfs sysfs s && mount -t tmpfs tmpfs t && "
                            "touch t/T.TXT && " +
                            program_shell_command(tree.root()) + " " + args + "' >'" + out + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file(out);
  };
  // cpuinfo and uevent are names that proc and sysfs supply, so entering p or s would add lines
  // here.
  EXPECT_EQ(sorted_lines(run_in_namespace("D: cpuinfo uevent \\*.TXT -f")),
            (std::vector<std::string>{"D:\\proc\\PLAIN.TXT", "D:\\sub\\sys\\DEEP.TXT", "D:\\t\\T.TXT"}));
  // The typed directory is shown upper-cased as P, while the found name keeps its own case.
  EXPECT_EQ(run_in_namespace("D:\\\\p cpuinfo -f -r-"), "D:\\P\\cpuinfo\n");
}

}  // namespace
