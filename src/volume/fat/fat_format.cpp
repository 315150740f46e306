// Boot sector, allocation table and entry names of a FAT volume.

#include "volume/fat/fat_format.h"

#include <algorithm>

#include "base/utf16.h"

namespace fat {

namespace {

// Turns the raw bytes of a FAT volume into offsets, cluster links and UTF-8 names, keeping no
// state between calls. read_boot_sector comes first: it checks the parameter block and fills a
// geometry, whose type, offsets and max_cluster the cluster functions rely on. next_cluster asks
// fat_entry_place where an entry lies, checks that place against the image and hands the bytes to
// decode_fat_entry. The name functions need no geometry and work on the bytes of a directory entry
// alone.
bool power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Code page 437, bytes 0x80-0xFF, as Unicode code points.
constexpr std::uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};


// The capital letters of code page 437 beyond ASCII (Ç Ä Å É Æ Ö Ü Ñ Γ Σ Φ
// Θ Ω): each one's small letter lies 0x20 above it in Unicode.
constexpr bool cp437_capital(unsigned char b) {
  switch (b) {
    case 0x80: case 0x8E: case 0x8F: case 0x90: case 0x92: case 0x99: case 0x9A:
    case 0xA5: case 0xE2: case 0xE4: case 0xE8: case 0xE9: case 0xEA:
      return true;
    default:
      return false;
  }
}

// Appends the code-page-437 byte b (lower-cased when asked: every capital
// letter that has a small one) to out at *len, if it fits in cap.
void put_cp437(unsigned char b, bool lower, char* out, std::size_t cap, std::size_t* len) {
  // Only A-Z change here; a capital above 0x7F is lowered after the table lookup instead, so 0x90
  // becomes U+00C9 + 0x20 = U+00E9.
  if (lower && b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + ('a' - 'A'));
  char buf[4];
  const std::size_t n = unnameable(b) ? encode_utf8(replacement, buf)
                        : b < 0x80    ? (buf[0] = char(b), 1)
                                      : encode_utf8(cp437_high[b - 0x80] + (lower && cp437_capital(b) ? 0x20 : 0), buf);
  // A character is written whole or not at all, so out never ends in a partial UTF-8 sequence.
  // *len must not exceed cap, or the unsigned subtraction wraps.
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
  if (!power_of_two(sectors_per_cluster)) return false;
  if (reserved == 0 || fats == 0) return false;
  if (media != 0xF0 && media < 0xF8) return false;

  const bool fat32 = fat16_size == 0;
  const std::uint64_t fat_sectors = fat32 ? le32(b + 36) : fat16_size;
  if (fat_sectors == 0) return false;
  const std::uint64_t total = total16 != 0 ? total16 : total32;
  // Rounded up to whole sectors, since the data area starts on a sector boundary: 100 entries of
  // 32 bytes take 7 sectors of 512.
  const std::uint64_t root_sectors =
      fat32 ? 0 : (std::uint64_t(root_entries) * 32 + bytes_per_sector - 1) / bytes_per_sector;
  if (!fat32 && root_entries == 0) return false;
  const std::uint64_t meta = reserved + fats * fat_sectors + root_sectors;
  // Keeps the subtraction below from wrapping. A volume of 2880 sectors with 1 reserved, two FATs
  // of 9 and 14 root sectors has meta = 33, which leaves 2847 clusters of one sector, hence FAT12.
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
    // An active FAT number beyond the count of FATs is ignored and the first FAT is used.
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
  const std::uint64_t type_max = g.type == 12 ? 0xFF6 : g.type == 16 ? 0xFFF6 : 0x0FFFFFF6;
  if (entries < 3) return false;
  // Numbering starts at 2, so the last of n clusters is n + 1, while a table of n entries ends at
  // n - 1. type_max keeps the bad and end-of-chain marks out of the valid range. For 2847 clusters
  // and a 4608-byte FAT12 table: min(2848, 3071, 4086) = 2848.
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
  // FAT12 packs two entries into three bytes: cluster 5 starts within byte 5 + 2 = 7, and its 12
  // bits reach into byte 8, hence a width of 2.
  const std::uint64_t at = g.type == 12   ? c + c / 2
                           : g.type == 16 ? std::uint64_t(c) * 2
                                          : std::uint64_t(c) * 4;
  const std::size_t w = g.type == 32 ? 4 : 2;
  // Bounds the entry by its own FAT only; the image may still be shorter, which next_cluster
  // checks.
  if (at + w > g.fat_bytes) return false;
  *pos = g.fat_offset + at;
  *width = w;
  return true;
}

std::uint32_t decode_fat_entry(const geometry& g, std::uint32_t c, const unsigned char* p) {
  std::uint32_t next;
  if (g.type == 12) {
    next = le16(p);
    // An odd cluster owns the upper 12 bits and an even one the lower: 0x1234 gives 0x123 or
    // 0x234.
    next = (c & 1) ? next >> 4 : next & 0xFFF;
  } else if (g.type == 16) {
    next = le16(p);
  } else {
    // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
    next = le32(p) & 0x0FFFFFFF;
  }
  return next >= 2 && next <= g.max_cluster ? next : 0;
}

std::uint32_t next_cluster(image_bytes image, const geometry& g, std::uint32_t c) {
  std::uint64_t pos;
  std::size_t width;
  if (!fat_entry_place(g, c, &pos, &width)) return 0;
  // Testing pos first keeps the subtraction from wrapping, and subtracting avoids an overflow in
  // pos + width.
  if (pos > image.size() || image.size() - pos < width) return 0;
  return decode_fat_entry(g, c, image.data() + pos);
}

unsigned char short_name_checksum(const unsigned char* name11) {
  unsigned char sum = 0;
  // Rotates the sum right by one bit, then adds the byte modulo 256. All 11 bytes count as stored,
  // padding blanks included.
  for (int i = 0; i < 11; ++i)
    sum = static_cast<unsigned char>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + name11[i]);
  return sum;
}

std::size_t short_name(const unsigned char* entry, bool apply_case, char* out, std::size_t cap) {
  const bool lower_base = apply_case && (entry[12] & 0x08) != 0;
  const bool lower_ext = apply_case && (entry[12] & 0x10) != 0;
  // Only trailing blanks are padding; a blank inside the base or extension stays in the name.
  int base_end = 8;
  while (base_end > 0 && entry[base_end - 1] == ' ') --base_end;
  int ext_end = 11;
  while (ext_end > 8 && entry[ext_end - 1] == ' ') --ext_end;
  std::size_t len = 0;
  for (int i = 0; i < base_end; ++i) {
    // A first byte of 0xE5 marks a deleted entry, so a name that really begins with it is stored
    // with 0x05.
    const unsigned char b = (i == 0 && entry[0] == 0x05) ? 0xE5 : entry[i];
    put_cp437(b, lower_base, out, cap, &len);
  }
  if (ext_end > 8) {
    if (len < cap) out[len++] = '.';
    for (int i = 8; i < ext_end; ++i) put_cp437(entry[i], lower_ext, out, cap, &len);
  }
  return len;
}

}  // namespace fat
