// End-to-end runs over DOS disk images as drives: images made in the test
// with mkfs.fat, mtools and sfdisk (or edited byte by byte), searched by
// the built binary, and compared with what mtools says of the same image.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "support/fat_tools.h"

namespace {

using fat_tools::quoted;
using fat_tools::sh;
using lines = std::vector<std::string>;
using fat_tools::bytes;
using fat_tools::read_bytes;
using fat_tools::write_bytes;

// Images live in a folder of their own.  The current drive is H:, a host
// folder holding only HOST.TXT, so that an argument that turns out not to
// be a directory makes its names search that folder and nothing else.
class image_drive : public ::testing::Test {
 protected:
  fixture_tree host;
  fixture_tree images;
  run_options opts;

  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "disk images are drives of the Linux build only";
    if (!fat_tools::have_tools()) GTEST_SKIP() << "dosfstools or mtools missing";
    host.file("HOST.TXT");
    opts.env["TRAWLEX_DRIVE_H"] = host.root();
    opts.cwd = host.root();
  }
  std::string image(const std::string& name) const { return images.path(name); }
  // " -i 'image' " for an mtools command.
  static std::string on(const std::string& img) { return " -i " + quoted(img) + " "; }

  // Runs with the given drive mapped (letter: "A", value: an image spec).
  run_result run(const std::string& letter, const std::string& spec, const std::vector<std::string>& args,
                 std::map<std::string, std::string> extra = {}) {
    run_options o = opts;
    o.env["TRAWLEX_DRIVE_" + letter] = spec;
    for (auto& [k, v] : extra) o.env[k] = v;
    return run_trawlex(args, o);
  }
};

// --- hidden and system files ---

