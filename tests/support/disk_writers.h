// Test-side writers of the disk containers that no Debian tool writes:
// dynamic and differencing VHD disks with parent locators, ImageDisk and
// CopyQM floppies.  Each follows the published layout of its format.
// Header-only, shared by the unit, end-to-end and fuzz seed tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace disk_writers {

using bytes = std::vector<unsigned char>;

inline void put_be(bytes& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * (n - 1 - i)));
}

// The one's complement of the byte sum, written big-endian at `at`.
inline void vhd_checksum(bytes& b, std::size_t from, std::size_t n, std::size_t at) {
  put_be(b, at, 0, 4);
  std::uint32_t sum = 0;
  for (std::size_t i = from; i < from + n; ++i) sum += b[i];
  put_be(b, at, ~sum, 4);
}

// UTF-16 of an ASCII text, little- or big-endian.
inline bytes utf16(const std::string& s, bool big_endian) {
  bytes out;
  for (char c : s) {
    if (big_endian) out.push_back(0);
    out.push_back(std::uint8_t(c));
    if (!big_endian) out.push_back(0);
  }
  return out;
}

struct vhd_locator {
  std::string code;  // "W2ru", "W2ku" (UTF-16LE paths) or "MacX" (a UTF-8 file URL)
  std::string path;
};

struct vhd_options {
  std::uint32_t block_bytes = 2u << 20;
  bool differencing = false;
  std::string parent_name;  // the header's parent name (UTF-16BE), may be empty
  std::vector<vhd_locator> locators;
  bytes unique_id;  // the footer's unique ID (16 bytes; empty: one made from the size)
  bytes parent_id;  // a differencing disk's record of its parent's unique ID (16 bytes; empty: zeros)
};

