// End-to-end runs over archives as drives: ZIP from Info-ZIP zip and
// Python's zipfile, ARJ from arj, LZH from jlha at header levels 0, 1 and
// 2, RAR 4 and RAR 5 from the test-side writer (tests/support/rar_writer.py,
// checked with lsar first), searched by the built binary and compared with
// what zipinfo, arj, lhasa and lsar say of the same archive.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "support/fat_tools.h"

namespace {

using fat_tools::capture;
using fat_tools::have;
using fat_tools::quoted;
using fat_tools::sh;
using lines = std::vector<std::string>;

// What a listing says of one file: its size and its date and time as the
// report writes them ("02/03/01 04:05").
struct shown {
  std::string size;
  std::string when;
  bool operator==(const shown&) const = default;
};
using listing_map = std::map<std::string, shown>;  // "A:\DIR\NAME" -> size, when

std::ostream& operator<<(std::ostream& o, const shown& s) { return o << s.size << " " << s.when; }

// The report's files: each header line "A:\..." then rows of one or two
// entries "name size mm/dd/yy hh:mm", split at " | ".
listing_map parse_report(const std::string& out) {
  listing_map m;
  std::istringstream in(out);
  std::string line, dir;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.compare(0, 2, "A:") == 0) {
      dir = line;
      if (dir.back() != '\\') dir += '\\';
      continue;
    }
    for (std::size_t start = 0; start < line.size();) {
      std::size_t bar = line.find(" | ", start);
      std::string part = line.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      start = bar == std::string::npos ? line.size() : bar + 3;
      std::smatch sm;
      if (std::regex_match(part, sm, std::regex(R"(\s*(.*?)\s+(\d+) (\d\d/\d\d/\d\d \d\d:\d\d)\s*)")))
        m[dir + sm[1].str()] = {sm[2].str(), sm[3].str()};
    }
  }
  return m;
}

// "A:\" and the path with "\" for "/".
std::string on_drive(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "A:\\" + path;
}

// "mm/dd/yy hh:mm" from numbers.
std::string when(int y, int mo, int d, int h, int mi) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d %02d:%02d", mo, d, y % 100, h, mi);
  return buf;
}

class archive_drive : public ::testing::Test {
 protected:
  fixture_tree host;
  fixture_tree work;
  run_options opts;

  void SetUp() override {
    if (running_windows_build()) GTEST_SKIP() << "the harness maps only folders for Wine; tests/wine/archive_drive_test.sh runs archive drives there";
    host.file("HOST.TXT");
    opts.env["TRAWLEX_DRIVE_H"] = host.root();
    opts.cwd = host.root();
  }
  static void need(const char* tool) {
    if (!have(tool)) GTEST_SKIP() << tool << " missing";
  }
  std::string path(const std::string& rel) const { return work.path(rel); }

