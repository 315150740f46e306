// Faults users met: siblings that differ only in case, the last report line
// on a terminal, a removed working directory, a failed write, an interrupt
// with the progress line shown, and host paths for pipelines.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using lines = std::vector<std::string>;

const std::string banner = "TRAWLEX  Disk file finder\n\n";

// The names of a directory in the order the host lists them.
lines listing(const std::string& dir) {
  lines names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// Only the members of `group`, in the order of `names`.
lines only(const lines& names, const lines& group) {
  lines kept;
  for (const auto& n : names)
    if (std::find(group.begin(), group.end(), n) != group.end()) kept.push_back(n);
  return kept;
}

// A host path as the program writes a path named on the command line: drive
// C: (the host's root), the parts in upper case, backslashes.
std::string as_drive_c(const std::string& host_path) {
  std::string dos = "C:";
  for (char c : host_path) dos += c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  return dos;
}

// --- Exact case wins -------------------------------------------------------

// Siblings that differ only in case, each group made in one order in the
// first tree and in the other order in the second.  tmpfs lists a directory
// newest first, so there the two trees list every group in opposite orders;
// on a file system that lists by hash the orders cannot be set and the
// tests skip.
class exact_case : public ::testing::Test {
 protected:
  static std::string base() {
    if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
  }

  fixture_tree first{base()};
  fixture_tree second{base()};

  struct entry {
    std::string rel;
    bool is_dir;
  };
  // Groups of siblings, in the first tree's order of creation.
  const std::vector<std::vector<entry>> groups{
      {{"x/Foo", true}, {"x/foo", true}, {"x/FOO", false}},
      {{"Dir", true}, {"dir", true}},
      {{"FOO", false}, {"foo", true}},
  };

  static std::string name_of(const std::string& rel) { return rel.substr(rel.rfind('/') + 1); }

  static void make(fixture_tree& tree, const entry& e) {
    if (!e.is_dir) {
      tree.file(e.rel);
      return;
    }
    tree.dir(e.rel);
    // What each directory holds tells which of the siblings was searched.
    tree.file(e.rel + "/in-" + name_of(e.rel) + ".Txt");
    tree.file(e.rel + "/Sub/Deeper.Txt");
  }

  void SetUp() override {
    for (const auto& group : groups) {
      for (const auto& e : group) make(first, e);
      for (auto it = group.rbegin(); it != group.rend(); ++it) make(second, *it);
      std::string dir = group[0].rel.find('/') == std::string::npos ? "" : "x";
      lines names;
      for (const auto& e : group) names.push_back(name_of(e.rel));
      lines order1 = only(listing(first.path(dir)), names);
      lines order2 = only(listing(second.path(dir)), names);
      std::reverse(order2.begin(), order2.end());
      if (order1 != order2)
        GTEST_SKIP() << "the host lists siblings in the same order whatever their creation order";
    }
  }

  std::vector<const fixture_tree*> trees() const { return {&first, &second}; }

  static run_options on_drive_d(const fixture_tree& tree, const std::string& cwd_rel = "") {
    run_options opts;
    opts.env["TRAWLEX_DRIVE_D"] = tree.root();
    opts.cwd = cwd_rel.empty() ? tree.root() : tree.path(cwd_rel);
    return opts;
  }
};

TEST_F(exact_case, a_named_path_searches_the_directory_of_exactly_that_case) {
  if (running_windows_build()) GTEST_SKIP() << "names a Linux host path, which the Windows build does not take";
  for (const fixture_tree* tree : trees()) {
    SCOPED_TRACE("tree " + tree->root() + ", listed: " + ::testing::PrintToString(listing(tree->path("x"))));
    // A host path: one level only, so that a run that takes it as a name
    // lists the host's root and no more.
    run_result host = run_trawlex({tree->path("x/foo"), "*", "-f", "-r-"});
    EXPECT_EQ(host.status, 0);
    EXPECT_EQ(host.out, as_drive_c(tree->path("x/foo")) + "\\in-foo.Txt\n");

    run_result dos = run_trawlex({"D:\\x\\foo", "*", "-f"}, on_drive_d(*tree));
    EXPECT_EQ(dos.status, 0);
    EXPECT_EQ(sorted_lines(dos.out), (lines{"D:\\X\\FOO\\Sub\\Deeper.Txt", "D:\\X\\FOO\\in-foo.Txt"}));
    run_result other = run_trawlex({"D:\\X\\Foo", "*", "-f", "-r-"}, on_drive_d(*tree));
    EXPECT_EQ(other.out, "D:\\X\\FOO\\in-Foo.Txt\n");
  }
}

TEST_F(exact_case, the_working_directory_is_the_real_one) {
  for (const fixture_tree* tree : trees()) {
    SCOPED_TRACE("tree " + tree->root() + ", listed: " + ::testing::PrintToString(listing(tree->root())));
    run_result r = run_trawlex({".", "*", "-f"}, on_drive_d(*tree, "dir"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sorted_lines(r.out), (lines{"D:\\DIR\\Sub\\Deeper.Txt", "D:\\DIR\\in-dir.Txt"}));
  }
}

TEST_F(exact_case, the_directory_test_takes_the_exact_case_over_a_file) {
  // Beside the file FOO, D:\foo is the directory foo: it is searched, not
  // taken as a name (which would search the whole drive).
  for (const fixture_tree* tree : trees()) {
    SCOPED_TRACE("tree " + tree->root() + ", listed: " + ::testing::PrintToString(listing(tree->root())));
    run_result r = run_trawlex({"D:\\foo", "*", "-f"}, on_drive_d(*tree));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sorted_lines(r.out), (lines{"D:\\FOO\\Sub\\Deeper.Txt", "D:\\FOO\\in-foo.Txt"}));
  }
}

// --- The last report line --------------------------------------------------

TEST(last_line, is_ended_on_a_terminal_and_kept_exact_in_files_and_pipes) {
  if (running_windows_build()) GTEST_SKIP() << "a Windows console is no terminal byte stream";
  const std::time_t when = utc(1991, 1, 2, 9, 5, 4);
  struct row {
    int files;
    bool left_column_open;
  };
  for (row r : {row{1, true}, row{2, false}, row{3, true}}) {
    SCOPED_TRACE(std::to_string(r.files) + " files");
    fixture_tree tree;
    for (int i = 0; i < r.files; ++i) tree.file("d/F" + std::to_string(i) + ".C", 10, when);
    run_options opts;
    opts.env["TRAWLEX_DRIVE_D"] = tree.path("d");
    opts.cwd = tree.root();

    // In a pipe, the report ends as the original tool ended it.
    run_result piped = run_trawlex({"D:", "*.C"}, opts);
    ASSERT_EQ(piped.status, 0);
    ASSERT_EQ(piped.err, banner);
    EXPECT_EQ(piped.out.back() != '\n', r.left_column_open) << piped.out;
    // A file gets the same bytes.
    run_result to_file = run_trawlex({"D:", "*.C", "-O" + tree.path("out.txt")}, opts);
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(read_file(tree.path("out.txt")), piped.out);

    // On a terminal the last line is ended, and only when it was open.
    terminal_run screen({"D:", "*.C"}, opts, true);
    EXPECT_EQ(screen.wait_exit(), 0);
    EXPECT_EQ(screen.screen(), banner + piped.out + (r.left_column_open ? "\n" : ""));
  }
}

// --- No working directory --------------------------------------------------

TEST(no_working_directory, names_before_every_path_and_dot_search_nothing) {
  if (running_windows_build()) GTEST_SKIP() << "Windows keeps a current directory from being removed";
  fixture_tree tree;
  // Drive C: is a folder of its own, so that a run that falls back to its
  // root finds the decoys there instead of walking the host.
  for (const char* decoy : {"c/passwd", "c/etc/passwd", "d/passwd", "d/sub/passwd"}) tree.file(decoy);
  struct setup {
    std::string what, cwd;
    bool drive_d;
  };
  for (const setup& s :
       {setup{"on drive C:", "c/gone", false}, setup{"inside drive D:", "d/sub/gone", true}}) {
    for (const lines& args : {lines{".", "passwd", "-f"}, lines{"passwd", "-f"}}) {
      SCOPED_TRACE(s.what + ", " + ::testing::PrintToString(args));
      tree.dir(s.cwd);
      run_options opts;
      opts.env["TRAWLEX_DRIVE_C"] = tree.path("c");
      if (s.drive_d) opts.env["TRAWLEX_DRIVE_D"] = tree.path("d");
      opts.cwd = tree.path(s.cwd);
      opts.remove_cwd_before_exec = true;
      run_result r = run_trawlex(args, opts);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, banner);
    }
  }
}

