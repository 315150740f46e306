// The archive volumes: ZIP central directories built byte by byte (hosts
// and attributes, names, ZIP64 records, directories pointing outside the
// file, odd paths, lookups), and every prefix and every damaged byte of a
// small archive of each format made by its own tool.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/fat_tools.h"
#include "support/volume_walk.h"
#include "volume/archive/archive.h"
#include "volume/cd/cd_volume.h"
#include "volume/media.h"

namespace {

using fat_tools::bytes;

// The put helpers append a number low byte first whatever the host's own byte order, since ZIP and
// LZH fields are little-endian. Bits above the width are dropped: put16 of 0x12345 writes 45 23.
// The wider ones are built from this one, so put32 of 0x02014b50 gives the bytes 50 4B 01 02.
void put16(bytes& b, unsigned v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
void put32(bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void put64(bytes& b, std::uint64_t v) {
  put32(b, std::uint32_t(v));
  put32(b, std::uint32_t(v >> 32));
}

// One central-directory record of a ZIP built in memory.
struct zip_member {
  std::string name;
  // Goes into the high byte of the "version made by" field and decides how `external` is to be
  // read.
  unsigned host = 0;
  std::uint32_t external = 0x20;
  std::uint16_t date = 0x2A43;  // 2/3/2001
  std::uint16_t time = 0x20A3;  // 04:05:06
  // Written as both the packed and the unpacked size; 0xFFFFFFFF sends the reader to a ZIP64 extra
  // field.
  std::uint32_t size = 3;
  std::uint16_t flags = 0;
  // Raw extra-field bytes. The test writes each field's id and length itself, so it can also state
  // wrong ones.
  bytes extra;
};

// A ZIP of central records only (no local headers or data, which the
// reader never looks at), with its end record; `front` bytes before it.
struct zip_image {
  bytes data;
  // Where the records really start and how long they are. A test passes these to end_record for a
  // sound archive, or other values for a false one.
  std::uint64_t cd_offset = 0;
  std::uint64_t cd_size = 0;
};
// Leaves the end record to the caller, who may first append ZIP64 records or give a false place or
// size. Each member takes 46 fixed bytes plus its name and extra field, which is what tests that
// cut the directory short count on.
zip_image build_zip(const std::vector<zip_member>& members, std::size_t front = 0) {
  zip_image z;
  z.data.assign(front, 0);
  z.cd_offset = z.data.size();
  for (const zip_member& m : members) {
    put32(z.data, 0x02014b50);
    // The low byte is the format version, 20 for 2.0; the host sits above it, so host 3 gives
    // 0x0314.
    put16(z.data, (m.host << 8) | 20);
    put16(z.data, 20);
    put16(z.data, m.flags);
    put16(z.data, 0);
    put16(z.data, m.time);
    put16(z.data, m.date);
    put32(z.data, 0);
    put32(z.data, m.size);
    put32(z.data, m.size);
    put16(z.data, unsigned(m.name.size()));
    put16(z.data, unsigned(m.extra.size()));
    put16(z.data, 0);
    put16(z.data, 0);
    put16(z.data, 0);
    put32(z.data, m.external);
    put32(z.data, 0);
    // The name and then the extra field follow the fixed part, in the order of their lengths
    // above. The comment length is zero, so the next record starts right after them.
    z.data.insert(z.data.end(), m.name.begin(), m.name.end());
    z.data.insert(z.data.end(), m.extra.begin(), m.extra.end());
  }
  // The bytes in front are not counted: the size covers the records alone.
  z.cd_size = z.data.size() - z.cd_offset;
  return z;
}
// Values too large for their field are written as all ones, the mark that sends a reader to the
// ZIP64 record. The count appears twice, for this disk and for the whole archive. The record is 22
// bytes and ends with a zero comment length.
void end_record(bytes& b, std::uint64_t entries, std::uint64_t cd_size, std::uint64_t cd_offset) {
  put32(b, 0x06054b50);
  put16(b, 0);
  put16(b, 0);
  put16(b, unsigned(std::min<std::uint64_t>(entries, 0xFFFF)));
  put16(b, unsigned(std::min<std::uint64_t>(entries, 0xFFFF)));
  put32(b, std::uint32_t(std::min<std::uint64_t>(cd_size, 0xFFFFFFFF)));
  put32(b, std::uint32_t(std::min<std::uint64_t>(cd_offset, 0xFFFFFFFF)));
  put16(b, 0);
}
bytes simple_zip(const std::vector<zip_member>& members) {
  zip_image z = build_zip(members);
  end_record(z.data, members.size(), z.cd_size, z.cd_offset);
  return z.data;
}

// Every file below the root as "DIR\NAME" with its attribute word and
// size; directories as "DIR\" with theirs.  The walk stops at a depth and
// a count, for damaged trees.
struct walked {
  std::string path;
  std::uint16_t attr;
  std::uint64_t size;
  bool operator<(const walked& o) const { return path < o.path; }
  // Compares attribute and size too, so matching whole lists also catches a right path with wrong
  // details.
  bool operator==(const walked& o) const { return path == o.path && attr == o.attr && size == o.size; }
};
std::vector<walked> walk_all(const volume& v) {
  std::vector<walked> out;
  volume_walk::options o;
  o.entries = 10000;
  volume_walk::hooks h;
  h.entry = [&](const volume_dir&, const std::string& path, const listed_entry& e) {
    EXPECT_TRUE(e.has_details);
    const bool is_dir = e.kind == entry_kind::directory;
    out.push_back({is_dir ? path + "\\" : path, e.details.attr, e.details.size});
  };
  volume_walk::walk(v, o, h);
  return out;
}
std::unique_ptr<volume> open_bytes(const bytes& b) {
  return open_archive_volume(memory_source(std::span<const unsigned char>(b.data(), b.size())), false, code_page());
}

// The bytes of the ZIP that a Python script writes to the path it is given
// (sys.argv[1]), in scratch folder s; empty when the script fails.
bytes zip_made_by(const scratch& s, const char* python) {
  const std::string made = s / "made.zip", script = s / "make.py";
  std::FILE* f = std::fopen(script.c_str(), "w");
  if (!f) return {};
  std::fputs(python, f);
  std::fclose(f);
  if (!fat_tools::sh("python3 " + fat_tools::quoted(script) + " " + fat_tools::quoted(made))) return {};
  return fat_tools::read_bytes(made);
}

TEST(zip_volume, attributes_come_from_the_making_system) {
  struct row {
    unsigned host;
    std::uint32_t external;
    const char* name;
    std::uint16_t attr;
  };
  // Unix hosts keep the mode in the upper 16 bits of the external attributes. Mode 0100444 lacks
  // the owner's write bit 0200, so the archive bit 0x20 gains read-only 0x01 and gives 0x21. For
  // DOS-like hosts the low byte counts: 0xC8 is 0x80 + 0x40 + 0x08, none of which is kept.
  const row rows[] = {
      {0, 0x27, "DOS.BIN", 0x27},                     // R, H, S, A as stored
      {0, 0x00, "NONE.TXT", 0x00},                    // nothing set
      {0, 0xC8, "ODD.TXT", 0x00},                     // the label and unused bits are not attributes
      {6, 0x22, "HPFS.TXT", 0x22},                    // OS/2 HPFS
      {11, 0x24, "NTFS.TXT", 0x24},                   // NTFS
      {14, 0x21, "VFAT.TXT", 0x21},                   // VFAT
      {3, 0100644u << 16, "rw.txt", 0x20},            // Unix: the archive bit
      {3, 0100444u << 16, "ro.txt", 0x21},            // owner may not write: read-only
      {3, (040555u << 16) | 0x10, "udir/", 0x10},     // a directory: the directory bit alone
      {19, 0100400u << 16, "mac.txt", 0x21},          // OS X keeps a Unix mode too
      {0, 0x10, "DOSDIR", 0x10},                      // a DOS directory without "/"
      {10, 0x27, "tops.txt", 0x20},                   // a host of no known attributes
  };
  std::vector<zip_member> members;
  for (const row& r : rows) {
    zip_member m;
    m.host = r.host;
    m.external = r.external;
    m.name = r.name;
    members.push_back(m);
  }
  std::unique_ptr<volume> v = open_bytes(simple_zip(members));
  ASSERT_TRUE(v);
  const std::vector<walked> got = walk_all(*v);
  // Every member sits in the root and implies no directory, so there is one walked entry for each
  // row, in the same order. The assertion also keeps the indexing below within both arrays.
  ASSERT_EQ(got.size(), std::size(rows));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    std::string name = rows[i].name;
    // The expected path is formed as walk writes it: "udir/" becomes "udir\", and "DOSDIR", a
    // directory only by its attribute, gains a backslash.
    if (name.back() == '/') name.back() = '\\';
    if ((rows[i].attr & FILE_DIRECTORY) && name.back() != '\\') name += '\\';
    EXPECT_EQ(got[i].path, name);
    EXPECT_EQ(got[i].attr, rows[i].attr);
    // Directories must show size 0 although their records here say 3.
    EXPECT_EQ(got[i].size, (rows[i].attr & FILE_DIRECTORY) ? 0u : 3u);
  }
}

TEST(zip_volume, directories_explicit_or_implied_and_paths_kept_inside) {
  std::vector<zip_member> members(8);
  members[0].name = "A/B/C.TXT";  // implies A and A\B
  members[1].name = "A/";         // an explicit entry after: its details win
  members[1].external = 0x12;
  members[2].name = "../../ETC/PASSWD";
  members[3].name = "/ROOTED/X.TXT";
  members[4].name = "./DOT/./Y.TXT";
  members[5].name = "A/B/C.TXT";  // the same path twice: both listed
  members[6].name = "a/LOW.TXT";  // another directory, differing in case
  members[7].name = "";           // no name at all
  std::unique_ptr<volume> v = open_bytes(simple_zip(members));
  ASSERT_TRUE(v);
  std::vector<walked> got = walk_all(*v);
  // Directories stand in the order they were first implied: A comes first because of A/B/C.TXT,
  // yet has 0x12 from the later explicit entry. ".." is kept as an ordinary directory name, so it
  // cannot climb above the root; "." parts and a leading slash are dropped. The member with no
  // name adds nothing.
  const std::vector<walked> want = {
      {"A\\", 0x12, 0},         {"A\\B\\", 0x10, 0},     {"A\\B\\C.TXT", 0x20, 3},   {"A\\B\\C.TXT", 0x20, 3},
      {"..\\", 0x10, 0},        {"..\\..\\", 0x10, 0},   {"..\\..\\ETC\\", 0x10, 0}, {"..\\..\\ETC\\PASSWD", 0x20, 3},
      {"ROOTED\\", 0x10, 0},    {"ROOTED\\X.TXT", 0x20, 3}, {"DOT\\", 0x10, 0},     {"DOT\\Y.TXT", 0x20, 3},
      {"a\\", 0x10, 0},         {"a\\LOW.TXT", 0x20, 3},
  };
  EXPECT_EQ(got, want);
  // Lookups by the DOS rules: exact, then folded; a file is no directory.
  open_error err;
  EXPECT_TRUE(v->open_path("A\\B", &err));
  // "a" is the lower-case directory exactly, which holds no "b".
  EXPECT_FALSE(v->open_path("a/b", &err));
  // An exact match wins even when it leads nowhere: the lookup must not fall back to "A", which
  // does hold a "B".
  EXPECT_EQ(err, open_error::not_found);
  // No directory is spelled "rooted" exactly, so the folded comparison finds ROOTED.
  EXPECT_TRUE(v->open_path("rooted", &err));
  EXPECT_FALSE(v->open_path("A\\B\\C.TXT", &err));
  EXPECT_EQ(err, open_error::not_a_directory);
  EXPECT_FALSE(v->open_path("NOPE", &err));
  EXPECT_EQ(err, open_error::not_found);
}

TEST(zip_volume, end_records_that_point_anywhere) {
  std::vector<zip_member> members(3);
  members[0].name = "ONE.TXT";
  members[1].name = "TWO.TXT";
  members[2].name = "THREE.TXT";
  struct row {
    const char* what;
    std::function<bytes()> make;
    std::size_t files;
  };
  // Each row builds its archive when called, and `files` is how many of the three members must
  // still be found.
  const row rows[] = {
      {"offset past the end: found where it ends, at the end record",
       [&] {
         zip_image z = build_zip(members);
         // The directory's true start can be had from the end record's position less the stated
         // size, here 0.
         end_record(z.data, 3, z.cd_size, 0xFFFFFF00u);
         return z.data;
       },
       3},
      {"offset past the end and a size that finds nothing",
       [&] {
         zip_image z = build_zip(members);
         // Five bytes back from the end record lies inside the last name, where no record
         // signature stands.
         end_record(z.data, 3, 5, 0xFFFFFF00u);
         return z.data;
       },
       0},
      {"size past the end: the records with their signature are read",
       [&] {
         zip_image z = build_zip(members);
         end_record(z.data, 3, 0xFFFFFFF0u, z.cd_offset);
         return z.data;
       },
       3},
      {"size short of the records: those inside",
       [&] {
         zip_image z = build_zip(members);
         // 46 fixed bytes and the 7 of "ONE.TXT" cover exactly the first record; the second begins
         // at the limit.
         end_record(z.data, 3, 46 + 7, z.cd_offset);
         return z.data;
       },
       1},
      {"bytes in front, offsets not moved",
       [&] {
         zip_image z = build_zip(members, 777);
         // The directory really starts at 777 while the record says 0, as when something is put
         // before a finished archive. The end record's position less the size still gives 777.
         end_record(z.data, 3, z.cd_size, 0);
         return z.data;
       },
       3},
      {"ZIP64 record of absurd counts and the real place",
       [&] {
         zip_image z = build_zip(members);
         const std::uint64_t z64 = z.data.size();
         put32(z.data, 0x06064b50);
         // The ZIP64 record's size leaves out its signature and this field: 2 + 2 + 4 + 4 + 4 × 8
         // = 44.
         put64(z.data, 44);
         put16(z.data, 45);
         put16(z.data, 45);
         put32(z.data, 0);
         put32(z.data, 0);
         // Both entry counts are all ones, so a reader that reserved memory or looped by them
         // would fail; the records present must decide.
         put64(z.data, ~0ull);
         put64(z.data, ~0ull);
         put64(z.data, z.cd_size);
         put64(z.data, z.cd_offset);
         // The locator follows the ZIP64 record and gives its offset. It stands directly before
         // the ordinary end record, where a reader looks for it.
         put32(z.data, 0x07064b50);
         put32(z.data, 0);
         put64(z.data, z64);
         put32(z.data, 1);
         // All ones in the ordinary record leave the ZIP64 record as the source of the directory's
         // place.
         end_record(z.data, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
         return z.data;
       },
       3},
      {"ZIP64 locator pointing at itself",
       [&] {
         zip_image z = build_zip(members);
         const std::uint64_t loc = z.data.size();
         put32(z.data, 0x07064b50);
         put32(z.data, 0);
         // At this offset stands the locator's signature, not that of a ZIP64 record. The ordinary
         // end record is sound, so its values must serve.
         put64(z.data, loc);
         put32(z.data, 1);
         end_record(z.data, 3, z.cd_size, z.cd_offset);
         return z.data;
       },
       3},
      {"comment length past the end: no end record",
       [&] {
         zip_image z = build_zip(members);
         end_record(z.data, 3, z.cd_size, z.cd_offset);
         // The low byte of the comment length: it now claims nine bytes of comment where the file
         // has none.
         z.data[z.data.size() - 2] = 9;
         return z.data;
       },
       0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const bytes b = r.make();
    std::unique_ptr<volume> v = open_bytes(b);
    // Refusing to open and opening as an empty volume are both accepted when no file is expected.
    if (r.files == 0 && !v) continue;
    ASSERT_TRUE(v);
    EXPECT_EQ(walk_all(*v).size(), r.files);
  }
}

TEST(zip_volume, names_in_code_page_437_utf8_or_the_unicode_path) {
  auto unicode_path = [](const std::string& stored, const std::string& text, bool right_crc) {
    bytes x;
    put16(x, 0x7075);
    put16(x, unsigned(5 + text.size()));
    x.push_back(1);
    // CRC-32 of the stored name, computed bit by bit here.
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : stored) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    put32(x, right_crc ? ~crc : crc);
    x.insert(x.end(), text.begin(), text.end());
    return x;
  };
  std::vector<zip_member> members(6);
  members[0].name = "M\x81LLER.TXT";
  members[1].name = "Gr\xC3\xBC\xC3\x9F" "e.txt";
  members[1].flags = 0x800;
  members[2].name = "OLD.TXT";
  members[2].extra = unicode_path("OLD.TXT", "Caf\xC3\xA9.txt", true);
  members[3].name = "BAD.TXT";
  members[3].extra = unicode_path("BAD.TXT", "Wrong.txt", false);
  members[4].name = "BAD\xFF\x01.TXT";  // damaged UTF-8 and a control byte
  members[4].flags = 0x800;
  members[5].name = "CTL.TXT";
  members[5].extra = unicode_path("CTL.TXT", std::string("C\x01\0.txt", 7), true);
  std::unique_ptr<volume> v = open_bytes(simple_zip(members));
  ASSERT_TRUE(v);
  std::vector<std::string> names;
  for (const walked& w : walk_all(*v)) names.push_back(w.path);
  EXPECT_EQ(names, (std::vector<std::string>{"M\xC3\xBCLLER.TXT", "Gr\xC3\xBC\xC3\x9F" "e.txt", "Caf\xC3\xA9.txt",
                                             "BAD.TXT", "BAD\xEF\xBF\xBD\xEF\xBF\xBD.TXT",
                                             "C\xEF\xBF\xBD\xEF\xBF\xBD.txt"}));
}

TEST(zip_volume, unflagged_names_are_utf8_when_made_on_unix_or_os_x) {
  // The bytes of "café" in UTF-8 read in code page 437 are "caf├⌐".
  struct row {
    unsigned host;
    const char* stored;
    const char* shown;
  };
  const row rows[] = {
      {3, "caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},                  // Unix
      {19, "Donn\xC3\xA9" "es", "Donn\xC3\xA9" "es"},              // OS X
      {3, "caf\x82.txt", "caf\xC3\xA9.txt"},                      // not UTF-8: the code page
      {0, "dos\xC3\xA9", "dos\xE2\x94\x9C\xE2\x8C\x90"},          // MS-DOS
      {6, "os2\xC3\xA9", "os2\xE2\x94\x9C\xE2\x8C\x90"},          // OS/2 HPFS
      {11, "nt\xC3\xA9", "nt\xE2\x94\x9C\xE2\x8C\x90"},           // NTFS
      {14, "vfat\xC3\xA9", "vfat\xE2\x94\x9C\xE2\x8C\x90"},       // VFAT
      {10, "other\xC3\xA9", "other\xE2\x94\x9C\xE2\x8C\x90"},     // any other host: the code page
  };
  std::vector<zip_member> members;
  for (const row& r : rows) {
    zip_member m;
    m.host = r.host;
    m.external = 0;
    m.name = r.stored;
    members.push_back(m);
  }
  std::unique_ptr<volume> v = open_bytes(simple_zip(members));
  ASSERT_TRUE(v);
  const std::vector<walked> got = walk_all(*v);
  ASSERT_EQ(got.size(), std::size(rows));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(rows[i].stored);
    EXPECT_EQ(got[i].path, rows[i].shown);
  }
}

TEST(zip_volume, zip64_extra_field_gives_sizes_past_4_gib) {
  // The ZIP64 field holds only the values whose header field is all ones,
  // the unpacked size first.
  std::vector<zip_member> members(3);
  members[0].name = "HUGE.ISO";
  // build_zip writes this as the packed size too, but the field below holds one value only, so it
  // must be taken as the unpacked size.
  members[0].size = 0xFFFFFFFF;
  put16(members[0].extra, 0x0001);
  put16(members[0].extra, 8);
  put64(members[0].extra, 5'000'000'000ull);
  members[1].name = "CUT.ISO";  // a field too short for the size: the header's
  members[1].size = 0xFFFFFFFF;
  put16(members[1].extra, 0x0001);
  // Four bytes cannot hold a 64-bit size, so the 7 in them must not be used and the header's
  // 0xFFFFFFFF is shown.
  put16(members[1].extra, 4);
  put32(members[1].extra, 7);
  members[2].name = "SMALL.TXT";  // a field that is not needed is not read
  // The header's size is 3, not all ones, so the 99 here must be ignored.
  put16(members[2].extra, 0x0001);
  put16(members[2].extra, 8);
  put64(members[2].extra, 99);
  std::unique_ptr<volume> v = open_bytes(simple_zip(members));
  ASSERT_TRUE(v);
  const std::vector<walked> got = walk_all(*v);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].size, 5'000'000'000ull);
  EXPECT_EQ(got[1].size, 0xFFFFFFFFull);
  EXPECT_EQ(got[2].size, 3u);
}

// One member of a ZIP built from local headers: its data, and the
// descriptor after it when its sizes follow the data (flag bit 3).
struct local_spec {
  enum kind { none, signed32, bare32, signed64, missing };
  local_spec(std::string n, std::string d, kind k = none, std::uint16_t m = 0, std::uint32_t s = 0, bytes x = {})
      : name(std::move(n)), data(std::move(d)), descriptor(k), method(m), size(s), extra(std::move(x)) {}
  std::string name;
  std::string data;
  kind descriptor;
  std::uint16_t method;
  std::uint32_t size;  // unpacked, when deflated; else the data's size
  bytes extra;
};
bytes local_zip(const std::vector<local_spec>& members, bytes out = {}) {
  for (const local_spec& m : members) {
    const bool later = m.descriptor != local_spec::none;
    const std::uint32_t size = m.method == 0 ? std::uint32_t(m.data.size()) : m.size;
    bytes extra = m.extra;
    if (m.descriptor == local_spec::signed64) {
      put16(extra, 0x0001);
      put16(extra, 16);
      put64(extra, 0);
      put64(extra, 0);
    }
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, later ? 8 : 0);
    put16(out, m.method);
    put16(out, 0x20A3);
    put16(out, 0x2A43);
    put32(out, 0);
    const std::uint32_t in_header = m.descriptor == local_spec::signed64 ? 0xFFFFFFFF : 0;
    put32(out, later ? in_header : std::uint32_t(m.data.size()));
    put32(out, later ? in_header : size);
    put16(out, unsigned(m.name.size()));
    put16(out, unsigned(extra.size()));
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), m.data.begin(), m.data.end());
    if (m.descriptor == local_spec::signed32 || m.descriptor == local_spec::signed64) put32(out, 0x08074b50);
    if (m.descriptor == local_spec::none || m.descriptor == local_spec::missing) continue;
    put32(out, 0);  // CRC
    if (m.descriptor == local_spec::signed64) {
      put64(out, m.data.size());
      put64(out, size);
    } else {
      put32(out, std::uint32_t(m.data.size()));
      put32(out, size);
    }
  }
  return out;
}