  run_result run(const std::string& spec, const std::vector<std::string>& args,
                 std::map<std::string, std::string> extra = {}) {
    run_options o = opts;
    o.env["TRAWLEX_DRIVE_A"] = spec;
    for (auto& [k, v] : extra) o.env[k] = v;
    return run_trawlex(args, o);
  }
  listing_map report(const std::string& spec, std::map<std::string, std::string> extra = {}) {
    run_result r = run(spec, {"A:", "*"}, extra);
    EXPECT_EQ(r.status, 0) << r.err;
    return parse_report(r.out);
  }
  lines list(const std::string& spec, std::vector<std::string> flags = {}) {
    std::vector<std::string> args = {"A:", "*", "-F"};
    args.insert(args.end(), flags.begin(), flags.end());
    run_result r = run(spec, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return sorted_lines(r.out);
  }
  // A Python script run with the arguments; true when it succeeds.
  bool python(const std::string& script, const std::string& args = "") {
    const std::string file = work.path("script.py");
    work.file("script.py", 0, 0, script);
    return sh("python3 " + quoted(file) + " " + args);
  }
};

// The files of a tree, made with fixed times (UTC), for the archivers.
struct member {
  const char* path;
  int size;
  int y, mo, d, h, mi, s;
};
const member tree_members[] = {
    {"README.TXT", 120, 1994, 6, 15, 10, 30, 0},
    {"GAMES/DOOM/SETUP.EXE", 3000, 1993, 12, 10, 23, 59, 58},
    {"GAMES/DOOM/DOOM1.WAD", 5, 1994, 1, 1, 0, 0, 0},
    {"GAMES/Long name here.txt", 0, 2001, 2, 3, 4, 5, 6},
    {"UTIL/X/Y/deep.c", 77, 2020, 2, 29, 13, 14, 16},
};

void make_tree(fixture_tree& t, const std::string& top) {
  for (const member& m : tree_members)
    t.file(top + "/" + m.path, 0, utc(m.y, m.mo, m.d, m.h, m.mi, m.s), std::string(std::size_t(m.size), 'x'));
}

listing_map expected_tree() {
  listing_map m;
  for (const member& e : tree_members) m[on_drive(e.path)] = {std::to_string(e.size), when(e.y, e.mo, e.d, e.h, e.mi)};
  return m;
}

// --- ZIP ---

// zipinfo -l -T: sizes, yyyymmdd.hhmmss and names of the files.
listing_map zipinfo_files(const std::string& zip) {
  listing_map m;
  std::istringstream in(capture("TZ=UTC zipinfo -l -T " + quoted(zip)));
  std::string line;
  std::regex row(R"(^\S+\s+\S+\s+\S+\s+(\d+)\s+\S+\s+\d+\s+\S+\s+(\d{4})(\d\d)(\d\d)\.(\d\d)(\d\d)\d\d (.*)$)");
  while (std::getline(in, line)) {
    std::smatch sm;
    if (!std::regex_match(line, sm, row) || sm[7].str().back() == '/') continue;
    m[on_drive(sm[7])] = {sm[1], when(std::stoi(sm[2]), std::stoi(sm[3]), std::stoi(sm[4]), std::stoi(sm[5]),
                                      std::stoi(sm[6]))};
  }
  return m;
}

TEST_F(archive_drive, info_zip_archive_shows_what_zipinfo_lists) {
  need("zip");
  need("zipinfo");
  make_tree(work, "src");
  const std::string zip = path("dist.zip");
  ASSERT_TRUE(sh("cd " + quoted(path("src")) + " && TZ=UTC zip -qr " + quoted(zip) + " ."));
  const listing_map oracle = zipinfo_files(zip);
  ASSERT_EQ(oracle, expected_tree());
  EXPECT_EQ(report(zip), oracle);
  // The date and time words are as stored: another zone shows the same.
  EXPECT_EQ(report(zip, {{"TZ", "JST-9"}}), oracle);
  // Paths below the root, looked up regardless of case.
  run_result r = run(zip, {"A:\\games\\doom", "SETUP.*", "-F"});
  EXPECT_EQ(r.out, "A:\\GAMES\\DOOM\\SETUP.EXE\n") << r.err;
}

TEST_F(archive_drive, zip_attributes_follow_the_making_system) {
  need("zipinfo");
  // Python's zipfile with create_system 0 (MS-DOS), 3 (Unix), 6 (OS/2
  // HPFS), 11 (NTFS) and 14 (VFAT) and chosen external attributes.
  ASSERT_TRUE(python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for host in (0, 3, 6, 11, 14):
        for name, dos, mode in (("PLAIN.TXT", 0x20, 0o100644), ("HID.TXT", 0x22, 0o100644), ("SYS.TXT", 0x24, 0o100600),
                                ("RO.TXT", 0x21, 0o100444), ("NONE.TXT", 0x00, 0o100644), ("HS.BIN", 0x27, 0o100444)):
            i = zipfile.ZipInfo(f"H{host}/{name}", (2001, 2, 3, 4, 5, 6))
            i.create_system = host
            i.external_attr = (mode << 16) if host == 3 else dos
            z.writestr(i, b"abc")
)",
                     quoted(path("attrs.zip"))));
  // zipinfo's attribute letters: for FAT-like hosts "-rw-ahs" (a, h, s
  // where set); a Unix mode has none, and the drive gives it the archive bit.
  std::set<std::string> hidden_or_system, archived;
  std::istringstream in(capture("zipinfo -l " + quoted(path("attrs.zip"))));
  std::string line;
  std::regex row(R"(^(\S+)\s+\S+\s+(\S+)\s+\d+\s+\S+\s+\d+\s+\S+\s+\S+\s+\S+\s+(\S+)$)");
  int rows = 0;
  while (std::getline(in, line)) {
    std::smatch sm;
    if (!std::regex_match(line, sm, row)) continue;
    ++rows;
    const std::string letters = sm[1], host = sm[2], name = on_drive(sm[3]);
    if (host == "unx") {
      archived.insert(name);
      continue;
    }
    const std::string flags = letters.size() > 4 ? letters.substr(4) : "";
    if (flags.find_first_of("hs") != std::string::npos) hidden_or_system.insert(name);
    if (flags.find('a') != std::string::npos) archived.insert(name);
  }
  ASSERT_EQ(rows, 30);
  EXPECT_EQ(list(path("attrs.zip"), {"-H"}), lines(hidden_or_system.begin(), hidden_or_system.end()));
  EXPECT_EQ(list(path("attrs.zip"), {"-A"}), lines(archived.begin(), archived.end()));
}