// --- A failed write stops the walk -----------------------------------------

TEST(failed_write, stops_the_walk_at_the_first_failure) {
  if (running_windows_build()) GTEST_SKIP() << "needs /dev/full and strace of the program itself";
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  fixture_tree tree;
  // The root's own files give far more than any buffer holds, and come
  // before every subdirectory; the walk then has 300 more directories.
  const std::string long_name = repeat("n", 200);
  for (int i = 0; i < 2000; ++i) tree.file("d/" + long_name + std::to_string(i) + ".txt");
  constexpr int subdirectories = 300;
  for (int i = 0; i < subdirectories; ++i) tree.file("d/sub" + std::to_string(i) + "/f.txt");

  struct row {
    std::string redirect, message;
  };
  for (const row& r : {row{"-O/dev/full", "Unable to Write /dev/full\n"},
                       row{">/dev/full", "Unable to Write standard output\n"}}) {
    SCOPED_TRACE(r.redirect);
    const std::string trace = tree.path("trace.txt"), err = tree.path("err.txt");
    // One thread, so that no helper opens directories ahead of the writer;
    // a sanitized build's leak check cannot run under strace.
    std::string command = "cd " + shell_quoted(tree.root()) +
                          " && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" TZ=UTC "
                          "LC_ALL=C TRAWLEX_THREADS=0 TRAWLEX_DRIVE_D=" +
                          shell_quoted(tree.path("d")) + " strace -f -qq -e trace=openat,write -o " +
                          shell_quoted(trace) + " " + shell_quoted(program_binary()) + " D: '*.txt' -f " +
                          r.redirect + " 2>" + shell_quoted(err);
    int rc = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(rc)) << command;
    EXPECT_EQ(WEXITSTATUS(rc), 1);
    EXPECT_EQ(read_file(err), banner + r.message);

    int failed_writes = 0, directories_opened = 0;
    for (const std::string& line : sorted_lines(read_file(trace))) {
      if (line.find("write(") != std::string::npos && line.find("ENOSPC") != std::string::npos)
        ++failed_writes;
      if (line.find("O_DIRECTORY") != std::string::npos) ++directories_opened;
    }
    EXPECT_EQ(failed_writes, 1);
    EXPECT_LT(directories_opened, subdirectories / 10);
  }
}

