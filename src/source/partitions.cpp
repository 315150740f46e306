// MBR partition tables and their extended chains.

#include "source/partitions.h"

#include <zlib.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/endian.h"

namespace {

constexpr std::uint64_t table_sector = 512;  // partition tables count in 512-byte sectors

bool is_extended(unsigned char type) { return type == 0x05 || type == 0x0F || type == 0x85; }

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

std::uint32_t crc_of(const unsigned char* p, std::size_t n) {
  return std::uint32_t(crc32(crc32(0L, Z_NULL, 0), p, uInt(n)));
}

// GPT: a header at LBA 1 (its copy at the last LBA), and an array of
// entries it points to.  Both carry a CRC32.
constexpr std::size_t gpt_max_entries_bytes = 1u << 20;

bool is_protective(const unsigned char (&mbr)[table_sector]) {
  for (int slot = 0; slot < 4; ++slot)
    if (mbr[446 + 16 * slot + 4] == 0xEE) return true;
  return false;
}

// Reads the GPT header at `lba` and its entry array into *entries; false
// when either is missing, not wholly in the source or fails its CRC.
bool gpt_at(const byte_source& disk, std::uint64_t lba, std::vector<unsigned char>* entries,
            std::uint32_t* count, std::uint32_t* entry_size) {
  unsigned char h[table_sector];
  if (lba == 0 || lba > disk.size() / table_sector || !disk.read(lba * table_sector, table_sector, h)) return false;
  if (std::string_view(reinterpret_cast<const char*>(h), 8) != "EFI PART") return false;
  const std::uint32_t header_size = le32(h + 12);
  if (header_size < 92 || header_size > table_sector) return false;
  const std::uint32_t stored = le32(h + 16);
  for (int i = 16; i < 20; ++i) h[i] = 0;
  if (crc_of(h, header_size) != stored) return false;
  if (le64(h + 24) != lba) return false;
  const std::uint64_t array_lba = le64(h + 72);
  *count = le32(h + 80);
  *entry_size = le32(h + 84);
  if (*entry_size < 128 || *entry_size % 8 != 0 || *count == 0) return false;
  const std::uint64_t bytes = std::uint64_t(*count) * *entry_size;
  if (bytes > gpt_max_entries_bytes || array_lba > disk.size() / table_sector) return false;
  entries->resize(std::size_t(bytes));
  if (!disk.read(array_lba * table_sector, entries->size(), entries->data())) return false;
  return crc_of(entries->data(), entries->size()) == le32(h + 88);
}

// The partitions of a GPT disk, numbered by their slot in the array from 1
// as Linux numbers them; the backup header at the last LBA is read when
// the primary one is damaged.
void for_each_gpt_partition(const byte_source& disk,
                            const std::function<bool(int, std::uint64_t, std::uint64_t)>& found) {
  std::vector<unsigned char> entries;
  std::uint32_t count = 0, entry_size = 0;
  if (!gpt_at(disk, 1, &entries, &count, &entry_size) &&
      !gpt_at(disk, disk.size() / table_sector - 1, &entries, &count, &entry_size))
    return;
  const std::uint64_t sectors = disk.size() / table_sector;
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* e = entries.data() + std::size_t(i) * entry_size;
    bool used = false;
    for (int b = 0; b < 16 && !used; ++b) used = e[b] != 0;
    const std::uint64_t first = le64(e + 32), last = le64(e + 40);
    if (!used || first == 0 || last < first || first >= sectors) continue;
    if (!found(int(i) + 1, first * table_sector, (std::min(last, sectors - 1) - first + 1) * table_sector)) return;
  }
}

}  // namespace

bool has_partition_table(const byte_source& disk) {
  unsigned char mbr[table_sector];
  return table_at(disk, 0, mbr) && is_table(mbr);
}

bool is_extended_partition(const byte_source& disk, int number) {
  unsigned char mbr[table_sector];
  if (number < 1 || number > 4 || !table_at(disk, 0, mbr) || !is_table(mbr) || is_protective(mbr)) return false;
  const unsigned char* p = mbr + 446 + 16 * (number - 1);
  return le32(p + 12) != 0 && is_extended(p[4]);
}

void for_each_partition(const byte_source& disk,
                        const std::function<bool(int, std::uint64_t, std::uint64_t)>& found) {
  unsigned char mbr[table_sector];
  if (!table_at(disk, 0, mbr) || !is_table(mbr)) return;
  if (is_protective(mbr)) {
    for_each_gpt_partition(disk, found);
    return;
  }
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