TEST_F(archive_drive, zip_names_in_code_page_437_utf8_and_the_unicode_path_field) {
  // A name in code page 437 (0x81 is u-umlaut), one with the UTF-8 flag,
  // one with an Info-ZIP Unicode Path field whose CRC matches the stored
  // name, one whose field's CRC does not (the stored name is shown).
  ASSERT_TRUE(python(R"(
import struct, sys, zipfile, zlib
def up(stored, text):
    body = struct.pack("<BI", 1, zlib.crc32(stored)) + text.encode()
    return struct.pack("<HH", 0x7075, len(body)) + body
with zipfile.ZipFile(sys.argv[1], "w") as z:
    # zipfile stores an ASCII name as it is and any other in UTF-8 with
    # the flag; the code page 437 byte is put in afterwards.
    for name, extra in (("MxLLER.TXT", b""), ("Grüße.txt", b""),
                        ("OLD.TXT", up(b"OLD.TXT", "Café.txt")), ("BAD.TXT", up(b"XXX", "Wrong.txt"))):
        i = zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6))
        i.create_system = 0
        i.extra = extra
        z.writestr(i, b"")
data = open(sys.argv[1], "rb").read().replace(b"MxLLER", b"M\x81LLER")
open(sys.argv[1], "wb").write(data)
)",
                     quoted(path("names.zip"))));
  const lines got = list(path("names.zip"));
  EXPECT_EQ(got, (lines{"A:\\BAD.TXT", "A:\\Café.txt", "A:\\Grüße.txt", "A:\\MüLLER.TXT"}));
}

