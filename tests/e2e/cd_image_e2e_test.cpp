// End-to-end runs over CD-ROM images as drives: ISO images mastered in the
// test with genisoimage and xorriso (raw .bin/.cue and High Sierra made
// from them by the test-side writers in support/cd_tools.h), searched by
// the built binary, and compared with what isoinfo and bsdtar say of the
// same image.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "support/cd_tools.h"

namespace {

using cd_tools::quoted;
using cd_tools::sh;
using fat_tools::read_bytes;
using fat_tools::write_bytes;
using lines = std::vector<std::string>;

// The report as path below the drive's root ("SUB\FILE.C") -> "size
// mm/dd/yy hh:mm".
std::map<std::string, std::string> report_entries(const std::string& out, const std::string& drive) {
  std::map<std::string, std::string> entries;
  std::string folder;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, drive.size() + 2, drive + ":\\") == 0) {
      folder = line.substr(drive.size() + 2);
      if (!folder.empty()) folder += '\\';
      continue;
    }
    // Two columns of "   name  size mm/dd/yy hh:mm", split at " | ".
    std::size_t from = 0;
    while (from < line.size()) {
      std::size_t bar = line.find(" | ", from);
      std::string cell = line.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
      from = bar == std::string::npos ? line.size() : bar + 3;
      cell.erase(0, cell.find_first_not_of(' '));
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      const std::size_t t = cell.rfind(' ');
      if (cell.empty() || t == std::string::npos) continue;
      const std::size_t d = cell.rfind(' ', t - 1);
      std::size_t s = cell.find_last_not_of(' ', d - 1);
      s = cell.rfind(' ', s);
      const std::string name = cell.substr(0, cell.find_last_not_of(' ', s) + 1);
      const std::string size = cell.substr(s + 1, d - s - 1);
      entries[folder + name] = size + cell.substr(d);
    }
  }
  return entries;
}

