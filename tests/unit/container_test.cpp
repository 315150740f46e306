// The VHD reader's bitmaps and the chain of parent disks, on disks made in
// memory by the test-side writer: every read of a differencing disk gives
// the bytes of the disk it stands for, whatever its alignment, and a chain
// that loops or runs too deep is refused with its reason.  Also the
// byte-order readers every format shares, and UTF-16 texts as the parent
// paths of disks give them.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>

#include "base/endian.h"
#include "base/utf16.h"
#include "source/disk.h"
#include "support/disk_writers.h"

namespace {

using disk_writers::bytes;

// Opens the named files from a map of byte strings.
struct files {
  std::map<std::string, bytes> by_name;
  // The returned function holds a pointer to this object, so the object must stay alive and in
  // place for as long as an opener may be called. Names match as exact map keys; a name that is
  // not there gives a null source and not_found, which is how a missing parent is staged.
  file_opener opener() const {
    return [this](const std::string& path, source_error* e) -> source_ptr {
      auto it = by_name.find(path);
      if (it == by_name.end()) {
        *e = source_error::not_found;
        return nullptr;
      }
      *e = source_error::none;
      return memory_source(it->second);
    };
  }
  // The first disk is taken straight from the map, where at() throws if the name is absent; its
  // parents are then looked up through opener().
  source_ptr open(const std::string& name, std::string* reason) const {
    return open_disk(memory_source(by_name.at(name)), name, reason, opener());
  }
};

// The locator carries the Windows relative form, such as ".\base.vhd", while the map is keyed by
// "base.vhd", so the lookup works when the opener is asked for the bare name.
disk_writers::vhd_options child_of(const std::string& parent, std::uint32_t block_bytes) {
  disk_writers::vhd_options o;
  o.differencing = true;
  o.block_bytes = block_bytes;
  o.locators = {{"W2ru", ".\\" + parent}};
  return o;
}

TEST(vhd_differencing, every_read_gives_the_bytes_of_the_whole_chain) {
  // 64 sectors in blocks of 8: the base holds one pattern, the middle disk
  // another in sectors chosen one way, the top a third chosen another way.
  const std::size_t size = 64 * 512;
  bytes base(size), mid(size), top(size);
  // The three patterns start with 1, 2 and 3 and step differently, so a sector taken from the
  // wrong disk of the chain does not compare equal.
  for (std::size_t i = 0; i < size; ++i) {
    base[i] = std::uint8_t(i * 7 + 1);
    mid[i] = std::uint8_t(i * 13 + 2);
    top[i] = std::uint8_t(i * 29 + 3);
  }
  // Sectors 16 to 23 are exactly block 2, so the middle disk has one block filled completely and
  // the others in part. The top has odd sectors below 40, which leaves its blocks 5 to 7 without a
  // sector of its own.
  const auto in_mid = [](std::uint64_t s) { return s % 3 == 0 || (s >= 16 && s < 24); };
  const auto in_top = [](std::uint64_t s) { return s % 2 == 1 && s < 40; };
  bytes want(size);
  // The disk nearest the top wins: sector 9 is in both children and reads from the top, sector 6
  // comes from the middle, and sector 2 falls through to the base.
  for (std::size_t s = 0; s < 64; ++s)
    for (std::size_t i = s * 512; i < s * 512 + 512; ++i) want[i] = in_top(s) ? top[i] : in_mid(s) ? mid[i] : base[i];
  files f;
  disk_writers::vhd_options dynamic;
  dynamic.block_bytes = 4096;
  f.by_name["base.vhd"] = disk_writers::make_vhd(base, dynamic);
  f.by_name["mid.vhd"] = disk_writers::make_vhd(mid, child_of("base.vhd", 4096), in_mid);
  f.by_name["top.vhd"] = disk_writers::make_vhd(top, child_of("mid.vhd", 4096), in_top);
  std::string reason;
  source_ptr disk = f.open("top.vhd", &reason);
  ASSERT_TRUE(disk) << reason;
  ASSERT_EQ(disk->size(), size);
  struct span {
    std::uint64_t pos;
    std::size_t len;
  };
  // The fixed spans cross a sector edge (511+2) and a block edge (4095+2), start and end inside
  // sectors (100+5000), cover block 2 exactly, and touch the last byte.
  std::vector<span> spans = {{0, size}, {0, 1}, {511, 2}, {4095, 2}, {100, 5000}, {8192, 4096}, {size - 1, 1}};
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t pos = rng() % size;
    // The length runs from 1 to size - pos, so a random span is not empty and does not pass the
    // end.
    spans.push_back({pos, std::size_t(1 + rng() % (size - pos))});
  }
  for (const span& s : spans) {
    SCOPED_TRACE(std::to_string(s.pos) + "+" + std::to_string(s.len));
    bytes got(s.len);
    ASSERT_TRUE(disk->read(s.pos, s.len, got.data()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + std::ptrdiff_t(s.pos)));
  }
  bytes one(2);
  // One byte of this read exists and one does not: the whole read must fail.
  EXPECT_FALSE(disk->read(size - 1, 2, one.data()));
}