TEST_F(archive_drive, zip_names_from_unix_are_utf8_and_those_from_dos_the_code_page) {
  need("zip");
  need("zipinfo");
  // zip on Linux stores the names as the file system has them, UTF-8,
  // without the UTF-8 flag; its host byte says Unix.
  work.file("src/Données/café.txt", 0, utc(2001, 2, 3, 4, 5, 6), "abc");
  const std::string zip = path("unix.zip");
  ASSERT_TRUE(sh("cd " + quoted(path("src")) + " && TZ=UTC zip -qr " + quoted(zip) + " Données"));
  ASSERT_EQ(sorted_lines(capture("zipinfo -1 " + quoted(zip))), (lines{"Données/", "Données/café.txt"}));
  EXPECT_EQ(list(zip), (lines{"A:\\Données\\café.txt"}));
  run_result r = run(zip, {"A:", "café*", "-F"});
  EXPECT_EQ(r.out, "A:\\Données\\café.txt\n") << r.err;
  r = run(zip, {"A:\\Données", "*"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n   café.txt            3 02/03/01 04:05"), std::string::npos) << r.out;
  // The same members marked as made on MS-DOS: the bytes are code page 437.
  ASSERT_TRUE(python(R"(
import sys
d = bytearray(open(sys.argv[1], "rb").read())
at = d.find(b"PK\x01\x02")
while at >= 0:
    d[at + 5] = 0
    at = d.find(b"PK\x01\x02", at + 4)
open(sys.argv[2], "wb").write(d)
)",
                     quoted(zip) + " " + quoted(path("dos.zip"))));
  EXPECT_EQ(list(path("dos.zip")), (lines{"A:\\Donn├⌐es\\caf├⌐.txt"}));
}

TEST_F(archive_drive, names_stored_in_a_code_page_read_in_the_one_set) {
  // A ZIP made under DOS with names in code page 850 (0xD8 is I-diaeresis,
  // 0x9D O-stroke), as a drive and entered from a folder, and an ARJ whose
  // name bytes are the same: TRAWLEX_DOS_CODEPAGE=850 reads them as 850
  // does, unset as 437 does; a UTF-8 name stays UTF-8.
  need("arj");
  ASSERT_TRUE(python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in ("NAxVE.TXT", "yRSTED/IN.TXT", "Grüße.txt"):
        i = zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6))
        i.create_system = 0
        z.writestr(i, b"")
data = open(sys.argv[1], "rb").read().replace(b"NAxVE", b"NA\xD8VE").replace(b"yRSTED", b"\x9DRSTED")
open(sys.argv[1], "wb").write(data)
)",
                     quoted(path("cp850.zip"))));
  work.file("arj/NA\xD8VE.TXT", 1);
  ASSERT_TRUE(sh("cd " + quoted(path("arj")) + " && TZ=UTC arj a " + quoted(path("cp850.arj")) + " '*' >/dev/null"));
  const std::map<std::string, std::string> cp850{{"TRAWLEX_DOS_CODEPAGE", "850"}};
  const lines in_850{"A:\\Grüße.txt", "A:\\NAÏVE.TXT", "A:\\ØRSTED\\IN.TXT"};
  EXPECT_EQ(sorted_lines(run(path("cp850.zip"), {"A:", "*", "-F"}, cp850).out), in_850);
  EXPECT_EQ(list(path("cp850.zip")), (lines{"A:\\Grüße.txt", "A:\\NA╪VE.TXT", "A:\\¥RSTED\\IN.TXT"}));
  EXPECT_EQ(sorted_lines(run(path("cp850.arj"), {"A:", "*", "-F"}, cp850).out), (lines{"A:\\NAÏVE.TXT"}));
  // Typed in that code page's letters, in any case.
  EXPECT_EQ(run(path("cp850.zip"), {"A:\\Ørsted", "*", "-F"}, cp850).out, "A:\\ØRSTED\\IN.TXT\n");
  // Its central directory cut off: the names read from the local headers.
  ASSERT_TRUE(python(R"(
import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(data[:data.find(b"PK\x01\x02")])
)",
                     quoted(path("cp850.zip")) + " " + quoted(path("cut850.zip"))));
  EXPECT_EQ(sorted_lines(run(path("cut850.zip"), {"A:", "*", "-F"}, cp850).out), in_850);
  // Entered by the walk from a host folder.
  fixture_tree folder;
  ASSERT_TRUE(sh("cp " + quoted(path("cp850.zip")) + " " + quoted(folder.path("CP850.ZIP"))));
  run_options o = opts;
  o.env["TRAWLEX_DRIVE_D"] = folder.root();
  o.env["TRAWLEX_ARCHIVES"] = "1";
  o.env["TRAWLEX_DOS_CODEPAGE"] = "850";
  EXPECT_EQ(sorted_lines(run_trawlex({"D:", "*.TXT", "-F"}, o).out),
            (lines{"D:\\CP850.ZIP\\Grüße.txt", "D:\\CP850.ZIP\\NAÏVE.TXT", "D:\\CP850.ZIP\\ØRSTED\\IN.TXT"}));
}