// --- The progress line on an interrupt -------------------------------------

TEST(interrupt, erases_the_progress_line_and_ends_by_the_signal) {
  if (running_windows_build()) GTEST_SKIP() << "POSIX signals and a terminal; the console probe covers Ctrl+C";
  fixture_tree tree;
  // The files of d/a/b give far more than a pipe holds: with nobody reading
  // the results the run stops in a write there, after the progress line
  // has been drawn for D:\, until the signal comes.
  tree.file("d/a/one.txt");
  const std::string long_name = repeat("n", 150);
  for (int i = 0; i < 4000; ++i) tree.file("d/a/b/" + long_name + std::to_string(i) + ".txt");
  run_options opts;
  opts.env["TRAWLEX_DRIVE_D"] = tree.path("d");
  opts.cwd = tree.root();

  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(std::string("signal ") + strsignal(sig));
    terminal_run run({"D:", "*", "-f"}, opts, false);
    ASSERT_TRUE(run.wait_for_screen(" files")) << run.screen();
    run.signal(sig);
    EXPECT_EQ(run.wait_exit(), 128 + sig);
    const std::string& screen = run.screen();
    const std::string erase = "\r\033[K";
    ASSERT_GE(screen.size(), erase.size());
    EXPECT_EQ(screen.substr(screen.size() - erase.size()), erase) << ::testing::PrintToString(screen);
    EXPECT_NE(screen.find(" directories, "), std::string::npos);
  }
}

