// MBR partition tables and their extended chains.

#include "source/partitions.h"

namespace {

constexpr std::uint64_t table_sector = 512;  // partition tables count in 512-byte sectors

bool is_extended(unsigned char type) { return type == 0x05 || type == 0x0F || type == 0x85; }

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// Reads the partition-table sector at byte `at` into s; false when it is
// not wholly in the source or lacks the 0x55AA signature.
bool table_at(const byte_source& disk, std::uint64_t at, unsigned char (&s)[table_sector]) {
  return disk.read(at, table_sector, s) && s[510] == 0x55 && s[511] == 0xAA;
}

bool is_table(const unsigned char (&mbr)[table_sector]) {
  bool used = false;
  for (int slot = 0; slot < 4; ++slot) {
    const unsigned char* p = mbr + 446 + 16 * slot;
    if ((p[0] & 0x7F) != 0) return false;
    if (le32(p + 12) == 0) continue;
    if (le32(p + 8) == 0) return false;
    used = true;
  }
  return used;
}

}  // namespace

bool has_partition_table(const byte_source& disk) {
  unsigned char mbr[table_sector];
  return table_at(disk, 0, mbr) && is_table(mbr);
}

void for_each_partition(const byte_source& disk,
                        const std::function<bool(int, std::uint64_t, std::uint64_t)>& found) {
  unsigned char mbr[table_sector];
  if (!table_at(disk, 0, mbr) || !is_table(mbr)) return;
  for (int slot = 0; slot < 4; ++slot) {
    const unsigned char* p = mbr + 446 + 16 * slot;
    if (le32(p + 12) == 0) continue;
    if (!found(slot + 1, std::uint64_t(le32(p + 8)) * table_sector, std::uint64_t(le32(p + 12)) * table_sector))
      return;
  }
  int number = 5;
  int links = 0;
  for (int slot = 0; slot < 4; ++slot) {
    const unsigned char* p = mbr + 446 + 16 * slot;
    if (le32(p + 12) == 0 || !is_extended(p[4])) continue;
    const std::uint64_t first = le32(p + 8);
    const std::uint64_t first_size = le32(p + 12);
    std::uint64_t here = first;
    std::uint64_t here_size = first_size;
    unsigned char ebr[table_sector];
    while (++links <= 128) {
      if (!table_at(disk, here * table_sector, ebr)) break;
      // The data partitions of this link (usually the first entry; the
      // third and fourth only when they lie inside the link and the
      // extended partition, as they may hold garbage).
      for (int i = 0; i < 4; ++i) {
        const unsigned char* e = ebr + 446 + 16 * i;
        const std::uint64_t start = le32(e + 8), size = le32(e + 12);
        if (size == 0 || is_extended(e[4])) continue;
        if (i >= 2 && (start + size > here_size || here + start + size > first + first_size)) continue;
        if (!found(number++, (here + start) * table_sector, size * table_sector)) return;
      }
      // The next link, relative to the start of the extended partition.
      const unsigned char* next = nullptr;
      for (int i = 0; i < 4 && !next; ++i) {
        const unsigned char* e = ebr + 446 + 16 * i;
        if (le32(e + 12) != 0 && is_extended(e[4])) next = e;
      }
      if (!next) break;
      here = first + le32(next + 8);
      here_size = le32(next + 12);
    }
  }
}
