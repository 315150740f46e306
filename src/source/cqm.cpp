// CopyQM floppies: a header of 133 bytes (a DOS boot sector's geometry,
// a description, the floppy's density and tracks, the length of the
// comment after it; its bytes sum to zero), the comment, then the bytes of
// every sector, cylinder by cylinder and head by head, in runs: a 16-bit
// signed little-endian count n > 0 before n bytes as they are, -n before
// one byte repeated n times.  The runs may end before the floppy does;
// the rest of it reads as zeros.  The whole floppy is a few MiB at most,
// so it is unpacked once, when the file is opened.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "source/container.h"

namespace container {
namespace {

// The header's fields that the floppy's layout needs (offsets in bytes).
constexpr std::size_t header_bytes = 133;
constexpr std::size_t at_sector_bytes = 0x03;        // 16 bits
constexpr std::size_t at_sectors_per_track = 0x10;   // 16 bits
constexpr std::size_t at_heads = 0x12;               // 16 bits
constexpr std::size_t at_density = 0x59;             // 0 double, 1 high, 2 extra-high
constexpr std::size_t at_cylinders = 0x5B;           // of the floppy (those in use at 0x5A)
constexpr std::size_t at_comment_bytes = 0x6F;       // 16 bits

// A 2.88 MB floppy is 2,949,120 bytes; a header that describes more than
// this is no floppy's.
constexpr std::uint64_t max_floppy_bytes = 4u << 20;

}  // namespace

bool probe_cqm(const probe_bytes& p) { return p.has(0, std::string_view("CQ\x14", 3)); }

source_ptr open_cqm(source_ptr file, const std::string&, chain&, std::string* reason) {
  unsigned char h[header_bytes];
  if (file->size() < header_bytes || !file->read(0, header_bytes, h)) {
    *reason = "a CopyQM file shorter than its header";
    return nullptr;
  }
  unsigned sum = 0;
  for (unsigned char b : h) sum += b;
  if (sum % 256 != 0) {
    *reason = "a CopyQM file whose header checksum does not add up";
    return nullptr;
  }
  const unsigned sector = le16(h + at_sector_bytes), per_track = le16(h + at_sectors_per_track),
                 heads = le16(h + at_heads), cylinders = h[at_cylinders];
  const bool sector_ok = sector >= 128 && sector <= 8192 && (sector & (sector - 1)) == 0;
  const std::uint64_t disk = std::uint64_t(sector) * per_track * heads * cylinders;
  if (!sector_ok || disk == 0 || heads > 2 || h[at_density] > 2 || disk > max_floppy_bytes) {
    *reason = "a CopyQM file whose geometry is no floppy's";
    return nullptr;
  }
  const std::uint64_t data_at = header_bytes + le16(h + at_comment_bytes);
  if (data_at > file->size()) {
    *reason = "a CopyQM file whose comment runs past its end";
    return nullptr;
  }
  std::unique_ptr<unsigned char[]> out(new (std::nothrow) unsigned char[std::size_t(disk)]);
  std::unique_ptr<file_cursor<16384>> in(new (std::nothrow) file_cursor<16384>(*file, data_at));
  if (!out || !in) {
    *reason = "not enough memory for a CopyQM floppy";
    return nullptr;
  }
  std::size_t done = 0;
  while (done < disk && in->left() >= 2) {
    unsigned char c[2];
    if (!in->bytes(2, c)) {
      *reason = "a CopyQM file that cannot be read";
      return nullptr;
    }
    const int count = std::int16_t(le16(c));
    const std::size_t n = std::size_t(count < 0 ? -count : count);
    if (n > disk - done) {
      *reason = "a CopyQM file whose data runs past its floppy";
      return nullptr;
    }
    if (in->left() < (count < 0 ? 1 : n)) {
      *reason = "a CopyQM file whose data runs past its end";
      return nullptr;
    }
    unsigned char fill = 0;
    if (!(count < 0 ? in->bytes(1, &fill) : in->bytes(n, out.get() + done))) {
      *reason = "a CopyQM file that cannot be read";
      return nullptr;
    }
    if (count < 0) std::memset(out.get() + done, fill, n);
    done += n;
  }
  std::memset(out.get() + done, 0, std::size_t(disk) - done);
  return owned_memory_source(std::move(out), std::size_t(disk));
}

}  // namespace container