TEST_F(image_drive, hidden_and_system_files_are_those_mattrib_shows) {
  // Files with +h and +s at the root and below, and directories: plain
  // ones, a read-only and an archived one (as Windows 9x leaves them, all
  // entered), a hidden and a system one (entered only with
  // TRAWLEX_ALL_FOLDERS=1).  Naming a directory that is not entered
  // searches it.
  struct entry {
    const char* path;
    bool dir;
    const char* attrs;  // mattrib's settings
  };
  const entry tree[] = {
      {"plain.txt", false, ""},
      {"HID.TXT", false, "+h"},
      {"SYS.DAT", false, "+s"},
      {"Both Hidden and System.bin", false, "+h +s +r"},
      {"readonly.txt", false, "+r"},
      {"Plain", true, ""},
      {"Plain/inner hidden.txt", false, "+h"},
      {"Plain/plain.c", false, ""},
      {"Plain/Deeper", true, ""},
      {"Plain/Deeper/SYS.BIN", false, "+s -a"},
      {"Hidden", true, "+h"},
      {"Hidden/in.txt", false, "+h"},
      {"Hidden/plain.txt", false, ""},
      {"ReadOnly", true, "+r"},
      {"ReadOnly/sys.txt", false, "+s"},
      {"Archived", true, "+a"},
      {"Archived/Both", true, "+r +a"},
      {"Archived/Both/hid.txt", false, "+h"},
      {"System", true, "+s"},
      {"System/Under", true, ""},
      {"System/Under/sys.txt", false, "+s"},
  };
  const std::string img = image("floppy.img");
  ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + quoted(img) + " 1440"));
  ASSERT_TRUE(sh("echo data > " + quoted(images.path("f"))));
  std::set<std::string> dirs;
  for (const entry& e : tree) {
    const std::string target = "::/" + std::string(e.path);
    ASSERT_TRUE(e.dir ? sh("mmd" + on(img) + quoted(target))
                      : sh("mcopy" + on(img) + quoted(images.path("f")) + " " + quoted(target)))
        << e.path;
    if (*e.attrs) {
      ASSERT_TRUE(sh(std::string("mattrib") + on(img) + e.attrs + " " + quoted(target))) << e.path;
    }
    if (e.dir) dirs.insert(e.path);
  }

  // From mattrib: the files with H or S whose directories have neither
  // (any directory, with all_folders).
  const std::map<std::string, std::string> attrs = fat_tools::mattrib_all(img);
  ASSERT_EQ(attrs.size(), std::size(tree));
  auto listed_below = [&](const std::string& start, bool all_folders) {
    lines out;
    for (const auto& [path, letters] : attrs) {
      if (dirs.count(path) || letters.find_first_of("HS") == std::string::npos) continue;
      if (!start.empty() && path.compare(0, start.size() + 1, start + "/") != 0) continue;
      bool entered = true;
      for (std::size_t slash = path.find('/', start.size() + 1); slash != std::string::npos;
           slash = path.find('/', slash + 1))
        if (!all_folders && attrs.at(path.substr(0, slash)).find_first_of("HS") != std::string::npos)
          entered = false;
      if (!entered) continue;
      std::string dos = path;
      std::replace(dos.begin(), dos.end(), '/', '\\');
      out.push_back("A:\\" + dos);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const lines from_root = listed_below("", false);
  EXPECT_EQ(from_root, (lines{"A:\\Archived\\Both\\hid.txt", "A:\\Both Hidden and System.bin", "A:\\HID.TXT",
                              "A:\\Plain\\Deeper\\SYS.BIN", "A:\\Plain\\inner hidden.txt",
                              "A:\\ReadOnly\\sys.txt", "A:\\SYS.DAT"}));
  for (const char* all : {"", "0", "1"}) {
    SCOPED_TRACE(all);
    const bool all_folders = std::string(all) == "1";
    run_result r = run("A", img, {"A:", "*", "-f", "-h"}, {{"TRAWLEX_ALL_FOLDERS", all}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), "");
    EXPECT_EQ(sorted_lines(r.out), listed_below("", all_folders));
  }
  EXPECT_EQ(listed_below("", true).size(), from_root.size() + 2);

  // Named, a hidden or system directory is searched (its text is shown
  // upper-cased, as typed paths are).
  run_result r = run("A", img, {"A:\\Hidden", "A:\\System", "*", "-f", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "A:\\HIDDEN\\in.txt\nA:\\SYSTEM\\Under\\sys.txt\n");
}

// --- code pages ---

TEST_F(image_drive, short_names_read_in_the_code_page_set) {
  // 8.3 names copied by mtools under a code page (its DEFAULT_CODEPAGE),
  // in upper case so that no long name or case flag is written: what mdir
  // lists under that code page is what a run lists under
  // TRAWLEX_DOS_CODEPAGE, and under 437 (unset) what mdir lists under 437.
  struct row {
    const char* code_page;
    std::vector<std::string> names;
  };
  const row rows[] = {
      {"850", {"NA\xC3\x8FVE.TXT", "\xC3\x98RSTED.DOC", "FA\xC3\x87" "ADE.C"}},  // NAÏVE ØRSTED FAÇADE
      {"852", {"\xC5\x81\xC3\x93" "D\xC5\xB9.TXT"}},                          // ŁÓDŹ
      {"866", {"\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2.TXT"}},  // ПРИВЕТ
  };
  auto mtools_rc = [&](const std::string& number) {
    const std::string rc = images.path("mtoolsrc" + number);
    const std::string text = "DEFAULT_CODEPAGE=" + number + "\n";
    write_bytes(rc, bytes(text.begin(), text.end()));
    return "MTOOLSRC=" + quoted(rc) + " ";
  };
  auto mdir_lines = [&](const std::string& img, const std::string& number) {
    lines out;
    std::istringstream in(fat_tools::capture(mtools_rc(number) + "mdir -b" + on(img) + "::"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("::/", 0) == 0) out.push_back("A:\\" + line.substr(3));
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.code_page);
    const std::string img = image(std::string("cp") + r.code_page + ".img");
    ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + quoted(img) + " 1440"));
    fixture_tree src;
    std::string files;
    for (const std::string& name : r.names) {
      src.file(name, 1);
      files += " " + quoted(src.path(name));
    }
    ASSERT_TRUE(sh(mtools_rc(r.code_page) + "mcopy" + on(img) + files + " ::"));
    const lines want = mdir_lines(img, r.code_page);
    ASSERT_EQ(want.size(), r.names.size());
    run_result res = run("A", img, {"A:", "*", "-f"}, {{"TRAWLEX_DOS_CODEPAGE", r.code_page}});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(after_banner(res.err), "");
    EXPECT_EQ(sorted_lines(res.out), want);
    // Typed by the names of that code page, they are found.
    res = run("A", img, {"A:", r.names[0], "-f"}, {{"TRAWLEX_DOS_CODEPAGE", r.code_page}});
    EXPECT_EQ(res.out, "A:\\" + r.names[0] + "\n");
    res = run("A", img, {"A:", "*", "-f"});
    EXPECT_EQ(sorted_lines(res.out), mdir_lines(img, "437"));
    EXPECT_NE(sorted_lines(res.out), want);
  }
  // A value not understood reads 437, with one line.
  const std::string img = image("cp850.img");
  run_result res = run("A", img, {"A:", "*", "-f"}, {{"TRAWLEX_DOS_CODEPAGE", "1252"}});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(sorted_lines(res.out), mdir_lines(img, "437"));
  EXPECT_EQ(after_banner(res.err), "TRAWLEX_DOS_CODEPAGE=1252: not understood (437, 737, 775, 850, 852, 857, 858, "
                                   "860 to 866 or 869); 437 is used\n");
}

