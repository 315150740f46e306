// End-to-end runs of the walk entering archives (TRAWLEX_ARCHIVES=1):
// ZIP files made by Info-ZIP zip and Python's zipfile in a host folder, in
// a FAT image (mtools) and on a CD image (genisoimage), nested stored and
// deflated, or stored and compressed in ARJ (arj), LZH (jlha) and RAR (the
// test-side writer), compared with what zipinfo says of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "harness.h"
#include "support/fat_tools.h"

namespace {

using fat_tools::capture;
using fat_tools::have;
using fat_tools::sh;
using lines = std::vector<std::string>;

class walk_archives : public ::testing::Test {
 protected:
  fixture_tree tree;  // drive D:
  fixture_tree work;  // where archives are made
  run_options opts;

  void SetUp() override {
    if (!have("zip") || !have("zipinfo") || !have("python3")) GTEST_SKIP() << "zip, zipinfo or python3 missing";
    opts.env["TRAWLEX_DRIVE_D"] = tree.root();
    opts.cwd = tree.root();
  }
  run_result run(const std::vector<std::string>& args, bool archives = true, const std::string& threads = "") {
    run_options o = opts;
    if (archives) o.env["TRAWLEX_ARCHIVES"] = "1";
    if (!threads.empty()) o.env["TRAWLEX_THREADS"] = threads;
    return run_trawlex(args, o);
  }
  lines list(std::vector<std::string> args, bool archives = true) {
    args.push_back("-F");
    run_result r = run(args, archives);
    EXPECT_EQ(r.status, 0) << r.err;
    return sorted_lines(r.out);
  }
  // A Python script given the arguments; true when it succeeds.
  bool python(const std::string& script, const std::string& args) {
    work.file("script.py", 0, 0, script);
    return sh("python3 " + shell_quoted(work.path("script.py")) + " " + args);
  }
};

// Writes argv[1], a ZIP of the members given as name=text pairs (a name
// ending in "@file" takes that file's bytes), compressed when argv[2] is
// "deflate".
const char* zip_writer = R"(import sys, zipfile
method = zipfile.ZIP_DEFLATED if sys.argv[2] == "deflate" else zipfile.ZIP_STORED
with zipfile.ZipFile(sys.argv[1], "w", method) as z:
    for pair in sys.argv[3:]:
        name, text = pair.split("=", 1)
        data = open(text[1:], "rb").read() if text.startswith("@") else text.encode()
        info = zipfile.ZipInfo(name, (1994, 6, 15, 10, 30, 0))
        info.compress_type = method
        z.writestr(info, data)
)";

