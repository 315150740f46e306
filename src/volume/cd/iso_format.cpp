// Volume descriptors, directory records, names and dates of ISO 9660,
// Joliet and High Sierra discs.

#include "volume/cd/iso_format.h"

#include <algorithm>
#include <cstring>

#include "base/utf16.h"

namespace iso {

namespace {

// The descriptors are read from sector 16 on, at most this many: a set
// holds a primary, a few supplementary and boot records and a terminator.
constexpr unsigned max_descriptors = 32;

// The escape sequences of a Joliet descriptor: UCS-2 levels 1, 2 and 3.
bool joliet_escape(const unsigned char* d) {
  const unsigned char* e = d + 88;
  return e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E');
}

// The root directory record of a descriptor as an extent; false when it
// is malformed or does not start in the source.
bool root_of(const unsigned char* d, std::size_t at, bool high_sierra, std::uint32_t block_bytes,
             std::uint64_t source_bytes, extent* out) {
  record r;
  if (!decode_record(d + at, 34, high_sierra, block_bytes, &r)) return false;
  if (!(r.flags & flag_directory) || r.data_offset >= source_bytes) return false;
  out->offset = r.data_offset;
  out->bytes = std::min<std::uint64_t>(r.data_bytes, source_bytes - r.data_offset);
  return true;
}

// The date and time words of a recording date (years since 1900, month,
// day, hour, minute, second), the disc's GMT offset not applied; fields
// out of range are held to their range.
void date_words(const unsigned char* t, FDATE* date, FTIME* time) {
  const int month = std::clamp<int>(t[1], 1, 12);
  const int day = std::clamp<int>(t[2], 1, 31);
  dos_date_time(t[0], month - 1, day, std::min<int>(t[3], 23), std::min<int>(t[4], 59),
                std::min<int>(t[5], 59), date, time);
}

}  // namespace

bool read_volume_info(const byte_source& src, volume_info* out) {
  const std::uint64_t size = src.size();
  unsigned char d[sector_bytes];
  bool primary = false;
  for (unsigned i = 0; i < max_descriptors; ++i) {
    if (!src.read((16 + std::uint64_t(i)) * sector_bytes, sizeof d, d)) break;
    const bool iso = std::memcmp(d + 1, "CD001", 5) == 0;
    const bool hs = !iso && std::memcmp(d + 9, "CDROM", 5) == 0;
    if (!iso && !hs) break;
    const unsigned type = iso ? d[0] : d[8];
    if (type == 255) break;
    if (type == 1 && !primary) {
      const std::uint32_t block = le16(d + (iso ? 128 : 136));
      if (block != 512 && block != 1024 && block != 2048) return false;
      if (!root_of(d, iso ? 156 : 180, hs, block, size, &out->primary_root)) return false;
      out->high_sierra = hs;
      out->block_bytes = block;
      primary = true;
    } else if (type == 2 && iso && primary && !out->has_joliet && joliet_escape(d) &&
               le16(d + 128) == out->block_bytes) {
      out->has_joliet = root_of(d, 156, false, out->block_bytes, size, &out->joliet_root);
    }
  }
  return primary;
}

bool decode_record(const unsigned char* p, std::size_t room, bool high_sierra, std::uint32_t block_bytes,
                   record* out) {
  if (room < 34 || p[0] < 34 || p[0] > room) return false;
  const std::size_t len = p[0];
  const std::size_t name_bytes = p[32];
  if (name_bytes == 0 || 33 + name_bytes > len) return false;
  out->length = len;
  out->data_offset = (std::uint64_t(le32(p + 2)) + p[1]) * block_bytes;
  out->data_bytes = le32(p + 10);
  out->flags = high_sierra ? p[24] : p[25];
  date_words(p + 18, &out->date, &out->time);
  out->name = p + 33;
  out->name_bytes = name_bytes;
  return true;
}

std::size_t primary_name(const unsigned char* id, std::size_t len, bool upper, char* out, std::size_t cap) {
  const unsigned char* semi = static_cast<const unsigned char*>(std::memchr(id, ';', len));
  if (semi) len = std::size_t(semi - id);
  if (len > 0 && id[len - 1] == '.') --len;
  if (len == 0 || len > cap) return 0;
  for (std::size_t i = 0; i < len; ++i) {
    const unsigned char c = id[i];
    if (unnameable(c)) return 0;
    out[i] = upper ? ascii_upper(char(c)) : char(c);
  }
  return len;
}

std::size_t joliet_name(const unsigned char* id, std::size_t len, char* out, std::size_t cap) {
  std::uint16_t units[128];
  std::size_t n = std::min<std::size_t>(len / 2, std::size(units));
  for (std::size_t i = 0; i < n; ++i) units[i] = be16(id + 2 * i);
  for (std::size_t i = 0; i < n; ++i)
    if (units[i] == ';') {
      n = i;
      break;
    }
  if (n > 0 && units[n - 1] == '.') --n;
  if (n == 0) return 0;
  const std::size_t written = utf16_to_utf8(std::span<const std::uint16_t>(units, n), out, cap);
  return written > cap ? 0 : written;
}

}  // namespace iso
