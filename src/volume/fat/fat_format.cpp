// Boot sector, allocation table and entry names of a FAT volume.

#include "volume/fat/fat_format.h"

#include <algorithm>

#include "base/utf16.h"

namespace fat {

namespace {

// Clearing the lowest set bit leaves zero only for a single bit: 8 & 7 is 0, but 12 & 11 is 8.
// Zero would pass that test too, so it is ruled out first.
bool power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }


// Appends the byte b of the code page (lower-cased when asked: every
// capital letter that has a small one) to out at *len, if it fits in cap.
void put_char(unsigned char b, bool lower, code_page names, char* out, std::size_t cap, std::size_t* len) {
  char buf[4];
  const std::uint32_t cp = lower ? names.small_code_point(b) : names.code_point(b);
  const std::size_t n = encode_utf8(unnameable(b) ? replacement : cp, buf);
  // A character goes in whole or not at all, so out never ends in half a UTF-8 sequence. *len
  // never exceeds cap, which keeps the subtraction from wrapping.
  if (cap - *len < n) return;
  std::copy(buf, buf + n, out + *len);
  *len += n;
}

}  // namespace

bool read_boot_sector(const unsigned char (&sector)[512], geometry* out) {
  const unsigned char* b = sector;
  if (b[0] != 0xEB && b[0] != 0xE9) return false;
  const std::uint32_t bytes_per_sector = le16(b + 11);
  const std::uint32_t sectors_per_cluster = b[13];
  const std::uint32_t reserved = le16(b + 14);
  const std::uint32_t fats = b[16];
  const std::uint32_t root_entries = le16(b + 17);
  const std::uint32_t total16 = le16(b + 19);
  const unsigned char media = b[21];
  const std::uint32_t fat16_size = le16(b + 22);
  const std::uint32_t total32 = le32(b + 32);
  if (!power_of_two(bytes_per_sector) || bytes_per_sector < 512 || bytes_per_sector > 4096) return false;
  // This also rejects zero, which the division into clusters below relies on.
  if (!power_of_two(sectors_per_cluster)) return false;
  if (reserved == 0 || fats == 0) return false;
  if (media != 0xF0 && media < 0xF8) return false;

  const bool fat32 = fat16_size == 0;
  const std::uint64_t fat_sectors = fat32 ? le32(b + 36) : fat16_size;
  if (fat_sectors == 0) return false;
  const std::uint64_t total = total16 != 0 ? total16 : total32;
  // Rounded up to whole sectors: 224 entries of 32 bytes are 7168 bytes, 14 sectors of 512.
  const std::uint64_t root_sectors =
      fat32 ? 0 : (std::uint64_t(root_entries) * 32 + bytes_per_sector - 1) / bytes_per_sector;
  if (!fat32 && root_entries == 0) return false;
  const std::uint64_t meta = reserved + fats * fat_sectors + root_sectors;
  // Must come before the subtraction below, which is unsigned and would wrap to a huge cluster
  // count.
  if (total <= meta) return false;
  const std::uint64_t clusters = (total - meta) / sectors_per_cluster;
  if (clusters == 0) return false;

  geometry g;
  g.type = fat32 ? 32 : clusters < 4085 ? 12 : 16;
  g.cluster_bytes = bytes_per_sector * sectors_per_cluster;
  // FAT32 may run on one FAT of its own choosing when mirroring is off.
  std::uint32_t active = 0;
  if (fat32) {
    const std::uint16_t flags = le16(b + 40);
    // A FAT number beyond the copies present is ignored, and the first FAT is used.
    if ((flags & 0x80) != 0 && (flags & 0x0F) < fats) active = flags & 0x0F;
  }
  g.fat_bytes = fat_sectors * bytes_per_sector;
  g.fat_offset = (std::uint64_t(reserved) + active * fat_sectors) * bytes_per_sector;
  g.root_offset = (std::uint64_t(reserved) + fats * fat_sectors) * bytes_per_sector;
  g.root_bytes = fat32 ? 0 : root_entries * 32;
  g.data_offset = g.root_offset + root_sectors * bytes_per_sector;

  // Clusters the allocation table has no entry for cannot be reached.
  const std::uint64_t entries = g.type == 12   ? g.fat_bytes * 2 / 3
                                : g.type == 16 ? g.fat_bytes / 2
                                               : g.fat_bytes / 4;
  // The values just above these mark bad clusters and chain ends, so no cluster may carry them as
  // its number.
  const std::uint64_t type_max = g.type == 12 ? 0xFF6 : g.type == 16 ? 0xFFF6 : 0x0FFFFFF6;
  if (entries < 3) return false;
  // Numbering starts at 2, hence clusters + 1. A volume of 2880 sectors with 33 before the data
  // and one sector per cluster has 2847 clusters, so the highest is 2848; a 4608-byte FAT12 table
  // has 3072 entries and does not lower it.
  const std::uint64_t max = std::min({clusters + 1, entries - 1, type_max});
  if (max < 2) return false;
  g.max_cluster = std::uint32_t(max);
  if (fat32) {
    g.root_cluster = le32(b + 44);
    if (g.root_cluster < 2 || g.root_cluster > g.max_cluster) return false;
  }
  *out = g;
  return true;
}

