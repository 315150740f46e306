// The on-disk structures of a FAT volume, read from its bytes: the boot
// sector and its parameter block, the allocation table, and the names of
// directory entries.  Host-free; every read is checked against the image's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/codepage.h"
#include "base/endian.h"
#include "base/utf16.h"

namespace fat {

using image_bytes = std::span<const unsigned char>;

// Where the parts of one FAT volume lie, as byte offsets from the start of
// the volume, and how big they are.
struct geometry {
  int type = 0;                     // 12, 16 or 32
  std::uint32_t cluster_bytes = 0;  // bytes per cluster
  std::uint64_t fat_offset = 0;     // the allocation table in use
  std::uint64_t fat_bytes = 0;
  std::uint64_t root_offset = 0;   // FAT12/16: the fixed root directory
  std::uint32_t root_bytes = 0;    // FAT12/16: its size (entries * 32)
  std::uint32_t root_cluster = 0;  // FAT32: first cluster of the root
  std::uint64_t data_offset = 0;   // cluster 2
  // The highest cluster number in use: the cluster count + 1, lowered to
  // what the allocation table can describe.  Valid clusters are 2..max.
  std::uint32_t max_cluster = 0;
};

// Reads the boot sector at the start of a volume from its first 512 bytes.
// True, with *out filled (offsets from the start of the volume), when it
// holds a sane parameter block: a jump byte 0xEB or 0xE9, bytes per sector a
// power of two 512..4096, sectors per cluster a power of two, at least one
// reserved sector and one FAT, a known media byte, a root directory
// (FAT12/16) or a root cluster in range (FAT32), and some data sectors.  The
// 0x55AA signature is not required.  The type is FAT32 when the 16-bit FAT
// size is zero, otherwise FAT12 below 4085 clusters and FAT16 above.
bool read_boot_sector(const unsigned char (&sector)[512], geometry* out);

// The cluster after c in its chain, by the allocation table; 0 when c's
// entry marks the end of the chain, is free, bad or out of range, or lies
// outside the image.
std::uint32_t next_cluster(image_bytes image, const geometry& g, std::uint32_t c);

// The two halves of next_cluster, for a reader that fetches the bytes
// itself: where cluster c's entry lies (its byte offset in the image and
// its width, 2 or 4; false when c or the entry is out of range), and the
// cluster after c from those bytes (0 as next_cluster gives it).
bool fat_entry_place(const geometry& g, std::uint32_t c, std::uint64_t* pos, std::size_t* width);
std::uint32_t decode_fat_entry(const geometry& g, std::uint32_t c, const unsigned char* p);

// The checksum of an 8.3 name (11 bytes) that its long-name slots carry.
unsigned char short_name_checksum(const unsigned char* name11);

// Writes the 8.3 name of the 32-byte directory entry `entry` as UTF-8 into
// out (cap bytes; 36 always suffice) and returns its length: the base and
// the extension with trailing blanks trimmed, joined with "." when there is
// an extension, decoded from the code page `names`; a leading 0x05 stands
// for 0xE5.  With apply_case, the lower-case flags of byte 12 (0x08 base,
// 0x10 extension) turn every capital letter to its small letter (É to é, Σ
// to σ, as well as A-Z).  A control byte, "/" or "\" (which no DOS name
// holds, and no path can carry), and a byte the code page gives no
// character become U+FFFD.  Stops short when cap is too small (never writes
// past it).
std::size_t short_name(const unsigned char* entry, bool apply_case, code_page names, char* out,
                       std::size_t cap);

// Long names: UTF-16 units as UTF-8 (base/utf16.h).
using ::utf16_to_utf8;

// Little-endian reads (base/endian.h), also named fat::le16 and fat::le32.
using ::le16;
using ::le32;

}  // namespace fat