// A dynamic or differencing VHD disk of `disk` (a whole number of
// sectors).  Sector s is stored when stored(s) is true: a dynamic disk
// stores every sector that is not all zeros when `stored` is empty; a
// differencing disk marks the stored sectors in each block's bitmap and
// leaves the rest to its parent.
inline bytes make_vhd(const bytes& disk, const vhd_options& o,
                      const std::function<bool(std::uint64_t)>& stored = {}) {
  const std::uint64_t size = disk.size(), sectors = size / 512;
  const std::uint64_t per_block = o.block_bytes / 512;
  const std::uint64_t blocks = (size + o.block_bytes - 1) / o.block_bytes;
  const std::size_t bitmap = std::size_t((per_block / 8 + 511) / 512 * 512);
  const std::size_t table_bytes = std::size_t((blocks * 4 + 511) / 512 * 512);
  bytes out(512 + 1024 + table_bytes, 0);
  const std::size_t table_at = 1536;
  for (std::uint64_t b = 0; b < blocks; ++b) put_be(out, table_at + 4 * b, 0xFFFFFFFF, 4);
  const auto keep = [&](std::uint64_t s) {
    if (stored) return stored(s);
    for (std::size_t i = 0; i < 512; ++i)
      if (disk[std::size_t(s * 512 + i)]) return true;
    return false;
  };
  for (std::uint64_t b = 0; b < blocks; ++b) {
    bool any = false;
    for (std::uint64_t s = b * per_block; s < std::min(sectors, (b + 1) * per_block) && !any; ++s) any = keep(s);
    if (!any) continue;
    const std::size_t at = out.size();
    put_be(out, table_at + 4 * b, at / 512, 4);
    out.resize(at + bitmap + o.block_bytes, 0);
    for (std::uint64_t s = b * per_block; s < std::min(sectors, (b + 1) * per_block); ++s) {
      if (!keep(s)) continue;
      const std::uint64_t i = s - b * per_block;
      out[at + std::size_t(i / 8)] |= std::uint8_t(0x80 >> (i % 8));
      std::copy(disk.begin() + std::ptrdiff_t(s * 512), disk.begin() + std::ptrdiff_t(s * 512 + 512),
                out.begin() + std::ptrdiff_t(at + bitmap + i * 512));
    }
  }
  // The dynamic header, its locators' data after the blocks.
  const std::size_t h = 512;
  std::copy_n("cxsparse", 8, out.begin() + h);
  put_be(out, h + 8, ~std::uint64_t(0), 8);
  put_be(out, h + 16, table_at, 8);
  put_be(out, h + 24, 0x00010000, 4);
  put_be(out, h + 28, blocks, 4);
  put_be(out, h + 32, o.block_bytes, 4);
  std::copy(o.parent_id.begin(), o.parent_id.begin() + std::ptrdiff_t(std::min<std::size_t>(o.parent_id.size(), 16)),
            out.begin() + std::ptrdiff_t(h + 40));
  const bytes name = utf16(o.parent_name, true);
  std::copy(name.begin(), name.begin() + std::ptrdiff_t(std::min<std::size_t>(name.size(), 512)),
            out.begin() + std::ptrdiff_t(h + 64));
  for (std::size_t i = 0; i < o.locators.size() && i < 8; ++i) {
    const vhd_locator& l = o.locators[i];
    const bytes data = l.code == "MacX" ? bytes(l.path.begin(), l.path.end()) : utf16(l.path, false);
    const std::size_t at = out.size();
    out.resize(at + (data.size() + 511) / 512 * 512, 0);
    std::copy(data.begin(), data.end(), out.begin() + std::ptrdiff_t(at));
    const std::size_t e = h + 576 + 24 * i;
    std::copy_n(l.code.begin(), 4, out.begin() + std::ptrdiff_t(e));
    put_be(out, e + 4, (data.size() + 511) / 512 * 512, 4);
    put_be(out, e + 8, data.size(), 4);
    put_be(out, e + 16, at, 8);
  }
  vhd_checksum(out, h, 1024, h + 36);
  // The footer, and its copy at the start.
  bytes f(512, 0);
  std::copy_n("conectix", 8, f.begin());
  put_be(f, 8, 2, 4);
  put_be(f, 12, 0x00010000, 4);
  put_be(f, 16, 512, 8);
  std::copy_n("tst ", 4, f.begin() + 28);
  std::copy_n("Wi2k", 4, f.begin() + 36);
  put_be(f, 40, size, 8);
  put_be(f, 48, size, 8);
  put_be(f, 56, (std::min<std::uint64_t>(sectors / (16 * 63), 65535) << 16) | (16 << 8) | 63, 4);
  put_be(f, 60, o.differencing ? 4 : 3, 4);
  for (int i = 0; i < 16; ++i) f[std::size_t(68 + i)] = std::uint8_t(size >> (i % 8) ^ (i * 37));
  std::copy(o.unique_id.begin(), o.unique_id.begin() + std::ptrdiff_t(std::min<std::size_t>(o.unique_id.size(), 16)),
            f.begin() + 68);
  vhd_checksum(f, 0, 512, 64);
  std::copy(f.begin(), f.end(), out.begin());
  out.insert(out.end(), f.begin(), f.end());
  return out;
}

// How the ImageDisk writer stores each sector.
enum class imd_record : std::uint8_t { plain = 1, fill = 2, deleted = 3, error = 5, absent = 0 };

