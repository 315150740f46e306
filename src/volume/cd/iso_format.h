// The on-disc layout of ISO 9660, its Joliet supplement and the older High
// Sierra format: volume descriptors, directory records, names and dates.
// Pure functions over bytes the caller has read; host-free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/dos.h"
#include "base/endian.h"
#include "source/source.h"

namespace iso {

inline constexpr std::size_t sector_bytes = 2048;

// A directory's place: its first byte in the source and its length.
struct extent {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
};

// What the volume descriptors from sector 16 on say.
struct volume_info {
  bool high_sierra = false;
  std::uint32_t block_bytes = sector_bytes;  // the logical block size
  extent primary_root;
  bool has_joliet = false;
  extent joliet_root;
};

// Reads the descriptors at sector 16 and after (up to the set terminator
// or a bounded count).  False when there is no primary volume descriptor
// of either format, or its root directory does not start in the source.
bool read_volume_info(const byte_source& src, volume_info* out);

// Record flags (ISO 9660 and High Sierra alike).
inline constexpr unsigned char flag_existence = 0x01;  // hidden from the user
inline constexpr unsigned char flag_directory = 0x02;
inline constexpr unsigned char flag_associated = 0x04;
inline constexpr unsigned char flag_multi_extent = 0x80;  // more records of the file follow

// One directory record, decoded.
struct record {
  std::size_t length = 0;         // bytes the record takes
  std::uint64_t data_offset = 0;  // its extent's first byte (past any extended attribute record)
  std::uint32_t data_bytes = 0;
  unsigned char flags = 0;
  FDATE date = 0;
  FTIME time = 0;
  const unsigned char* name = nullptr;  // the file identifier as recorded
  std::size_t name_bytes = 0;
};

// Decodes the record at p, which has `room` bytes left in its sector.
// False when there is no record there: a zero length byte (the padding to
// the sector's end) or a record that does not fit or is malformed (either
// way the rest of the sector is skipped).
bool decode_record(const unsigned char* p, std::size_t room, bool high_sierra, std::uint32_t block_bytes,
                   record* out);

// "." and "..": the identifiers 0x00 and 0x01.
inline bool is_dot_record(const record& r) { return r.name_bytes == 1 && r.name[0] <= 1; }

// A primary (or High Sierra) identifier as a name into out (cap bytes):
// the version ";n" and then a trailing "." removed, upper case when asked.
// 0 when it leaves no name, or holds a byte no name may hold (a control
// byte, "/" or "\").
std::size_t primary_name(const unsigned char* id, std::size_t len, bool upper, char* out, std::size_t cap);

// A Joliet identifier (UCS-2, big-endian) as UTF-8 into out, with a
// version ";n" removed; 0 when empty or it does not fit.
std::size_t joliet_name(const unsigned char* id, std::size_t len, char* out, std::size_t cap);

}  // namespace iso
