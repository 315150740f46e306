// End-to-end runs of the collection walk (TRAWLEX_ARCHIVES=1): a folder of
// media inside media, made by the test with the oracle tools (mtools and
// dosfstools, sfdisk, qemu-img, genisoimage, zip, arj, jlha) and the
// test-side writers (differencing VHDs, ImageDisk, raw CD sectors, RAR),
// every medium found by its content.  Each medium the walk enters must list
// what the same file lists as a drive (TRAWLEX_DRIVE_X), under the
// medium's own path, and what its oracle names.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "support/cd_tools.h"
#include "support/disk_writers.h"
#include "support/fat_tools.h"
#include "support/scratch.h"

namespace {

using fat_tools::bytes;
using fat_tools::capture;
using fat_tools::have;
using fat_tools::quoted;
using fat_tools::read_bytes;
using fat_tools::sh;
using fat_tools::write_bytes;
using lines = std::vector<std::string>;

const std::time_t fixture_time = utc(1994, 6, 15, 10, 30, 0);

std::string backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// --- what the oracles list, as a drive X: lists it ---

lines sorted(lines l) {
  std::sort(l.begin(), l.end());
  return l;
}

// mdir's files of the FAT volume at byte `offset` of the image.
lines mdir_files(const std::string& image, std::uint64_t offset = 0) {
  const std::string target = offset ? image + "@@" + std::to_string(offset) : image;
  lines out;
  for (const std::string& line : sorted_lines(capture("mdir -/ -b -a -i " + quoted(target) + " ::")))
    if (starts_with(line, "::/") && line.back() != '/') out.push_back("X:\\" + backslashed(line.substr(3)));
  return sorted(out);
}

// isoinfo's files of the Joliet tree (or the primary one).
lines iso_files(const std::string& iso, bool joliet = true) {
  lines out;
  for (const auto& [path, e] : cd_tools::isoinfo_tree(iso, joliet))
    if (!e.dir) out.push_back("X:\\" + backslashed(path));
  return sorted(out);
}

lines zip_files(const std::string& zip) {
  lines out;
  for (const std::string& m : sorted_lines(capture("zipinfo -1 " + quoted(zip))))
    if (!m.empty() && m.back() != '/') out.push_back("X:\\" + backslashed(m));
  return sorted(out);
}

// arj v: "001) path" before each member's line.
lines arj_files(const std::string& arj) {
  lines out;
  const std::regex head(R"(^\d{3}\) (.*)$)");
  for (const std::string& line : sorted_lines(capture("TZ=UTC arj v " + quoted(arj)))) {
    std::smatch m;
    if (std::regex_match(line, m, head)) out.push_back("X:\\" + backslashed(m[1]));
  }
  return sorted(out);
}

// lha l (jlha): a member's line begins with its permissions or "[host]",
// its name the last word.
lines lha_files(const std::string& lzh) {
  lines out;
  for (const std::string& line : sorted_lines(capture("lha l " + quoted(lzh)))) {
    if (line.empty() || (line[0] != '[' && line[0] != '-') || starts_with(line, "---")) continue;
    const std::string name = line.substr(line.find_last_of(' ') + 1);
    if (!name.empty() && name.back() != '/') out.push_back("X:\\" + backslashed(name));
  }
  return sorted(out);
}

// --- the report, in folders ---

struct folder_block {
  std::string header;
  lines rows;
  bool operator==(const folder_block&) const = default;
};
std::ostream& operator<<(std::ostream& os, const folder_block& b) {
  os << b.header << "\n";
  for (const std::string& r : b.rows) os << r << "\n";
  return os;
}

std::vector<folder_block> report_blocks(const std::string& out) {
  std::vector<folder_block> blocks;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] != ' ')
      blocks.push_back({line, {}});
    else if (!blocks.empty())
      blocks.back().rows.push_back(line);
  }
  return blocks;
}

// A path of drive X: ("X:\" the root) under the medium's path `at`.
std::string under(const std::string& at, const std::string& x_path) {
  if (x_path == "X:\\") return at;
  return starts_with(x_path, "X:\\") ? at + "\\" + x_path.substr(3) : x_path;
}

// The paths that lines "<path>: not entered: <reason>" name, sorted (a
// line of another form whole).
lines message_paths(const std::string& text) {
  lines out;
  for (const std::string& line : sorted_lines(text))
    out.push_back(line.substr(0, line.find(": not entered: ")));
  return sorted(out);
}

// One medium of the collection: its path in the walk, the drive variable
// that makes the same medium a drive, and its files as its oracle lists
// them (the medium's own, none of the media inside it).
struct medium {
  std::string at;    // "D:\COLL\HD\TWO.IMG\@2"
  std::string spec;  // the host file (with "@<n>" for a partition)
  lines oracle;      // "X:\DIR\FILE", sorted
};

class collection_walk : public ::testing::Test {
 protected:
  fixture_tree tree;  // drive D:, the collection in COLL
  fixture_tree work;  // sources, and copies of the inner media as drives
  run_options opts;
  std::vector<medium> media;

  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdir", "sfdisk", "qemu-img", "genisoimage", "isoinfo",
                             "zip", "zipinfo", "arj", "lha", "python3"})
      if (!have(tool)) GTEST_SKIP() << tool << " missing";
    setenv("TZ", "UTC", 1);
    opts.env["TRAWLEX_DRIVE_D"] = tree.root();
    opts.cwd = tree.root();
  }

  run_result run(std::vector<std::string> args, bool archives = true,
                 std::map<std::string, std::string> env = {}) {
    run_options o = opts;
    if (archives) o.env["TRAWLEX_ARCHIVES"] = "1";
    for (auto& [k, v] : env) o.env[k] = v;
    return run_trawlex(args, o);
  }
  // A run over drive X:, the medium `spec`: its list (-f), or its report.
  run_result drive(const std::string& spec, bool archives, bool list = true) {
    std::vector<std::string> args = {"X:\\", "*"};
    if (list) args.push_back("-f");
    return run(args, archives, {{"TRAWLEX_DRIVE_X", spec}});
  }

  std::string c(const std::string& rel) const { return tree.path("COLL/" + rel); }
  std::string w(const std::string& rel) const { return work.path(rel); }

  // Files of a source folder, dated alike: name -> content.
  void source(const std::string& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files) work.file(dir + "/" + name, 0, fixture_time, text);
  }
  // A FAT image of `kib` KiB holding the source folder `dir`.
  void fat_image(const std::string& img, int kib, const std::string& dir) {
    ASSERT_TRUE(sh("rm -f " + quoted(img) + " && mkfs.fat -C " + quoted(img) + " " + std::to_string(kib)));
    ASSERT_TRUE(sh("cd " + quoted(w(dir)) + " && mcopy -s -m -i " + quoted(img) + " * ::"));
  }
  // A Joliet image of the source folder `dir`.
  void iso_image(const std::string& iso, const std::string& dir) {
    ASSERT_TRUE(sh("genisoimage -quiet -J -o " + quoted(iso) + " " + quoted(w(dir))));
  }
  // zip `options` (-0 stores) of the files `names` of the folder `from`, added to `zip`.
  void zip_add(const std::string& zip, const std::string& from, const std::string& names,
               const std::string& options = "") {
    ASSERT_TRUE(sh("cd " + quoted(from) + " && zip -qrX " + options + " " + quoted(zip) + " " + names));
  }
  void cp(const std::string& from, const std::string& to) {
    ASSERT_TRUE(sh("mkdir -p \"$(dirname " + quoted(to) + ")\" && cp " + quoted(from) + " " + quoted(to)));
  }
  void add(const std::string& at, const std::string& spec, lines oracle) {
    media.push_back({"D:\\COLL\\" + at, spec, std::move(oracle)});
  }

  // Makes the collection in COLL, filling `media`.
  void make_collection();

  // The medium's files in the walk's list and report are the drive's,
  // under the medium's path; the drive's own files (none inside a medium)
  // are what the oracle lists; the walk's lines about the media inside it
  // are the drive's (the paths they name).
  void expect_as_drive(const medium& m, const lines& walk_list, const std::string& walk_report,
                       const lines& walk_messages) {
    SCOPED_TRACE(m.at + " as TRAWLEX_DRIVE_X=" + m.spec);
    const run_result as_drive = drive(m.spec, true);
    EXPECT_EQ(as_drive.status, 0) << as_drive.err;
    lines want, got;
    for (const std::string& line : sorted_lines(as_drive.out)) want.push_back(under(m.at, line));
    for (const std::string& line : walk_list)
      if (starts_with(line, m.at + "\\")) got.push_back(line);
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got, sorted(want));

    std::vector<folder_block> want_blocks, got_blocks;
    for (folder_block b : report_blocks(drive(m.spec, true, false).out)) {
      b.header = under(m.at, b.header);
      want_blocks.push_back(b);
    }
    for (const folder_block& b : report_blocks(walk_report))
      if (b.header == m.at || starts_with(b.header, m.at + "\\")) got_blocks.push_back(b);
    EXPECT_EQ(got_blocks, want_blocks);

    lines want_messages, got_messages;
    for (const std::string& path : message_paths(after_banner(as_drive.err)))
      want_messages.push_back(under(m.at, path));
    for (const std::string& path : walk_messages)
      if (starts_with(path, m.at + "\\")) got_messages.push_back(path);
    EXPECT_EQ(got_messages, sorted(want_messages));

    if (!m.oracle.empty()) {
      const run_result own = drive(m.spec, false);
      EXPECT_EQ(own.status, 0) << own.err;
      EXPECT_EQ(sorted_lines(own.out), m.oracle);
    }
  }
};