// --- Host paths for pipelines ----------------------------------------------

class host_paths : public ::testing::Test {
 protected:
  fixture_tree tree;
  std::string real_root;  // the drive's folder with links resolved

  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "host paths there are Windows paths";
    tree.file("d/top.txt");
    tree.file("d/a dir/two  blanks.txt");
    tree.file("d/a dir/new\nline.txt");
    tree.file("d/a dir/sub/back\\slash.txt");
    // The drive is reached through a link to its folder.
    tree.symlink(tree.path("d"), "link");
    char* real = realpath(tree.path("d").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    real_root = real;
    free(real);
  }

  run_result run(const std::vector<std::string>& args, const char* paths) {
    run_options opts;
    opts.env["TRAWLEX_DRIVE_D"] = tree.path("link");
    if (paths) opts.env["TRAWLEX_PATHS"] = paths;
    opts.cwd = tree.root();
    return run_trawlex(args, opts);
  }

  lines found() const {
    lines all;
    for (const char* rel :
         {"top.txt", "a dir/two  blanks.txt", "a dir/new\nline.txt", "a dir/sub/back\\slash.txt"})
      all.push_back(real_root + "/" + rel);
    std::sort(all.begin(), all.end());
    return all;
  }
};

TEST_F(host_paths, host_lists_host_paths_one_a_line) {
  run_result r = run({"D:", "*.txt", "-f"}, "host");
  EXPECT_EQ(r.status, 0);
  std::string expected;
  for (const auto& p : found()) expected += p + "\n";
  // Sorting by lines would split the name that holds a line end.
  lines got = sorted_lines(r.out), want = sorted_lines(expected);
  EXPECT_EQ(got, want) << r.out;
  EXPECT_EQ(r.out.size(), expected.size());
}

TEST_F(host_paths, host0_entries_end_in_a_zero_byte_and_feed_xargs) {
  run_result r = run({"D:", "*.txt", "-f"}, "host0");
  ASSERT_EQ(r.status, 0);
  lines entries;
  for (std::string::size_type at = 0, end; (end = r.out.find('\0', at)) != std::string::npos; at = end + 1)
    entries.push_back(r.out.substr(at, end - at));
  EXPECT_EQ(r.out.empty() ? '\0' : r.out.back(), '\0');
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, found());

  // Through xargs -0, ls finds every one of them.
  std::string list = tree.path("list"), listed = tree.path("listed");
  {
    std::FILE* f = std::fopen(list.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(r.out.data(), 1, r.out.size(), f);
    std::fclose(f);
  }
  std::string command =
      "LC_ALL=C xargs -0 ls -d <" + shell_quoted(list) + " >" + shell_quoted(listed) + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(listed);
  std::string expected;
  for (const auto& p : found()) expected += p + "\n";
  EXPECT_EQ(read_file(listed), expected);
}

TEST_F(host_paths, report_headers_are_host_paths_and_the_root_is_the_folder) {
  const std::time_t when = utc(1991, 1, 2, 9, 5, 4);
  tree.set_mtime("d/top.txt", when);
  tree.set_mtime("d/a dir/two  blanks.txt", when);
  run_result r = run({"D:", "D:\\a dir", "t*.txt", "-r-"}, "host");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\n" + real_root + "\n   top.txt             0 01/02/91 09:05\n\n" + real_root +
                       "/a dir\n   two  blanks.txt        0 01/02/91 09:05");
}