// --- dates ---

TEST_F(image_drive, report_shows_stored_dates_under_any_time_zone) {
  // mcopy -m under TZ=UTC stores each host time as its UTC wall time (the
  // seconds halved); the report shows it to the minute, in the order the
  // files were copied, whatever TZ the search runs under.
  struct file {
    const char* name;
    std::time_t mtime;
  };
  const file files[] = {
      {"EPOCH.DOS", utc(1980, 1, 1, 0, 0, 0)},        {"Year End.txt", utc(1999, 12, 31, 23, 59, 59)},
      {"LEAP.DAY", utc(2000, 2, 29, 12, 30, 0)},      {"PAST2038.BIN", utc(2040, 7, 4, 3, 14, 8)},
      {"Sub/INNER.C", utc(2107, 12, 31, 23, 59, 58)},
  };
  fixture_tree src;
  for (const file& f : files) src.file(f.name, 3, f.mtime, "abc");
  src.set_mtime("Sub", utc(2001, 9, 9));
  const std::string img = image("fat32.img");
  ASSERT_TRUE(sh("mkfs.fat -F 32 -s 1 -C " + quoted(img) + " 40000"));
  for (const file& f : files) {
    if (std::strchr(f.name, '/')) continue;
    ASSERT_TRUE(sh("TZ=UTC mcopy -m" + on(img) + quoted(src.path(f.name)) + " ::")) << f.name;
  }
  ASSERT_TRUE(sh("TZ=UTC mcopy -s -m" + on(img) + quoted(src.path("Sub")) + " ::"));
  const std::string mdir = fat_tools::capture("TZ=UTC mdir" + on(img) + "::");
  ASSERT_NE(mdir.find("1999-12-31  23:59"), std::string::npos) << mdir;

  const std::string expected =
      "\nA:\\\n"
      "   EPOCH.DOS           3 01/01/80 00:00 | Year End.txt        3 12/31/99 23:59\n"
      "   LEAP.DAY            3 02/29/00 12:30 | PAST2038.BIN        3 07/04/40 03:14"
      "\n\nA:\\Sub\n"
      "   INNER.C             3 12/31/07 23:59";
  for (const char* tz : {"UTC", "Asia/Tokyo", "America/St_Johns"}) {
    SCOPED_TRACE(tz);
    run_result r = run("A", img, {"A:\\", "*"}, {{"TZ", tz}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
  }
}

// --- partitions ---

TEST_F(image_drive, partitions_of_an_mbr_disk) {
  if (!fat_tools::have("sfdisk")) GTEST_SKIP() << "sfdisk missing";
  const std::string disk = image("disk.img");
  std::map<int, long> starts;
  ASSERT_TRUE(fat_tools::make_partitioned_disk(disk, images.path("f"), &starts));
  struct row {
    std::string suffix;
    std::string out;     // of `A: * -f`
    std::string reason;  // of the line about the variable, when A: is no drive
  };
  // A partition that does not exist (3 is the extended one, 4 is empty) is
  // no drive: an argument that names A: then ends the run after the one
  // line that says why.
  const row rows[] = {
      {"", "A:\\PART1.TXT\n", ""},
      {"@1", "A:\\PART1.TXT\n", ""},
      {"@2", "A:\\PART2.TXT\n", ""},
      {"@5", "A:\\PART5.TXT\n", ""},
      {"@6", "A:\\PART6.TXT\n", ""},
      {"@3", "", "partition 3 is an extended partition"},
      {"@4", "", "no partition 4"},
      {"@7", "", "no partition 7"},
      {"@0", "", "no partition 0 (partitions count from 1)"},
      {"@0005", "A:\\PART5.TXT\n", ""},
      {"@abc", "", "@abc is not a partition number"},
      {"@", "", "@ is not a partition number"},
      {"@-1", "", "@-1 is not a partition number"},
      {"@1x", "", "@1x is not a partition number"},
      {"@2@2", "", "no such file or directory"},
      {"@000099999", "", "no partition 99999"},
      {"@12345678901234567890", "", "no partition 12345678901234567890"},
      {"-copy@6", "A:\\PART1.TXT\n", ""},
      {"-copy@6@2", "A:\\PART2.TXT\n", ""},
  };
  std::filesystem::copy_file(disk, disk + "-copy@6");
  for (const row& r : rows) {
    SCOPED_TRACE("disk.img" + r.suffix);
    run_result res = run("A", disk + r.suffix, {"A:", "*", "-f"});
    EXPECT_EQ(res.status, r.reason.empty() ? 0 : 1);
    EXPECT_EQ(res.out, r.out);
    EXPECT_EQ(after_banner(res.err),
              r.reason.empty() ? "" : "TRAWLEX_DRIVE_A=" + disk + r.suffix + ": " + r.reason + "; A: is not a drive\n");
  }
  // A run that does not name the missing drive goes on.
  run_result res = run("A", disk + "@3", {"H:\\", "*", "-f"});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.out, "H:\\HOST.TXT\n");
}

// --- long and 8.3 names ---

TEST_F(image_drive, long_and_short_names) {
  const std::string img = image("names.img");
  fixture_tree src;
  src.file("Program Files/Setup.exe", 1);
  src.file("Long File Name.text", 2);
  src.file("readme.txt", 3);
  src.file("MiXed.C", 4);
  ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + quoted(img) + " 1440"));
  ASSERT_TRUE(sh("cd " + quoted(src.root()) + " && mcopy -s" + on(img) + "* ::"));

  struct row {
    std::vector<std::string> args;
    bool short_names;
    lines out;  // sorted
  };
  const row rows[] = {
      {{"D:\\PROGRA~1", "*"}, false, {"D:\\PROGRA~1\\Setup.exe"}},
      {{"D:\\program files", "setup.exe"}, false, {"D:\\PROGRAM FILES\\Setup.exe"}},
      {{"D:\\", "*"},
       false,
       {"D:\\Long File Name.text", "D:\\MiXed.C", "D:\\Program Files\\Setup.exe", "D:\\readme.txt"}},
      // A pattern with "*" tests the long name only ...
      {{"D:\\", "*.text"}, false, {"D:\\Long File Name.text"}},
      {{"D:\\", "*.TEX"}, false, {}},
      {{"D:\\", "LONGFI~1*"}, false, {}},
      // ... a name without "*" or "[" finds a file by either name.
      {{"D:\\", "LONGFI~1.TEX"}, false, {"D:\\Long File Name.text"}},
      {{"D:\\", "long file name.TEXT"}, false, {"D:\\Long File Name.text"}},
      {{"D:\\", "mixed.c"}, false, {"D:\\MiXed.C"}},
      // The 8.3 names alone, in upper case, as DOS saw them.
      {{"D:\\", "*"}, true, {"D:\\LONGFI~1.TEX", "D:\\MIXED.C", "D:\\PROGRA~1\\SETUP.EXE", "D:\\README.TXT"}},
      {{"D:\\", "*.TEX"}, true, {"D:\\LONGFI~1.TEX"}},
      {{"D:\\", "Long File Name.text"}, true, {}},
      // Without long names "Program Files" is no directory: both arguments
      // are names on the current drive.
      {{"D:\\Program Files", "*"}, true, {"H:\\HOST.TXT"}},
  };
  for (const row& r : rows) {
    std::string joined;
    for (auto& a : r.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined + (r.short_names ? " short names" : ""));
    std::vector<std::string> args = r.args;
    args.push_back("-f");
    std::map<std::string, std::string> extra;
    if (r.short_names) extra["TRAWLEX_SHORT_NAMES"] = "1";
    run_result res = run("D", img, args, extra);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(sorted_lines(res.out), r.out);
  }
}