// The differing sectors of two images of one size.
std::function<bool(std::uint64_t)> differing(const bytes& x, const bytes& y) {
  return [&x, &y](std::uint64_t s) {
    return !std::equal(x.begin() + std::ptrdiff_t(s * 512), x.begin() + std::ptrdiff_t(s * 512 + 512),
                       y.begin() + std::ptrdiff_t(s * 512));
  };
}

// A DOS program's first 1,500 bytes, its MZ header's page count covering
// them, for a self-extractor's stub.
bytes dos_stub() {
  bytes h(1500);
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = std::uint8_t("\x90\xcd\x21"[i % 3]);
  std::fill(h.begin() + 2, h.begin() + 0x40, 0);
  h[0] = 'M', h[1] = 'Z';
  h[2] = std::uint8_t(1500 % 512), h[3] = 0;
  h[4] = std::uint8_t((1500 + 511) / 512), h[5] = 0;
  return h;
}

void collection_walk::make_collection() {
  work.dir("media");
  tree.file("COLL/README.TXT", 0, fixture_time, "a collection\n");
  tree.file("COLL/FAKE.ZIP", 0, fixture_time, std::string(300, 'z'));  // named like one, holds none
  {
    std::mt19937 rng(7);
    std::string noise;
    for (int i = 0; i < 5000; ++i) noise += char(rng());
    tree.file("COLL/RANDOM.DAT", 0, fixture_time, noise);
  }

  // Media by their content whatever their names: a floppy image named as
  // a picture, a ZIP as a document.
  source("misc", {{"PHOTO.TXT", "not a picture"}});
  tree.dir("COLL/MISC");
  fat_image(c("MISC/PICTURE.JPG"), 160, "misc");
  add("MISC\\PICTURE.JPG", c("MISC/PICTURE.JPG"), mdir_files(c("MISC/PICTURE.JPG")));
  zip_add(c("MISC/MANUAL.DOC"), w("misc"), "PHOTO.TXT");
  add("MISC\\MANUAL.DOC", c("MISC/MANUAL.DOC"), zip_files(c("MISC/MANUAL.DOC")));

  // Floppies: a raw image and an ImageDisk file beside it; in a ZIP one
  // stored and one deflated.
  source("f1", {{"README.TXT", "disk one"}, {"UTIL/FORMAT.COM", "format"}});
  tree.dir("COLL/FLOPPY");
  fat_image(c("FLOPPY/DISK1.IMG"), 360, "f1");
  add("FLOPPY\\DISK1.IMG", c("FLOPPY/DISK1.IMG"), mdir_files(c("FLOPPY/DISK1.IMG")));
  source("f2", {{"INSTALL.EXE", "install"}, {"DATA/PART1.DAT", std::string(3000, 'p')}});
  fat_image(w("media/floppy.raw"), 1440, "f2");
  {
    std::vector<unsigned> order;
    for (unsigned s = 1; s <= 18; ++s) order.push_back(s);
    write_bytes(c("FLOPPY/DISK2.IMD"), disk_writers::make_imd(read_bytes(w("media/floppy.raw")), 80, 2, 18,
                                                              order, [](unsigned, unsigned, unsigned) {
                                                                return disk_writers::imd_record::plain;
                                                              }));
  }
  add("FLOPPY\\DISK2.IMD", c("FLOPPY/DISK2.IMD"), mdir_files(w("media/floppy.raw")));
  source("f3", {{"GAME.EXE", "game three"}, {"LEVELS/ONE.LVL", "one"}});
  source("f4", {{"TOOL.COM", "tool four"}, {"DOCS/MANUAL.TXT", std::string(2000, 'm')}});
  fat_image(w("media/DISK3.IMG"), 360, "f3");
  fat_image(w("media/DISK4.IMA"), 360, "f4");
  zip_add(c("FLOPPIES.ZIP"), w("media"), "DISK3.IMG", "-0");
  zip_add(c("FLOPPIES.ZIP"), w("media"), "DISK4.IMA", "-9");
  {
    const std::string info = capture("zipinfo " + quoted(c("FLOPPIES.ZIP")));
    ASSERT_NE(info.find("stor"), std::string::npos) << info;
    ASSERT_NE(info.find("defX"), std::string::npos) << info;
  }
  add("FLOPPIES.ZIP", c("FLOPPIES.ZIP"), zip_files(c("FLOPPIES.ZIP")));
  add("FLOPPIES.ZIP\\DISK3.IMG", w("media/DISK3.IMG"), mdir_files(w("media/DISK3.IMG")));
  add("FLOPPIES.ZIP\\DISK4.IMA", w("media/DISK4.IMA"), mdir_files(w("media/DISK4.IMA")));
  // A CopyQM floppy deflated in a ZIP.
  source("f5", {{"FIVE.EXE", "program five"}, {"SAMPLES/FIVE.TXT", std::string(4000, 'f')}});
  fat_image(w("media/floppy5.raw"), 720, "f5");
  write_bytes(w("media/DISK5.CQM"), disk_writers::make_cqm(read_bytes(w("media/floppy5.raw")), 512, 9, 2, 80));
  zip_add(c("QM.ZIP"), w("media"), "DISK5.CQM", "-9");
  add("QM.ZIP", c("QM.ZIP"), zip_files(c("QM.ZIP")));
  add("QM.ZIP\\DISK5.CQM", w("media/floppy5.raw"), mdir_files(w("media/floppy5.raw")));

  // Hard disks: one FAT partition (entered as that volume), and four
  // (partitions 1, 2, 5 and 6: folders @1, @2, @5, @6).
  tree.dir("COLL/HD");
  const std::string dos_img = c("HD/DOS.IMG");
  ASSERT_TRUE(sh("truncate -s 4M " + quoted(dos_img)));
  ASSERT_TRUE(sh("printf 'label: dos\\nstart=2048,type=1\\n' | sfdisk " + quoted(dos_img)));
  ASSERT_TRUE(sh("mkfs.fat -F 12 --offset 2048 " + quoted(dos_img) + " 3072"));
  source("dos", {{"DOS/COMMAND.COM", "command"}, {"AUTOEXEC.BAT", "@echo off"}});
  ASSERT_TRUE(sh("cd " + quoted(w("dos")) + " && mcopy -s -m -i " + quoted(dos_img + "@@1048576") + " * ::"));
  add("HD\\DOS.IMG", dos_img, mdir_files(dos_img, 1048576));
  // A GPT disk of two FAT partitions.
  const std::string gpt = c("HD/GPT.IMG");
  ASSERT_TRUE(sh("truncate -s 8M " + quoted(gpt)));
  ASSERT_TRUE(
      sh("printf 'label: gpt\\nstart=2048,size=4096\\nstart=6144,size=8192\\n' | sfdisk " + quoted(gpt)));
  source("gpt1", {{"ONE.TXT", "gpt one"}});
  source("gpt2", {{"TWO/TWO.TXT", "gpt two"}});
  for (const auto& [n, start, kib] : {std::tuple{1, 2048, 2048}, std::tuple{2, 6144, 4096}}) {
    const std::string at = gpt + "@@" + std::to_string(start * 512);
    ASSERT_TRUE(sh("mkfs.fat -F 12 --offset " + std::to_string(start) + " " + quoted(gpt) + " " +
                   std::to_string(kib)));
    ASSERT_TRUE(
        sh("cd " + quoted(w("gpt" + std::to_string(n))) + " && mcopy -s -m -i " + quoted(at) + " * ::"));
    add("HD\\GPT.IMG\\@" + std::to_string(n), gpt + "@" + std::to_string(n),
        mdir_files(gpt, std::uint64_t(start) * 512));
  }
  const std::string two = c("HD/TWO.IMG");
  std::map<int, long> starts;
  ASSERT_TRUE(fat_tools::make_partitioned_disk(w("media/two.img"), w("part.txt"), &starts));
  source("two", {{"GAMES/X.EXE", "x marks"}});
  ASSERT_TRUE(sh("cd " + quoted(w("two")) + " && mcopy -s -m -i " +
                 quoted(w("media/two.img") + "@@" + std::to_string(starts[2] * 512)) + " * ::"));
  cp(w("media/two.img"), two);
  for (int n : {1, 2, 5, 6})
    add("HD\\TWO.IMG\\@" + std::to_string(n), two + "@" + std::to_string(n),
        mdir_files(two, std::uint64_t(starts[n]) * 512));

  // Virtual disks: a dynamic VHD of DOS.IMG, a fixed VHD of a floppy, a
  // qcow2 image of TWO.IMG, VDI images.
  tree.dir("COLL/VMS");
  ASSERT_TRUE(sh("qemu-img convert -f raw -O vpc " + quoted(dos_img) + " " + quoted(c("VMS/DOS.VHD"))));
  add("VMS\\DOS.VHD", c("VMS/DOS.VHD"), mdir_files(dos_img, 1048576));
  source("fixed", {{"FIXED.TXT", "a fixed disk"}});
  fat_image(w("media/fixed.raw"), 1440, "fixed");
  ASSERT_TRUE(sh("qemu-img convert -f raw -O vpc -o subformat=fixed,force_size=on " +
                 quoted(w("media/fixed.raw")) + " " + quoted(c("VMS/FIXED.VHD"))));
  add("VMS\\FIXED.VHD", c("VMS/FIXED.VHD"), mdir_files(w("media/fixed.raw")));
  ASSERT_TRUE(sh("qemu-img convert -f raw -O qcow2 " + quoted(two) + " " + quoted(c("VMS/DISK.QCOW2"))));
  for (int n : {1, 2, 5, 6})
    add("VMS\\DISK.QCOW2\\@" + std::to_string(n), c("VMS/DISK.QCOW2") + "@" + std::to_string(n),
        mdir_files(two, std::uint64_t(starts[n]) * 512));
  // A fixed VDI image of the floppy; a dynamic one of DOS.IMG stored in a
  // ZIP and one of TWO.IMG deflated in it.
  ASSERT_TRUE(sh("qemu-img convert -f raw -O vdi -o static=on " + quoted(w("media/fixed.raw")) + " " +
                 quoted(c("VMS/FLOPPY.VDI"))));
  add("VMS\\FLOPPY.VDI", c("VMS/FLOPPY.VDI"), mdir_files(w("media/fixed.raw")));
  work.dir("vdis");
  ASSERT_TRUE(sh("qemu-img convert -f raw -O vdi " + quoted(dos_img) + " " + quoted(w("vdis/DOS.VDI"))));
  ASSERT_TRUE(sh("qemu-img convert -f raw -O vdi " + quoted(two) + " " + quoted(w("vdis/TWO.VDI"))));
  zip_add(c("VMS/VDIS.ZIP"), w("vdis"), "DOS.VDI", "-0");
  zip_add(c("VMS/VDIS.ZIP"), w("vdis"), "TWO.VDI", "-9");
  add("VMS\\VDIS.ZIP", c("VMS/VDIS.ZIP"), zip_files(c("VMS/VDIS.ZIP")));
  add("VMS\\VDIS.ZIP\\DOS.VDI", w("vdis/DOS.VDI"), mdir_files(dos_img, 1048576));
  for (int n : {1, 2, 5, 6})
    add("VMS\\VDIS.ZIP\\TWO.VDI\\@" + std::to_string(n), w("vdis/TWO.VDI") + "@" + std::to_string(n),
        mdir_files(two, std::uint64_t(starts[n]) * 512));

  // CD images: a cue sheet with the .bin it names, a .bin no sheet names,
  // a Joliet image with long names; an ISO stored in a ZIP.
  tree.dir("COLL/CD");
  source("game", {{"README.TXT", "read me"}, {"INSTALL/SETUP.EXE", "setup"}});
  iso_image(w("media/game.iso"), "game");
  write_bytes(c("CD/GAME.BIN"), cd_tools::raw_sectors(read_bytes(w("media/game.iso")), 1));
  tree.file("COLL/CD/GAME.CUE", 0, fixture_time,
            "FILE \"GAME.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
  add("CD\\GAME.CUE", c("CD/GAME.CUE"), iso_files(w("media/game.iso")));
  source("lone", {{"LONE.TXT", "alone"}, {"SUB/LONE.DAT", "lone data"}});
  iso_image(w("media/lone.iso"), "lone");
  write_bytes(c("CD/LONE.BIN"), cd_tools::raw_sectors(read_bytes(w("media/lone.iso")), 2));
  add("CD\\LONE.BIN", c("CD/LONE.BIN"), iso_files(w("media/lone.iso")));
  source("joliet", {{"Long File Name.txt", "long"}, {"Sub Folder/Deep Name.doc", "deep"}});
  iso_image(c("CD/JOLIET.ISO"), "joliet");
  add("CD\\JOLIET.ISO", c("CD/JOLIET.ISO"), iso_files(c("CD/JOLIET.ISO")));
  // High Sierra, made from its ISO twin, whose primary names it shows.
  source("hs", {{"HS.TXT", "high sierra"}, {"OLD/DISC.DAT", "old disc"}});
  ASSERT_TRUE(sh("genisoimage -quiet -o " + quoted(w("media/hs.iso")) + " " + quoted(w("hs"))));
  write_bytes(c("CD/OLD.HSF"), cd_tools::to_high_sierra(read_bytes(w("media/hs.iso"))));
  add("CD\\OLD.HSF", c("CD/OLD.HSF"), iso_files(w("media/hs.iso"), false));
  source("cdgame", {{"SETUP.EXE", "cd setup"}, {"DATA/LEVEL1.DAT", "level one"}});
  iso_image(w("media/GAME.ISO"), "cdgame");
  zip_add(c("CDS.ZIP"), w("media"), "GAME.ISO", "-0");
  add("CDS.ZIP", c("CDS.ZIP"), zip_files(c("CDS.ZIP")));
  add("CDS.ZIP\\GAME.ISO", w("media/GAME.ISO"), iso_files(w("media/GAME.ISO")));
  // A ZIP of folders, for the typed paths.
  source("g", {{"GAME/SETUP.EXE", "g setup"}, {"GAME/README.TXT", "g read me"}, {"TOP.TXT", "top"}});
  zip_add(c("G.ZIP"), w("g"), "GAME TOP.TXT");
  add("G.ZIP", c("G.ZIP"), zip_files(c("G.ZIP")));

  // Archives holding a stored ZIP: ARJ (-m0), LZH (lh0), and a RAR of its own.
  source("inner", {{"IN/INSIDE.TXT", "inside"}});
  zip_add(w("media/INNER.ZIP"), w("inner"), "IN");
  tree.dir("COLL/ARC");
  work.file("media/ARJ.TXT", 0, fixture_time, "arj");
  work.file("media/LZH.TXT", 0, fixture_time, "lzh");
  ASSERT_TRUE(sh("cd " + quoted(w("media")) + " && TZ=UTC arj a -m0 " + quoted(c("ARC/STORED.ARJ")) +
                 " INNER.ZIP ARJ.TXT"));
  ASSERT_TRUE(
      sh("cd " + quoted(w("media")) + " && lha cz " + quoted(c("ARC/STORED.LZH")) + " INNER.ZIP LZH.TXT"));
  ASSERT_NE(capture("lha v " + quoted(c("ARC/STORED.LZH"))).find("-lh0-"), std::string::npos);
  add("ARC\\STORED.ARJ", c("ARC/STORED.ARJ"), arj_files(c("ARC/STORED.ARJ")));
  add("ARC\\STORED.ARJ\\INNER.ZIP", w("media/INNER.ZIP"), zip_files(w("media/INNER.ZIP")));
  add("ARC\\STORED.LZH", c("ARC/STORED.LZH"), lha_files(c("ARC/STORED.LZH")));
  add("ARC\\STORED.LZH\\INNER.ZIP", w("media/INNER.ZIP"), {});
  work.file(
      "rar.json", 0, 0,
      R"({"version": 5, "members": [{"name": "RAR/ONE.TXT", "data": "one", "host": 0, "attr": 32, "unix": 771676200}]})");
  ASSERT_TRUE(sh("python3 " + quoted(std::string(TRAWLEX_SOURCE_DIR) + "/tests/support/rar_writer.py") + " " +
                 quoted(c("ARC/DATA.RAR")) + " " + quoted(w("rar.json"))));
  add("ARC\\DATA.RAR", c("ARC/DATA.RAR"), {});

  // A self-extractor: a DOS stub, then a ZIP holding a floppy image.
  source("boot", {{"BOOT.TXT", "boot floppy"}});
  work.dir("sfx/DISKS");
  fat_image(w("sfx/DISKS/BOOT.IMG"), 160, "boot");
  work.file("sfx/README.TXT", 0, fixture_time, "self-extracting");
  zip_add(w("sfx.zip"), w("sfx"), "DISKS README.TXT");
  write_bytes(w("stub"), dos_stub());
  tree.dir("COLL/SFX");
  ASSERT_TRUE(sh("cat " + quoted(w("stub")) + " " + quoted(w("sfx.zip")) + " > " +
                 quoted(c("SFX/SETUP.EXE")) + " && zip -qA " + quoted(c("SFX/SETUP.EXE"))));
  add("SFX\\SETUP.EXE", c("SFX/SETUP.EXE"), zip_files(c("SFX/SETUP.EXE")));
  add("SFX\\SETUP.EXE\\DISKS\\BOOT.IMG", w("sfx/DISKS/BOOT.IMG"), mdir_files(w("sfx/DISKS/BOOT.IMG")));

  // Nests: a ZIP on an ISO in a ZIP; a VHD chain in a ZIP, the parent
  // beside the child in the ZIP's folder; the child alone in a ZIP, its
  // parent beside the ZIP on the host (which must not be taken).
  tree.dir("COLL/NEST");
  source("deep", {{"DEEP/FOUND.TXT", "found"}});
  work.file("cd/CD.TXT", 0, fixture_time, "on the cd");
  zip_add(w("cd/INNER.ZIP"), w("deep"), "DEEP", "-0");
  work.dir("isozip");
  iso_image(w("isozip/CD.ISO"), "cd");
  zip_add(c("NEST/ZIPISO.ZIP"), w("isozip"), "CD.ISO");
  add("NEST\\ZIPISO.ZIP", c("NEST/ZIPISO.ZIP"), zip_files(c("NEST/ZIPISO.ZIP")));
  add("NEST\\ZIPISO.ZIP\\CD.ISO", w("isozip/CD.ISO"), iso_files(w("isozip/CD.ISO")));
  add("NEST\\ZIPISO.ZIP\\CD.ISO\\INNER.ZIP", w("cd/INNER.ZIP"), zip_files(w("cd/INNER.ZIP")));

  source("base", {{"BASE.TXT", "base"}, {"OLD/KEPT.DAT", "kept"}});
  const std::string a_raw = w("media/a.raw"), b_raw = w("media/b.raw");
  ASSERT_TRUE(sh("mkfs.fat -F 16 -s 1 -C " + quoted(a_raw) + " 8192"));
  ASSERT_TRUE(sh("cd " + quoted(w("base")) + " && mcopy -s -m -i " + quoted(a_raw) + " * ::"));
  ASSERT_TRUE(sh("cp " + quoted(a_raw) + " " + quoted(b_raw)));
  work.file("child/CHILD.TXT", 0, fixture_time, "only in the child");
  ASSERT_TRUE(sh("cd " + quoted(w("child")) + " && mcopy -m -i " + quoted(b_raw) + " CHILD.TXT ::"));
  work.dir("vhds/DISKS");
  const std::string parent = w("vhds/DISKS/PARENT.VHD"), child = w("vhds/DISKS/CHILD.VHD");
  ASSERT_TRUE(
      sh("qemu-img convert -f raw -O vpc -o subformat=dynamic " + quoted(a_raw) + " " + quoted(parent)));
  {
    const bytes p = read_bytes(parent), a = read_bytes(a_raw), b = read_bytes(b_raw);
    disk_writers::vhd_options o;
    o.differencing = true;
    o.block_bytes = 512 * 1024;
    o.parent_name = "PARENT.VHD";
    o.parent_id = bytes(p.end() - 512 + 68, p.end() - 512 + 84);
    o.locators = {{"W2ru", ".\\PARENT.VHD"}};
    write_bytes(child, disk_writers::make_vhd(b, o, differing(a, b)));
  }
  zip_add(c("NEST/VHDS.ZIP"), w("vhds"), "DISKS");
  add("NEST\\VHDS.ZIP", c("NEST/VHDS.ZIP"), zip_files(c("NEST/VHDS.ZIP")));
  add("NEST\\VHDS.ZIP\\DISKS\\CHILD.VHD", child, mdir_files(b_raw));
  add("NEST\\VHDS.ZIP\\DISKS\\PARENT.VHD", parent, mdir_files(a_raw));
  zip_add(c("NEST/NOPARENT.ZIP"), w("vhds/DISKS"), "CHILD.VHD");
  cp(parent, c("NEST/PARENT.VHD"));
  add("NEST\\NOPARENT.ZIP", c("NEST/NOPARENT.ZIP"), zip_files(c("NEST/NOPARENT.ZIP")));
  add("NEST\\PARENT.VHD", c("NEST/PARENT.VHD"), mdir_files(a_raw));
  // A qcow2 image and its backing file beside it in a ZIP's folder.
  work.dir("qcows/DISKS");
  ASSERT_TRUE(sh("cd " + quoted(w("qcows/DISKS")) + " && qemu-img convert -f raw -O qcow2 " + quoted(a_raw) +
                 " BASE.QCO && qemu-img convert -f raw -O qcow2 -B BASE.QCO -F qcow2 " + quoted(b_raw) +
                 " TOP.QCO"));
  zip_add(c("NEST/QCOWS.ZIP"), w("qcows"), "DISKS");
  add("NEST\\QCOWS.ZIP\\DISKS\\TOP.QCO", w("qcows/DISKS/TOP.QCO"), mdir_files(b_raw));

  // Media that cannot be entered, stored in one ZIP in this order: a VHD
  // whose footer is damaged, a qcow2 image of zstd clusters, a VDI image
  // of a type not read, and an ARJ and an LZH compressed as usual, each
  // holding a ZIP (the ARJ a VDI image too); a text and noise besides.
  work.dir("bad");
  ASSERT_TRUE(sh("qemu-img convert -f raw -O vpc " + quoted(w("media/DISK3.IMG")) + " " +
                 quoted(w("bad/DAMAGED.VHD"))));
  {
    bytes d = read_bytes(w("bad/DAMAGED.VHD"));
    d[64] ^= 0x55;  // both copies of the footer fail their checksum
    d[d.size() - 512 + 64] ^= 0x55;
    write_bytes(w("bad/DAMAGED.VHD"), d);
  }
  ASSERT_TRUE(sh("qemu-img convert -c -f raw -O qcow2 -o compression_type=zstd " +
                 quoted(w("media/DISK3.IMG")) + " " + quoted(w("bad/ZSTD.QCO"))));
  ASSERT_TRUE(sh("qemu-img convert -f raw -O vdi " + quoted(w("media/DISK3.IMG")) + " " +
                 quoted(w("bad/DAMAGED.VDI"))));
  {
    bytes d = read_bytes(w("bad/DAMAGED.VDI"));
    d[0x4C] = 3;  // an undo image
    write_bytes(w("bad/DAMAGED.VDI"), d);
  }
  source("packme", {{"PACK/TEXT.TXT", repeat("packed text ", 400)}});
  work.dir("packed");
  zip_add(w("packed/INNER.ZIP"), w("packme"), "PACK", "-0");
  ASSERT_TRUE(sh("qemu-img convert -f raw -O vdi " + quoted(w("media/DISK3.IMG")) + " " +
                 quoted(w("packed/DISK.VDI"))));
  ASSERT_TRUE(sh("cd " + quoted(w("packed")) + " && TZ=UTC arj a " + quoted(w("bad/PACKED.ARJ")) +
                 " INNER.ZIP DISK.VDI"));
  ASSERT_TRUE(sh("cd " + quoted(w("packed")) + " && lha c " + quoted(w("bad/PACKED.LZH")) + " INNER.ZIP"));
  ASSERT_NE(capture("lha v " + quoted(w("bad/PACKED.LZH"))).find("-lh5-"), std::string::npos);
  ASSERT_EQ(capture("TZ=UTC arj v " + quoted(w("bad/PACKED.ARJ"))).find(" 1.000 "), std::string::npos);
  work.file("bad/NOTE.TXT", 0, fixture_time, "no medium");
  cp(c("RANDOM.DAT"), w("bad/NOISE.BIN"));
  tree.dir("COLL/BAD");
  zip_add(c("BAD/BAD.ZIP"), w("bad"), "DAMAGED.VHD ZSTD.QCO DAMAGED.VDI PACKED.ARJ PACKED.LZH NOTE.TXT NOISE.BIN",
          "-0");
  add("BAD\\BAD.ZIP", c("BAD/BAD.ZIP"), zip_files(c("BAD/BAD.ZIP")));
  add("BAD\\BAD.ZIP\\PACKED.ARJ", w("bad/PACKED.ARJ"), arj_files(w("bad/PACKED.ARJ")));
  add("BAD\\BAD.ZIP\\PACKED.LZH", w("bad/PACKED.LZH"), lha_files(w("bad/PACKED.LZH")));
}

// The reason the drive variable gives for a file that is no drive.
std::string drive_reason(const std::string& err) {
  const std::string text = after_banner(err);
  const std::size_t colon = text.find(": "), end = text.rfind("; X: is not a drive");
  return colon == std::string::npos || end == std::string::npos ? ""
                                                                : text.substr(colon + 2, end - colon - 2);
}

TEST_F(collection_walk, EveryMediumListsWhatItListsAsADrive) {
  ASSERT_NO_FATAL_FAILURE(make_collection());
  const run_result list = run({"D:\\COLL", "*", "-f"});
  ASSERT_EQ(list.status, 0) << list.err;
  const run_result report = run({"D:\\COLL", "*"});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.err, list.err);
  const lines walk = sorted_lines(list.out);
  const lines messages = message_paths(after_banner(list.err));
  for (const medium& m : media) expect_as_drive(m, walk, report.out, messages);
  // A disk's folders are those of its partitions that hold a volume (not
  // TWO.IMG's extended partition 3).
  for (const std::string& line : walk) {
    const std::size_t at = line.find("\\@");
    if (at == std::string::npos) continue;
    const std::string folder = line.substr(0, line.find('\\', at + 1));
    EXPECT_TRUE(std::any_of(media.begin(), media.end(), [&](const medium& m) { return m.at == folder; }))
        << line;
  }

  // Paths as the issue's examples give them.
  for (const char* path :
       {"D:\\COLL\\HD\\DOS.IMG\\DOS\\COMMAND.COM", "D:\\COLL\\HD\\TWO.IMG\\@2\\GAMES\\X.EXE",
        "D:\\COLL\\VMS\\DOS.VHD\\DOS\\COMMAND.COM", "D:\\COLL\\VMS\\DISK.QCOW2\\@2\\GAMES\\X.EXE",
        "D:\\COLL\\CD\\GAME.CUE\\README.TXT", "D:\\COLL\\CDS.ZIP\\GAME.ISO\\SETUP.EXE",
        "D:\\COLL\\FLOPPIES.ZIP\\DISK4.IMA\\DOCS\\MANUAL.TXT",
        "D:\\COLL\\ARC\\STORED.ARJ\\INNER.ZIP\\IN\\INSIDE.TXT",
        "D:\\COLL\\ARC\\STORED.LZH\\INNER.ZIP\\IN\\INSIDE.TXT",
        "D:\\COLL\\SFX\\SETUP.EXE\\DISKS\\BOOT.IMG\\BOOT.TXT",
        "D:\\COLL\\NEST\\ZIPISO.ZIP\\CD.ISO\\INNER.ZIP\\DEEP\\FOUND.TXT",
        "D:\\COLL\\NEST\\VHDS.ZIP\\DISKS\\CHILD.VHD\\CHILD.TXT",
        "D:\\COLL\\NEST\\VHDS.ZIP\\DISKS\\CHILD.VHD\\OLD\\KEPT.DAT",
        "D:\\COLL\\CD\\JOLIET.ISO\\Sub Folder\\Deep Name.doc"})
    EXPECT_TRUE(std::binary_search(walk.begin(), walk.end(), std::string(path))) << path;

  // Listed as the files they are and not entered: the .bin a sheet names,
  // files that are no medium, media that cannot be entered.
  for (const std::string file :
       {"CD\\GAME.BIN", "FAKE.ZIP", "RANDOM.DAT", "NEST\\NOPARENT.ZIP\\CHILD.VHD",
        "BAD\\BAD.ZIP\\DAMAGED.VHD", "BAD\\BAD.ZIP\\ZSTD.QCO", "BAD\\BAD.ZIP\\DAMAGED.VDI",
        "BAD\\BAD.ZIP\\PACKED.ARJ\\INNER.ZIP", "BAD\\BAD.ZIP\\PACKED.ARJ\\DISK.VDI",
        "BAD\\BAD.ZIP\\PACKED.LZH\\INNER.ZIP", "BAD\\BAD.ZIP\\NOTE.TXT", "BAD\\BAD.ZIP\\NOISE.BIN"}) {
    const std::string path = "D:\\COLL\\" + file;
    EXPECT_TRUE(std::binary_search(walk.begin(), walk.end(), path)) << path;
    EXPECT_EQ(list.out.find(path + "\\"), std::string::npos) << path;
  }
}