TEST(vhd_differencing, chains_that_loop_or_run_too_deep_are_refused) {
  const bytes zeros(8 * 512);
  const auto none = [](std::uint64_t) { return false; };
  struct row {
    const char* what;
    std::map<std::string, std::string> parents;  // disk -> its parent's name
    std::string reason;
  };
  std::map<std::string, std::string> deep;
  // d19 names d20, which is not made. The depth limit must therefore stop the walk before it gets
  // that far, or the reason would be a missing parent.
  for (int i = 0; i < 20; ++i) deep["d" + std::to_string(i) + ".vhd"] = "d" + std::to_string(i + 1) + ".vhd";
  const row rows[] = {
      {"itself", {{"a.vhd", "a.vhd"}}, "the chain of parent disks loops back to 'a.vhd'"},
      {"through two others", {{"a.vhd", "b.vhd"}, {"b.vhd", "c.vhd"}, {"c.vhd", "a.vhd"}},
       "the chain of parent disks loops back to 'a.vhd'"},
      {"missing", {{"a.vhd", "gone.vhd"}}, "its VHD parent disk is not found ('gone.vhd': no such file or directory)"},
      {"too deep", deep, "the chain of parent disks is longer than 16"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    files f;
    for (const auto& [name, parent] : r.parents)
      f.by_name[name] = disk_writers::make_vhd(zeros, child_of(parent, 4096), none);
    std::string reason;
    // The row of the deep chain has no a.vhd and starts at d0.vhd.
    const std::string first = r.parents.count("a.vhd") ? "a.vhd" : "d0.vhd";
    EXPECT_FALSE(f.open(first, &reason));
    EXPECT_EQ(reason, r.reason);
  }
}

}  // namespace

namespace {

TEST(imagedisk, records_of_every_kind_read_as_the_raw_floppy) {
  // 3 cylinders, 2 heads, 9 sectors: random bytes, a few sectors of one
  // byte (stored as fill records), and absent sectors, which read as zeros.
  const unsigned cylinders = 3, heads = 2, per_track = 9;
  bytes raw(std::size_t(cylinders) * heads * per_track * 512);
  std::mt19937 rng(8);
  for (auto& b : raw) b = std::uint8_t(rng());
  // Sectors count from 1, hence s - 1: cylinder 0, head 1, sector 4 is sector 12 of the image, at
  // byte 6144.
  const auto at = [&](unsigned c, unsigned h, unsigned s) { return (std::size_t(c * heads + h) * per_track + s - 1) * 512; };
  std::fill_n(raw.begin() + std::ptrdiff_t(at(0, 1, 4)), 512, 0xF6);
  // This sector and the next one filled are those that record() calls absent; they must be zero in
  // raw too, or the final comparison would fail.
  std::fill_n(raw.begin() + std::ptrdiff_t(at(2, 0, 9)), 512, 0x00);
  std::fill_n(raw.begin() + std::ptrdiff_t(at(1, 1, 1)), 512, 0x00);
  // Sectors 3, 6 and 9 are marked as errors and 4 and 8 as deleted, apart from the absent ones.
  // The marks must not change the bytes read.
  const auto record = [](unsigned c, unsigned h, unsigned s) {
    if ((c == 2 && h == 0 && s == 9) || (c == 1 && h == 1 && s == 1)) return disk_writers::imd_record::absent;
    return s % 3 == 0 ? disk_writers::imd_record::error : s % 4 == 0 ? disk_writers::imd_record::deleted
                                                                      : disk_writers::imd_record::plain;
  };
  // The sectors are stored interleaved, so the reader has to place them by number: sector 6 is
  // second in the track but reads at byte 2560 of it.
  const bytes imd = disk_writers::make_imd(raw, cylinders, heads, per_track, {1, 6, 2, 7, 3, 8, 4, 9, 5}, record);
  std::string reason;
  source_ptr floppy = open_disk(memory_source(imd), "f.imd", &reason);
  ASSERT_TRUE(floppy) << reason;
  ASSERT_EQ(floppy->size(), raw.size());
  bytes got(raw.size());
  ASSERT_TRUE(floppy->read(0, got.size(), got.data()));
  EXPECT_TRUE(got == raw);
  bytes part(700);
  // Bytes 1000 to 1699 run from inside sector 2 to inside sector 4, which are not neighbours in
  // the stored order.
  ASSERT_TRUE(floppy->read(1000, part.size(), part.data()));
  EXPECT_TRUE(std::equal(part.begin(), part.end(), raw.begin() + 1000));

  // Cut inside the second cylinder: the tracks before it are the floppy.
  const bytes cut(imd.begin(), imd.begin() + std::ptrdiff_t(imd.size() / 2));
  source_ptr shorter = open_disk(memory_source(cut), "f.imd", &reason);
  ASSERT_TRUE(shorter) << reason;
  EXPECT_LT(shorter->size(), raw.size());
  // The lower bound is the whole first cylinder, 2 * 9 * 512 = 9216 bytes.
  EXPECT_GE(shorter->size(), std::uint64_t(heads) * per_track * 512);
  bytes first(std::size_t(heads) * per_track * 512);
  ASSERT_TRUE(shorter->read(0, first.size(), first.data()));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), raw.begin()));
}

}  // namespace