// --- names beyond ASCII ---

TEST_F(image_drive, names_beyond_ascii) {
  // mtools writes café.txt as the 8.3 name CAFÉ.TXT with both lower-case
  // flags, and long names for the others.  A name of 200 CJK characters
  // (600 bytes of UTF-8), more than mtools stores, is written by the test:
  // its slots and its 8.3 alias after the last entry of the root.
  const std::string img = image("names.img");
  ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + quoted(img) + " 1440"));
  ASSERT_TRUE(sh("echo x > " + quoted(images.path("f"))));
  const std::string f = " " + quoted(images.path("f")) + " ";
  for (const char* name : {"caf\xC3\xA9.txt", "Caf\xC3\xA9 long name.txt", "\xC3\x9C" "ber.TXT"})
    ASSERT_TRUE(sh("LANG=C.UTF-8 mcopy" + on(img) + f + quoted(std::string("::") + name))) << name;
  ASSERT_TRUE(sh("LANG=C.UTF-8 mmd" + on(img) + quoted("::D\xC3\xBCsseldorf")));
  ASSERT_TRUE(sh("LANG=C.UTF-8 mcopy" + on(img) + f + quoted("::D\xC3\xBCsseldorf/in.txt")));
  const std::string mdir = fat_tools::capture("LANG=C.UTF-8 MTOOLS_SKIP_CHECK=1 mdir" + on(img) + "::");
  EXPECT_NE(mdir.find("caf\xC3\xA9     txt"), std::string::npos) << mdir;
  EXPECT_NE(mdir.find("CAF\xC3\x89LO~1 TXT"), std::string::npos) << mdir;

  std::u16string units;
  std::string cjk;
  for (int i = 0; i < 200; ++i) {
    units += i < 100 ? u'\u4e2d' : u'\u6587';
    cjk += i < 100 ? "\xE4\xB8\xAD" : "\xE6\x96\x87";
  }
  units += u".txt";
  cjk += ".txt";
  bytes b = read_bytes(img);
  constexpr std::size_t root = 19 * 512;
  int free_entry = 0;
  while (b[root + 32 * std::size_t(free_entry)] != 0) ++free_entry;
  const int slots = fat_tools::put_long(b, root, free_entry, units, "CJK~1   TXT");
  fat_tools::put_short(b, root + 32 * std::size_t(free_entry + slots), "CJK~1   TXT", 0x20);
  write_bytes(img, b);

  struct row {
    std::vector<std::string> args;
    lines out;  // sorted
  };
  const row rows[] = {
      {{"D:\\", "*"},
       {"D:\\Caf\xC3\xA9 long name.txt", "D:\\D\xC3\xBCsseldorf\\in.txt", "D:\\caf\xC3\xA9.txt",
        "D:\\\xC3\x9C" "ber.TXT", "D:\\" + cjk}},
      // "?" takes one character, and an 8.3 name matches as its code page
      // bytes did.
      {{"D:\\", "caf?.txt"}, {"D:\\caf\xC3\xA9.txt"}},
      {{"D:\\", "CAF?LO~1.TXT"}, {"D:\\Caf\xC3\xA9 long name.txt"}},
      {{"D:\\", "caf? long name.txt"}, {"D:\\Caf\xC3\xA9 long name.txt"}},
      {{"D:\\", "caf?? long name.txt"}, {}},
      // Letters beyond ASCII fold in typed paths and plain names.
      {{"D:\\D\xC3\x9CSSELDORF", "*"}, {"D:\\D\xC3\x9CSSELDORF\\in.txt"}},
      {{"D:\\", "\xC3\xBC" "ber.txt"}, {"D:\\\xC3\x9C" "ber.TXT"}},
      {{"D:\\", "CAF\xC3\x89.TXT"}, {"D:\\caf\xC3\xA9.txt"}},
      // The long name whole, by itself and by a pattern.
      {{"D:\\", cjk}, {"D:\\" + cjk}},
      {{"D:\\", "*\xE6\x96\x87.txt"}, {"D:\\" + cjk}},
      {{"D:\\", "CJK~1.TXT"}, {"D:\\" + cjk}},
  };
  for (const row& r : rows) {
    std::string joined;
    for (auto& a : r.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    std::vector<std::string> args = r.args;
    args.push_back("-f");
    run_result res = run("D", img, args);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(sorted_lines(res.out), r.out);
  }
}