// "Which of my media holds SETUP.EXE, dated before 1995?": the members
// dated in 1994, not the self-extractor of that name made today.
TEST_F(collection_walk, WhichMediumHoldsSetupBefore1995) {
  ASSERT_NO_FATAL_FAILURE(make_collection());
  const run_result r = run({"D:\\COLL", "SETUP.EXE", "-d-123194", "-f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sorted_lines(r.out),
            (lines{"D:\\COLL\\CDS.ZIP\\GAME.ISO\\SETUP.EXE", "D:\\COLL\\CD\\GAME.CUE\\INSTALL\\SETUP.EXE",
                   "D:\\COLL\\G.ZIP\\GAME\\SETUP.EXE"}));
  const lines all = sorted_lines(run({"D:\\COLL", "SETUP.EXE", "-f"}).out);
  EXPECT_TRUE(std::binary_search(all.begin(), all.end(), std::string("D:\\COLL\\SFX\\SETUP.EXE")));
}

TEST_F(collection_walk, MediaNotEnteredGetALineEachAndTheResultsStay) {
  ASSERT_NO_FATAL_FAILURE(make_collection());
  const run_result r = run({"D:\\COLL", "*", "-f"});
  EXPECT_EQ(r.status, 0);
  const std::string bad = "D:\\COLL\\BAD\\BAD.ZIP\\";
  const lines expected_paths = {bad + "DAMAGED.VHD",           bad + "ZSTD.QCO",
                                bad + "DAMAGED.VDI",           bad + "PACKED.ARJ\\INNER.ZIP",
                                bad + "PACKED.ARJ\\DISK.VDI",  bad + "PACKED.LZH\\INNER.ZIP",
                                "D:\\COLL\\NEST\\NOPARENT.ZIP\\CHILD.VHD"};
  // One line each, "<path>: not entered: <reason>"; no line for the files
  // that are no medium.
  std::istringstream in(after_banner(r.err));
  lines got_paths;
  std::map<std::string, std::string> reasons;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(": not entered: ");
    ASSERT_NE(at, std::string::npos) << line;
    got_paths.push_back(line.substr(0, at));
    reasons[line.substr(0, at)] = line.substr(at + 15);
  }
  EXPECT_EQ(sorted(got_paths), sorted(expected_paths)) << r.err;
  // In walk order: the ZIP's members as it holds them.
  lines in_zip;
  for (const std::string& p : got_paths)
    if (starts_with(p, bad)) in_zip.push_back(p);
  EXPECT_EQ(in_zip, lines(expected_paths.begin(), expected_paths.begin() + 6));
  // The reason of a damaged or unread medium is the drive variable's; a
  // missing parent is named.
  for (const char* name : {"DAMAGED.VHD", "ZSTD.QCO", "DAMAGED.VDI"}) {
    const std::string reason = drive_reason(drive(w(std::string("bad/") + name), true).err);
    ASSERT_FALSE(reason.empty()) << name;
    EXPECT_EQ(reasons[bad + name], reason) << name;
  }
  EXPECT_NE(reasons["D:\\COLL\\NEST\\NOPARENT.ZIP\\CHILD.VHD"].find("PARENT.VHD"), std::string::npos)
      << reasons["D:\\COLL\\NEST\\NOPARENT.ZIP\\CHILD.VHD"];
  for (const char* packed : {"PACKED.ARJ\\INNER.ZIP", "PACKED.ARJ\\DISK.VDI", "PACKED.LZH\\INNER.ZIP"})
    EXPECT_FALSE(reasons[bad + packed].empty());

  // The media not entered are listed as the files they are.
  const lines all = sorted_lines(r.out);
  for (const std::string& p : expected_paths) EXPECT_TRUE(std::binary_search(all.begin(), all.end(), p)) << p;

  // The lines come once the results are out: in one stream, every result
  // before the first of them.
  std::string both = capture("cd " + quoted(tree.root()) + " && TRAWLEX_ARCHIVES=1 " +
                             program_shell_command(tree.root()) + " 'D:\\COLL' '*' -f 2>&1");
  both.erase(std::remove(both.begin(), both.end(), '\r'), both.end());
  const std::size_t first = both.find(": not entered: ");
  ASSERT_NE(first, std::string::npos) << both;
  EXPECT_EQ(both.find("D:\\COLL\\README.TXT\n"), both.rfind("D:\\COLL\\README.TXT\n"));
  EXPECT_LT(both.find("D:\\COLL\\README.TXT\n"), first);
  std::istringstream after(both.substr(both.rfind('\n', first) + 1));
  for (std::string line; std::getline(after, line);)
    EXPECT_NE(line.find(": not entered: "), std::string::npos) << line;
}