// An ImageDisk file of a raw floppy of `cylinders` x `heads` x
// `per_track` sectors of 512 bytes: a comment, then each track with its
// sectors in the order of `interleave` (sector numbers from 1), the
// cylinder and head maps on odd cylinders, and each sector as a fill byte
// when all its bytes are equal, otherwise as chosen by record(c, h, s)
// (plain, deleted-data or data-error records, or absent: then the raw
// floppy must hold zeros there).
inline bytes make_imd(const bytes& raw, unsigned cylinders, unsigned heads, unsigned per_track,
                      const std::vector<unsigned>& interleave,
                      const std::function<imd_record(unsigned, unsigned, unsigned)>& record) {
  const std::string comment = "IMD 1.18: 24/12/2026 12:00:00\r\ntest floppy\r\n";
  bytes out(comment.begin(), comment.end());
  out.push_back(0x1A);
  for (unsigned c = 0; c < cylinders; ++c)
    for (unsigned h = 0; h < heads; ++h) {
      const bool maps = c % 2 == 1;
      out.push_back(5);  // 250 kbps MFM
      out.push_back(std::uint8_t(c));
      out.push_back(std::uint8_t(h | (maps ? 0xC0 : 0)));
      out.push_back(std::uint8_t(per_track));
      out.push_back(2);  // 512 bytes
      for (unsigned n : interleave) out.push_back(std::uint8_t(n));
      if (maps) {
        for (unsigned i = 0; i < per_track; ++i) out.push_back(std::uint8_t(c));
        for (unsigned i = 0; i < per_track; ++i) out.push_back(std::uint8_t(h));
      }
      for (unsigned n : interleave) {
        const std::size_t at = (std::size_t(c * heads + h) * per_track + (n - 1)) * 512;
        const imd_record r = record(c, h, n);
        bool same = true;
        for (std::size_t i = 1; i < 512 && same; ++i) same = raw[at + i] == raw[at];
        if (r == imd_record::absent) {
          out.push_back(0);
        } else if (same) {
          out.push_back(r == imd_record::plain ? 2 : std::uint8_t(std::uint8_t(r) + 1));
          out.push_back(raw[at]);
        } else {
          out.push_back(std::uint8_t(r));
          out.insert(out.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + 512));
        }
      }
    }
  return out;
}

// A CopyQM file of a raw floppy of `cylinders` x `heads` x `per_track`
// sectors of `sector` bytes: the header (its bytes summing to zero), a
// comment, then the floppy in runs: a byte repeated at least 4 times as a
// repeat run (of at most 32768, the longest a count holds), other bytes as
// literal runs of at most `literal_cap` (up to 32767).  With `upto`, only
// the first that many bytes of the floppy are written (the runs end there).
inline bytes make_cqm(const bytes& raw, unsigned sector, unsigned per_track, unsigned heads, unsigned cylinders,
                      std::size_t literal_cap = 32767, std::size_t upto = ~std::size_t(0)) {
  const std::string comment = "made by the tests\r\n";
  bytes out(133);
  const auto le = [&](std::size_t at, unsigned v) {
    out[at] = std::uint8_t(v);
    out[at + 1] = std::uint8_t(v >> 8);
  };
  out[0] = 'C';
  out[1] = 'Q';
  out[2] = 0x14;
  le(0x03, sector);
  le(0x0B, unsigned(std::min<std::size_t>(raw.size() / sector, 0xFFFF)));
  le(0x10, per_track);
  le(0x12, heads);
  std::copy_n("test floppy", 11, out.begin() + 0x1C);
  out[0x59] = per_track > 18 ? 2 : per_track > 10 ? 1 : 0;  // density
  out[0x5A] = std::uint8_t(cylinders);                        // cylinders in use
  out[0x5B] = std::uint8_t(cylinders);                        // of the floppy
  le(0x6F, unsigned(comment.size()));
  out[0x74] = 1;  // interleave
  unsigned sum = 0;
  for (unsigned char b : out) sum += b;
  out[0x84] = std::uint8_t(256 - sum % 256);
  out.insert(out.end(), comment.begin(), comment.end());
  const std::size_t end = std::min<std::size_t>(upto, std::size_t(sector) * per_track * heads * cylinders);
  std::size_t i = 0;
  const auto same_run = [&](std::size_t at) {
    std::size_t j = at;
    while (j < end && raw[j] == raw[at] && j - at < 32768) ++j;
    return j - at;
  };
  while (i < end) {
    if (const std::size_t n = same_run(i); n >= 4) {
      const unsigned count = unsigned(65536 - n);  // -n
      out.push_back(std::uint8_t(count));
      out.push_back(std::uint8_t(count >> 8));
      out.push_back(raw[i]);
      i += n;
      continue;
    }
    std::size_t k = i;
    while (k < end && k - i < literal_cap && same_run(k) < 4) ++k;
    out.push_back(std::uint8_t(k - i));
    out.push_back(std::uint8_t((k - i) >> 8));
    out.insert(out.end(), raw.begin() + std::ptrdiff_t(i), raw.begin() + std::ptrdiff_t(k));
    i = k;
  }
  return out;
}

}  // namespace disk_writers