// --- directories that lead back up ---

TEST_F(image_drive, a_directory_that_leads_back_up_is_not_entered) {
  // A floppy whose tree the test writes: the root holds A (cluster 2) and
  // TOP.TXT, A holds B (cluster 3) and INA.TXT, B holds INB.TXT and entries
  // that point back up: LOOP at A, and in the second case SELF at B itself
  // (a renamed "."), two ways into the same cycle.  Each must end at once,
  // with the whole tree listed and nothing twice.
  constexpr std::size_t root = 19 * 512;
  const auto cluster = [](std::uint32_t c) { return std::size_t(33 + c - 2) * 512; };
  const auto put = [](bytes& img, std::size_t dir, int index, const char* name11, unsigned char attr,
                      std::uint32_t first) { fat_tools::put_short(img, dir + 32 * std::size_t(index), name11, attr, 0, first); };
  const std::string base = image("base.img");
  ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + quoted(base) + " 1440"));
  bytes img = read_bytes(base);
  put(img, root, 0, "A          ", 0x10, 2);
  put(img, root, 1, "TOP     TXT", 0x20, 0);
  put(img, cluster(2), 0, ".          ", 0x10, 2);
  put(img, cluster(2), 1, "..         ", 0x10, 0);
  put(img, cluster(2), 2, "B          ", 0x10, 3);
  put(img, cluster(2), 3, "INA     TXT", 0x20, 0);
  put(img, cluster(3), 0, ".          ", 0x10, 3);
  put(img, cluster(3), 1, "..         ", 0x10, 2);
  put(img, cluster(3), 2, "LOOP       ", 0x10, 2);
  put(img, cluster(3), 3, "INB     TXT", 0x20, 0);
  fat_tools::set_floppy_fat12(img, 2, 0xFFF);
  fat_tools::set_floppy_fat12(img, 3, 0xFFF);
  write_bytes(image("one.img"), img);
  put(img, cluster(3), 4, "SELF       ", 0x10, 3);
  write_bytes(image("two.img"), img);

  const lines files = {"D:\\A\\B\\INB.TXT", "D:\\A\\INA.TXT", "D:\\TOP.TXT"};
  for (const char* name : {"one.img", "two.img"}) {
    SCOPED_TRACE(name);
    run_options o = opts;
    o.timeout_seconds = 20;
    o.env["TRAWLEX_DRIVE_D"] = image(name);
    for (const char* threads : {"0", "4"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      o.env["TRAWLEX_THREADS"] = threads;
      run_result r = run_trawlex({"D:\\", "*", "-f"}, o);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(sorted_lines(r.out), files);
    }
    // A typed path into the loop names a directory that is not entered.
    run_result r = run_trawlex({"D:\\A\\B\\LOOP", "*", "-f"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
  }
}

// --- what an image drive is not ---

TEST_F(image_drive, no_output_file_and_no_current_directory_on_an_image) {
  const std::string img = image("floppy.img");
  ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + quoted(img) + " 1440"));
  ASSERT_TRUE(sh("mmd" + on(img) + "::/FOO"));
  ASSERT_TRUE(sh("echo x > " + quoted(images.path("f")) + " && mcopy" + on(img) + quoted(images.path("f")) +
                 " ::/FOO/X.TXT"));
  const std::string before = read_file(img);

  // -O naming a file on the image fails as any file that cannot be made.
  for (const char* out : {"-OA:\\OUT.TXT", "-OA:\\FOO\\X.TXT", "-OA:OUT.TXT"}) {
    SCOPED_TRACE(out);
    run_result r = run("A", img, {"A:\\", "*", "-f", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(after_banner(r.err).find("Unable to Open"), std::string::npos) << r.err;
  }
  EXPECT_EQ(read_file(img), before);  // nothing was written to the image

  // A relative path on the image has no current directory to start from.
  run_result r = run("A", img, {"A:FOO", "*", "-f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "H:\\HOST.TXT\n");
  r = run("A", img, {"A:\\FOO", "*", "-f"});
  EXPECT_EQ(r.out, "A:\\FOO\\X.TXT\n");
  r = run("A", img, {"", "*", "-f"});  // the current directory is H's
  EXPECT_EQ(r.out, "H:\\HOST.TXT\n");
}

// --- helpers ---

TEST_F(image_drive, helper_threads_give_the_same_bytes) {
  // 300 directories three levels deep, two files in each.
  fixture_tree src;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 7; ++b)
      for (int c = 0; c < 7; ++c) {
        const std::string dir =
            "Top " + std::to_string(a) + "/MID" + std::to_string(b) + "/leaf " + std::to_string(c);
        src.file(dir + "/a.txt", std::uint64_t(a * 100 + b * 10 + c), utc(1995, 1 + b, 1 + c, a, 0, 0));
        src.file(dir + "/Second File.dat", 7, utc(2005, 6, 1));
      }
  const std::string img = image("dirs.img");
  ASSERT_TRUE(sh("mkfs.fat -F 16 -s 1 -C " + quoted(img) + " 20480"));
  ASSERT_TRUE(sh("cd " + quoted(src.root()) + " && TZ=UTC mcopy -s -m" + on(img) + "* ::"));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"A:", "*", "-f"}, std::vector<std::string>{"A:", "*"}}) {
    SCOPED_TRACE(args.size() == 3 ? "list" : "report");
    run_result one = run("A", img, args, {{"TRAWLEX_THREADS", "0"}});
    run_result many = run("A", img, args, {{"TRAWLEX_THREADS", "8"}});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(many.status, 0);
    EXPECT_EQ(one.out, many.out);
    if (args.size() == 3) {
      EXPECT_EQ(sorted_lines(one.out).size(), 6u * 7 * 7 * 2);
    }
  }
}