// A format that is known but not read (VMDK) gets its line in an archive,
// stored or deflated, as on the host and as the drive variable says.
TEST_F(collection_walk, FormatsNotReadGetTheirLineInArchivesToo) {
  source("v", {{"V.TXT", "v"}});
  fat_image(w("v.img"), 160, "v");
  ASSERT_TRUE(sh("qemu-img convert -f raw -O vmdk " + quoted(w("v.img")) + " " + quoted(w("DISK.VMD"))));
  cp(w("DISK.VMD"), tree.path("DISK.VMD"));
  zip_add(tree.path("STORED.ZIP"), w(""), "DISK.VMD", "-0");
  zip_add(tree.path("PACKED.ZIP"), w(""), "DISK.VMD", "-9");
  const std::string reason = drive_reason(drive(w("DISK.VMD"), true).err);
  ASSERT_EQ(reason, "a VMDK disk, which is not read");
  const run_result r = run({"D:\\", "*", "-f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sorted_lines(after_banner(r.err)),
            (lines{"D:\\DISK.VMD: not entered: " + reason, "D:\\PACKED.ZIP\\DISK.VMD: not entered: " + reason,
                   "D:\\STORED.ZIP\\DISK.VMD: not entered: " + reason}));
}

TEST_F(collection_walk, NothingIsEnteredWithoutTheVariable) {
  ASSERT_NO_FATAL_FAILURE(make_collection());
  for (const char* value : {"", "0"}) {
    SCOPED_TRACE(std::string("TRAWLEX_ARCHIVES=") + value);
    const run_result r = *value ? run({"D:\\COLL", "*", "-f"}, true, {{"TRAWLEX_ARCHIVES", value}})
                                : run({"D:\\COLL", "*", "-f"}, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.err), "");
    // The host's own files, as find lists them.
    lines want;
    for (const std::string& f : sorted_lines(capture("cd " + quoted(tree.root()) + " && find COLL -type f")))
      want.push_back("D:\\" + backslashed(f));
    EXPECT_EQ(sorted_lines(r.out), sorted(want));
  }
}