namespace {

// The header's checksum byte set again after a change to the header.
void recheck(bytes& cqm) {
  cqm[0x84] = 0;
  unsigned sum = 0;
  for (std::size_t i = 0; i < 133; ++i) sum += cqm[i];
  cqm[0x84] = std::uint8_t(256 - sum % 256);
}

// A CopyQM file opens as a floppy of want's bytes.
void reads_as(const bytes& cqm, const bytes& want) {
  std::string reason;
  source_ptr floppy = open_disk(memory_source(cqm), "f.cqm", &reason);
  ASSERT_TRUE(floppy) << reason;
  ASSERT_EQ(floppy->size(), want.size());
  bytes got(want.size());
  ASSERT_TRUE(floppy->read(0, got.size(), got.data()));
  EXPECT_TRUE(got == want);
}

TEST(copyqm, runs_read_as_the_raw_floppy_and_damaged_files_are_refused) {
  // 12 cylinders, 2 heads, 9 sectors: random bytes with runs of one byte,
  // one longer than a count holds.
  const unsigned cylinders = 12, heads = 2, per_track = 9;
  bytes raw(std::size_t(cylinders) * heads * per_track * 512);
  std::mt19937 rng(35);
  for (auto& b : raw) b = std::uint8_t(rng() % 4 == 0 ? 0 : rng());
  std::fill_n(raw.begin() + 1000, 40000, 0xF6);
  std::fill_n(raw.begin() + 50000, 3, 0x11);
  for (std::size_t literal_cap : {std::size_t(32767), std::size_t(1)}) {
    SCOPED_TRACE(literal_cap);
    reads_as(disk_writers::make_cqm(raw, 512, per_track, heads, cylinders, literal_cap), raw);
  }

  // Runs that end early: the rest of the floppy reads as zeros.
  {
    bytes want(raw.begin(), raw.begin() + 20000);
    want.resize(raw.size());
    reads_as(disk_writers::make_cqm(raw, 512, per_track, heads, cylinders, 32767, 20000), want);
  }

  const bytes good = disk_writers::make_cqm(raw, 512, per_track, heads, cylinders, 100);
  const std::size_t data = 133 + (good[0x6F] | good[0x70] << 8);
  struct damage {
    const char* what;
    std::function<void(bytes&)> change;
    std::string reason;
  };
  const damage cases[] = {
      {"checksum", [](bytes& b) { b[0x1C] ^= 1; }, "a CopyQM file whose header checksum does not add up"},
      {"short header", [](bytes& b) { b.resize(100); }, "a CopyQM file shorter than its header"},
      {"sector of 500 bytes", [](bytes& b) { b[0x03] = 0xF4, b[0x04] = 0x01, recheck(b); },
       "a CopyQM file whose geometry is no floppy's"},
      {"no heads", [](bytes& b) { b[0x12] = 0, recheck(b); }, "a CopyQM file whose geometry is no floppy's"},
      {"past 2.88 MB", [](bytes& b) { b[0x10] = 0xFF, b[0x11] = 0x01, recheck(b); }, "a CopyQM file whose geometry is no floppy's"},
      {"comment past the end", [](bytes& b) { b.resize(300), b[0x6F] = 0xFF, b[0x70] = 0, recheck(b); },
       "a CopyQM file whose comment runs past its end"},
      {"literal past the end", [&](bytes& b) { b.resize(data + 50); }, "a CopyQM file whose data runs past its end"},
      {"repeat with no byte", [&](bytes& b) { b.resize(data + 2), b[data] = 0x00, b[data + 1] = 0x80; },
       "a CopyQM file whose data runs past its end"},
      {"run past the floppy", [&](bytes& b) { b.resize(data + 3), b[data] = 0x00, b[data + 1] = 0x80; },
       "a CopyQM file whose data runs past its floppy"},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.what);
    bytes bad = good;
    d.change(bad);
    if (std::string_view(d.what) == "run past the floppy") bad[0x5B] = 1, bad[0x10] = 9, recheck(bad);
    std::string reason;
    EXPECT_FALSE(open_disk(memory_source(bad), "f.cqm", &reason));
    EXPECT_EQ(reason, d.reason);
  }
}

}  // namespace