TEST(zip_volume, without_its_directory_a_zip_is_read_from_its_local_headers) {
  bytes unix_owner;
  put16(unix_owner, 0x7875);
  put16(unix_owner, 3);
  unix_owner.insert(unix_owner.end(), {1, 0, 0});
  const std::string false_descriptor = std::string("ab") + "PK\x07\x08" + std::string(4, '\0') + "\x05" +
                                       std::string(3, '\0') + std::string(4, '\0') + "cd";
  struct row {
    const char* what;
    std::function<bytes()> make;
    std::vector<walked> want;
  };
  const row rows[] = {
      {"sizes in the header",
       [] { return local_zip({{"A.TXT", "hello"}, {"D/", ""}, {"D/B.TXT", "xy"}}); },
       {{"A.TXT", 0x20, 5}, {"D\\", 0x10, 0}, {"D\\B.TXT", 0x20, 2}}},
      {"a descriptor with its signature, stored and deflated",
       [] {
         return local_zip({{"A.TXT", "hello", local_spec::signed32},
                           {"B.TXT", "packed", local_spec::signed32, 8, 1000},
                           {"C.TXT", "c"}});
       },
       {{"A.TXT", 0x20, 5}, {"B.TXT", 0x20, 1000}, {"C.TXT", 0x20, 1}}},
      {"a descriptor without one, a header after it",
       [] { return local_zip({{"A.TXT", "hello", local_spec::bare32}, {"C.TXT", "c"}}); },
       {{"A.TXT", 0x20, 5}, {"C.TXT", 0x20, 1}}},
      {"a descriptor's signature in the data, its size another",
       [&] { return local_zip({{"A.BIN", false_descriptor, local_spec::signed32}, {"C.TXT", "c"}}); },
       {{"A.BIN", 0x20, false_descriptor.size()}, {"C.TXT", 0x20, 1}}},
      {"a ZIP64 descriptor",
       [] { return local_zip({{"A.TXT", "hello", local_spec::signed64}, {"C.TXT", "c"}}); },
       {{"A.TXT", 0x20, 5}, {"C.TXT", 0x20, 1}}},
      {"no descriptor: that member and those after it left out",
       [] { return local_zip({{"A.TXT", "hello"}, {"B.TXT", "no end", local_spec::missing}, {"C.TXT", "c"}}); },
       {{"A.TXT", 0x20, 5}}},
      {"data past the end: left out",
       [] {
         bytes b = local_zip({{"A.TXT", "hello"}, {"B.TXT", "0123456789"}});
         b.resize(b.size() - 1);
         return b;
       },
       {{"A.TXT", 0x20, 5}}},
      {"a split archive's marker first",
       [] {
         bytes b;
         put32(b, 0x08074b50);
         return local_zip({{"A.TXT", "hello"}}, b);
       },
       {{"A.TXT", 0x20, 5}}},
      {"a field of Unix owners: the name is UTF-8",
       [&] {
         return local_zip({{"caf\xC3\xA9.txt", "x", local_spec::none, 0, 0, unix_owner}, {"dos\xC3\xA9", "y"}});
       },
       {{"caf\xC3\xA9.txt", 0x20, 1}, {"dos\xE2\x94\x9C\xE2\x8C\x90", 0x20, 1}}},
      {"what is left of the directory gives its members' attributes",
       [] {
         bytes b = local_zip({{"A.TXT", "hello"}, {"B.TXT", "xy"}});
         zip_member a;
         a.name = "A.TXT";
         a.external = 0x21;
         a.size = 5;
         const bytes directory = build_zip({a}).data;
         b.insert(b.end(), directory.begin(), directory.end());
         b.insert(b.end(), {'P', 'K', 1, 2, 0});
         return b;
       },
       {{"A.TXT", 0x21, 5}, {"B.TXT", 0x20, 2}}},
      {"an end record counting more records than its directory holds",
       [] {
         bytes b = local_zip({{"A.TXT", "hello"}, {"B.TXT", "xy"}, {"C.TXT", "c"}});
         zip_member a;
         a.name = "A.TXT";
         a.external = 0x21;
         a.size = 5;
         const std::size_t at = b.size();
         const bytes directory = build_zip({a}).data;
         b.insert(b.end(), directory.begin(), directory.end());
         end_record(b, 3, directory.size(), at);
         return b;
       },
       {{"A.TXT", 0x21, 5}, {"B.TXT", 0x20, 2}, {"C.TXT", 0x20, 1}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const bytes b = r.make();
    std::unique_ptr<volume> v = open_bytes(b);
    ASSERT_TRUE(v);
    EXPECT_EQ(walk_all(*v), r.want);
  }
  // A first member cut short: no ZIP at all.
  bytes cut = local_zip({{"A.TXT", "hello"}});
  cut.pop_back();
  EXPECT_FALSE(open_bytes(cut));
}

TEST(lzh_volume, level_3_headers_with_32_bit_sizes) {
  // No archiver at hand writes level 3: the fixed part, then extended
  // headers each ended by the 4-byte size of the next (file name,
  // directory name with 0xFF between parts, MS-DOS attribute), the data,
  // and the end byte.
  auto ext = [](bytes& b, unsigned type, const std::string& data) {
    b.push_back(std::uint8_t(type));
    b.insert(b.end(), data.begin(), data.end());
  };
  // The lengths are given outright: the attribute's second byte is zero and would otherwise end
  // the string.
  const std::vector<std::pair<unsigned, std::string>> exts = {
      {0x01, "L3.TXT"}, {0x02, std::string("TOP\xFF" "SUB", 7)}, {0x40, std::string("\x22\x00", 2)}};
  bytes h;
  // Level 3 opens with the width of its size fields, four bytes, where older levels have the
  // header size.
  put16(h, 4);
  for (char c : std::string("-lh0-")) h.push_back(std::uint8_t(c));
  put32(h, 3);           // packed
  put32(h, 3);           // original
  put32(h, 1000000000);  // seconds since 1970
  h.push_back(0x20);
  h.push_back(3);
  put16(h, 0);
  h.push_back('U');
  // 32 is the fixed part, including the total and the first extended size. Each extended header
  // adds its type byte, data and 4-byte next size: 32 + 11 + 12 + 7 = 62.
  std::size_t total = 32;
  for (auto& [type, data] : exts) total += 1 + data.size() + 4;
  put32(h, std::uint32_t(total));
  put32(h, std::uint32_t(1 + exts[0].second.size() + 4));
  for (std::size_t i = 0; i < exts.size(); ++i) {
    ext(h, exts[i].first, exts[i].second);
    // The sizes form a chain: 11 before the first header, then 12 and 7 after the first two, and 0
    // after the last to end it.
    put32(h, i + 1 < exts.size() ? std::uint32_t(1 + exts[i + 1].second.size() + 4) : 0);
  }
  // Checks the test's own arithmetic: a wrong total would move the place where the data is looked
  // for.
  ASSERT_EQ(h.size(), total);
  h.insert(h.end(), {'a', 'b', 'c', 0});
  std::unique_ptr<volume> v =
      open_archive_volume_as(memory_source(std::span<const unsigned char>(h.data(), h.size())), archive_format::lzh);
  ASSERT_TRUE(v);
  open_error err;
  // The 0xFF between the parts must have become a directory separator.
  dir_ptr d = v->open_path("TOP\\SUB", &err);
  ASSERT_TRUE(d);
  listing l;
  ASSERT_TRUE(v->read(*d, l));
  std::size_t pos = 0;
  listed_entry e;
  ASSERT_TRUE(l.next(&pos, &e));
  EXPECT_EQ(e.name, "L3.TXT");
  // The extended MS-DOS attribute 0x22 takes precedence over the 0x20 in the fixed part.
  EXPECT_EQ(e.details.attr, 0x22);
  EXPECT_EQ(e.details.size, 3u);
  // The time is stored as Unix seconds, so it is handed on in that form, with the DOS date and
  // time words not yet made.
  EXPECT_FALSE(e.details.words_ready);
  EXPECT_EQ(e.details.unix_time, 1000000000);
  EXPECT_FALSE(l.next(&pos, &e));
}

// --- every format: prefixes and damaged bytes ---

TEST(archive_volume, every_prefix_and_every_damaged_byte_reads_quietly) {
  scratch s("trawlex-archive");
  using fat_tools::quoted;
  using fat_tools::sh;
  const std::string src = s / "src";
  ASSERT_TRUE(sh("mkdir -p " + quoted(src + "/DIR/SUB") + " && cd " + quoted(src) +
                 " && printf abc > A.TXT && printf hello > DIR/B.EXE && printf x > DIR/SUB/C.C"));
  const std::string writer = std::string(TRAWLEX_SOURCE_DIR) + "/tests/support/rar_writer.py";
  // The RAR samples have no DIR/SUB, so they hold just three entries; the check of `all` below
  // asks for no more than that.
  const std::string rar_members =
      R"([{"name": "A.TXT", "data": "abc"}, {"name": "DIR", "dir": true, "attr": 16}, {"name": "DIR/B.EXE", "data": "hello"}])";
  struct sample {
    const char* name;
    const char* tool;
    std::string make;
    archive_format format;
  };
  // The commands run inside src and write to its parent, so an archive cannot take itself in and
  // is found directly under the scratch folder.
  const sample samples[] = {
      {"a.zip", "zip", "zip -qr ../a.zip .", archive_format::zip},
      {"a.arj", "arj", "arj a -r ../a.arj '*'", archive_format::arj},
      {"l0.lzh", "jlha", "jlha a0 ../l0.lzh A.TXT DIR DIR/B.EXE DIR/SUB/C.C", archive_format::lzh},
      {"l1.lzh", "jlha", "jlha a1 ../l1.lzh A.TXT DIR DIR/B.EXE DIR/SUB/C.C", archive_format::lzh},
      {"l2.lzh", "jlha", "jlha a2 ../l2.lzh A.TXT DIR DIR/B.EXE DIR/SUB/C.C", archive_format::lzh},
      {"r4.rar", "python3",
       "echo '{\"version\": 4, \"members\": " + rar_members + "}' > ../r.json && python3 " + quoted(writer) +
           " ../r4.rar ../r.json",
       archive_format::rar},
      {"r5.rar", "python3",
       "echo '{\"version\": 5, \"members\": " + rar_members + "}' > ../r.json && python3 " + quoted(writer) +
           " ../r5.rar ../r.json",
       archive_format::rar},
  };
  for (const sample& smp : samples) {
    SCOPED_TRACE(smp.name);
    // A missing tool leaves out its samples without failing the test, so a pass covers only the
    // formats whose tools are installed.
    if (!fat_tools::have(smp.tool)) {
      std::printf("skipped %s: %s missing\n", smp.name, smp.tool);
      continue;
    }
    ASSERT_TRUE(sh("cd " + quoted(src) + " && TZ=UTC " + smp.make));
    const bytes whole = fat_tools::read_bytes(s / smp.name);
    ASSERT_FALSE(whole.empty());
    // The format is named here, so a sample whose signature is cut or damaged still goes to that
    // format's reader.
    auto open_as = [&](const bytes& b) {
      return open_archive_volume_as(memory_source(std::span<const unsigned char>(b.data(), b.size())), smp.format);
    };
    std::unique_ptr<volume> full = open_as(whole);
    ASSERT_TRUE(full);
    std::vector<walked> all = walk_all(*full);
    EXPECT_GE(all.size(), 3u);
    // The paths of the whole archive are the yardstick for the prefixes.
    std::set<std::string> paths;
    for (const walked& w : all) paths.insert(w.path);
    // Starts with the empty file and stops one byte short of the whole. A prefix may be refused or
    // show fewer entries, but must not invent a path; attributes and sizes are not compared.
    for (std::size_t len = 0; len < whole.size(); ++len) {
      const bytes prefix(whole.begin(), whole.begin() + std::ptrdiff_t(len));
      if (std::unique_ptr<volume> v = open_as(prefix)) {
        for (const walked& w : walk_all(*v))
          ASSERT_TRUE(paths.count(w.path)) << "prefix of " << len << " bytes shows " << w.path;
      }
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
      // Flips all bits, the top bit or the lowest bit of one byte. XOR with a nonzero value
      // changes the byte in each case, and each round starts from a fresh copy so that damage does
      // not add up.
      for (unsigned char flip : {0xFF, 0x80, 0x01}) {
        bytes damaged = whole;
        damaged[at] ^= flip;
        // Damage may alter names and sizes, so the entries are not compared with the original:
        // opening and walking must simply come to an end, with details on each entry. The depth
        // and count limits in walk bound the walk of a damaged tree.
        if (std::unique_ptr<volume> v = open_as(damaged)) walk_all(*v);
      }
    }
  }
}

// --- members that may hold an archive to enter ---

// Which members of a ZIP the walk would try as archives: those whose first
// bytes may begin one, stored or deflated, and a stored ZIP behind other
// bytes; a deflated text, an encrypted member, one packed by bzip2 or a
// short one is not tried.  Each one tried that is an archive opens as one;
// the bytes of the encrypted one and the bzip2 one are not given, for
// their reasons.
TEST(zip_volume, members_that_may_hold_an_archive) {
  scratch s("trawlex-archive");
  const bytes whole = zip_made_by(s, R"(import io, sys, zipfile
def inner():
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        z.writestr("IN.TXT", "inside")
    return b.getvalue()
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("STORED.ZIP", inner(), zipfile.ZIP_STORED)
    z.writestr("PACKED.ZIP", inner(), zipfile.ZIP_DEFLATED)
    z.writestr("BEHIND.ZIP", b"#!/bin/sh\n" * 3 + inner(), zipfile.ZIP_STORED)
    z.writestr("SETUP.EXE", b"MZ" + bytes(200), zipfile.ZIP_DEFLATED)
    z.writestr("TEXT.TXT", "plain words " * 50, zipfile.ZIP_DEFLATED)
    z.writestr("SHORT.ZIP", "PK", zipfile.ZIP_STORED)
    z.writestr("STORED.TXT", "plain words " * 50, zipfile.ZIP_STORED)
    z.writestr("LOCKED.ZIP", inner(), zipfile.ZIP_STORED)
    z.writestr("BZIP.ZIP", inner(), zipfile.ZIP_BZIP2)
# zipfile writes no encrypted member: its flag is set afterwards.
d = bytearray(open(sys.argv[1], "rb").read())
at = d.find(b"PK\x01\x02")
while at >= 0:
    if d[at + 46:at + 56] == b"LOCKED.ZIP":
        d[at + 8] |= 1
    at = d.find(b"PK\x01\x02", at + 4)
open(sys.argv[1], "wb").write(d)
)");
  ASSERT_FALSE(whole.empty());
  std::unique_ptr<volume> v = open_bytes(whole);
  ASSERT_TRUE(v);
  open_error err;
  dir_ptr root = v->open_path("", &err);
  ASSERT_TRUE(root);
  listing l;
  ASSERT_TRUE(v->read(*root, l));
  const std::set<std::string> expected = {"STORED.ZIP", "PACKED.ZIP", "BEHIND.ZIP", "SETUP.EXE", "LOCKED.ZIP", "BZIP.ZIP"};
  std::set<std::string> tried;
  std::size_t pos = 0;
  listed_entry e;
  while (l.next(&pos, &e)) {
    if (!v->may_hold_archive(*root, e)) continue;
    tried.insert(std::string(e.name));
    copy_budget copies(1 << 20);
    source_ptr inner = v->file_bytes(*root, e.name, &copies, &err);
    // (An encrypted member, or one of a method not read, is tried by its
    // name, for the line that says why it is not entered.)
    if (e.name == "LOCKED.ZIP" || e.name == "BZIP.ZIP") {
      EXPECT_EQ(err, e.name == "BZIP.ZIP" ? open_error::compressed : open_error::encrypted);
      continue;
    }
    ASSERT_TRUE(inner) << e.name;
    std::unique_ptr<volume> opened = open_archive_volume(inner, false, code_page());
    EXPECT_EQ(bool(opened), e.name != "SETUP.EXE") << e.name;
    if (opened) {
      EXPECT_EQ(walk_all(*opened), (std::vector<walked>{{"IN.TXT", 0x20, 6}})) << e.name;
    }
  }
  EXPECT_EQ(tried, expected);
  // A deflated member past the copy limit is too large, which is not a
  // shortage of memory; a stored one is read in place whatever the limit.
  copy_budget small(16);
  EXPECT_FALSE(v->file_bytes(*root, "PACKED.ZIP", &small, &err));
  EXPECT_EQ(err, open_error::too_large);
  EXPECT_TRUE(v->file_bytes(*root, "STORED.ZIP", &small, &err));
  EXPECT_FALSE(v->file_bytes(*root, "LOCKED.ZIP", &small, &err));
  EXPECT_EQ(err, open_error::encrypted);
  EXPECT_FALSE(v->file_bytes(*root, "BZIP.ZIP", &small, &err));
  EXPECT_EQ(err, open_error::compressed);
}

// The members of ARJ, LZH and RAR archives: a stored one gives its bytes in
// place (no copy to take room for), and may hold an archive by its first
// bytes; a compressed or an encrypted one gives none, for its reason, and
// is tried by its name alone (a medium's), for the line that says why.  Made by arj (-m0 stored, -m1, -g garbled), jlha (z
// stored) and the test-side writer (method and encryption labelled).
TEST(archive_volume, stored_members_of_arj_lzh_and_rar_give_their_bytes_in_place) {
  scratch s("trawlex-archive");
  using fat_tools::quoted;
  using fat_tools::sh;
  const std::string src = s / "src";
  // STORE.ZIP, and the same bytes as PACK.ZIP and LOCK.ZIP: a ZIP that
  // stores a text, which arj and jlha compress.
  ASSERT_TRUE(sh("mkdir -p " + quoted(src) + " && cd " + quoted(src) + " && head -c 3000 /dev/zero | tr '\\0' t > IN.TXT" +
                 " && zip -0 -q STORE.ZIP IN.TXT && rm IN.TXT && cp STORE.ZIP PACK.ZIP && cp STORE.ZIP LOCK.ZIP"));
  const bytes inner = fat_tools::read_bytes(src + "/STORE.ZIP");
  ASSERT_GT(inner.size(), 3000u);
  const std::string writer = std::string(TRAWLEX_SOURCE_DIR) + "/tests/support/rar_writer.py";
  const auto rar = [&](int version, int stored, int packed, const char* out) {
    const auto member = [&](const char* name, int method, bool encrypted) {
      return std::string("{\"name\": \"") + name + "\", \"data_file\": \"" + src + "/STORE.ZIP\", \"method\": " +
             std::to_string(method) + (encrypted ? ", \"encrypted\": true}" : "}");
    };
    return "echo '{\"version\": " + std::to_string(version) + ", \"members\": [" + member("STORE.ZIP", stored, false) +
           ", " + member("PACK.ZIP", packed, false) + ", " + member("LOCK.ZIP", stored, true) +
           "]}' > ../r.json && python3 " + quoted(writer) + " ../" + out + " ../r.json";
  };
  struct sample {
    const char* name;
    const char* tool;
    std::string make;  // writes ../name
    archive_format format;
    bool locked;  // LOCK.ZIP is in it
  };
  const sample samples[] = {
      {"a.arj", "arj", "arj a -m0 ../a.arj STORE.ZIP && arj a -m1 ../a.arj PACK.ZIP && arj a -m0 -gword ../a.arj LOCK.ZIP",
       archive_format::arj, true},
      {"l.lzh", "jlha", "jlha az ../l.lzh STORE.ZIP && jlha a ../l.lzh PACK.ZIP", archive_format::lzh, false},
      {"r4.rar", "python3", rar(4, 0x30, 0x35, "r4.rar"), archive_format::rar, true},
      {"r5.rar", "python3", rar(5, 0, 1, "r5.rar"), archive_format::rar, true},
  };
  for (const sample& smp : samples) {
    SCOPED_TRACE(smp.name);
    if (!fat_tools::have(smp.tool)) {
      std::printf("skipped %s: %s missing\n", smp.name, smp.tool);
      continue;
    }
    ASSERT_TRUE(sh("cd " + quoted(src) + " && TZ=UTC " + smp.make + " >/dev/null"));
    const bytes whole = fat_tools::read_bytes(s / smp.name);
    std::unique_ptr<volume> v =
        open_archive_volume_as(memory_source(std::span<const unsigned char>(whole.data(), whole.size())), smp.format);
    ASSERT_TRUE(v);
    open_error err;
    dir_ptr root = v->open_path("", &err);
    ASSERT_TRUE(root);
    listing l;
    ASSERT_TRUE(v->read(*root, l));
    std::set<std::string> tried;
    std::size_t pos = 0;
    listed_entry e;
    while (l.next(&pos, &e))
      if (v->may_hold_archive(*root, e)) tried.insert(std::string(e.name));
    std::set<std::string> by_name{"STORE.ZIP", "PACK.ZIP"};
    if (smp.locked) by_name.insert("LOCK.ZIP");
    EXPECT_EQ(tried, by_name);
    source_ptr stored = v->file_bytes(*root, "STORE.ZIP", nullptr, &err);
    ASSERT_TRUE(stored);
    bytes got(std::size_t(stored->size()));
    ASSERT_TRUE(stored->read(0, got.size(), got.data()));
    EXPECT_EQ(got, inner);
    std::unique_ptr<volume> opened = open_archive_volume(stored, false, code_page());
    ASSERT_TRUE(opened);
    EXPECT_EQ(walk_all(*opened), (std::vector<walked>{{"IN.TXT", 0x20, 3000}}));
    copy_budget copies(1 << 20);
    EXPECT_FALSE(v->file_bytes(*root, "PACK.ZIP", &copies, &err));
    EXPECT_EQ(err, open_error::compressed);
    if (smp.locked) {
      EXPECT_FALSE(v->file_bytes(*root, "LOCK.ZIP", &copies, &err));
      EXPECT_EQ(err, open_error::encrypted);
    }
  }
}

// A program in a ZIP is tried as a self-extractor only when bytes follow
// its image, as its MZ header's page count or its PE section table (and
// certificate table) tell; otherwise its bytes are not given (and, with
// no room to inflate them, not asked for: not_a_directory, not
// out_of_memory).  Programs made by a writer here, deflated and stored.
TEST(zip_volume, a_program_is_tried_as_an_archive_only_when_bytes_follow_its_image) {
  scratch s("trawlex-archive");
  const bytes whole = zip_made_by(s, R"(import io, struct, sys, zipfile
def inner():
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        z.writestr("IN.TXT", "inside")
    return b.getvalue()
def noise(n):
    x, out = 1, bytearray()
    while len(out) < n:
        x = (x * 1103515245 + 12345) % 2**32
        out.append(x >> 24)
    return out
def dos(total, image):
    # An MZ header whose page count and last page's bytes give the image.
    h = noise(total)
    h[0:2] = b"MZ"
    struct.pack_into("<HH", h, 2, image % 512, (image + 511) // 512)
    struct.pack_into("<I", h, 0x3C, 0)
    return bytes(h)
def pe(total, sections_end, certificate=None):
    # A DOS stub, "PE\0\0" at 0x80, a PE32 optional header of 224 bytes
    # and two sections, the second's data ending at sections_end.
    h = bytearray(dos(total, 0x80))
    struct.pack_into("<I", h, 0x3C, 0x80)
    h[0x80:0x98] = bytes(24)
    h[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<HH", h, 0x84, 0x14C, 2)
    struct.pack_into("<H", h, 0x80 + 20, 224)
    o = 0x80 + 24
    h[o:o + 224 + 80] = bytes(224 + 80)
    struct.pack_into("<H", h, o, 0x10B)
    struct.pack_into("<I", h, o + 92, 16)
    if certificate:
        struct.pack_into("<II", h, o + 96 + 32, *certificate)
    t = o + 224
    struct.pack_into("<II", h, t + 16, 0x200, 0x400)
    struct.pack_into("<II", h, t + 40 + 16, sections_end - 0x600, 0x600)
    return bytes(h)
z = inner()
members = {
    "DOS.EXE": dos(200000, 200000),
    "CUT.EXE": dos(3000, 5000),
    "OVERLAY.EXE": dos(3000, 2000),
    "SFX.EXE": dos(2000, 2000) + z,
    "PE.EXE": pe(20000, 20000),
    "SIGNED.EXE": pe(20000, 18000, (18000, 2000)),
    "PESFX.EXE": pe(20000, 20000) + z,
    "SIGNEDSFX.EXE": pe(20000, 20000, (20000 + len(z), 100)) + z + bytes(100),
}
with zipfile.ZipFile(sys.argv[1], "w") as out:
    for method in (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED):
        for name, data in members.items():
            out.writestr(("S" if method == zipfile.ZIP_STORED else "D") + "/" + name, data, method)
)");
  ASSERT_FALSE(whole.empty());
  std::unique_ptr<volume> v = open_bytes(whole);
  ASSERT_TRUE(v);
  struct row {
    const char* name;
    bool given;    // its bytes are given: bytes follow the image
    bool archive;  // and they open as an archive
  };
  const row rows[] = {
      {"DOS.EXE", false, false},    {"CUT.EXE", false, false},   {"OVERLAY.EXE", true, false},
      {"SFX.EXE", true, true},      {"PE.EXE", false, false},    {"SIGNED.EXE", false, false},
      {"PESFX.EXE", true, true},    {"SIGNEDSFX.EXE", true, true},
  };
  for (const char* folder : {"D", "S"}) {
    open_error err;
    dir_ptr d = v->open_path(folder, &err);
    ASSERT_TRUE(d);
    listing l;
    ASSERT_TRUE(v->read(*d, l));
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(folder) + "\\" + r.name);
      if (!r.given && folder[0] == 'D') {
        EXPECT_FALSE(v->file_bytes(*d, r.name, nullptr, &err));
        EXPECT_EQ(err, open_error::not_a_directory);
      }
      copy_budget copies(1 << 20);
      source_ptr bytes = v->file_bytes(*d, r.name, &copies, &err);
      EXPECT_EQ(bool(bytes), r.given);
      if (!bytes) {
        EXPECT_EQ(err, open_error::not_a_directory);
        continue;
      }
      std::unique_ptr<volume> opened = open_archive_volume(bytes, false, code_page());
      EXPECT_EQ(bool(opened), r.archive);
      if (opened) {
        EXPECT_EQ(walk_all(*opened), (std::vector<walked>{{"IN.TXT", 0x20, 6}}));
      }
    }
  }
}

}  // namespace

namespace {

// Of entries whose data overlap, only the first by place may be entered:
// the first of two that name the same local header, and not one whose
// header lies inside another member's data.
TEST(zip_volume, members_whose_data_overlap_are_entered_once) {
  scratch s("trawlex-archive");
  const bytes whole = zip_made_by(s, R"(import io, struct, sys, zipfile
def zip_of(name, data):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        z.writestr(name, data, zipfile.ZIP_STORED)
    return b.getvalue()
deep = zip_of("IN.TXT", "inside")
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("FIRST.ZIP", zip_of("DEEP.ZIP", deep), zipfile.ZIP_STORED)
    z.writestr("AFTER.ZIP", deep, zipfile.ZIP_STORED)
d = bytearray(open(sys.argv[1], "rb").read())
end = d.rfind(b"PK\x05\x06")
count, cd_size, cd_at = struct.unpack_from("<HII", d, end + 10)
first = bytes(d[cd_at:cd_at + 46 + 9])
# AGAIN.ZIP names FIRST.ZIP's header; INSIDE.ZIP the header of DEEP.ZIP,
# which lies in FIRST.ZIP's data.
again = bytearray(first)
again[46:55] = b"AGAIN.ZIP"
inside = bytearray(first[:46]) + b"INSIDE.ZIP"
struct.pack_into("<H", inside, 28, 10)
struct.pack_into("<II", inside, 20, len(deep), len(deep))
struct.pack_into("<I", inside, 42, 30 + 9)
central = bytes(d[cd_at:cd_at + cd_size]) + bytes(again) + bytes(inside)
d = d[:cd_at] + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count + 2, count + 2, len(central), cd_at, 0)
open(sys.argv[1], "wb").write(d)
)");
  ASSERT_FALSE(whole.empty());
  std::unique_ptr<volume> v = open_bytes(whole);
  ASSERT_TRUE(v);
  open_error err;
  dir_ptr root = v->open_path("", &err);
  ASSERT_TRUE(root);
  listing l;
  ASSERT_TRUE(v->read(*root, l));
  std::set<std::string> listed, tried;
  std::size_t pos = 0;
  listed_entry e;
  while (l.next(&pos, &e)) {
    listed.insert(std::string(e.name));
    if (v->may_hold_archive(*root, e)) tried.insert(std::string(e.name));
  }
  EXPECT_EQ(listed, (std::set<std::string>{"FIRST.ZIP", "AFTER.ZIP", "AGAIN.ZIP", "INSIDE.ZIP"}));
  EXPECT_EQ(tried, (std::set<std::string>{"FIRST.ZIP", "AFTER.ZIP"}));
  copy_budget copies(1 << 20);
  for (const char* name : {"AGAIN.ZIP", "INSIDE.ZIP"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(v->file_bytes(*root, name, &copies, &err));
  }
}

// A CD image of 80 MiB deflated in a ZIP (genisoimage -J, then zip): its
// member is inflated as it is read, the room its source holds taken from
// the copies while it lives, and its directories, in its first sectors,
// are read having inflated little more than them.  The run's meter counts
// that work.
TEST(zip_volume, a_large_deflated_cd_image_is_read_having_inflated_little) {
  if (!fat_tools::have("genisoimage") || !fat_tools::have("zip")) GTEST_SKIP() << "genisoimage or zip missing";
  scratch s("trawlex-archive");
  ASSERT_TRUE(fat_tools::sh("cd " + fat_tools::quoted(s.path) +
                            " && mkdir -p tree/GAMES && echo setup > tree/GAMES/SETUP.EXE && echo read >"
                            " tree/README.TXT && head -c 83886080 /dev/zero > tree/ZERO.BIN &&"
                            " genisoimage -quiet -J -o CD.ISO tree && zip -q OUTER.ZIP CD.ISO"));
  const std::uint64_t iso_size = std::filesystem::file_size(s / "CD.ISO");
  const bytes whole = fat_tools::read_bytes(s / "OUTER.ZIP");
  // Its members told as the walk tells them, by the media's probes.
  std::unique_ptr<volume> v = open_archive_volume(memory_source({whole.data(), whole.size()}), false, code_page(),
                                                  nullptr, may_begin_medium);
  ASSERT_TRUE(v);
  open_error err;
  dir_ptr root = v->open_path("", &err);
  ASSERT_TRUE(root);
  listing l;
  ASSERT_TRUE(v->read(*root, l));
  std::size_t pos = 0;
  listed_entry e;
  ASSERT_TRUE(l.next(&pos, &e));
  EXPECT_TRUE(v->may_hold_archive(*root, e));
  copy_budget copies(std::uint64_t(64) << 20);
  source_ptr iso = v->file_bytes(*root, "CD.ISO", &copies, &err);
  ASSERT_TRUE(iso) << int(err);
  EXPECT_EQ(iso->size(), iso_size);
  EXPECT_FALSE(iso->in_memory());
  EXPECT_FALSE(copies.hold(std::uint64_t(64) << 20));  // its room is held
  std::unique_ptr<volume> cd = open_cd_volume(iso, false, code_page());
  ASSERT_TRUE(cd);
  std::set<std::string> names;
  for (const walked& w : walk_all(*cd)) names.insert(w.path);
  EXPECT_EQ(names, (std::set<std::string>{"GAMES\\", "GAMES\\SETUP.EXE", "README.TXT", "ZERO.BIN"}));
  EXPECT_GT(copies.meter()->inflated.load(), 0u);
  EXPECT_LT(copies.meter()->inflated.load(), std::uint64_t(1) << 20);
  cd.reset();
  iso.reset();
  EXPECT_TRUE(copies.hold(std::uint64_t(64) << 20));
}

}  // namespace