TEST_F(host_paths, any_other_value_keeps_dos_paths) {
  for (const char* value : {static_cast<const char*>(nullptr), "", "HOST", "host1", "dos", " host"}) {
    SCOPED_TRACE(value ? std::string("TRAWLEX_PATHS=\"") + value + "\"" : "TRAWLEX_PATHS unset");
    run_result r = run({"D:", "top.txt", "-f"}, value);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "D:\\top.txt\n");
  }
}

}  // namespace

// --- A typed directory -----------------------------------------------------

// A typed path is found part by part by opening each exact name, so a
// directory that may be searched but not listed is crossed, and only a part
// that must be found by folding needs its directory's listing.
TEST(typed_directory, is_found_through_a_directory_that_cannot_be_listed) {
  if (running_windows_build()) GTEST_SKIP() << "Wine runs as the prefix's owner: no unprivileged run";
  if (!can_run_unprivileged()) GTEST_SKIP() << "cannot run the program as an unprivileged user";
  fixture_tree tree;
  tree.dir(".", 0755);
  tree.file("d/sub/in/x.txt");
  tree.dir("d/sub", 0311);  // may be entered, not listed
  run_options opts;
  opts.env["TRAWLEX_DRIVE_D"] = tree.path("d");
  opts.cwd = tree.path("d");
  opts.unprivileged = true;
  struct row {
    const char* typed;
    std::string out;
  };
  for (const row& r : {row{"D:\\sub\\in", "D:\\SUB\\IN\\x.txt\n"},
                       // the listing that folding needs cannot be read
                       row{"D:\\sub\\IN", ""}}) {
    SCOPED_TRACE(r.typed);
    run_result got = run_trawlex({r.typed, "x.txt", "-f"}, opts);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, r.out);
  }
}

// The reads of directory listings (getdents64 calls) of one run.
int listing_reads(const std::string& drive, const std::vector<std::string>& args, std::string* out) {
  fixture_tree scratch;
  const std::string trace = scratch.path("trace.txt"), got = scratch.path("out.txt");
  // Run from a folder of its own: the names' directory test looks there.
  std::string command = "cd " + shell_quoted(scratch.root()) +
                        " && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" TZ=UTC LC_ALL=C "
                        "TRAWLEX_DRIVE_D=" +
                        shell_quoted(drive) + " strace -f -qq -e trace=getdents64 -o " + shell_quoted(trace) +
                        " " + shell_quoted(program_binary());
  for (const std::string& a : args) command += " " + shell_quoted(a);
  command += " >" + shell_quoted(got) + " 2>/dev/null";
  int rc = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << command;
  *out = read_file(got);
  return int(sorted_lines(read_file(trace)).size());
}

TEST(typed_directory, costs_no_read_of_the_directories_above_it_and_folding_one_read) {
  if (running_windows_build()) GTEST_SKIP() << "strace of the program itself";
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  fixture_tree tree;
  // A root whose listing takes many reads, beside the folder searched.
  const std::string long_name = repeat("n", 200);
  for (int i = 0; i < 1500; ++i) tree.file("d/" + long_name + std::to_string(i) + ".dat");
  tree.file("d/sub/x.txt");
  constexpr int many = 30;
  for (const char* typed : {"D:\\sub", "D:\\SUB"}) {
    SCOPED_TRACE(typed);
    std::string out;
    const int one = listing_reads(tree.path("d"), {typed, "x.txt", "-f"}, &out);
    EXPECT_EQ(out, "D:\\SUB\\x.txt\n");
    std::vector<std::string> args(many, typed);
    args.insert(args.end(), {"x.txt", "-f"});
    const int all = listing_reads(tree.path("d"), args, &out);
    EXPECT_EQ(out, repeat("D:\\SUB\\x.txt\n", many));
    // Each search reads sub (its entries, then the end); the root is read
    // for lookups at most once, and not at all for the exact name.  The
    // name x.txt is looked up in the small working folder.
    const int sub_reads = 2;
    EXPECT_LE(all - one, (many - 1) * sub_reads);
    if (typed[3] == 's') {
      EXPECT_LE(one, 2 * sub_reads);
    }
  }
}