namespace {

TEST(vhd_checksums, a_damaged_footer_falls_back_to_its_copy_and_a_damaged_header_is_refused) {
  bytes disk(16 * 512);
  // Sector n is filled with n + 1, so a sector that is misplaced or read as zeros shows.
  for (std::size_t i = 0; i < disk.size(); ++i) disk[i] = std::uint8_t(i / 512 + 1);
  disk_writers::vhd_options o;
  o.block_bytes = 4096;
  const bytes good = disk_writers::make_vhd(disk, o);
  struct row {
    const char* what;
    std::size_t flip;  // the byte changed (from the end when past the size)
    bool from_end;
    std::string reason;  // empty: the disk opens and reads as written
  };
  // Offset 100 lies in the footer copy, or in the footer itself when counted within the last 512
  // bytes. The dynamic header comes right after the copy, hence 512 + 40.
  const row rows[] = {
      {"intact", 0, false, ""},
      {"footer at the end", 100, true, ""},
      {"footer copy at the start", 100, false, ""},
      {"both footers", 100, false, "a VHD disk whose footer is damaged"},
      {"dynamic header", 512 + 40, false, "a VHD disk whose dynamic header is damaged"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    bytes b = good;
    // Zero means no damage. Flipping one bit changes the byte by 64, which is enough to upset the
    // checksum.
    if (r.flip) b[r.from_end ? b.size() - 512 + r.flip : r.flip] ^= 0x40;
    // The row has already damaged the copy at the start; this damages the footer at the end as
    // well. It is chosen by the row's label, so the two texts must stay equal.
    if (std::string(r.what) == "both footers") b[b.size() - 512 + r.flip] ^= 0x40;
    std::string reason;
    source_ptr d = open_disk(memory_source(b), "d.vhd", &reason);
    // Falling back to the other footer is silent: the reason must be empty then too.
    EXPECT_EQ(reason, r.reason);
    if (!r.reason.empty()) {
      EXPECT_FALSE(d);
      continue;
    }
    ASSERT_TRUE(d);
    bytes got(disk.size());
    ASSERT_TRUE(d->read(0, got.size(), got.data()));
    EXPECT_TRUE(got == disk);
  }
}

}  // namespace

namespace {

// Each width in each order, with bytes at 0xFF (no sign spreads from a high
// byte) and with the high bit only in the first or the last byte.
TEST(endian_fields, every_width_at_its_boundaries) {
  struct row {
    unsigned char bytes[8];
    std::uint16_t l16, b16;
    std::uint32_t l32, b32;
    std::uint64_t l64, b64;
  };
  static constexpr row rows[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
       0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
      {{0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x87}, 0x0180, 0x8001, 0x03020180, 0x80010203,
       0x8706050403020180, 0x8001020304050687},
      {{0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}, 0x0000, 0x0000, 0x80000000, 0x00000080,
       0x0000000080000000, 0x0000008000000000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.l64);
    EXPECT_EQ(le16(r.bytes), r.l16);
    EXPECT_EQ(be16(r.bytes), r.b16);
    EXPECT_EQ(le32(r.bytes), r.l32);
    EXPECT_EQ(be32(r.bytes), r.b32);
    EXPECT_EQ(le64(r.bytes), r.l64);
    EXPECT_EQ(be64(r.bytes), r.b64);
  }
  static_assert(be16(rows[1].bytes + 6) == 0x0687 && le32(rows[1].bytes + 4) == 0x87060504);
}

}  // namespace

namespace {

// A path's separators, controls and 0xFFFF stay as they are (a name's do
// not); a pair is one character, a lone surrogate U+FFFD; a zero ends it.
TEST(utf16_text, keeps_what_a_name_would_not) {
  const std::uint16_t units[] = {'.', '\\', 'a', '/', 0x01, 0xFFFF, 0xD83D, 0xDE00, 0xDC00, 0xD800, 0, 'z'};
  char out[3 * std::size(units)];
  const std::string text(out, utf16_text_to_utf8(units, out, sizeof out));
  EXPECT_EQ(text, ".\\a/\x01\xEF\xBF\xBF\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
  const std::string name(out, utf16_to_utf8(units, out, sizeof out));
  EXPECT_EQ(name, ".\xEF\xBF\xBD" "a\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
  // Three bytes a unit always do: the widest units, each alone.
  const std::uint16_t wide[] = {0xFFFF, 0xDC00, 0xD800};
  EXPECT_EQ(utf16_text_to_utf8(wide, out, 9), 9u);
}

}  // namespace