TEST_F(walk_archives, ArchiveIsListedAndEnteredAtItsPlace) {
  tree.file("GAMES/SETUP.EXE", 0, 0, "on disk");
  tree.file("GAMES/FAKE.ZIP", 0, 0, std::string(200, 'x'));  // named like one, holds none
  tree.file("work/DOOM/SETUP.EXE", 0, utc(1994, 6, 15), "setup program");
  tree.file("work/DOOM/DATA/DOOM1.WAD", 0, utc(1994, 6, 15), "wad");
  ASSERT_TRUE(sh("cd " + shell_quoted(tree.path("work/DOOM")) + " && zip -qrX " + shell_quoted(tree.path("GAMES/DOOM.ZIP")) +
                 " SETUP.EXE DATA && rm -r " + shell_quoted(tree.path("work"))));

  // Without the variable nothing is entered.
  EXPECT_EQ(list({"D:\\", "SETUP.EXE"}, false), (lines{"D:\\GAMES\\SETUP.EXE"}));
  // "Which archive holds SETUP.EXE?"
  EXPECT_EQ(list({"D:\\", "SETUP.EXE"}), (lines{"D:\\GAMES\\DOOM.ZIP\\SETUP.EXE", "D:\\GAMES\\SETUP.EXE"}));

  // Every member zipinfo names is found under the archive's path, and the
  // archive is still listed as the file it is.
  lines expected = {"D:\\GAMES\\DOOM.ZIP", "D:\\GAMES\\FAKE.ZIP", "D:\\GAMES\\SETUP.EXE"};
  for (const std::string& m : sorted_lines(capture("zipinfo -1 " + shell_quoted(tree.path("GAMES/DOOM.ZIP"))))) {
    if (m.back() == '/') continue;
    std::string p = "D:\\GAMES\\DOOM.ZIP\\" + m;
    for (char& c : p)
      if (c == '/') c = '\\';
    expected.push_back(p);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(list({"D:\\", "*"}), expected);

  // The report shows the archive's own header.
  run_result r = run({"D:\\GAMES", "DOOM1.WAD"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nD:\\GAMES\\DOOM.ZIP\\DATA\n   DOOM1.WAD           3 06/15/94 12:00");
}

TEST_F(walk_archives, NestedArchivesAreEnteredEightDeep) {
  // L1.ZIP holds F1.TXT and L2.ZIP, stored, ... down to L10.ZIP.
  std::string inner;
  for (int level = 10; level >= 1; --level) {
    const std::string name = "L" + std::to_string(level) + ".ZIP";
    std::string members = shell_quoted("F" + std::to_string(level) + ".TXT=level " + std::to_string(level));
    if (!inner.empty()) members += " " + shell_quoted(inner.substr(inner.rfind('/') + 1) + "=@" + inner);
    ASSERT_TRUE(python(zip_writer, shell_quoted(work.path(name)) + " store " + members));
    inner = work.path(name);
  }
  ASSERT_TRUE(sh("cp " + shell_quoted(inner) + " " + shell_quoted(tree.path("L1.ZIP"))));
  lines want;
  std::string at = "D:\\L1.ZIP";
  for (int level = 1; level <= 8; ++level) {
    want.push_back(at + "\\F" + std::to_string(level) + ".TXT");
    at += "\\L" + std::to_string(level + 1) + ".ZIP";
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(list({"D:\\", "F*.TXT"}), want);
  // The ninth is listed as a file, not entered.
  EXPECT_EQ(list({"D:\\", "L9.ZIP"}),
            (lines{"D:\\L1.ZIP\\L2.ZIP\\L3.ZIP\\L4.ZIP\\L5.ZIP\\L6.ZIP\\L7.ZIP\\L8.ZIP\\L9.ZIP"}));
}

// A deflated member over 64 MiB is entered, inflated as it is read, as a
// member of a ZIP in a folder and of a ZIP drive; a run whose bound on
// inflated bytes it would pass (TRAWLEX_INFLATE_LIMIT=3: 3 MiB and 32
// times the ZIP's bytes) stops with its line and status 1, never a
// listing cut short with status 0.
TEST_F(walk_archives, DeflatedInnerArchiveOver64MiBIsEnteredWithinTheRunsBound) {
  // IN.ZIP repeats 20,000 random bytes: deflated, it refers back that far
  // across the reads of its packed bytes (the first bytes of a member,
  // which tell whether it may be an archive, need no such window).
  ASSERT_TRUE(sh("cd " + shell_quoted(work.path("")) + " && head -c 20000 /dev/urandom > PAD1 && cat PAD1 PAD1 PAD1 > PAD.BIN"));
  ASSERT_TRUE(python(zip_writer, shell_quoted(work.path("IN.ZIP")) + " store " + shell_quoted("DEEP/SETUP.EXE=inside") +
                                     " " + shell_quoted("PAD.BIN=@" + work.path("PAD.BIN"))));
  // BIG.ZIP holds, stored, 65 MiB of zeros and a SETUP.EXE, deflated by
  // zip into OUTER.ZIP.
  ASSERT_TRUE(sh("cd " + shell_quoted(work.path("")) + " && head -c 68157440 /dev/zero > ZERO.BIN && echo big > SETUP.EXE && zip -q -0 BIG.ZIP ZERO.BIN SETUP.EXE && zip -q " +
                 shell_quoted(tree.path("OUTER.ZIP")) + " IN.ZIP BIG.ZIP"));
  ASSERT_NE(capture("zipinfo " + shell_quoted(tree.path("OUTER.ZIP")) + " BIG.ZIP").find("defN"), std::string::npos);
  const lines inside = {"OUTER.ZIP\\BIG.ZIP", "OUTER.ZIP\\BIG.ZIP\\SETUP.EXE", "OUTER.ZIP\\BIG.ZIP\\ZERO.BIN",
                        "OUTER.ZIP\\IN.ZIP", "OUTER.ZIP\\IN.ZIP\\DEEP\\SETUP.EXE", "OUTER.ZIP\\IN.ZIP\\PAD.BIN"};
  lines want = {"D:\\OUTER.ZIP"};
  for (const std::string& l : inside) want.push_back("D:\\" + l);
  EXPECT_EQ(list({"D:\\", "*.*"}), want);
  opts.env["TRAWLEX_DRIVE_X"] = tree.path("OUTER.ZIP");
  want.clear();
  for (const std::string& l : inside) want.push_back("X:\\" + l.substr(std::string("OUTER.ZIP\\").size()));
  EXPECT_EQ(list({"X:\\", "*.*"}), want);
  const std::uint64_t file = std::stoull(capture("stat -c %s " + shell_quoted(tree.path("OUTER.ZIP"))));
  const std::uint64_t bound = (std::uint64_t(3) << 20) + 32 * file;
  const std::string stopped = "The archives inflated in this run would pass " +
                              std::to_string((bound + (1 << 20) - 1) >> 20) + " MiB; the search was stopped\n";
  opts.env["TRAWLEX_INFLATE_LIMIT"] = "3";
  for (const char* drive : {"D:\\", "X:\\"})
    for (const char* threads : {"0", "4"}) {
      SCOPED_TRACE(std::string(drive) + " " + threads);
      const run_result r = run({drive, "*.*", "-F"}, true, threads);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(after_banner(r.err), stopped);
      EXPECT_EQ(r.out.find("BIG.ZIP\\"), std::string::npos) << r.out;
    }
}

TEST_F(walk_archives, HelpersGiveTheBytesOfOneThread) {
  for (int i = 0; i < 12; ++i) {
    const std::string d = "T" + std::to_string(i % 3) + "/S" + std::to_string(i);
    tree.file(d + "/PLAIN.TXT", 0, utc(2001, 2, 3), "plain");
    ASSERT_TRUE(python(zip_writer, shell_quoted(tree.path(d + "/A" + std::to_string(i) + ".ZIP")) +
                                       (i % 2 ? " deflate " : " store ") + shell_quoted("X/ONE.TXT=one") + " " +
                                       shell_quoted("TWO.TXT=two") + " " + shell_quoted("X/Y/THREE.DAT=three")));
  }
  // A helper takes the folders of an archive at once unless one holds an
  // archive to enter (NEST.ZIP) or their results are many (BIG.ZIP, 3,000
  // members in folders): both go the other way, in the same order.
  ASSERT_TRUE(python(zip_writer, shell_quoted(work.path("IN.ZIP")) + " store " + shell_quoted("IN.TXT=in")));
  ASSERT_TRUE(python(zip_writer, shell_quoted(tree.path("T1/NEST.ZIP")) + " store " + shell_quoted("A/B.TXT=b") +
                                     " " + shell_quoted("A/IN.ZIP=@" + work.path("IN.ZIP")) + " " +
                                     shell_quoted("A/C/D.TXT=d") + " " + shell_quoted("E/F.TXT=f")));
  ASSERT_TRUE(python(R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(3000):
        z.writestr("D%d/E%d/F%04d.TXT" % (i % 3, i % 7, i), b"x" * (i % 100))
)",
                     shell_quoted(tree.path("T2/BIG.ZIP"))));
  // A folder of files alone, each tried as an archive, is taken at once
  // unless an archive in it holds one to enter (U: Q.ZIP does, so its
  // archives go as nodes); V's are taken at once.
  for (const char* d : {"U", "V"}) {
    tree.file(std::string(d) + "/NOTE.TXT", 0, utc(2001, 2, 3), "not an archive");
    ASSERT_TRUE(python(zip_writer, shell_quoted(tree.path(std::string(d) + "/P.ZIP")) + " deflate " + shell_quoted("P/P.TXT=p")));
  }
  ASSERT_TRUE(python(zip_writer, shell_quoted(tree.path("U/Q.ZIP")) + " store " + shell_quoted("Q/IN.ZIP=@" + work.path("IN.ZIP"))));
  const run_result one = run({"D:\\", "*.*"}, true, "0");
  ASSERT_EQ(one.status, 0);
  ASSERT_NE(one.out.find("D:\\T0\\S0\\A0.ZIP\\X\\Y"), std::string::npos);
  ASSERT_NE(one.out.find("D:\\T1\\NEST.ZIP\\A\\IN.ZIP\n   IN.TXT"), std::string::npos) << one.out;
  ASSERT_NE(one.out.find("F2999.TXT"), std::string::npos);
  ASSERT_NE(one.out.find("D:\\U\\Q.ZIP\\Q\\IN.ZIP\n   IN.TXT"), std::string::npos) << one.out;
  for (const char* d : {"D:\\U\n", "D:\\U\\P.ZIP\\P\n   P.TXT", "D:\\V\n", "D:\\V\\P.ZIP\\P\n   P.TXT"})
    ASSERT_NE(one.out.find(d), std::string::npos) << d;
  ASSERT_EQ(one.out.find("NOTE.TXT\\"), std::string::npos);
  ASSERT_LT(one.out.find("D:\\V\n"), one.out.find("D:\\V\\P.ZIP\\P\n"));  // a folder's files first
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(run({"D:\\", "*.*"}, true, threads).out, one.out);
  }
}

TEST_F(walk_archives, SelectionFlagsApplyToMembers) {
  // Members made by MS-DOS with chosen attribute bytes, sizes and dates; a
  // hidden or system directory is not entered, as on disk, a read-only or
  // archived one is (as Windows zips them).
  const char* script = R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, attr, size, year in [("HID.TXT", 0x02, 10, 1990), ("SYS.TXT", 0x04, 20, 1991),
                                   ("ARC.TXT", 0x20, 3000, 1995), ("PLAIN.TXT", 0x00, 40, 2005),
                                   ("HDIR/", 0x12, 0, 1990), ("HDIR/IN.TXT", 0x20, 5, 1990),
                                   ("SDIR/", 0x14, 0, 1990), ("SDIR/IN.TXT", 0x20, 5, 1990),
                                   ("RDIR/", 0x11, 0, 1990), ("RDIR/IN.TXT", 0x20, 5, 1990),
                                   ("ADIR/", 0x30, 0, 1990), ("ADIR/IN.TXT", 0x20, 5, 1990),
                                   ("DIR/", 0x10, 0, 1990), ("DIR/IN.TXT", 0x00, 5, 1999)]:
        info = zipfile.ZipInfo(name, (year, 1, 2, 3, 4, 6))
        info.create_system = 0
        info.external_attr = attr
        z.writestr(info, b"x" * size)
)";
  ASSERT_TRUE(python(script, shell_quoted(tree.path("M.ZIP"))));
  const std::string a = "D:\\M.ZIP\\";
  struct row {
    std::vector<std::string> flags;
    lines files;
  } rows[] = {
      {{},
       {a + "ADIR\\IN.TXT", a + "ARC.TXT", a + "DIR\\IN.TXT", a + "HID.TXT", a + "PLAIN.TXT", a + "RDIR\\IN.TXT",
        a + "SYS.TXT"}},
      {{"-H"}, {a + "HID.TXT", a + "SYS.TXT"}},
      {{"-A"}, {a + "ADIR\\IN.TXT", a + "ARC.TXT", a + "RDIR\\IN.TXT"}},
      {{"-S100"}, {a + "ARC.TXT"}},
      {{"-S-15"}, {a + "ADIR\\IN.TXT", a + "DIR\\IN.TXT", a + "HID.TXT", a + "RDIR\\IN.TXT"}},
      {{"-D010191-123199"}, {a + "ARC.TXT", a + "DIR\\IN.TXT", a + "SYS.TXT"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.flags.empty() ? "no flag" : r.flags[0]);
    std::vector<std::string> args = {"D:\\", "*.TXT"};
    args.insert(args.end(), r.flags.begin(), r.flags.end());
    EXPECT_EQ(list(args), r.files);
  }
  // Every folder with TRAWLEX_ALL_FOLDERS=1, in the archive as a drive too.
  opts.env["TRAWLEX_ALL_FOLDERS"] = "1";
  EXPECT_EQ(list({"D:\\", "IN.TXT"}), (lines{a + "ADIR\\IN.TXT", a + "DIR\\IN.TXT", a + "HDIR\\IN.TXT",
                                              a + "RDIR\\IN.TXT", a + "SDIR\\IN.TXT"}));
  opts.env["TRAWLEX_DRIVE_A"] = tree.path("M.ZIP");
  EXPECT_EQ(list({"A:\\", "IN.TXT"}, false),
            (lines{"A:\\ADIR\\IN.TXT", "A:\\DIR\\IN.TXT", "A:\\HDIR\\IN.TXT", "A:\\RDIR\\IN.TXT", "A:\\SDIR\\IN.TXT"}));
  opts.env.erase("TRAWLEX_ALL_FOLDERS");
  EXPECT_EQ(list({"A:\\", "IN.TXT"}, false), (lines{"A:\\ADIR\\IN.TXT", "A:\\DIR\\IN.TXT", "A:\\RDIR\\IN.TXT"}));
}

TEST_F(walk_archives, DamagedArchivesShowWhatTheyCanAndTheWalkGoesOn) {
  ASSERT_TRUE(python(zip_writer, shell_quoted(work.path("IN.ZIP")) + " store " + shell_quoted("INNER.TXT=inner")));
  // OUTER.ZIP: a member that says its bytes are the archive's own start, one
  // whose local header lies past the end, and a sound inner archive.
  const char* script = R"(import sys, zipfile, struct
inner = open(sys.argv[2], "rb").read()
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(zipfile.ZipInfo("SELF.ZIP"), inner)
    z.writestr(zipfile.ZipInfo("FAR.ZIP"), inner)
    z.writestr(zipfile.ZipInfo("GOOD.ZIP"), inner)
    z.writestr(zipfile.ZipInfo("TOP.TXT"), b"top")
data = bytearray(open(sys.argv[1], "rb").read())
at = data.find(b"PK\x01\x02")
names = {}
while at >= 0:
    n = struct.unpack_from("<H", data, at + 28)[0]
    names[bytes(data[at + 46:at + 46 + n])] = at
    at = data.find(b"PK\x01\x02", at + 46)
struct.pack_into("<II", data, names[b"SELF.ZIP"] + 20, len(data), len(data))
struct.pack_into("<I", data, names[b"SELF.ZIP"] + 42, 0)
struct.pack_into("<I", data, names[b"FAR.ZIP"] + 42, 0x7FFFFFF0)
open(sys.argv[1], "wb").write(data)
)";
  tree.dir("A");
  ASSERT_TRUE(python(script, shell_quoted(tree.path("A/OUTER.ZIP")) + " " + shell_quoted(work.path("IN.ZIP"))));
  // Truncated archives beside it, one cut in its directory (its member is
  // read from its local header), one in its member; then a plain file
  // after them.
  ASSERT_TRUE(sh("head -c 60 " + shell_quoted(work.path("IN.ZIP")) + " > " + shell_quoted(tree.path("A/CUT.ZIP"))));
  ASSERT_TRUE(sh("head -c 40 " + shell_quoted(work.path("IN.ZIP")) + " > " + shell_quoted(tree.path("A/SHORT.ZIP"))));
  tree.file("Z/LAST.TXT", 0, 0, "last");
  EXPECT_EQ(list({"D:\\", "*.TXT"}), (lines{"D:\\A\\CUT.ZIP\\INNER.TXT", "D:\\A\\OUTER.ZIP\\GOOD.ZIP\\INNER.TXT",
                                            "D:\\A\\OUTER.ZIP\\TOP.TXT", "D:\\Z\\LAST.TXT"}));
}

// The members zipinfo names in the archive at `zip`, as found under the
// archive's path `at`.
lines members_under(const std::string& zip, const std::string& at) {
  lines out;
  for (const std::string& m : sorted_lines(capture("zipinfo -1 " + shell_quoted(zip)))) {
    if (m.back() == '/') continue;
    std::string p = at + "\\" + m;
    for (char& c : p)
      if (c == '/') c = '\\';
    out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(walk_archives, SelfExtractorsAreEnteredAndProgramsWithNothingAfterTheirImageAreNot) {
  // SFX.EXE: a DOS stub whose MZ header's page count covers its 1,500
  // bytes, then a ZIP, its offsets moved by zip -A as for a self-extractor;
  // PLAIN.EXE: a program whose image is the whole file.  Both deflated in
  // OUTER.ZIP.
  const char* program = R"(import struct, sys
total, image = int(sys.argv[2]), int(sys.argv[3])
h = bytearray(b"\x90\xcd\x21" * total)[:total]
h[0:2] = b"MZ"
struct.pack_into("<HH", h, 2, image % 512, (image + 511) // 512)
struct.pack_into("<I", h, 0x3C, 0)
open(sys.argv[1], "wb").write(h)
)";
  ASSERT_TRUE(python(program, shell_quoted(work.path("STUB")) + " 1500 1500"));
  ASSERT_TRUE(python(program, shell_quoted(work.path("PLAIN.EXE")) + " 200000 200000"));
  work.file("in/DEEP/README.TXT", 0, utc(1994, 6, 15), "read me");
  const std::string sfx = work.path("SFX.EXE");
  ASSERT_TRUE(sh("cd " + shell_quoted(work.path("in")) + " && zip -qr ../IN.ZIP DEEP && cd .. && cat STUB IN.ZIP > SFX.EXE && zip -qA SFX.EXE"));
  ASSERT_TRUE(python(zip_writer, shell_quoted(tree.path("OUTER.ZIP")) + " deflate " + shell_quoted("SFX.EXE=@" + sfx) + " " +
                                     shell_quoted("PLAIN.EXE=@" + work.path("PLAIN.EXE"))));
  lines want = members_under(sfx, "D:\\OUTER.ZIP\\SFX.EXE");
  ASSERT_EQ(want, lines{"D:\\OUTER.ZIP\\SFX.EXE\\DEEP\\README.TXT"});
  want.insert(want.end(), {"D:\\OUTER.ZIP", "D:\\OUTER.ZIP\\PLAIN.EXE", "D:\\OUTER.ZIP\\SFX.EXE"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(list({"D:\\", "*"}), want);
}

TEST_F(walk_archives, ArchivesInDiskAndCdImagesAreEntered) {
  if (!have("mkfs.fat") || !have("mcopy") || !have("genisoimage")) GTEST_SKIP() << "mtools or genisoimage missing";
  // An archive of a few KiB, in more than one cluster.
  std::string big(3000, 'b');
  ASSERT_TRUE(python(zip_writer, shell_quoted(work.path("DOOM.ZIP")) + " store " + shell_quoted("DOOM/SETUP.EXE=setup") +
                                     " " + shell_quoted("DOOM/DOOM1.WAD=" + big) + " " + shell_quoted("README.TXT=read me")));
  const std::string zip = work.path("DOOM.ZIP");
  // On FAT its clusters are not in a row: a file it was copied after was
  // deleted before, leaving a hole it fills first.
  const std::string img = tree.path("disk.img");
  const auto on = [&](const std::string& i) { return " -i " + shell_quoted(i) + " "; };
  work.file("ONE.BIN", 0, 0, std::string(1200, '1'));
  work.file("TWO.BIN", 0, 0, std::string(600, '2'));
  ASSERT_TRUE(sh("mkfs.fat -F 12 -s 1 -C " + shell_quoted(img) + " 1440"));
  ASSERT_TRUE(sh("mmd" + on(img) + "::GAMES"));
  ASSERT_TRUE(sh("mcopy" + on(img) + shell_quoted(work.path("ONE.BIN")) + " ::GAMES/ONE.BIN"));
  ASSERT_TRUE(sh("mcopy" + on(img) + shell_quoted(work.path("TWO.BIN")) + " ::GAMES/TWO.BIN"));
  ASSERT_TRUE(sh("mdel" + on(img) + "::GAMES/ONE.BIN"));
  ASSERT_TRUE(sh("mcopy" + on(img) + shell_quoted(zip) + " ::GAMES/DOOM.ZIP"));
  // The CD holds it in a folder of its own.
  work.dir("cd/GAMES");
  ASSERT_TRUE(sh("cp " + shell_quoted(zip) + " " + shell_quoted(work.path("cd/GAMES/DOOM.ZIP"))));
  const std::string iso = tree.path("cd.iso");
  ASSERT_TRUE(sh("genisoimage -quiet -J -o " + shell_quoted(iso) + " " + shell_quoted(work.path("cd"))));

  // (Letters that are no Wine drive of the Windows build's run.)
  for (const auto& [letter, image] : {std::pair{"P", img}, std::pair{"Q", iso}}) {
    SCOPED_TRACE(letter);
    opts.env[std::string("TRAWLEX_DRIVE_") + letter] = image;
    lines want = members_under(zip, std::string(letter) + ":\\GAMES\\DOOM.ZIP");
    want.insert(want.begin(), std::string(letter) + ":\\GAMES\\DOOM.ZIP");
    lines got = list({std::string(letter) + ":\\GAMES", "*.*"});
    got.erase(std::remove(got.begin(), got.end(), std::string(letter) + ":\\GAMES\\TWO.BIN"), got.end());
    EXPECT_EQ(got, want);
    // A drive that is no host folder keeps its DOS paths, members too.
    opts.env["TRAWLEX_PATHS"] = "host";
    got = list({std::string(letter) + ":\\GAMES", "*.*"});
    got.erase(std::remove(got.begin(), got.end(), std::string(letter) + ":\\GAMES\\TWO.BIN"), got.end());
    EXPECT_EQ(got, want);
    opts.env.erase("TRAWLEX_PATHS");
  }
}

// A ZIP stored in an ARJ (arj -m0), an LZH (-lh0-, jlha's z) and a RAR 4
// and RAR 5 (the test-side writer) is entered; compressed by arj or jlha,
// or labelled with a RAR method other than store (its bytes still the
// ZIP's), it is listed only.
TEST_F(walk_archives, ZipStoredInArjLzhOrRarIsEnteredAndCompressedIsListedOnly) {
  if (!have("arj") || !have("jlha")) GTEST_SKIP() << "arj or jlha missing";
  // INNER.ZIP stores its text, so that arj and jlha compress the archive.
  work.file("z/GAME/SETUP.EXE", 0, utc(1994, 6, 15), "setup program");
  work.file("z/README.TXT", 0, utc(1994, 6, 15), std::string(4000, 'r'));
  work.file("src/NOTES.TXT", 0, utc(1994, 6, 15), "notes");
  const std::string src = work.path("src"), zip = work.path("src/INNER.ZIP");
  ASSERT_TRUE(sh("cd " + shell_quoted(work.path("z")) + " && zip -0 -qrX " + shell_quoted(zip) + " GAME README.TXT"));
  const auto made = [&](const std::string& command) {
    return sh("cd " + shell_quoted(src) + " && TZ=UTC " + command + " INNER.ZIP NOTES.TXT >/dev/null");
  };
  ASSERT_TRUE(made("arj a -m0 " + shell_quoted(tree.path("OUTER.ARJ"))));
  ASSERT_TRUE(made("arj a -m1 " + shell_quoted(tree.path("PACKED.ARJ"))));
  ASSERT_TRUE(made("jlha az " + shell_quoted(tree.path("OUTER.LZH"))));
  ASSERT_TRUE(made("jlha a " + shell_quoted(tree.path("PACKED.LZH"))));
  // The oracles' word for the methods: arj v's last column, lhasa v's.
  const std::string arj_stored = capture("arj v " + shell_quoted(tree.path("OUTER.ARJ")));
  const std::string arj_packed = capture("arj v " + shell_quoted(tree.path("PACKED.ARJ")));
  ASSERT_NE(arj_stored.find("---   0"), std::string::npos) << arj_stored;
  ASSERT_EQ(arj_packed.find("---   0"), arj_packed.rfind("---   0")) << arj_packed;  // NOTES.TXT at most
  if (have("lhasa")) {
    const std::string lzh_stored = capture("lhasa v " + shell_quoted(tree.path("OUTER.LZH")));
    const std::string lzh_packed = capture("lhasa v " + shell_quoted(tree.path("PACKED.LZH")));
    EXPECT_EQ(lzh_stored.find("-lh5-"), std::string::npos) << lzh_stored;
    EXPECT_NE(lzh_packed.find("-lh5-"), std::string::npos) << lzh_packed;
  }
  const std::string writer = std::string(TRAWLEX_SOURCE_DIR) + "/tests/support/rar_writer.py";
  for (const auto& [name, version, method] : {std::tuple{"OUTER.RAR", 4, 0x30}, std::tuple{"OUTER5.RAR", 5, 0},
                                              std::tuple{"PACKED.RAR", 4, 0x33}, std::tuple{"PACKED5.RAR", 5, 3}}) {
    work.file("spec.json", 0, 0,
              "{\"version\": " + std::to_string(version) + ", \"members\": [{\"name\": \"INNER.ZIP\", \"data_file\": \"" +
                  zip + "\", \"method\": " + std::to_string(method) + "}, {\"name\": \"NOTES.TXT\", \"data\": \"notes\"}]}");
    ASSERT_TRUE(sh("python3 " + shell_quoted(writer) + " " + shell_quoted(tree.path(name)) + " " +
                   shell_quoted(work.path("spec.json"))));
  }
  lines want;
  for (const char* outer : {"OUTER.ARJ", "OUTER.LZH", "OUTER.RAR", "OUTER5.RAR", "PACKED.ARJ", "PACKED.LZH",
                            "PACKED.RAR", "PACKED5.RAR"}) {
    const std::string at = std::string("D:\\") + outer;
    want.insert(want.end(), {at, at + "\\INNER.ZIP", at + "\\NOTES.TXT"});
    if (outer[0] == 'O') {
      const lines inner = members_under(zip, at + "\\INNER.ZIP");
      ASSERT_EQ(inner.size(), 2u);
      want.insert(want.end(), inner.begin(), inner.end());
    }
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(list({"D:\\", "*"}), want);
}

// With host paths a member is the host path of the file that holds it, then
// the path inside in braces, ":" between nested archives; a report header
// is its folder's path the same way, an archive's root the archive's own.
TEST_F(walk_archives, HostPathsNameMembersInBraces) {
  if (running_windows_build()) GTEST_SKIP() << "host paths there are Windows paths (windows_host_paths)";
  // zipd/g.zip holds TOP.TXT, GAME/SETUP.EXE and GAME/INNER.ZIP, which holds
  // ROOT.TXT and DIR/FILE.TXT; flat/h.zip holds SUB/X.TXT (its folders are
  // read at once, those of g.zip as directories of their own).
  work.file("in/ROOT.TXT", 0, 0, "root");
  work.file("in/DIR/FILE.TXT", 0, 0, "file");
  work.file("g/TOP.TXT", 0, 0, "top");
  work.file("g/GAME/SETUP.EXE", 0, 0, "setup");
  work.file("h/SUB/X.TXT", 0, 0, "x");
  tree.file("zipd/plain.txt", 0, 0, "plain");
  tree.dir("flat");
  ASSERT_TRUE(sh("cd " + shell_quoted(work.path("in")) + " && zip -qrX " +
                 shell_quoted(work.path("g/GAME/INNER.ZIP")) + " ROOT.TXT DIR"));
  ASSERT_TRUE(sh("cd " + shell_quoted(work.path("g")) + " && zip -qrX " +
                 shell_quoted(tree.path("zipd/g.zip")) + " TOP.TXT GAME"));
  ASSERT_TRUE(sh("cd " + shell_quoted(work.path("h")) + " && zip -qrX " +
                 shell_quoted(tree.path("flat/h.zip")) + " SUB"));
  char* real = realpath(tree.root().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string root = real;
  free(real);
  const std::string g = root + "/zipd/g.zip", h = root + "/flat/h.zip";
  lines want = {root + "/zipd/plain.txt",
                g,
                g + "{TOP.TXT}",
                g + "{GAME/SETUP.EXE}",
                g + "{GAME/INNER.ZIP}",
                g + "{GAME/INNER.ZIP:ROOT.TXT}",
                g + "{GAME/INNER.ZIP:DIR/FILE.TXT}",
                h,
                h + "{SUB/X.TXT}"};
  std::sort(want.begin(), want.end());
  // The headers of each folder's report, in walk order.
  const lines g_headers = {root + "/zipd", g, g + "{GAME}", g + "{GAME/INNER.ZIP}",
                           g + "{GAME/INNER.ZIP:DIR}"};
  const lines h_headers = {root + "/flat", h + "{SUB}"};  // its root holds no file
  opts.env["TRAWLEX_PATHS"] = "host";
  for (const char* threads : {"0", "8"}) {
    SCOPED_TRACE(std::string("TRAWLEX_THREADS=") + threads);
    opts.env["TRAWLEX_THREADS"] = threads;
    EXPECT_EQ(list({"D:\\", "*"}), want);
    for (const auto& [dir, expected] : {std::pair{"D:\\zipd", g_headers}, std::pair{"D:\\flat", h_headers}}) {
      run_result r = run({dir, "*"});
      EXPECT_EQ(r.status, 0);
      lines got;
      for (std::string::size_type at = 0, end; at < r.out.size(); at = end + 1) {
        end = std::min(r.out.find('\n', at), r.out.size());
        const std::string line = r.out.substr(at, end - at);
        if (!line.empty() && line[0] != ' ') got.push_back(line);
      }
      EXPECT_EQ(got, expected) << r.out;
    }
  }
  opts.env.erase("TRAWLEX_THREADS");

  // host0 ends each entry with a zero byte alone.
  opts.env["TRAWLEX_PATHS"] = "host0";
  run_result r = run({"D:\\", "*", "-F"});
  EXPECT_EQ(r.status, 0);
  lines entries;
  for (std::string::size_type at = 0, end; (end = r.out.find('\0', at)) != std::string::npos; at = end + 1)
    entries.push_back(r.out.substr(at, end - at));
  EXPECT_EQ(r.out.empty() ? 'x' : r.out.back(), '\0');
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, want);

  // Without archives entered, the archives are the files they are.
  opts.env["TRAWLEX_PATHS"] = "host";
  EXPECT_EQ(list({"D:\\", "*"}, false), (lines{h, root + "/zipd/g.zip", root + "/zipd/plain.txt"}));
}

}  // namespace