TEST_F(collection_walk, HelpersGiveTheBytesOfOneThread) {
  ASSERT_NO_FATAL_FAILURE(make_collection());
  // The report, the list, and a selection of names and sizes.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"D:\\", "*"},
                                               {"D:\\", "*", "-f"},
                                               {"D:\\COLL", "*.TXT", "*.EXE", "-s5-2000"}}) {
    const run_result one = run(args, true, {{"TRAWLEX_THREADS", "0"}});
    ASSERT_EQ(one.status, 0);
    ASSERT_NE(one.out.find("D:\\COLL\\NEST\\ZIPISO.ZIP\\CD.ISO\\INNER.ZIP\\DEEP"), std::string::npos)
        << one.out;
    for (const char* threads : {"1", "8"}) {
      SCOPED_TRACE(std::string("TRAWLEX_THREADS=") + threads);
      const run_result many = run(args, true, {{"TRAWLEX_THREADS", threads}});
      EXPECT_EQ(many.status, one.status);
      EXPECT_EQ(many.out, one.out);
      EXPECT_EQ(many.err, one.err);
    }
  }
}

// Media inside media to a depth of eight, the outermost counting one:
// L1.ZIP (stored) holds L2.ISO, which holds L3.IMG, then L4.LZH (lh0),
// L5.ARJ (-m0), L6.ZIP (deflated), L7.VHD, L8.ZIP, and L9.IMG, each with
// F<n>.TXT; L9.IMG is listed, not entered, with a line.
TEST_F(collection_walk, MediaInsideMediaEightDeep) {
  std::string inner;  // the file of the level below, in its own folder
  const char* kinds[] = {"ZIP", "ISO", "IMG", "LZH", "ARJ", "ZIP", "VHD", "ZIP", "IMG"};
  const auto level_dir = [&](int n) { return "l" + std::to_string(n); };
  for (int n = 9; n >= 1; --n) {
    const std::string dir = level_dir(n), f = "F" + std::to_string(n) + ".TXT";
    work.file(dir + "/" + f, 0, fixture_time, "level " + std::to_string(n));
    if (!inner.empty()) cp(inner, w(dir + "/" + inner.substr(inner.rfind('/') + 1)));
    const std::string names = inner.empty() ? f : f + " " + inner.substr(inner.rfind('/') + 1);
    const std::string made = w("L" + std::to_string(n) + "." + kinds[n - 1]);
    switch (n) {
      case 9: fat_image(made, 160, dir); break;
      case 8: zip_add(made, w(dir), names, "-0"); break;
      case 7:
        fat_image(w("l7.raw"), 1024, dir);
        ASSERT_TRUE(sh("qemu-img convert -f raw -O vpc " + quoted(w("l7.raw")) + " " + quoted(made)));
        break;
      case 6: zip_add(made, w(dir), names, "-9"); break;
      case 5:
        ASSERT_TRUE(sh("cd " + quoted(w(dir)) + " && TZ=UTC arj a -m0 " + quoted(made) + " " + names));
        break;
      case 4:
        ASSERT_TRUE(sh("cd " + quoted(w(dir)) + " && lha cz " + quoted(made) + " " + names));
        break;
      case 3: fat_image(made, 720, dir); break;
      case 2: iso_image(made, dir); break;
      case 1: zip_add(made, w(dir), names, "-0"); break;
    }
    inner = made;
  }
  cp(inner, tree.path("L1.ZIP"));
  std::string at = "D:\\L1.ZIP";
  lines want;
  for (int n = 1; n <= 8; ++n) {
    want.push_back(at + "\\F" + std::to_string(n) + ".TXT");
    at += "\\L" + std::to_string(n + 1) + "." + kinds[n];
  }
  const run_result r = run({"D:\\", "*", "-f"});
  EXPECT_EQ(r.status, 0);
  lines texts, ninth;
  for (const std::string& line : sorted_lines(r.out)) {
    if (line.size() > 4 && line.compare(line.size() - 4, 4, ".TXT") == 0) texts.push_back(line);
    if (starts_with(line, at)) ninth.push_back(line);
  }
  EXPECT_EQ(texts, sorted(want));
  EXPECT_EQ(ninth, lines{at});  // listed, not entered
  const std::string messages = after_banner(r.err);
  EXPECT_TRUE(starts_with(messages, at + ": not entered: ")) << messages;
  EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
}