TEST_F(archive_drive, damaged_and_odd_zips_show_what_they_can) {
  need("zip");
  make_tree(work, "src");
  const std::string zip = path("good.zip");
  ASSERT_TRUE(sh("cd " + quoted(path("src")) + " && TZ=UTC zip -qr " + quoted(zip) + " ."));
  // Bytes in front (as a self-extractor has): the stored offsets are off
  // by that much, the end record's place still finds the directory.
  ASSERT_TRUE(sh("(head -c 1000 /dev/zero; cat " + quoted(zip) + ") > " + quoted(path("sfx.zip"))));
  EXPECT_EQ(report(path("sfx.zip")), expected_tree());
  // ".." and absolute paths stay inside the archive.
  ASSERT_TRUE(python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in ("../../etc/passwd", "/abs/ROOTED.TXT", "ok/./FINE.TXT", "back\\slash\\BS.TXT"):
        i = zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6))
        i.create_system = 0
        z.writestr(i, b"x")
)",
                     quoted(path("odd.zip"))));
  EXPECT_EQ(list(path("odd.zip")), (lines{"A:\\abs\\ROOTED.TXT", "A:\\back\\slash\\BS.TXT", "A:\\ok\\FINE.TXT"}));
  // The directory named ".." is listed, never entered.
  run_result dirs = run(path("odd.zip"), {"A:", "*", "-F"}, {});
  EXPECT_EQ(dirs.out.find("passwd"), std::string::npos);
}

// unzip -l: sizes, yyyy-mm-dd hh:mm and names of the files, in the order
// of the central directory.
std::vector<std::pair<std::string, shown>> unzip_files(const std::string& zip) {
  std::vector<std::pair<std::string, shown>> files;
  std::istringstream in(capture("TZ=UTC unzip -l " + quoted(zip)));
  std::string line;
  std::regex row(R"(^\s*(\d+)\s+(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d)\s+(.*)$)");
  while (std::getline(in, line)) {
    std::smatch sm;
    if (!std::regex_match(line, sm, row) || sm[7].str().back() == '/') continue;
    files.push_back({on_drive(sm[7]), {sm[1], when(std::stoi(sm[2]), std::stoi(sm[3]), std::stoi(sm[4]),
                                                   std::stoi(sm[5]), std::stoi(sm[6]))}});
  }
  return files;
}