// A signal that is pending while a directory is read makes the kernel end
// that read early, with room left for more entries: a stop and continue
// (Ctrl-Z, fg) or a debugger attaching does so.  strace makes it certain
// by raising a signal as each read starts; the listing must still be
// whole, with helpers and without.
TEST(listing, is_whole_when_every_read_is_cut_short_by_a_signal) {
  if (running_windows_build()) GTEST_SKIP() << "strace of the program itself";
  if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  fixture_tree tree;
  for (int i = 0; i < 2000; ++i) tree.file("d/big/f" + std::to_string(i) + ".txt");
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 50; ++j) tree.file("d/tree/s" + std::to_string(i) + "/g" + std::to_string(j) + ".txt");
  run_options opts;
  opts.env["TRAWLEX_DRIVE_D"] = tree.path("d");
  opts.cwd = tree.path("d");
  const run_result quiet = run_trawlex({"D:\\", "*", "-f"}, opts);
  ASSERT_EQ(quiet.status, 0);
  ASSERT_EQ(sorted_lines(quiet.out).size(), 3000u);
  fixture_tree scratch;
  const std::string got = scratch.path("out.txt");
  for (const char* threads : {"0", "4"}) {
    SCOPED_TRACE(threads);
    // SIGCONT stops nothing and ends nothing; traced, it is pending when
    // the read runs.  A sanitized build's leak check cannot run under
    // strace.
    const std::string command =
        "cd " + shell_quoted(scratch.root()) +
        " && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" TZ=UTC LC_ALL=C TRAWLEX_THREADS=" +
        threads + " TRAWLEX_DRIVE_D=" + shell_quoted(tree.path("d")) +
        " strace -f -qq -o /dev/null -e trace=getdents64 -e inject=getdents64:signal=SIGCONT " +
        shell_quoted(program_binary()) + " 'D:\\' '*' -f >" + shell_quoted(got) + " 2>/dev/null";
    const int rc = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << command;
    EXPECT_EQ(sorted_lines(read_file(got)), sorted_lines(quiet.out));
  }
}

// On Windows host paths are Windows paths: the drive, then the names as
// stored, joined with "\".
TEST(windows_host_paths, are_the_drive_and_the_names_joined_with_backslashes) {
  if (!running_windows_build()) GTEST_SKIP() << "Windows paths of the Windows build";
  fixture_tree tree;
  tree.file("d/Top.txt");
  tree.file("d/Sub Dir/x.txt");
  run_options opts;
  opts.env["TRAWLEX_DRIVE_D"] = tree.path("d");
  opts.env["TRAWLEX_PATHS"] = "host";
  run_result r = run_trawlex({"D:\\", "*.txt", "-f"}, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sorted_lines(r.out), (lines{"D:\\Sub Dir\\x.txt", "D:\\Top.txt"}));
  r = run_trawlex({"D:\\sub dir", "*.txt", "-f"}, opts);
  EXPECT_EQ(r.out, "D:\\Sub Dir\\x.txt\n");
  // Inside an archive the walk entered: the archive's Windows path, then
  // the path inside in braces.
  if (std::system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip is not installed";
  tree.file("z/IN/A.TXT");
  ASSERT_EQ(std::system(("cd " + shell_quoted(tree.path("z")) + " && zip -qr " +
                         shell_quoted(tree.path("d/Sub Dir/G.ZIP")) + " IN")
                            .c_str()),
            0);
  opts.env["TRAWLEX_ARCHIVES"] = "1";
  r = run_trawlex({"D:\\sub dir", "A.TXT", "-f"}, opts);
  EXPECT_EQ(r.out, "D:\\Sub Dir\\G.ZIP{IN/A.TXT}\n");
}