// An ISO deflated in a ZIP and over 64 MiB (a file of zeros on it), made
// once a run of the suite: its folders lie in its first sectors.
const std::string& big_iso_zip() {
  static scratch folder("trawlex-big-iso");
  static std::string zip;
  if (!zip.empty()) return zip;
  const std::string src = folder.path + "/src";
  if (!sh("mkdir -p " + shell_quoted(src + "/GAME") + " && echo setup > " +
          shell_quoted(src + "/GAME/SETUP.EXE") + " && echo hi > " + shell_quoted(src + "/README.TXT") +
          " && head -c 69206016 /dev/zero > " + shell_quoted(src + "/GAME/ZERO.DAT") +
          " && touch -d '1994-06-15 10:30:00 UTC' " + shell_quoted(src + "/README.TXT") + " " +
          shell_quoted(src + "/GAME/SETUP.EXE") + " " + shell_quoted(src + "/GAME/ZERO.DAT") +
          " && genisoimage -quiet -J -o " + shell_quoted(folder.path + "/BIG.ISO") + " " + shell_quoted(src) +
          " && rm -r " + shell_quoted(src) + " && cd " + shell_quoted(folder.path) +
          " && zip -qX BIG.ZIP BIG.ISO"))
    return zip;
  zip = folder.path + "/BIG.ZIP";
  return zip;
}