TEST_F(archive_drive, cut_zips_show_the_members_before_the_cut_from_their_local_headers) {
  need("zip");
  need("unzip");
  need("python3");
  // Random bytes, so that a deflated member is about as long as it is.
  std::string noise;
  for (std::uint32_t x = 7; noise.size() < 9000;) {
    x = x * 1103515245u + 12345u;
    noise += char(x >> 24);
  }
  work.file("src/ONE.BIN", 0, utc(1994, 6, 15, 10, 30, 0), noise.substr(0, 3000));
  work.file("src/TWO.TXT", 0, utc(1995, 7, 16, 11, 31, 0), std::string(5000, 'a'));
  work.file("src/THREE.BIN", 0, utc(1996, 8, 17, 12, 32, 0), noise);
  work.file("src/DIR/FOUR.TXT", 0, utc(1997, 9, 18, 13, 33, 0), "four\n");
  work.file("src/FIVE.BIN", 0, utc(1998, 10, 19, 14, 34, 0), noise.substr(0, 100));
  const std::string members = "ONE.BIN TWO.TXT THREE.BIN DIR DIR/FOUR.TXT FIVE.BIN";
  // Written to a file, and to a pipe: then each member's sizes follow its
  // data in a descriptor (deflated: the local header says 0; stored: it
  // says them too).
  const struct {
    const char* name;
    std::string make;
  } made[] = {
      {"file.zip", "zip -q ../file.zip " + members},
      {"piped.zip", "zip -q - " + members + " | cat > ../piped.zip"},
      {"stored.zip", "zip -0 -q - " + members + " | cat > ../stored.zip"},
  };
  // Cuts by the places zipfile finds: the first record of the central
  // directory cut in two, member 3 cut in its data, the end record gone.
  const char* cutter = R"(
import struct, sys, zipfile
whole = open(sys.argv[1], "rb").read()
third = zipfile.ZipFile(sys.argv[1]).infolist()[2]
directory = whole.find(b"PK\x01\x02")
data = third.header_offset + 30 + sum(struct.unpack("<HH", whole[third.header_offset + 26:third.header_offset + 30]))
for name, length in (("directory", directory + 30), ("member3", data + third.compress_size // 2), ("end", len(whole) - 22)):
    open(sys.argv[2] + "." + name, "wb").write(whole[:length])
)";
  for (const auto& m : made) {
    SCOPED_TRACE(m.name);
    ASSERT_TRUE(sh("cd " + quoted(path("src")) + " && TZ=UTC " + m.make));
    const std::string zip = path(m.name);
    const auto oracle = unzip_files(zip);
    ASSERT_EQ(oracle.size(), 5u);
    ASSERT_EQ(oracle[2].first, "A:\\THREE.BIN");
    ASSERT_TRUE(python(cutter, quoted(zip) + " " + quoted(zip)));
    for (const char* cut : {"directory", "member3", "end"}) {
      SCOPED_TRACE(cut);
      listing_map want;
      for (std::size_t i = 0; i < (std::string(cut) == "member3" ? 2 : oracle.size()); ++i)
        want.insert(oracle[i]);
      EXPECT_EQ(report(zip + "." + cut), want);
    }
  }
}

// --- ARJ ---

// arj v: "001) path" then a line with the host, sizes and the time.
listing_map arj_listing(const std::string& arj) {
  listing_map oracle;
  std::istringstream in(capture("TZ=UTC arj v " + quoted(arj)));
  std::string line, name;
  std::regex head(R"(^\d{3}\) (.*)$)");
  std::regex info(R"(^\s*\d+ \S+\s+(\d+)\s+\d+ \S+ (\d\d)-(\d\d)-(\d\d) (\d\d):(\d\d):\d\d.*$)");
  while (std::getline(in, line)) {
    std::smatch sm;
    if (std::regex_match(line, sm, head)) {
      name = sm[1];
    } else if (!name.empty() && std::regex_match(line, sm, info)) {
      const int yy = std::stoi(sm[2]);
      oracle[on_drive(name)] = {sm[1], when(yy < 80 ? 2000 + yy : 1900 + yy, std::stoi(sm[3]), std::stoi(sm[4]),
                                            std::stoi(sm[5]), std::stoi(sm[6]))};
      name.clear();
    }
  }
  return oracle;
}

TEST_F(archive_drive, arj_archive_shows_what_arj_lists) {
  need("arj");
  make_tree(work, "src");
  const std::string arj = path("dist.arj");
  ASSERT_TRUE(sh("cd " + quoted(path("src")) + " && TZ=UTC arj a -r " + quoted(arj) + " '*'"));
  const listing_map oracle = arj_listing(arj);
  ASSERT_EQ(oracle, expected_tree());
  EXPECT_EQ(report(arj), oracle);
}

TEST_F(archive_drive, each_volume_of_a_multi_volume_arj_shows_its_own_members) {
  need("arj");
  // A member too large for the first volume goes on in the second, after
  // which come the others.
  std::string noise;
  for (std::uint32_t x = 1; noise.size() < 100000;) {
    x = x * 1103515245u + 12345u;
    noise += char(x >> 24);
  }
  work.file("vol/BIG.BIN", 0, utc(1999, 12, 31, 23, 58, 0), noise);
  work.file("vol/SMALL.TXT", 0, utc(2000, 1, 1, 0, 0, 0), "small\n");
  ASSERT_TRUE(sh("cd " + quoted(path("vol")) + " && TZ=UTC arj a -v60K -y set.arj BIG.BIN SMALL.TXT"));
  for (const char* volume : {"set.arj", "set.a01"}) {
    SCOPED_TRACE(volume);
    const listing_map oracle = arj_listing(path(std::string("vol/") + volume));
    ASSERT_TRUE(oracle.count("A:\\BIG.BIN"));
    EXPECT_EQ(report(path(std::string("vol/") + volume)), oracle);
  }
}

// --- LZH ---

TEST_F(archive_drive, lzh_archives_of_each_header_level_show_what_lhasa_lists) {
  need("jlha");
  need("lhasa");
  make_tree(work, "src");
  for (int level : {0, 1, 2}) {
    SCOPED_TRACE("header level " + std::to_string(level));
    const std::string lzh = path("dist" + std::string(1, char('a' + level)) + ".lzh");
    std::string files;
    for (const member& m : tree_members) files += " " + quoted(m.path);
    ASSERT_TRUE(sh("cd " + quoted(path("src")) + " && TZ=UTC jlha a" + std::to_string(level) + " " + quoted(lzh) + files));
    // lhasa v: the method token, the size two tokens before it, the name
    // after the CRC and the three tokens of the time stamp.
    std::map<std::string, std::string> sizes;
    std::istringstream in(capture("lhasa v " + quoted(lzh)));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string t; words >> t;) w.push_back(t);
      auto m = std::find_if(w.begin(), w.end(), [](const std::string& t) { return std::regex_match(t, std::regex("-l[hz].-")); });
      if (m == w.end() || m - w.begin() < 2 || w.end() - m < 6) continue;
      std::string name;
      for (auto t = m + 5; t != w.end(); ++t) name += (name.empty() ? "" : " ") + *t;
      // (lhasa shows the upper-case names of MS-DOS headers in lower case.)
      std::string folded = on_drive(name);
      for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
      sizes[folded] = *(m - 2);
    }
    const listing_map shown_utc = report(lzh);
    std::map<std::string, std::string> shown_sizes;
    for (auto& [k, v] : shown_utc) {
      std::string folded = k;
      for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
      shown_sizes[folded] = v.size;
    }
    EXPECT_EQ(shown_sizes, sizes);
    EXPECT_EQ(shown_utc, expected_tree());
    // Levels 0 and 1 keep the words as stored; level 2 keeps seconds since
    // 1970, shown in the zone of the run.
    const listing_map tokyo = report(lzh, {{"TZ", "JST-9"}});
    const std::string deep = on_drive("UTIL/X/Y/deep.c");
    ASSERT_TRUE(tokyo.count(deep));
    EXPECT_EQ(tokyo.at(deep).when, level == 2 ? "02/29/20 22:14" : "02/29/20 13:14");
  }
}

