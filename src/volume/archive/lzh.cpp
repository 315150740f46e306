// LZH: headers of levels 0 to 3 one after another, each followed by its
// compressed data, until a zero byte.
//
// Levels 0 and 1 keep the DOS date and time words and the attribute byte
// in the fixed part (whose checksum must be right); level 1 adds extended
// headers after it, counted in the data's size.  Levels 2 and 3 hold the
// whole header in one block of extended headers and a time in seconds
// since 1970.  Extended headers give the file name (0x01), the directory
// (0x02, parts separated by 0xFF), the MS-DOS attribute (0x40) and the
// Unix mode (0x50); names are code page 437.  A member stored (-lh0-,
// or LArc's -lz4-) gives its bytes in place.

#include <algorithm>
#include <string>

#include "base/codepage.h"
#include "source/probe.h"
#include "volume/archive/formats.h"

namespace archive {

namespace {

// "-lh?-" or "-lz?-", the methods of every LZH archiver.
bool method_at(const unsigned char* p) { return p[0] == '-' && p[1] == 'l' && (p[2] == 'h' || p[2] == 'z') && p[4] == '-'; }
bool directory_method(const unsigned char* p) { return p[3] == 'd'; }
bool stored_method(const unsigned char* p) { return (p[2] == 'h' && p[3] == '0') || (p[2] == 'z' && p[3] == '4'); }

// What the extended headers tell.
struct extended {
  std::string file_name;
  std::string dir_name;
  bool has_name = false;
  bool has_dos_attr = false;
  std::uint16_t dos_attr = 0;
  bool has_mode = false;
  std::uint16_t mode = 0;
};

void take_extended(unsigned type, const unsigned char* data, std::size_t n, extended* x) {
  const std::string_view text(reinterpret_cast<const char*>(data), n);
  switch (type) {
    case 0x01:
      x->file_name.assign(text);
      x->has_name = true;
      break;
    case 0x02:
      x->dir_name.assign(text);
      break;
    case 0x40:
      if (n >= 2) x->has_dos_attr = true, x->dos_attr = le16(data);
      break;
    case 0x50:
      if (n >= 2) x->has_mode = true, x->mode = le16(data);
      break;
    default:
      break;
  }
}

// Reads the chain of extended headers from `at`, the first of `first`
// bytes, each `width` (2 or 4) bytes of size at its end, none passing
// `limit`.  Where the chain ended (its bytes), or false when it is damaged.
bool read_extended(header_reader& r, std::uint64_t at, std::uint64_t first, std::size_t width, std::uint64_t limit,
                   extended* x, std::uint64_t* used) {
  std::uint64_t n = first;
  *used = 0;
  while (n != 0) {
    if (n < 1 + width || n > header_reader::max_request || at > limit || limit - at < n) return false;
    const unsigned char* p = r.at(at, std::size_t(n));
    if (!p) return false;
    take_extended(p[0], p + 1, std::size_t(n) - 1 - width, x);
    const std::uint64_t next = width == 2 ? le16(p + n - 2) : le32(p + n - 4);
    at += n;
    *used += n;
    n = next;
  }
  return true;
}

// The member's path: the directory header's parts, then the name.
std::string path_of(std::string dir, const std::string& file, code_page names) {
  std::replace(dir.begin(), dir.end(), '\xFF', '/');
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string bytes = dir + file;
  std::replace(bytes.begin(), bytes.end(), '\xFF', '/');
  std::string out;
  append_code_page(bytes, names, out);
  return out;
}

// One header at pos; false at the end or where it is damaged.  *next is
// where the following header starts.
bool read_member(header_reader& r, std::uint64_t pos, tree_builder& tree, std::uint64_t* next) {
  const std::uint64_t size = r.size();
  const unsigned char* p = r.at(pos, std::size_t(std::min<std::uint64_t>(size - pos, 26)));
  if (!p || size - pos < 22) return false;
  const unsigned level = p[20];
  if (!method_at(p + 2) || level > 3) return false;
  const bool directory = directory_method(p + 2);
  member_data where;
  where.method = stored_method(p + 2) ? 0 : 1;
  entry_details d;
  d.size = le32(p + 11);
  std::uint64_t packed = le32(p + 7);
  extended x;
  std::uint64_t data_at;
  if (level <= 1) {
    const std::size_t head = std::size_t(p[0]) + 2;
    if (head < 24) return false;
    const unsigned char* h = r.at(pos, head);
    if (!h) return false;
    unsigned char sum = 0;
    for (std::size_t i = 2; i < head; ++i) sum = static_cast<unsigned char>(sum + h[i]);
    if (sum != h[1]) return false;
    const std::size_t name_len = h[21];
    if (22 + name_len > head) return false;
    x.file_name.assign(reinterpret_cast<const char*>(h + 22), name_len);
    d.words_ready = true;
    d.time = le16(h + 15);
    d.date = le16(h + 17);
    d.attr = dos_attributes(h[19]);
    data_at = pos + head;
    if (level == 1) {
      if (head < 27 + name_len) return false;
      std::uint64_t used;
      const std::uint16_t first = le16(h + head - 2);
      // The extended headers are the first part of the counted data.
      if (!read_extended(r, data_at, first, 2, size, &x, &used) || used > packed) return false;
      data_at += used;
      packed -= used;
    }
  } else {
    const std::size_t width = level == 2 ? 2 : 4;
    if (size - pos < (level == 2 ? 26u : 32u)) return false;
    const unsigned char* h = r.at(pos, level == 2 ? 26 : 32);
    if (!h) return false;
    const std::uint64_t head = level == 2 ? le16(h) : le32(h + 24);
    const std::uint64_t first = level == 2 ? le16(h + 24) : le32(h + 28);
    const std::uint64_t fixed = level == 2 ? 26 : 32;
    if (level == 3 && le16(h) != 4) return false;
    if (head < fixed || size - pos < head) return false;
    d.unix_time = le32(h + 15);
    std::uint64_t used;
    if (!read_extended(r, pos + fixed, first, width, pos + head, &x, &used)) return false;
    d.attr = FILE_ARCHIVED;
    data_at = pos + head;
  }
  if (x.has_dos_attr)
    d.attr = dos_attributes(x.dos_attr);
  else if (level >= 2 && x.has_mode)
    d.attr = unix_attributes(x.mode, directory);
  // The "generic" byte 0x20 that LHa for Unix writes for every member
  // says nothing of a directory.
  if (directory && d.attr == FILE_ARCHIVED) d.attr = 0;
  if (size - data_at < packed) return false;
  *next = data_at + packed;
  if (directory) d.size = 0;
  where.place = data_at;
  where.packed = packed;
  tree.add(path_of(x.dir_name, x.file_name, tree.dos_names()), directory, d, &where);
  return true;
}

}  // namespace

bool read_lzh(const byte_source& src, tree_builder& tree) {
  tree.set_access(stored_members);
  header_reader r(src, 4096);
  std::uint64_t pos = 0;
  if (!read_member(r, 0, tree, &pos)) return false;
  while (pos < r.size() && read_member(r, pos, tree, &pos)) {
  }
  return true;
}

bool probe_lzh(const probe_bytes& p) { return p.head_len >= 7 && method_at(p.head + 2); }

}  // namespace archive