// --- damaged images ---

// A 1440 KiB FAT12 floppy as mkfs.fat makes it: the FATs at sectors 1 and
// 10, the root at 19, cluster 2 at 33, one 512-byte sector a cluster.
constexpr std::size_t floppy_root = 19 * 512;
std::size_t floppy_cluster(std::uint32_t c) { return 33 * 512 + (c - 2) * 512; }
void set_fat12(bytes& img, std::uint32_t c, std::uint32_t value) {
  fat_tools::set_floppy_fat12(img, c, value);
}
std::uint32_t get_fat12(const bytes& img, std::uint32_t c) {
  const unsigned char* p = img.data() + 512 + c + c / 2;
  return c & 1 ? (p[0] >> 4) | (p[1] << 4) : p[0] | ((p[1] & 0x0F) << 8);
}
// The first cluster of the 8.3 entry named name11 in the directory at `at`.
std::uint32_t entry_cluster(const bytes& img, std::size_t at, const char* name11) {
  for (std::size_t e = at; e + 32 <= img.size() && img[e] != 0; e += 32)
    if (std::memcmp(&img[e], name11, 11) == 0) return std::uint32_t(img[e + 26] | (img[e + 27] << 8));
  return 0;
}

TEST_F(image_drive, damaged_images_end_quietly) {
  // SUB holds 40 files: three clusters, in a chain made by mcopy.
  fixture_tree src;
  src.file("ROOT.TXT", 1);
  for (int i = 0; i < 40; ++i) src.file("SUB/F" + std::to_string(i) + ".TXT", 1);
  const std::string good = image("good.img");
  ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + quoted(good) + " 1440"));
  ASSERT_TRUE(sh("cd " + quoted(src.root()) + " && mcopy -s" + on(good) + "* ::"));
  const bytes intact = read_bytes(good);
  // SUB's chain, which mcopy interleaves with the clusters of its files.
  std::vector<std::uint32_t> sub;
  for (std::uint32_t c = entry_cluster(intact, floppy_root, "SUB        ");
       c >= 2 && c < 0xFF8 && sub.size() < 10; c = get_fat12(intact, c))
    sub.push_back(c);
  ASSERT_EQ(sub.size(), 3u);

  lines all_files{"A:\\ROOT.TXT"};
  for (int i = 0; i < 40; ++i) all_files.push_back("A:\\SUB\\F" + std::to_string(i) + ".TXT");
  std::sort(all_files.begin(), all_files.end());

  struct row {
    const char* what;
    void (*edit)(bytes&, const std::vector<std::uint32_t>& sub);
    std::size_t at_least;  // lines listed
    std::size_t at_most;
  };
  const row rows[] = {
      {"intact", [](bytes&, const std::vector<std::uint32_t>&) {}, 41, 41},
      // The last cluster of SUB's chain leads back to its first: every
      // entry once, then the end.
      {"cluster loop in a directory",
       [](bytes& b, const std::vector<std::uint32_t>& s) { set_fat12(b, s[2], s[0]); }, 41, 41},
      {"chain onto itself", [](bytes& b, const std::vector<std::uint32_t>& s) { set_fat12(b, s[0], s[0]); },
       15, 15},
      // A subdirectory of SUB whose cluster is SUB's own: the walk goes
      // down until the path is too long, then ends.
      {"directory that contains itself",
       [](bytes& b, const std::vector<std::uint32_t>& s) {
         unsigned char* e = &b[floppy_cluster(s[0]) + 32 * 5];  // over the entry of one file
         std::memcpy(e, "LOOP       ", 11);
         e[11] = 0x10;
         e[26] = std::uint8_t(s[0]), e[27] = std::uint8_t(s[0] >> 8);
       },
       40, 100000},
      {"image cut inside SUB",
       [](bytes& b, const std::vector<std::uint32_t>& s) { b.resize(floppy_cluster(s[1]) + 100); }, 15, 15},
      {"image cut before SUB",
       [](bytes& b, const std::vector<std::uint32_t>& s) { b.resize(floppy_cluster(s[0]) - 100); }, 1, 1},
      {"image cut inside the root",
       [](bytes& b, const std::vector<std::uint32_t>&) { b.resize(floppy_root + 40); }, 1, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    bytes b = intact;
    r.edit(b, sub);
    const std::string img = image("damaged.img");
    write_bytes(img, b);
    run_result res = run("A", img, {"A:", "*", "-f"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(after_banner(res.err), "");
    const lines got = sorted_lines(res.out);
    EXPECT_GE(got.size(), r.at_least);
    EXPECT_LE(got.size(), r.at_most);
    // Whatever is listed is a file of the image (or, through the loop, one
    // of SUB's names below LOOP).
    for (const std::string& line : got) {
      std::string flat = line;
      for (std::size_t p; (p = flat.find("\\LOOP")) != std::string::npos;) flat.erase(p, 5);
      EXPECT_TRUE(std::binary_search(all_files.begin(), all_files.end(), flat)) << line;
    }
    if (r.at_least == 41) {
      EXPECT_EQ(got, all_files);
    }
  }
}

}  // namespace
