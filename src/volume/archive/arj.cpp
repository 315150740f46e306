// ARJ: the main header, then one local header per member, each followed by
// its extended headers and its compressed data, until a header of size 0.
// A header counts only when its CRC-32 is right; the first wrong one ends
// the reading.  Members made on DOS-like hosts keep the DOS attribute
// byte and date and time words; Unix-made ones a mode and a time in
// seconds since 1970.  A volume of a multi-volume set is read as it is: the
// members (and parts of members) it holds.  A member stored whole (method
// 0, not garbled, not split across volumes) gives its bytes in place.

#include <zlib.h>

#include <string>

#include "base/codepage.h"
#include "source/probe.h"
#include "volume/archive/formats.h"

namespace archive {

namespace {

constexpr std::size_t max_basic = 2600;  // the largest basic header ARJ writes
constexpr std::size_t fixed_bytes = 30;  // the fixed part of a local header

// The flags of a local header: garbled (encrypted with a password), and
// the data continued in the next volume or from the one before.
enum : unsigned char { flag_garbled = 0x01, flag_volume = 0x04, flag_extfile = 0x08 };

enum : unsigned char { file_binary = 0, file_text = 1, file_comment = 2, file_directory = 3, file_label = 4, file_chapter = 5 };

// Host systems whose access mode is the DOS attribute byte: MS-DOS, OS/2,
// Windows 95 and Windows NT.
bool dos_like(unsigned host) { return host == 0 || host == 5 || host == 10 || host == 11; }
// A Unix-made member keeps its mode and its time in seconds since 1970.
constexpr unsigned unix_host = 2;

// A header at pos: its basic part (into basic) and where its data starts.  False at the end marker, or where it is damaged.
bool read_header(header_reader& r, std::uint64_t pos, std::string& basic, std::uint64_t* after) {
  const unsigned char* p = r.at(pos, 4);
  if (!p || p[0] != 0x60 || p[1] != 0xEA) return false;
  const std::size_t len = le16(p + 2);
  if (len == 0 || len > max_basic) return false;
  p = r.at(pos + 4, len + 4);
  if (!p) return false;
  if (std::uint32_t(crc32(0, p, uInt(len))) != le32(p + len)) return false;
  basic.assign(reinterpret_cast<const char*>(p), len);
  std::uint64_t at = pos + 4 + len + 4;
  // Extended headers: a size, then that many bytes and a CRC-32, until a
  // size of 0.
  for (;;) {
    const unsigned char* x = r.at(at, 2);
    if (!x) return false;
    const std::size_t n = le16(x);
    at += 2;
    if (n == 0) break;
    if (r.size() - at < n + 4) return false;
    at += n + 4;
  }
  *after = at;
  return true;
}

// The text of a zero-terminated field at `from` in the header.
std::string_view field(const std::string& basic, std::size_t from) {
  if (from >= basic.size()) return {};
  const std::size_t end = basic.find('\0', from);
  return std::string_view(basic).substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

bool read_arj(const byte_source& src, tree_builder& tree) {
  tree.set_access(stored_members);
  header_reader r(src, 4096);
  std::string basic;
  std::uint64_t pos;
  if (!read_header(r, 0, basic, &pos) || basic.size() < fixed_bytes) return false;
  std::string name;
  while (read_header(r, pos, basic, &pos)) {
    const auto* b = reinterpret_cast<const unsigned char*>(basic.data());
    const std::size_t first = b[0];
    if (first < fixed_bytes || first > basic.size()) break;
    const unsigned host = b[3];
    const unsigned flags = b[4];
    const unsigned type = b[6];
    const std::uint64_t packed = le32(b + 12);
    if (r.size() - pos < packed) break;
    member_data where;
    where.place = pos;
    where.packed = packed;
    where.method = b[5] == 0 ? 0 : 1;
    where.encrypted = (flags & flag_garbled) != 0;
    const bool split = (flags & (flag_volume | flag_extfile)) != 0;
    pos += packed;
    if (type == file_comment || type == file_label || type == file_chapter) continue;
    const bool directory = type == file_directory;
    entry_details d;
    if (host == unix_host) {
      d.unix_time = le32(b + 8);
    } else {
      d.words_ready = true;
      d.time = le16(b + 8);
      d.date = le16(b + 10);
    }
    d.size = directory ? 0 : le32(b + 16);
    const std::uint16_t mode = le16(b + 26);
    d.attr = dos_like(host) ? dos_attributes(mode) : host == unix_host ? unix_attributes(mode, directory) : FILE_ARCHIVED;
    name.clear();
    append_code_page(field(basic, first), tree.dos_names(), name);
    tree.add(name, directory, d, split ? nullptr : &where);
  }
  return true;
}

bool probe_arj(const probe_bytes& p) { return p.head_len >= 2 && p.head[0] == 0x60 && p.head[1] == 0xEA; }

}  // namespace archive