// --- RAR ---

std::string rar_writer() { return std::string(TRAWLEX_SOURCE_DIR) + "/tests/support/rar_writer.py"; }

TEST_F(archive_drive, rar_archives_show_what_lsar_lists) {
  need("lsar");
  need("python3");
  struct rar_case {
    const char* version;
    const char* members;  // JSON
    listing_map expected;
    lines hidden;
  };
  const rar_case cases[] = {
      {"4",
       R"([{"name": "DOS\\README.TXT", "data": "hello", "host": 0, "attr": 33, "dos": [11299, 8290]},
           {"name": "DOS", "dir": true, "host": 0, "attr": 16, "dos": [11299, 8290]},
           {"name": "unix/run.sh", "data": "x", "host": 3, "attr": 33188, "dos": [8737, 0]},
           {"name": "HID.SYS", "data": "abc", "host": 2, "attr": 39, "dos": [11299, 8290]}])",
       {{"A:\\DOS\\README.TXT", {"5", "01/03/02 04:03"}},
        {"A:\\unix\\run.sh", {"1", "01/01/97 00:00"}},
        {"A:\\HID.SYS", {"3", "01/03/02 04:03"}}},
       {"A:\\HID.SYS"}},
      {"5",
       R"([{"name": "Win/Read Me.txt", "data": "hello", "host": 0, "attr": 33, "unix": 1000000000},
           {"name": "Win", "dir": true, "host": 0, "attr": 16, "unix": 1000000000},
           {"name": "unix/run.sh", "data": "x", "host": 1, "attr": 33060, "unix": 1100000000, "windows_time": true},
           {"name": "Ünïcode.txt", "data": "abc", "host": 0, "attr": 38, "unix": 1200000000}])",
       {{"A:\\Win\\Read Me.txt", {"5", "09/09/01 01:46"}},
        {"A:\\unix\\run.sh", {"1", "11/09/04 11:33"}},
        {"A:\\Ünïcode.txt", {"3", "01/10/08 21:20"}}},
       {"A:\\Ünïcode.txt"}},
  };
  for (const rar_case& c : cases) {
    SCOPED_TRACE(std::string("RAR ") + c.version);
    // (lsar takes a digit before ".rar" for a volume number.)
    const std::string rar = path(std::string("sample") + (c.version[0] == '4' ? "four" : "five") + ".rar");
    work.file("spec.json", 0, 0, std::string("{\"version\": ") + c.version + ", \"members\": " + c.members + "}");
    ASSERT_TRUE(sh("python3 " + quoted(rar_writer()) + " " + quoted(rar) + " " + quoted(path("spec.json"))));
    // The writer is trusted once lsar reads the names, sizes and times.
    listing_map oracle;
    std::istringstream in(capture("lsar -L " + quoted(rar)));
    std::string line, name, size;
    while (std::getline(in, line)) {
      std::smatch sm;
      if (std::regex_match(line, sm, std::regex(R"(^  Name:\s+(.*)$)"))) name = sm[1], size.clear();
      if (std::regex_match(line, sm, std::regex(R"(^  Size:\s+(\d+) bytes$)"))) size = sm[1];
      if (std::regex_match(line, sm, std::regex(R"(^  Is a directory:\s+Yes$)"))) name.clear();
      if (!name.empty() && std::regex_match(line, sm, std::regex(R"(^  Last modified:\s+(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):\d\d \+0000$)")))
        oracle[on_drive(name)] = {size, when(std::stoi(sm[1]), std::stoi(sm[2]), std::stoi(sm[3]), std::stoi(sm[4]),
                                             std::stoi(sm[5]))};
    }
    ASSERT_EQ(oracle, c.expected);
    EXPECT_EQ(report(rar), oracle);
    EXPECT_EQ(list(rar, {"-H"}), c.hidden);
  }
}

