// End-to-end runs of the driver, walker, output and drive mapping.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string banner = "TRAWLEX  Disk file finder\n\n";
const std::time_t noon_1991 = utc(1991, 1, 2, 9, 5, 4);  // 01/02/91 09:05

using lines = std::vector<std::string>;

class spine : public drive_d_test {
 protected:
  lines run_sorted(const std::vector<std::string>& args) {
    run_result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return sorted_lines(r.out);
  }
};

TEST_F(spine, list_mode_walks_depth_first_and_writes_full_paths) {
  tree.file("ROOT.TXT");
  tree.file("Work/a.txt");
  tree.file("Work/Sub/b.txt");
  run_result r = run({"D:", "*", "-f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, banner);
  EXPECT_EQ(sorted_lines(r.out), (lines{"D:\\ROOT.TXT", "D:\\Work\\Sub\\b.txt", "D:\\Work\\a.txt"}));
  // Files of a directory come before anything from its subdirectories.
  EXPECT_LT(r.out.find("a.txt"), r.out.find("b.txt"));
  EXPECT_LT(r.out.find("ROOT.TXT"), r.out.find("a.txt"));
}

TEST_F(spine, report_layout_byte_for_byte) {
  tree.file("A/ONE.TXT", 12, noon_1991);
  tree.file("B/TWO.TXT", 123456789, utc(2000, 12, 31, 23, 59, 58));
  tree.file("B/sub/A_LONGER_NAME.TEXT", 0, utc(1980, 1, 1, 0, 0, 0));
  run_result r = run({"D:\\A", "D:\\B", "*"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\nD:\\A\n"
            "   ONE.TXT            12 01/02/91 09:05"
            "\n\nD:\\B\n"
            "   TWO.TXT      123456789 12/31/00 23:59"
            "\n\nD:\\B\\sub\n"
            "   A_LONGER_NAME.TEXT        0 01/01/80 00:00");
}

TEST_F(spine, report_columns_pair_up_within_a_directory) {
  // Two patterns, each matching one file: the second entry is the right column.
  tree.file("X/AAA.C", 1, noon_1991);
  tree.file("X/BBB.H", 22, noon_1991);
  run_result r = run({"D:\\X", "AAA.C", "BBB.H"});
  EXPECT_EQ(r.out,
            "\nD:\\X\n"
            "   AAA.C               1 01/02/91 09:05 | BBB.H              22 01/02/91 09:05\n");
}

TEST_F(spine, grouping_of_directories_and_names) {
  tree.file("D1/F.BAK");
  tree.file("D1/F.C");
  tree.file("D2/G.BAK");
  tree.file("D2/G.C");
  tree.file("R.BAK");
  // The current drive is D when the working directory lies under its root.
  opts.cwd = tree.path("D1");
  struct row {
    std::vector<std::string> args;
    std::string out;
  };
  const row rows[] = {
      {{"*.BAK"}, "D:\\D1\\F.BAK\nD:\\D2\\G.BAK\nD:\\R.BAK\n"},  // default directory: root of D
      {{"D:\\D1", "D:\\D2", "*.BAK"}, "D:\\D1\\F.BAK\nD:\\D2\\G.BAK\n"},
      {{"D:\\D1", "*.BAK", "D:\\D2", "*.C"}, "D:\\D1\\F.BAK\nD:\\D2\\G.C\n"},
      {{"D:\\D2", "*.C", "D:\\D1", "*.BAK"}, "D:\\D2\\G.C\nD:\\D1\\F.BAK\n"},
      {{"*.C", "D:\\D2", "*.BAK"}, "D:\\D1\\F.C\nD:\\D2\\G.C\nD:\\D2\\G.BAK\n"},
      // The last argument is a name even when it names a directory.
      {{"D:\\D1", "*.C", "D:\\D2"}, "D:\\D1\\F.C\n"},
      {{"D:\\D1", "D:\\D2"}, ""},
      // A drive letter without a drive is a name; an empty argument is the
      // current directory.
      {{"Q:", "*.BAK"}, "D:\\D1\\F.BAK\nD:\\D2\\G.BAK\nD:\\R.BAK\n"},
      {{"", "*.BAK"}, "D:\\D1\\F.BAK\n"},
      {{"..\\D2", "*.C"}, "D:\\D2\\G.C\n"},
  };
  for (const row& r : rows) {
    std::string joined;
    for (auto& a : r.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    std::vector<std::string> args = r.args;
    args.push_back("-F");
    run_result res = run(args);
    EXPECT_EQ(res.status, 0);
    if (r.args[0] == "*.BAK" || r.args[0] == "Q:" || r.args[0] == "*.C") {
      // Several directories of one level: compare without their order.
      EXPECT_EQ(sorted_lines(res.out), sorted_lines(r.out));
    } else {
      EXPECT_EQ(res.out, r.out);
    }
  }
}

TEST_F(spine, directory_text_is_upper_cased_full_path) {
  tree.file("work/x.txt", 1, noon_1991);
  run_result r = run({"d:", "d:\\work\\", "x.txt"});
  EXPECT_EQ(r.out,
            "\nD:\\work\n   x.txt               1 01/02/91 09:05"
            "\n\nD:\\WORK\n   x.txt               1 01/02/91 09:05");
  // Every letter is upper-cased, as the names' case rule maps it (a name
  // is still found as typed).
  tree.file("Donn\xC3\xA9" "es/\xD0\xBC\xD0\xB8\xD1\x80/y.txt", 1, noon_1991);
  opts.env["LC_ALL"] = "C.UTF-8";  // Wine reads the host's names in the locale's character set
  r = run({"D:\\Donn\xC3\xA9" "es\\\xD0\xBC\xD0\xB8\xD1\x80", "y.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nD:\\DONN\xC3\x89" "ES\\\xD0\x9C\xD0\x98\xD0\xA0\n   y.txt               1 01/02/91 09:05");
}

TEST_F(spine, directories_that_are_not_entered) {
  if (running_windows_build())
    GTEST_SKIP() << "permissions, links and user.DOSATTRIB set from Linux: Wine shows them in its own way";
  tree.file("plain/IN.TXT");
  tree.file(".dot/IN.TXT");
  // A directory its owner may not write is entered (a read-only tree is
  // searched), and so is one whose stored DOS attributes say read-only or
  // archive; hidden, system and dot-named ones only with
  // TRAWLEX_ALL_FOLDERS=1, links never.
  tree.file("ro/IN.TXT");
  chmod(tree.path("ro").c_str(), 0555);
  tree.file("ro-stored/IN.TXT");
  tree.file("hid/IN.TXT");
  tree.file("sys/IN.TXT");
  tree.file("arc/IN.TXT");
  tree.symlink("plain", "link");
  tree.symlink(".", "plain/loop");
  // Other extended attributes beside (or instead of) the DOS ones.
  tree.file("noted/IN.TXT");
  tree.file("noted-hid/IN.TXT");
  // A read-only directory that the stored attributes call plain.
  tree.file("ro-plain/IN.TXT");
  chmod(tree.path("ro-plain").c_str(), 0555);
  auto note = [&](const char* rel) {
    return setxattr(tree.path(rel).c_str(), "user.comment", "x", 1, 0) == 0;
  };
  if (!tree.set_dosattrib("hid", std::string("0x12\0", 5)) || !tree.set_dosattrib("sys", "0x14") ||
      !tree.set_dosattrib("arc", "0x30") || !note("noted") || !note("noted-hid") ||
      !tree.set_dosattrib("noted-hid", "0x12") || !tree.set_dosattrib("ro-plain", "0x10") ||
      !tree.set_dosattrib("ro-stored", "0x11"))
    GTEST_SKIP() << "no extended attributes here";
  const lines entered{"D:\\arc\\IN.TXT",      "D:\\noted\\IN.TXT", "D:\\plain\\IN.TXT",
                      "D:\\ro-plain\\IN.TXT", "D:\\ro-stored\\IN.TXT", "D:\\ro\\IN.TXT"};
  EXPECT_EQ(run_sorted({"D:", "*", "-F"}), entered);
  opts.env["TRAWLEX_ALL_FOLDERS"] = "1";
  EXPECT_EQ(run_sorted({"D:", "*", "-F"}),
            (lines{"D:\\.dot\\IN.TXT", "D:\\arc\\IN.TXT", "D:\\hid\\IN.TXT", "D:\\noted-hid\\IN.TXT",
                   "D:\\noted\\IN.TXT", "D:\\plain\\IN.TXT", "D:\\ro-plain\\IN.TXT", "D:\\ro-stored\\IN.TXT",
                   "D:\\ro\\IN.TXT", "D:\\sys\\IN.TXT"}));
  opts.env["TRAWLEX_ALL_FOLDERS"] = "0";
  EXPECT_EQ(run_sorted({"D:", "*", "-F"}), entered);
  opts.env.erase("TRAWLEX_ALL_FOLDERS");
  // Named explicitly, each of them is searched.
  EXPECT_EQ(run_sorted({"D:\\hid", "D:\\.dot", "D:\\link", "*", "-F"}),
            (lines{"D:\\.DOT\\IN.TXT", "D:\\HID\\IN.TXT", "D:\\LINK\\IN.TXT"}));
}

TEST_F(spine, attribute_tests) {
  if (running_windows_build())
    GTEST_SKIP() << "FIFOs and user.DOSATTRIB set from Linux; Wine shows every file with the archive bit";
  tree.file("plain.txt");
  tree.file(".hidden.txt");
  tree.file("marked.txt");
  tree.file("noarc.txt");
  ASSERT_EQ(mkfifo(tree.path("pipe.txt").c_str(), 0644), 0);
  bool xattrs = tree.set_dosattrib("marked.txt", "0x22") && tree.set_dosattrib("noarc.txt", "0x00");
  if (!xattrs) GTEST_SKIP() << "no extended attributes here";
  EXPECT_EQ(run_sorted({"D:", "*", "-F", "-H"}),
            (lines{"D:\\.hidden.txt", "D:\\marked.txt", "D:\\pipe.txt"}));
  EXPECT_EQ(run_sorted({"D:", "*", "-F", "-A"}),
            (lines{"D:\\.hidden.txt", "D:\\marked.txt", "D:\\plain.txt"}));
  EXPECT_EQ(run_sorted({"D:", "*", "-F", "-A", "-H"}), (lines{"D:\\.hidden.txt", "D:\\marked.txt"}));
}

TEST_F(spine, attributes_are_those_windows_shows) {
  if (!running_windows_build())
    GTEST_SKIP()
        << "the Windows build's run: attributes set with Windows' attrib (attribute_tests covers Linux)";
  // Set with attrib under Wine, which keeps hidden and system in its own
  // way, read-only as the file's permission, shows a name that begins with
  // "." as hidden and every file with the archive bit.
  for (const char* rel : {"plain.txt", ".hidden.txt", "hid.txt", "sys.txt", "ro.txt", "plain/IN.TXT",
                          ".dot/IN.TXT", "hd/IN.TXT", "sd/IN.TXT", "rd/IN.TXT"})
    tree.file(rel);
  ASSERT_TRUE(tree.set_dosattrib("hid.txt", "0x2") && tree.set_dosattrib("sys.txt", "0x4") &&
              tree.set_dosattrib("ro.txt", "0x1") && tree.set_dosattrib("hd", "0x12") &&
              tree.set_dosattrib("sd", "0x14") && tree.set_dosattrib("rd", "0x11"));
  // Hidden and system folders are not entered; Wine shows no read-only bit
  // on a folder, so rd is.
  EXPECT_EQ(run_sorted({"D:", "*", "-F"}),
            (lines{"D:\\.hidden.txt", "D:\\hid.txt", "D:\\plain.txt", "D:\\plain\\IN.TXT", "D:\\rd\\IN.TXT",
                   "D:\\ro.txt", "D:\\sys.txt"}));
  const lines hidden_or_system{"D:\\.hidden.txt", "D:\\hid.txt", "D:\\sys.txt"};
  EXPECT_EQ(run_sorted({"D:", "*", "-F", "-H"}), hidden_or_system);
  EXPECT_EQ(run_sorted({"D:", "*", "-F", "-A", "-H"}), hidden_or_system);
  EXPECT_EQ(run_sorted({"D:", "*", "-F", "-A"}), run_sorted({"D:", "*", "-F"}));
  // Named explicitly, each of them is searched.
  EXPECT_EQ(run_sorted({"D:\\hd", "D:\\sd", "D:\\.dot", "*", "-F"}),
            (lines{"D:\\.DOT\\IN.TXT", "D:\\HD\\IN.TXT", "D:\\SD\\IN.TXT"}));
}

TEST_F(spine, platform_names_match_case_insensitively_with_fat_rules) {
  for (const char* n :
       {"readme", "README.TXT", "FOO.TXT", "FOOD.TXT", "FOO", "FOO.C", "FOO.TEXT", "A", "AB", "ABC"})
    tree.file(std::string("m/") + n);
  struct row {
    const char* pattern;
    lines expected;
  };
  const row rows[] = {
      {"README", {"D:\\M\\readme"}},
      {"A?", {"D:\\M\\A", "D:\\M\\AB"}},
      {"FOO?.TXT", {"D:\\M\\FOO.TXT", "D:\\M\\FOOD.TXT"}},
      {"FOO.???", {"D:\\M\\FOO", "D:\\M\\FOO.C", "D:\\M\\FOO.TXT"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern);
    EXPECT_EQ(run_sorted({"D:\\M", r.pattern, "-F"}), r.expected);
  }
}

TEST_F(spine, links_vanished_targets_and_special_names) {
  tree.file("real.txt", 5);
  tree.symlink("real.txt", "link.txt");
  tree.symlink("missing", "dangling.txt");
  tree.file("odd/100%\\per\ncent.txt");
  lines got = run_sorted({"D:", "*.txt", "-F"});
  EXPECT_EQ(got, (lines{"D:\\link.txt", "D:\\odd\\100%\\per", "D:\\real.txt", "cent.txt"}));
  run_result r = run({"D:\\odd", "*"});
  EXPECT_NE(r.out.find("\nD:\\ODD\n   100%\\per\ncent.txt"), std::string::npos) << r.out;
}

TEST_F(spine, large_sparse_file_is_found_and_sized) {
  tree.file("big/HUGE.DAT", 3ull << 30, noon_1991);
  run_result r = run({"D:\\big", "*"});
  EXPECT_EQ(r.out, "\nD:\\BIG\n   HUGE.DAT     3221225472 01/02/91 09:05");
}

TEST_F(spine, recursion_switch) {
  tree.file("TOP.C");
  tree.file("sub/LOW.C");
  struct row {
    std::vector<std::string> flags;
    lines expected;
  };
  const row rows[] = {
      {{"-R-"}, {"D:\\TOP.C"}},
      {{"-r"}, {"D:\\TOP.C"}},
      {{"-Rx"}, {"D:\\TOP.C"}},
      {{"-r+"}, {"D:\\TOP.C", "D:\\sub\\LOW.C"}},
      {{"-R+", "-R-"}, {"D:\\TOP.C", "D:\\sub\\LOW.C"}},
      {{"-R-", "-R+"}, {"D:\\TOP.C"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.flags[0]);
    std::vector<std::string> args{"D:", "*.C", "-F"};
    args.insert(args.end(), r.flags.begin(), r.flags.end());
    EXPECT_EQ(run_sorted(args), r.expected);
  }
}

TEST_F(spine, flags_only_and_positional_flags) {
  tree.file("X.BAK");
  run_result only = run({"-F", "-"});
  EXPECT_EQ(only.status, 0);
  EXPECT_EQ(only.out, "");
  // -f before the last argument is positional: a name, so no list mode.
  run_result r = run({"D:", "-f", "*.BAK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, 5), "\nD:\\\n");
  // Nothing selected is still success.
  EXPECT_EQ(run({"D:", "NOTHING.XYZ"}).status, 0);
}

TEST_F(spine, output_files) {
  tree.file("s/X.BAK");
  run_result r = run({"D:\\s", "*.BAK", "-F", "-oLeft.Out", "-Oright.out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  auto slurp = [&](const std::string& name) { return read_results(tree.path(name)); };
  EXPECT_EQ(slurp("Left.Out"), "D:\\S\\X.BAK\n");
  EXPECT_TRUE(access(tree.path("right.out").c_str(), F_OK) == 0);
  EXPECT_EQ(slurp("right.out"), "");
  // A DOS-form name goes through the drive map.
  EXPECT_EQ(run({"D:\\s", "*.BAK", "-F", "-OD:\\dos.out"}).status, 0);
  EXPECT_EQ(slurp("dos.out"), "D:\\S\\X.BAK\n");

  run_result empty = run({"D:", "*", "-O"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, banner + "Unable to Open \n");
  // Flags to the left of a failed -O are not handled; those to its right are.
  run_result bad = run({"D:", "*", "-S5", "-O/no/such/dir/x", "-S-9"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, banner + "Searching for file sizes <= 9\nUnable to Open /no/such/dir/x\n");
}

// Results are text: on the Windows build each line ends in CR LF, in an -O
// file and on redirected standard output, list and report alike, as the
// DOS and OS/2 tool wrote them; Linux keeps LF.
TEST_F(spine, results_are_text_lines_of_the_host) {
  tree.file("s/X.BAK", 5);
  tree.file("s/d/Y.BAK", 7);
  opts.raw_output = true;
  const std::string eol = running_windows_build() ? "\r\n" : "\n";
  for (bool list_mode : {true, false}) {
    for (bool to_file : {false, true}) {
      SCOPED_TRACE(std::string(list_mode ? "list" : "report") + (to_file ? ", -O file" : ", standard output"));
      std::vector<std::string> args{"D:\\s", "*.BAK"};
      if (list_mode) args.push_back("-F");
      if (to_file) args.push_back("-Oout.lst");
      run_result r = run(args);
      EXPECT_EQ(r.status, 0);
      const std::string bytes = to_file ? read_file(tree.path("out.lst")) : r.out;
      EXPECT_EQ(to_file ? r.out : "", "");
      if (list_mode) {
        EXPECT_EQ(bytes, "D:\\S\\X.BAK" + eol + "D:\\S\\d\\Y.BAK" + eol);
      }
      std::size_t ends = 0, crs = 0;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') ++crs;
        if (bytes[i] != '\n') continue;
        ++ends;
        EXPECT_EQ(i > 0 && bytes[i - 1] == '\r', running_windows_build()) << bytes;
      }
      EXPECT_GE(ends, 2u);
      EXPECT_EQ(crs, running_windows_build() ? ends : 0u);
    }
  }
}

TEST_F(spine, write_failure_is_reported) {
  tree.file("X.BAK");
  run_result r = run({"D:", "*.BAK", "-F", "-O/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, banner + "Unable to Write /dev/full\n");
}

// Makes (or removes) a chain of `depth` directories named "d" below root,
// with BOTTOM.TXT at its foot, working level by level with descriptors.
void deep_chain(const std::string& root, int depth, bool make) {
  std::vector<int> fds{open(root.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int i = 0; i < depth; ++i) {
    if (make) mkdirat(fds.back(), "d", 0755);
    fds.push_back(openat(fds.back(), "d", O_RDONLY | O_DIRECTORY));
    ASSERT_GE(fds.back(), 0);
  }
  if (make)
    close(openat(fds.back(), "BOTTOM.TXT", O_WRONLY | O_CREAT, 0644));
  else
    unlinkat(fds.back(), "BOTTOM.TXT", 0);
  for (int i = depth; i > 0; --i) {
    close(fds[i]);
    if (!make) unlinkat(fds[i - 1], "d", AT_REMOVEDIR);
  }
  close(fds[0]);
}

TEST_F(spine, broken_pipe_ends_quietly) {
  // Enough output to fill the pipe after its reader has gone.
  int dir = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 20000; ++i)
    close(openat(dir, ("F" + std::to_string(i) + ".TXT").c_str(), O_CREAT | O_WRONLY, 0644));
  close(dir);
  std::string err = tree.path("err.txt");
  std::string cmd =
      "cd / && " + program_shell_command(tree.root()) + " D: '*.TXT' -f 2>'" + err + "' | head -1 >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  // Windows has no broken-pipe signal: there the failed write to a pipe
  // whose reader has gone ends the run at once, just as quietly.
  EXPECT_EQ(read_file(err), banner);
}

TEST_F(spine, deep_chain_is_walked_to_the_bottom) {
  // Wine resolves every level of a path anew at each open: a chain of 300
  // (600 characters, beyond MAX_PATH) is what it walks in a few seconds.
  const int depth = running_windows_build() ? 300 : 2000;
  deep_chain(tree.root(), depth, true);
  run_result r = run({"D:", "BOTTOM.TXT", "-F"});
  deep_chain(tree.root(), depth, false);
  EXPECT_EQ(r.status, 0);
  std::string expected = "D:";
  for (int i = 0; i < depth; ++i) expected += "\\d";
  EXPECT_EQ(r.out, expected + "\\BOTTOM.TXT\n");
}

TEST_F(spine, missing_drive_and_missing_directory_find_nothing) {
  if (running_windows_build())
    GTEST_SKIP() << "C: is Wine's own drive, and with D: unmapped the current drive is Z:, the whole host";
  tree.file("X.BAK");
  // A directory that does not exist is a name like any other.
  EXPECT_EQ(run({"D:\\NOPE", "*", "-F"}).out, "D:\\X.BAK\n");
  opts.env["TRAWLEX_DRIVE_C"] = tree.path("no-such-folder");
  opts.env.erase("TRAWLEX_DRIVE_D");
  run_result r = run({"*", "-F"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