TEST_F(collection_walk, LargeDeflatedIsoInAZip) {
  const std::string& zip = big_iso_zip();
  ASSERT_FALSE(zip.empty());
  const std::string iso = zip.substr(0, zip.size() - 3) + "ISO";
  ASSERT_GT(std::filesystem::file_size(iso), std::uintmax_t(64) << 20);
  ASSERT_NE(capture("zipinfo " + quoted(zip)).find("defN"), std::string::npos);
  cp(zip, tree.path("CDS/BIG.ZIP"));
  const run_result list = run({"D:\\", "*", "-f"}), report = run({"D:\\", "*"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(after_banner(list.err), "");
  medium m{"D:\\CDS\\BIG.ZIP\\BIG.ISO", iso, iso_files(iso)};
  ASSERT_EQ(m.oracle, (lines{"X:\\GAME\\SETUP.EXE", "X:\\GAME\\ZERO.DAT", "X:\\README.TXT"}));
  expect_as_drive(m, sorted_lines(list.out), report.out, {});
  // Its folders lie in its first sectors: the walk holds no inflated copy
  // of it, nor of much more than them.
  if (!program_sanitized() && !running_windows_build()) {
    EXPECT_LT(list.max_rss_kib, 40 * 1024);
  }
}

// A cue sheet is entered through its sheet, inside a ZIP and a FAT image
// too (its FILE beside it in the medium's folder, named there in another
// case and with a folder before it); the .bin it names is listed, not
// entered again; a .bin no sheet in its folder names is entered.
TEST_F(collection_walk, CueSheetsAreEnteredThroughTheSheet) {
  source("game", {{"README.TXT", "read me"}});
  iso_image(w("game.iso"), "game");
  const bytes bin = cd_tools::raw_sectors(read_bytes(w("game.iso")), 1);
  const std::string sheet = "FILE \"GAME.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
  tree.dir("GAME");
  tree.dir("OTHER");
  work.dir("z/CD");
  write_bytes(tree.path("GAME/GAME.BIN"), bin);
  tree.file("GAME/GAME.CUE", 0, fixture_time, sheet);
  write_bytes(tree.path("OTHER/GAME.BIN"), bin);  // no sheet beside it
  write_bytes(w("z/CD/GAME.BIN"), bin);
  work.file("z/CD/GAME.CUE", 0, fixture_time,
            "FILE \"D:\\RIPS\\game.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
  zip_add(tree.path("DISCS.ZIP"), w("z"), "CD");
  fat_image(tree.path("DISCS.IMG"), 1440, "z");
  const run_result r = run({"D:\\", "*", "-f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_banner(r.err), "");
  EXPECT_EQ(sorted_lines(r.out),
            (lines{"D:\\DISCS.IMG", "D:\\DISCS.IMG\\CD\\GAME.BIN", "D:\\DISCS.IMG\\CD\\GAME.CUE",
                   "D:\\DISCS.IMG\\CD\\GAME.CUE\\README.TXT", "D:\\DISCS.ZIP", "D:\\DISCS.ZIP\\CD\\GAME.BIN",
                   "D:\\DISCS.ZIP\\CD\\GAME.CUE", "D:\\DISCS.ZIP\\CD\\GAME.CUE\\README.TXT",
                   "D:\\GAME\\GAME.BIN", "D:\\GAME\\GAME.CUE", "D:\\GAME\\GAME.CUE\\README.TXT",
                   "D:\\OTHER\\GAME.BIN", "D:\\OTHER\\GAME.BIN\\README.TXT"}));
}

// With host paths, a member of a medium is the host file that holds it,
// then the path inside in braces, ":" between nested media.
TEST_F(collection_walk, HostPathsNameMediaInBraces) {
  if (running_windows_build()) GTEST_SKIP() << "host paths there are Windows paths";
  ASSERT_NO_FATAL_FAILURE(make_collection());
  char* real = realpath(tree.root().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string coll = std::string(real) + "/COLL";
  free(real);
  const run_result r = run({"D:\\COLL", "*", "-f"}, true, {{"TRAWLEX_PATHS", "host"}});
  EXPECT_EQ(r.status, 0);
  const lines all = sorted_lines(r.out);
  for (const std::string& path :
       {coll + "/CDS.ZIP{GAME.ISO:SETUP.EXE}", coll + "/CDS.ZIP{GAME.ISO:DATA/LEVEL1.DAT}",
        coll + "/CDS.ZIP{GAME.ISO}", coll + "/HD/DOS.IMG{DOS/COMMAND.COM}",
        coll + "/HD/TWO.IMG{@2/GAMES/X.EXE}", coll + "/HD/TWO.IMG", coll + "/CD/GAME.CUE{INSTALL/SETUP.EXE}",
        coll + "/FLOPPIES.ZIP{DISK4.IMA:DOCS/MANUAL.TXT}",
        coll + "/NEST/ZIPISO.ZIP{CD.ISO:INNER.ZIP:DEEP/FOUND.TXT}",
        coll + "/NEST/VHDS.ZIP{DISKS/CHILD.VHD:CHILD.TXT}"})
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), path)) << path;
  // Every line is one of the DOS list's, written so.
  EXPECT_EQ(all.size(), sorted_lines(run({"D:\\COLL", "*", "-f"}).out).size());
}

// Typed paths go through media: a partition's folder, a ZIP's folder, a
// folder of an ISO in a ZIP.
TEST_F(collection_walk, TypedPathsThroughMedia) {
  ASSERT_NO_FATAL_FAILURE(make_collection());
  struct row {
    std::string path;
    lines files;
  } rows[] = {
      {"D:\\COLL\\HD\\TWO.IMG\\@2\\GAMES", {"D:\\COLL\\HD\\TWO.IMG\\@2\\GAMES\\X.EXE"}},
      {"D:\\COLL\\HD\\TWO.IMG\\@5", {"D:\\COLL\\HD\\TWO.IMG\\@5\\PART5.TXT"}},
      {"D:\\COLL\\G.ZIP\\GAME", {"D:\\COLL\\G.ZIP\\GAME\\README.TXT", "D:\\COLL\\G.ZIP\\GAME\\SETUP.EXE"}},
      {"D:\\COLL\\CDS.ZIP\\GAME.ISO\\DATA", {"D:\\COLL\\CDS.ZIP\\GAME.ISO\\DATA\\LEVEL1.DAT"}},
      {"D:\\COLL\\NEST\\VHDS.ZIP\\DISKS\\CHILD.VHD\\OLD",
       {"D:\\COLL\\NEST\\VHDS.ZIP\\DISKS\\CHILD.VHD\\OLD\\KEPT.DAT"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    const run_result res = run({r.path, "*", "-f"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(sorted_lines(res.out), r.files);
    EXPECT_EQ(after_banner(res.err), "");
  }
}

}  // namespace