bool fat_entry_place(const geometry& g, std::uint32_t c, std::uint64_t* pos, std::size_t* width) {
  if (c < 2 || c > g.max_cluster) return false;
  // FAT12 packs two entries into three bytes: cluster 4 starts at byte 6, cluster 5 at byte 7,
  // sharing that byte.
  const std::uint64_t at = g.type == 12   ? c + c / 2
                           : g.type == 16 ? std::uint64_t(c) * 2
                                          : std::uint64_t(c) * 4;
  const std::size_t w = g.type == 32 ? 4 : 2;
  if (at + w > g.fat_bytes) return false;
  *pos = g.fat_offset + at;
  *width = w;
  return true;
}

std::uint32_t decode_fat_entry(const geometry& g, std::uint32_t c, const unsigned char* p) {
  std::uint32_t next;
  if (g.type == 12) {
    next = le16(p);
    // From a word 0xABCD an odd cluster takes the upper twelve bits, 0xABC, and an even one the
    // lower twelve, 0xBCD.
    next = (c & 1) ? next >> 4 : next & 0xFFF;
  } else if (g.type == 16) {
    next = le16(p);
  } else {
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
    next = le32(p) & 0x0FFFFFFF;
  }
  // Zero is never a valid cluster, so it can stand for every way a chain stops.
  return next >= 2 && next <= g.max_cluster ? next : 0;
}

std::uint32_t next_cluster(image_bytes image, const geometry& g, std::uint32_t c) {
  std::uint64_t pos;
  std::size_t width;
  if (!fat_entry_place(g, c, &pos, &width)) return 0;
  // Comparing pos first keeps the subtraction from wrapping.
  if (pos > image.size() || image.size() - pos < width) return 0;
  return decode_fat_entry(g, c, image.data() + pos);
}

unsigned char short_name_checksum(const unsigned char* name11) {
  unsigned char sum = 0;
  // Rotates the sum right by one bit, then adds the byte modulo 256: 0x01 becomes 0x80, and adding
  // 0x41 gives 0xC1. The raw bytes count, padding blanks included.
  for (int i = 0; i < 11; ++i)
    sum = static_cast<unsigned char>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name11[i]);
  return sum;
}

std::size_t short_name(const unsigned char* entry, bool apply_case, code_page names, char* out,
                       std::size_t cap) {
  const bool lower_base = apply_case && (entry[12] & 0x08) != 0;
  const bool lower_ext = apply_case && (entry[12] & 0x10) != 0;
  int base_end = 8;
  while (base_end > 0 && entry[base_end - 1] == ' ') --base_end;
  int ext_end = 11;
  while (ext_end > 8 && entry[ext_end - 1] == ' ') --ext_end;
  std::size_t len = 0;
  for (int i = 0; i < base_end; ++i) {
    // A first byte of 0xE5 on disk marks a deleted entry, so a name that really begins with it is
    // stored with 0x05.
    const unsigned char b = (i == 0 && entry[0] == 0x05) ? 0xE5 : entry[i];
    put_char(b, lower_base, names, out, cap, &len);
  }
  // An extension of blanks only gives no dot either.
  if (ext_end > 8) {
    if (len < cap) out[len++] = '.';
    for (int i = 8; i < ext_end; ++i) put_char(entry[i], lower_ext, names, out, cap, &len);
  }
  return len;
}

}  // namespace fat