std::string dos_path(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Images live in a folder of their own; the current drive is H:, a host
// folder holding only HOST.TXT.  CD images are mapped to R:.
class cd_drive : public ::testing::Test {
 protected:
  fixture_tree host;
  fixture_tree images;
  fixture_tree src;  // the tree an image is mastered from
  run_options opts;

  void SetUp() override {
    if (!cd_tools::have_tools()) GTEST_SKIP() << "genisoimage, xorriso, isoinfo or bsdtar missing";
    host.file("HOST.TXT");
    opts.env["TRAWLEX_DRIVE_H"] = host.root();
    opts.cwd = host.root();
    if (running_windows_build()) {
      // Image drives come to the Windows build with its drive variables.
      const std::string probe = image("probe.iso");
      fixture_tree probe_src;
      probe_src.file("PROBE.TXT", 1);
      ASSERT_TRUE(sh("genisoimage -quiet -o " + quoted(probe) + " " + quoted(probe_src.root())));
      if (run_r(probe, {"R:\\", "*", "-f"}).out != "R:\\PROBE.TXT\n")
        GTEST_SKIP() << "this Windows build maps no image drives";
    }
  }
  std::string image(const std::string& name) const { return images.path(name); }

  run_result run_r(const std::string& spec, const std::vector<std::string>& args,
                   std::map<std::string, std::string> extra = {}) {
    run_options o = opts;
    o.env["TRAWLEX_DRIVE_R"] = spec;
    for (auto& [k, v] : extra) o.env[k] = v;
    return run_trawlex(args, o);
  }
  // The sorted `R: * -f` list (with -h when hidden).
  lines list(const std::string& spec, bool short_names, bool hidden = false) {
    std::vector<std::string> args = {"R:", "*", "-f"};
    if (hidden) args.push_back("-h");
    run_result r = run_r(spec, args, {{"TRAWLEX_SHORT_NAMES", short_names ? "1" : "0"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), "");
    return sorted_lines(r.out);
  }
  // The files an oracle tree holds, as `R: * -f` lists them: none inside a
  // hidden directory, none hidden unless asked for.
  static lines files_of(const cd_tools::oracle_tree& tree, bool short_names, bool hidden = false) {
    lines out;
    for (const auto& [path, e] : tree) {
      if (e.dir || ((e.flags & 1) != 0) != hidden) continue;
      bool entered = true;
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (tree.at(path.substr(0, slash)).flags & 1) entered = false;
      if (entered) out.push_back("R:\\" + dos_path(short_names ? upper(path) : path));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::time_t days_ago(int days, int hour, int minute) {
  std::time_t now = std::time(nullptr) - std::time_t(days) * 86400;
  std::tm t{};
  gmtime_r(&now, &t);
  return utc(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, hour, minute, 10);
}

// A tree of long and short names, upper and lower case, a few levels
// deep, dated within the last months so that bsdtar shows the times.
void master_tree(fixture_tree& src) {
  src.file("README.TXT", 10, days_ago(20, 8, 15), "0123456789");
  src.file("Long Name Of A File.text", 1234, days_ago(40, 23, 59));
  src.file("lower.c", 1, days_ago(10, 0, 0));
  src.file("NOEXT", 2, days_ago(5, 12, 1));
  src.file("Games/Doom/DOOM.EXE", 70000, days_ago(30, 9, 30));
  src.file("Games/Doom/Saved Games/slot1.dsg", 3, days_ago(2, 17, 45));
  src.file("Games/readme", 4, days_ago(3, 1, 2));
  src.dir("Empty");
  src.set_mtime("Games", days_ago(1, 1, 1));
}

// --- names, sizes and dates ---

TEST_F(cd_drive, names_sizes_and_dates_are_those_isoinfo_and_bsdtar_show) {
  master_tree(src);
  struct mastering {
    const char* name;
    std::string command;  // makes %s from the tree
    bool joliet;
  };
  const std::string from = quoted(src.root());
  const mastering masterings[] = {
      {"genisoimage", "TZ=UTC genisoimage -quiet -o %s " + from, false},
      {"genisoimage -J", "TZ=UTC genisoimage -quiet -J -o %s " + from, true},
      {"genisoimage -iso-level 1 -J", "TZ=UTC genisoimage -quiet -iso-level 1 -J -o %s " + from, true},
      {"genisoimage -iso-level 3", "TZ=UTC genisoimage -quiet -iso-level 3 -o %s " + from, false},
      {"genisoimage -iso-level 3 -J -R", "TZ=UTC genisoimage -quiet -iso-level 3 -J -R -o %s " + from, true},
      {"xorriso", "TZ=UTC xorriso -outdev %s -rockridge off -joliet off -map " + from + " / 2>/dev/null",
       false},
      {"xorriso -joliet on", "TZ=UTC xorriso -outdev %s -joliet on -map " + from + " / 2>/dev/null", true},
  };
  for (const mastering& m : masterings) {
    SCOPED_TRACE(m.name);
    const std::string img = image("disc.iso");
    std::string cmd = m.command;
    cmd.replace(cmd.find("%s"), 2, quoted(img));
    ASSERT_TRUE(sh("rm -f " + quoted(img) + " && " + cmd));
    for (bool short_names : {false, true}) {
      SCOPED_TRACE(short_names ? "short names" : "long names");
      const bool joliet = m.joliet && !short_names;
      const cd_tools::oracle_tree tree = cd_tools::isoinfo_tree(img, joliet);
      ASSERT_GE(tree.size(), 10u);
      EXPECT_EQ(list(img, short_names), files_of(tree, short_names));

      // The report: size and date from isoinfo, the time from bsdtar.
      run_result r = run_r(img, {"R:\\", "*"}, {{"TRAWLEX_SHORT_NAMES", short_names ? "1" : "0"}});
      EXPECT_EQ(r.status, 0);
      const auto shown = report_entries(r.out, "R");
      const auto times = cd_tools::bsdtar_files(img, !joliet);
      std::size_t files = 0;
      for (const auto& [path, e] : tree) {
        if (e.dir) continue;
        ++files;
        SCOPED_TRACE(path);
        const std::string key = dos_path(short_names ? upper(path) : path);
        ASSERT_TRUE(shown.count(key)) << r.out;
        const std::string& s = shown.at(key);
        EXPECT_EQ(s.substr(0, s.size() - 6), std::to_string(e.size) + " " + e.date);
        const auto t = times.find(path);
        ASSERT_NE(t, times.end());
        EXPECT_EQ(s.substr(0, s.find('/') + 3) + s.substr(s.size() - 6), t->second);
      }
      EXPECT_EQ(shown.size(), files);
    }
  }
}

TEST_F(cd_drive, dates_are_the_recording_dates_without_the_gmt_offset) {
  // Mastered in Tokyo, the records say 9 hours ahead of GMT; the drive
  // shows the Tokyo wall time under any TZ, as bsdtar shows it in Tokyo.
  // Dates before 1980 and after 2107 are clamped.
  src.file("TOKYO.TXT", 1, days_ago(15, 20, 30));
  src.file("OLD.TXT", 1, utc(1975, 6, 1, 10, 0, 0));
  src.file("LATE.TXT", 1, utc(2120, 6, 1, 10, 0, 0));
  const std::string img = image("tokyo.iso");
  ASSERT_TRUE(sh("TZ=Asia/Tokyo genisoimage -quiet -J -o " + quoted(img) + " " + quoted(src.root())));
  const cd_tools::oracle_tree tree = cd_tools::isoinfo_tree(img, true);
  ASSERT_EQ(tree.at("OLD.TXT").date.substr(6), "75");
  ASSERT_EQ(tree.at("LATE.TXT").date.substr(6), "20");
  const std::string tokyo = cd_tools::bsdtar_files(img, false, "Asia/Tokyo").at("TOKYO.TXT");
  for (const char* tz : {"UTC", "America/St_Johns", "Asia/Tokyo"}) {
    SCOPED_TRACE(tz);
    run_result r = run_r(img, {"R:\\", "*"}, {{"TZ", tz}});
    EXPECT_EQ(r.status, 0);
    const auto shown = report_entries(r.out, "R");
    EXPECT_EQ(shown.at("OLD.TXT"), "1 01/01/80 00:00");
    EXPECT_EQ(shown.at("LATE.TXT"), "1 12/31/07 23:59");
    const std::string& s = shown.at("TOKYO.TXT");
    EXPECT_EQ(s.substr(0, 7) + s.substr(s.size() - 6), tokyo);
  }
}

// --- hidden records, hidden Joliet names ---

TEST_F(cd_drive, hidden_files_are_exactly_those_mastered_hidden) {
  // -hidden sets the existence bit (isoinfo's flag 1) on the files that
  // match its globs, in both trees; a hidden directory is not entered
  // unless named.  -hide-joliet leaves a file out of the Joliet tree only.
  src.file("PLAIN.TXT", 1);
  src.file("SECRET.HID", 2);
  src.file("Docs/NOTE.HID", 3);
  src.file("Docs/MANUAL.DOC", 4);
  src.file("Vault/INSIDE.TXT", 5);
  src.file("Vault/ALSO.HID", 6);
  src.file("NOJOLIET.TXT", 7);
  const std::string img = image("hidden.iso");
  ASSERT_TRUE(sh("genisoimage -quiet -J -hidden '*.HID' -hidden Vault -hide-joliet NOJOLIET.TXT -o " +
                 quoted(img) + " " + quoted(src.root())));
  for (bool short_names : {false, true}) {
    SCOPED_TRACE(short_names ? "primary names" : "Joliet names");
    const cd_tools::oracle_tree tree = cd_tools::isoinfo_tree(img, !short_names);
    const std::string docs = short_names ? "DOCS" : "Docs";
    const lines hidden = {"R:\\" + docs + "\\NOTE.HID", "R:\\SECRET.HID"};
    lines plain = {"R:\\" + docs + "\\MANUAL.DOC", "R:\\PLAIN.TXT"};
    if (short_names) plain.insert(plain.begin() + 1, "R:\\NOJOLIET.TXT");
    EXPECT_EQ(files_of(tree, short_names, true), hidden);
    EXPECT_EQ(files_of(tree, short_names), plain);
    EXPECT_EQ(list(img, short_names, true), hidden);
    lines all = plain;
    all.insert(all.end(), hidden.begin(), hidden.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(list(img, short_names), all);
    // Named, the hidden directory is searched.
    run_result r = run_r(img, {"R:\\VAULT", "*", "-f"}, {{"TRAWLEX_SHORT_NAMES", short_names ? "1" : "0"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sorted_lines(r.out), (lines{"R:\\VAULT\\ALSO.HID", "R:\\VAULT\\INSIDE.TXT"}));
  }
}

// --- multi-extent files, deep trees, long Joliet names ---

TEST_F(cd_drive, a_file_over_4_gib_is_listed_once_with_its_extents_summed) {
  // A sparse input of 4.5 GiB; only the image's first 2 MiB (descriptors
  // and directories) are kept, so the test writes almost nothing.
  const std::uint64_t big = (std::uint64_t(9) << 29);
  src.file("BIG.BIN", big);
  src.file("SMALL.TXT", 3, 0, "abc");
  const std::string img = image("big.iso");
  // genisoimage refuses files over 4 GiB; xorriso's mkisofs writes them as
  // several extents.
  sh("xorriso -as mkisofs -quiet -iso-level 3 -J -o - " + quoted(src.root()) +
     " 2>/dev/null | head -c 2097152 > " + quoted(img));
  sh("rm -f " + quoted(src.path("BIG.BIN")));
  // isoinfo lists a record per extent; the tree keeps the last.
  const cd_tools::oracle_tree tree = cd_tools::isoinfo_tree(img, true);
  ASSERT_TRUE(tree.count("BIG.BIN"));
  ASSERT_LT(tree.at("BIG.BIN").size, big);
  for (bool short_names : {false, true}) {
    SCOPED_TRACE(short_names);
    run_result r =
        run_r(img, {"R:\\", "*", "-s4294967296"}, {{"TRAWLEX_SHORT_NAMES", short_names ? "1" : "0"}});
    EXPECT_EQ(r.status, 0);
    const auto shown = report_entries(r.out, "R");
    ASSERT_EQ(shown.size(), 1u) << r.out;
    EXPECT_EQ(shown.begin()->first, "BIG.BIN");
    EXPECT_EQ(shown.begin()->second.substr(0, shown.begin()->second.find(' ')), std::to_string(big));
    EXPECT_EQ(list(img, short_names), (lines{"R:\\BIG.BIN", "R:\\SMALL.TXT"}));
  }
}

TEST_F(cd_drive, deep_trees_and_long_joliet_names) {
  std::string deep;
  for (int i = 1; i <= 12; ++i) deep += "Level" + std::to_string(i) + "/";
  const std::string long_name = repeat("Long", 24) + ".doc";  // 100 characters
  src.file(deep + "BOTTOM.TXT", 1);
  src.file(long_name, 2);
  src.file(deep.substr(0, 14) + long_name, 3);
  const std::string img = image("deep.iso");
  ASSERT_TRUE(sh("genisoimage -quiet -J -joliet-long -D -o " + quoted(img) + " " + quoted(src.root())));
  const cd_tools::oracle_tree tree = cd_tools::isoinfo_tree(img, true);
  ASSERT_TRUE(tree.count(long_name));
  ASSERT_TRUE(tree.count(deep + "BOTTOM.TXT"));
  EXPECT_EQ(list(img, false), files_of(tree, false));
  EXPECT_EQ(list(img, false).size(), 3u);
  // A long name is also found by its own pattern.
  run_result r = run_r(img, {"R:\\Level1\\", repeat("long", 24) + ".DOC", "-f"});
  EXPECT_EQ(r.out, "R:\\LEVEL1\\Level2\\" + long_name + "\n");
}

// --- raw sectors and cue sheets ---

TEST_F(cd_drive, bin_and_cue_images_show_the_data_track) {
  master_tree(src);
  const std::string iso = image("disc.iso");
  ASSERT_TRUE(sh("genisoimage -quiet -J -o " + quoted(iso) + " " + quoted(src.root())));
  const cd_tools::bytes data = read_bytes(iso);
  const std::size_t sectors = data.size() / cd_tools::sector;
  const lines expected = list(iso, false);
  ASSERT_GE(expected.size(), 6u);
  images.dir("discs");

  // A data track in mode 1 or mode 2 form 1 followed by audio in the same
  // file; the sheet names the file relative to itself.
  const cd_tools::bytes audio = cd_tools::audio_sectors(300);
  struct sheet {
    const char* name;
    std::string spec;
  };
  std::vector<sheet> sheets;
  for (int mode : {1, 2}) {
    cd_tools::bytes bin = cd_tools::raw_sectors(data, mode);
    bin.insert(bin.end(), audio.begin(), audio.end());
    const std::string base = "mode" + std::to_string(mode);
    write_bytes(images.path("discs/" + base + ".bin"), bin);
    const std::string cue = "FILE \"" + base + ".bin\" BINARY\r\n  TRACK 01 MODE" + std::to_string(mode) +
                            "/2352\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 00 " +
                            cd_tools::msf(sectors) + "\r\n    INDEX 01 " + cd_tools::msf(sectors + 150) +
                            "\r\n";
    write_bytes(images.path("discs/" + base + ".cue"), cd_tools::bytes(cue.begin(), cue.end()));
    sheets.push_back(
        {mode == 1 ? "MODE1/2352 sheet" : "MODE2/2352 sheet", images.path("discs/" + base + ".cue")});
    sheets.push_back(
        {mode == 1 ? "mode 1 .bin alone" : "mode 2 .bin alone", images.path("discs/" + base + ".bin")});
  }
  // An audio track first, in a file of its own, then the data track in a
  // plain ISO file: the first data track is the drive.
  write_bytes(images.path("discs/intro.raw"), audio);
  const std::string two =
      "REM two files\nFILE intro.raw BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
      "FILE \"disc copy.iso\" BINARY\nTRACK 02 MODE1/2048\nINDEX 01 00:00:00\n";
  write_bytes(images.path("discs/disc copy.iso"), data);
  write_bytes(images.path("discs/two.cue"), cd_tools::bytes(two.begin(), two.end()));
  sheets.push_back({"audio first, MODE1/2048", images.path("discs/two.cue")});
  // A .bin whose first 16 sectors were never written: found by sector 16.
  cd_tools::bytes blank = cd_tools::raw_sectors(data, 1);
  std::fill(blank.begin(), blank.begin() + 16 * cd_tools::raw_sector, 0);
  write_bytes(images.path("discs/blank.bin"), blank);
  sheets.push_back({"sync at sector 16 only", images.path("discs/blank.bin")});
  // Sectors of 2,448 bytes (subchannel data after each), alone or from 16.
  write_bytes(images.path("discs/alcohol.mdf"), cd_tools::raw_sectors(data, 1, 96));
  sheets.push_back({"2,448-byte sectors alone", images.path("discs/alcohol.mdf")});
  cd_tools::bytes sub_blank = cd_tools::raw_sectors(data, 2, 96);
  std::fill(sub_blank.begin(), sub_blank.begin() + 16 * 2448, 0);
  write_bytes(images.path("discs/blank.mdf"), sub_blank);
  sheets.push_back({"2,448-byte sectors, sync at sector 16 only", images.path("discs/blank.mdf")});
  // A sheet made on Windows names its file in another case.
  const std::string windows = "FILE \"MODE1.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
  write_bytes(images.path("discs/windows.cue"), cd_tools::bytes(windows.begin(), windows.end()));
  sheets.push_back({"FILE in upper case", images.path("discs/windows.cue")});

  for (const sheet& s : sheets) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(list(s.spec, false), expected);
  }
}

TEST_F(cd_drive, a_cue_sheet_that_cannot_be_used_is_no_drive) {
  const std::string missing = image("missing.cue");
  write_bytes(missing,
              cd_tools::bytes({'F', 'I', 'L', 'E', ' ', 'g', 'o',  'n', 'e', '.', 'b', 'i',  'n', ' ',
                               'B', 'I', 'N', 'A', 'R', 'Y', '\n', 'T', 'R', 'A', 'C', 'K',  ' ', '1',
                               ' ', 'M', 'O', 'D', 'E', '1', '/',  '2', '3', '5', '2', '\n', 'I', 'N',
                               'D', 'E', 'X', ' ', '1', ' ', '0',  '0', ':', '0', '0', ':',  '0', '0'}));
  const std::string self = image("self.cue");
  const std::string text = "FILE \"self.cue\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
  write_bytes(self, cd_tools::bytes(text.begin(), text.end()));
  const std::string audio = image("audio.cue");
  const std::string only_audio = "FILE \"self.cue\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
  write_bytes(audio, cd_tools::bytes(only_audio.begin(), only_audio.end()));
  struct row {
    std::string spec, reason;
  };
  const row rows[] = {
      {missing, "the cue sheet's file gone.bin: no such file or directory"},
      {self, "not a FAT volume, CD image or archive"},
      {audio, "the cue sheet names no data track"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.spec);
    run_result res = run_r(r.spec, {"R:", "*", "-f"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(after_banner(res.err),
              "TRAWLEX_DRIVE_R=" + drive_value_seen(r.spec) + ": " + r.reason + "; R: is not a drive\n");
  }
}

// --- High Sierra ---

TEST_F(cd_drive, high_sierra_discs_read_as_their_iso_twin) {
  master_tree(src);
  const std::string iso = image("twin.iso");
  ASSERT_TRUE(sh("TZ=UTC genisoimage -quiet -hidden NOEXT -o " + quoted(iso) + " " + quoted(src.root())));
  const std::string hs = image("sierra.img");
  write_bytes(hs, cd_tools::to_high_sierra(read_bytes(iso)));
  const cd_tools::oracle_tree tree = cd_tools::isoinfo_tree(iso, false);
  lines all = files_of(tree, true);
  all.push_back("R:\\NOEXT");
  std::sort(all.begin(), all.end());
  EXPECT_EQ(list(hs, true), all);
  EXPECT_EQ(list(hs, true, true), files_of(tree, true, true));
  EXPECT_EQ(files_of(tree, true, true), (lines{"R:\\NOEXT"}));
  const run_result a = run_r(iso, {"R:\\", "*"});
  const run_result b = run_r(hs, {"R:\\", "*"});
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.out, a.out);
  EXPECT_GE(report_entries(b.out, "R").size(), 6u);
}

// --- writing ---

TEST_F(cd_drive, results_cannot_be_written_onto_a_cd_drive) {
  src.file("X.TXT", 1);
  const std::string img = image("w.iso");
  ASSERT_TRUE(sh("genisoimage -quiet -o " + quoted(img) + " " + quoted(src.root())));
  for (const char* out : {"-OR:\\OUT.TXT", "-OR:\\X.TXT", "-OR:OUT.TXT"}) {
    SCOPED_TRACE(out);
    run_result r = run_r(img, {"R:\\", "*", "-f", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(after_banner(r.err).find("Unable to Open"), std::string::npos) << r.err;
  }
}

}  // namespace