TEST_F(archive_drive, rar_archives_with_encrypted_headers_list_nothing) {
  need("python3");
  for (const char* version : {"4", "5"}) {
    SCOPED_TRACE(std::string("RAR ") + version);
    const std::string rar = path(std::string("locked") + version + ".rar");
    work.file("spec.json", 0, 0, std::string("{\"version\": ") + version +
                                     R"(, "encrypted_headers": true, "members": [{"name": "SECRET.TXT", "data": "x"}]})");
    ASSERT_TRUE(sh("python3 " + quoted(rar_writer()) + " " + quoted(rar) + " " + quoted(path("spec.json"))));
    run_result r = run(rar, {"A:", "*", "-F"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(after_banner(r.err), "");
  }
}

// --- all formats ---

TEST_F(archive_drive, an_archive_drive_is_read_only_and_told_by_content) {
  need("zip");
  need("mkfs.fat");
  need("mcopy");
  make_tree(work, "src");
  // No extension to go by.
  const std::string zip = path("dist.zip");
  ASSERT_TRUE(sh("cd " + quoted(path("src")) + " && TZ=UTC zip -qr " + quoted(zip) + " . && mv " + quoted(zip) + " " +
                 quoted(path("blob"))));
  EXPECT_EQ(report(path("blob")), expected_tree());
  run_result r = run(path("blob"), {"A:", "*", "-OA:\\OUT.TXT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Unable to Open"), std::string::npos) << r.err;
  // A FAT image whose last bytes hold a ZIP end record is still FAT.
  const std::string img = path("floppy.img");
  ASSERT_TRUE(sh("mkfs.fat -C " + quoted(img) + " 1440 && MTOOLS_SKIP_CHECK=1 mcopy -i " + quoted(img) + " " +
                 quoted(path("src/README.TXT")) + " ::/ON_FAT.TXT"));
  ASSERT_TRUE(python(R"(
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(-22, 2)
    f.write(b"PK\x05\x06" + bytes(18))
)",
                     quoted(img)));
  EXPECT_EQ(list(img), lines{"A:\\ON_FAT.TXT"});
  // Neither an archive nor a FAT volume.
  work.file("plain.txt", 0, 0, "just text\n");
  r = run(path("plain.txt"), {"A:", "*", "-F"});
  EXPECT_NE(r.err.find("A: is not a drive"), std::string::npos) << r.err;
}

}  // namespace
