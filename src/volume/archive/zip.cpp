// ZIP: the end of central directory record (searched for in the last
// 64 KiB and 22 bytes, where its comment ends), the ZIP64 end record it
// may point to, then the central directory, record after record.
//
// The central directory is walked forwards from its start while records
// carry their signature and lie inside it (inside the source when its
// size is not believable); the counts of the end records are not trusted,
// so an absurd count or size costs nothing.  When the stored offset does
// not find the directory but the end record's place does (bytes put in
// front of the archive, as a self-extractor has), the place is used.
//
// A ZIP without its end record, or whose directory holds fewer records
// than the end records count, is read from its local headers as well,
// member after member from the start, and the reading that finds more
// members is kept.  A member whose sizes follow its data (flag bit 3)
// ends at the data descriptor that confirms its packed size; a member cut
// short, and all after it, are left out.

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/codepage.h"
#include "source/inflate_source.h"
#include "source/probe.h"
#include "volume/archive/formats.h"

namespace archive {

namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::size_t end_bytes = 22;
constexpr std::size_t central_bytes = 46;
constexpr std::size_t max_comment = 65535;

struct directory_place {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t end = 0;  // where the end records start: the directory ends there
  std::uint64_t entries = 0;  // as the end records count them
};

// The end record's place, or false when there is none.
bool find_end(header_reader& r, std::uint64_t* at) {
  const std::uint64_t size = r.size();
  if (size < end_bytes) return false;
  const std::size_t tail = std::size_t(std::min<std::uint64_t>(size, end_bytes + max_comment));
  const unsigned char* t = r.at(size - tail, tail);
  if (!t) return false;
  for (std::size_t i = tail - end_bytes + 1; i-- > 0;) {
    if (le32(t + i) != end_signature) continue;
    if (i + end_bytes + le16(t + i + 20) > tail) continue;  // its comment would pass the end
    *at = size - tail + i;
    return true;
  }
  return false;
}

bool central_at(header_reader& r, std::uint64_t pos) {
  const unsigned char* p = r.at(pos, 4);
  return p && le32(p) == central_signature;
}

// The central directory's place from the end records.
directory_place locate(header_reader& r, std::uint64_t end_at) {
  directory_place d;
  const unsigned char* e = r.at(end_at, end_bytes);
  if (!e) return d;
  d.entries = le16(e + 10);
  d.size = le32(e + 12);
  d.offset = le32(e + 16);
  d.end = end_at;
  if (end_at >= 20) {
    const unsigned char* loc = r.at(end_at - 20, 20);
    if (loc && le32(loc) == zip64_locator_signature) {
      const std::uint64_t z = le64(loc + 8);
      const unsigned char* z64 = z < end_at ? r.at(z, 56) : nullptr;
      if (z64 && le32(z64) == zip64_end_signature) {
        d.entries = le64(z64 + 32);
        d.size = le64(z64 + 40);
        d.offset = le64(z64 + 48);
        d.end = z;
      }
    }
  }
  if (!central_at(r, d.offset) && d.size <= d.end && central_at(r, d.end - d.size)) d.offset = d.end - d.size;
  return d;
}

// The extra fields of a central record or a local header: the ZIP64
// sizes, the Info-ZIP Unicode path when it belongs to this name.
struct extras {
  bool has_size = false;
  std::uint64_t size = 0;
  std::uint64_t packed = 0;
  std::uint64_t local_header = 0;
  std::string_view unicode_path;
  bool zip64 = false;       // a ZIP64 field is there
  bool unix_owner = false;  // a field of Unix owners (Info-ZIP's or PKWARE's): made on Unix
};

// The ZIP64 field holds, in this order, the sizes and the offset whose
// 32-bit fields are all ones.
void read_zip64(const unsigned char* data, std::size_t n, std::uint32_t stored_size, std::uint32_t stored_packed,
                std::uint32_t stored_offset, extras& x) {
  std::size_t at = 0;
  if (stored_size == 0xFFFFFFFF && at + 8 <= n) {
    x.has_size = true;
    x.size = le64(data + at);
    at += 8;
  }
  if (stored_packed == 0xFFFFFFFF && at + 8 <= n) {
    x.packed = le64(data + at);
    at += 8;
  }
  if (stored_offset == 0xFFFFFFFF && at + 8 <= n) x.local_header = le64(data + at);
}

extras read_extras(const unsigned char* p, std::size_t len, std::uint32_t stored_size, std::uint32_t stored_packed,
                   std::uint32_t stored_offset, std::string_view name) {
  extras x;
  x.size = stored_size;
  x.packed = stored_packed;
  x.local_header = stored_offset;
  for (std::size_t at = 0; at + 4 <= len;) {
    const std::uint16_t tag = le16(p + at);
    const std::size_t n = le16(p + at + 2);
    const unsigned char* data = p + at + 4;
    if (n > len - at - 4) break;
    if (tag == 0x0001) {
      x.zip64 = true;
      read_zip64(data, n, stored_size, stored_packed, stored_offset, x);
    } else if (tag == 0x7875 || tag == 0x7855 || tag == 0x000D) {
      x.unix_owner = true;
    } else if (tag == 0x7075 && n >= 5 && data[0] == 1) {
      const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(name.data()), uInt(name.size())));
      const std::string_view text(reinterpret_cast<const char*>(data + 5), n - 5);
      if (crc == le32(data + 1) && valid_utf8(text)) x.unicode_path = text;
    }
    at += 4 + n;
  }
  return x;
}

bool dos_like(unsigned host) { return host == 0 || host == 6 || host == 11 || host == 14; }
bool unix_like(unsigned host) { return host == 3 || host == 19; }

bool ascii_only(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A member's name as the tree takes it, into name: UTF-8 when flagged or
// given in a Unicode Path field, or when made on Unix (or OS X), where zip
// stores names as the file system has them, and valid UTF-8; otherwise
// the DOS code page of the run (TRAWLEX_DOS_CODEPAGE).
void decode_name(std::string_view stored, std::uint16_t flags, const extras& x, bool from_unix, code_page cp,
                 std::string& name) {
  name.clear();
  if (flags & 0x0800)
    append_utf8_checked(stored, name);
  else if (!x.unicode_path.empty())
    append_utf8_checked(x.unicode_path, name);  // (control characters too become U+FFFD)
  else if (from_unix && !ascii_only(stored) && valid_utf8(stored))
    append_utf8_checked(stored, name);
  else
    append_code_page(stored, cp, name);  // (the same as UTF-8 for ASCII, at once)
}

bool ends_in_slash(std::string_view stored) {
  return !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
}

// A central record whole before limit: where its fields are (valid until
// the reader reads again) and what its extra fields say.
struct central_record {
  const unsigned char* h = nullptr;
  std::size_t length = 0;  // with its name, extra fields and comment
  std::string_view stored;  // the name as stored
  extras x;
};

bool read_central(header_reader& r, std::uint64_t pos, std::uint64_t limit, central_record& c) {
  if (pos > limit || limit - pos < central_bytes) return false;
  const unsigned char* h = r.at(pos, central_bytes);
  if (!h || le32(h) != central_signature) return false;
  const std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
  c.length = central_bytes + name_len + extra_len + comment_len;
  if (limit - pos < c.length) return false;
  const unsigned char* p = r.at(pos, c.length);
  if (!p) return false;
  c.h = p;
  c.stored = std::string_view(reinterpret_cast<const char*>(p + central_bytes), name_len);
  c.x = read_extras(p + central_bytes + name_len, extra_len, le32(p + 24), le32(p + 20), le32(p + 42), c.stored);
  return true;
}

// Adds the member a central record tells of; name is room for its name.
void add_central(const central_record& c, std::string& name, tree_builder& tree) {
  const unsigned char* h = c.h;
  const unsigned host = h[5];
  const std::uint16_t flags = le16(h + 8);
  const std::uint32_t external = le32(h + 38);
  entry_details details;
  details.words_ready = true;
  details.time = le16(h + 12);
  details.date = le16(h + 14);
  details.size = c.x.size;
  member_data where;
  where.place = c.x.local_header;
  where.packed = c.x.packed;
  where.method = le16(h + 10);
  where.encrypted = (flags & 1) != 0;
  decode_name(c.stored, flags, c.x, unix_like(host), tree.dos_names(), name);
  const bool slash = ends_in_slash(c.stored);
  bool directory;
  if (dos_like(host)) {
    directory = slash || (external & FILE_DIRECTORY) != 0;
    details.attr = dos_attributes(external & 0xFF);
  } else if (unix_like(host) && (external >> 16) != 0) {
    directory = slash || ((external >> 16) & 0170000) == 0040000;
    details.attr = unix_attributes(external >> 16, directory);
  } else {
    directory = slash;
    details.attr = directory ? FILE_DIRECTORY : FILE_ARCHIVED;
  }
  tree.add(name, directory, details, &where);
}

// Reads the central directory at d into the tree: the count of members
// read; *whole when it held as many records as the end records count.
std::uint64_t read_directory(header_reader& r, const directory_place& d, tree_builder& tree, bool* whole) {
  const bool sized = d.offset <= d.end && d.size <= d.end - d.offset;
  const std::uint64_t limit = sized ? d.offset + d.size : r.size();
  if (limit > d.offset) {
    // Room for the members the end record counts, as far as the directory
    // can hold them and up to a bound that a false count cannot pass; the
    // names take the bytes beyond the fixed part of each record.
    const std::uint64_t members = std::min<std::uint64_t>({d.entries, (limit - d.offset) / central_bytes, 65536});
    tree.reserve(std::size_t(members),
                 std::size_t(std::min<std::uint64_t>(limit - d.offset - members * central_bytes, 1u << 22)));
  }
  std::string name;
  std::uint64_t pos = d.offset, count = 0;
  for (central_record c; read_central(r, pos, limit, c); pos += c.length, ++count) add_central(c, name, tree);
  *whole = count >= d.entries;
  return count;
}

// --- Members read from their local headers, where the directory is cut ---

constexpr std::uint32_t local_signature = 0x04034B50;
constexpr std::uint32_t descriptor_signature = 0x08074B50;
constexpr std::uint32_t spanning_signature = 0x30304B50;  // "PK00": a split archive that fits in one part
constexpr std::size_t local_bytes = 30;

// A local header: where its fields are (valid until the reader reads
// again) and what its extra fields say.
struct local_record {
  const unsigned char* h = nullptr;
  std::size_t length = 0;  // with its name and extra fields
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::string_view stored;
  extras x;
};

bool read_local_record(header_reader& r, std::uint64_t pos, local_record& l) {
  const unsigned char* h = r.at(pos, local_bytes);
  if (!h || le32(h) != local_signature) return false;
  const std::size_t name_len = le16(h + 26);
  l.length = local_bytes + name_len + le16(h + 28);
  const unsigned char* p = r.at(pos, l.length);
  if (!p) return false;
  l.h = p;
  l.flags = le16(p + 6);
  l.method = le16(p + 8);
  l.stored = std::string_view(reinterpret_cast<const char*>(p + local_bytes), name_len);
  l.x = read_extras(p + local_bytes + name_len, l.length - local_bytes - name_len, le32(p + 22), le32(p + 18), 0,
                    l.stored);
  return true;
}

// Where the data of a member whose sizes follow it (flag bit 3) ends, its
// data beginning at data_at: at the first data descriptor after it whose
// packed size is its distance from data_at, with its signature, or
// without one where a header's signature follows it; a stored member's
// unpacked size must be the same.  The sizes are 64-bit when the local
// header has a ZIP64 field.  False when the source ends first.  Each byte
// is looked at once (a stretch's first bytes twice), so the walk over all
// members reads the source about once.
bool find_descriptor(header_reader& r, std::uint64_t data_at, bool zip64, bool stored, std::uint64_t* packed,
                     std::uint64_t* size, std::size_t* length) {
  const std::size_t sizes = zip64 ? 16 : 8;
  const std::size_t bare = 4 + sizes;  // the CRC and the sizes
  const auto read_sizes = [&](const unsigned char* at, std::uint64_t* p, std::uint64_t* u) {
    *p = zip64 ? le64(at) : le32(at);
    *u = zip64 ? le64(at + 8) : le32(at + 4);
  };
  constexpr std::size_t step = std::size_t(1) << 15;
  const std::uint64_t end = r.size();
  for (std::uint64_t q0 = data_at; q0 < end; q0 += step) {
    // The places q0 to q_end are looked at, with the bytes of a descriptor
    // before and after each in the stretch read.
    const std::uint64_t from = q0 - std::min<std::uint64_t>(q0 - data_at, bare);
    const std::uint64_t q_end = std::min<std::uint64_t>(end, q0 + step);
    const std::uint64_t to = std::min<std::uint64_t>(end, q_end + 4 + bare);
    const unsigned char* b = r.at(from, std::size_t(to - from));
    if (!b) return false;
    for (std::uint64_t q = q0; q < q_end; ++q) {
      const void* hit = std::memchr(b + (q - from), 'P', std::size_t(q_end - q));
      if (!hit) break;
      q = from + std::uint64_t(static_cast<const unsigned char*>(hit) - b);
      const unsigned char* at = b + (q - from);
      if (to - q < 4) break;
      std::uint64_t p, u;
      if (le32(at) == descriptor_signature && to - q >= 4 + bare) {
        read_sizes(at + 8, &p, &u);
        if (p == q - data_at && (!stored || u == p)) {
          *packed = p, *size = u, *length = 4 + bare;
          return true;
        }
      }
      if ((le32(at) == local_signature || le32(at) == central_signature) && q - data_at >= bare) {
        read_sizes(at - sizes, &p, &u);
        if (p == q - bare - data_at && (!stored || u == p)) {
          *packed = p, *size = u, *length = bare;
          return true;
        }
      }
    }
  }
  return false;
}

// A member found by its local header, its data (and descriptor) whole
// within the source.
struct local_member {
  std::uint64_t offset = 0;  // of its local header
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
};

// The members whose local headers follow one another from the start of
// the source, up to the first place (*stop) that holds no whole member:
// no header there, or one cut, or data that passes the end.
std::vector<local_member> walk_local(header_reader& r, std::uint64_t* stop) {
  std::vector<local_member> found;
  std::uint64_t pos = 0;
  // A split archive's first part may begin with a marker.
  if (const unsigned char* m = r.at(0, 8);
      m && (le32(m) == descriptor_signature || le32(m) == spanning_signature) && le32(m + 4) == local_signature)
    pos = 4;
  for (local_record l; read_local_record(r, pos, l);) {
    const std::uint64_t data_at = pos + l.length;
    local_member m{pos, l.x.packed, l.x.size};
    std::size_t descriptor = 0;
    if (l.flags & 8) {
      if (!find_descriptor(r, data_at, l.x.zip64, l.method == 0, &m.packed, &m.size, &descriptor)) break;
    } else if (m.packed > r.size() - data_at) {
      break;
    }
    found.push_back(m);
    pos = data_at + m.packed + descriptor;
  }
  *stop = pos;
  return found;
}

// Adds a member as its local header tells of it.  The header keeps no
// host and no attributes: a file has the archive bit; its name is taken
// as made on Unix when an extra field of Unix owners says it was.
void add_local(const local_record& l, const local_member& m, std::string& name, tree_builder& tree) {
  entry_details details;
  details.words_ready = true;
  details.time = le16(l.h + 10);
  details.date = le16(l.h + 12);
  details.size = m.size;
  member_data where;
  where.place = m.offset;
  where.packed = m.packed;
  where.method = l.method;
  where.encrypted = (l.flags & 1) != 0;
  decode_name(l.stored, l.flags, l.x, l.x.unix_owner, tree.dos_names(), name);
  const bool directory = ends_in_slash(l.stored);
  details.attr = directory ? FILE_DIRECTORY : FILE_ARCHIVED;
  tree.add(name, directory, details, &where);
}

// Reads the members from their local headers into the tree, as the
// archive's makers' tools recover a ZIP whose directory is cut or lost;
// where the walk ends at what is left of the central directory, the
// records found there tell of their members as the directory would.  The
// count of members read.
std::uint64_t recover(header_reader& r, tree_builder& tree) {
  std::uint64_t stop;
  const std::vector<local_member> found = walk_local(r, &stop);
  if (found.empty()) return 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> records;  // a local header's place, its record's
  central_record c;
  for (std::uint64_t pos = stop; read_central(r, pos, r.size(), c); pos += c.length)
    records.emplace_back(c.x.local_header, pos);
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string name;
  local_record l;
  for (const local_member& m : found) {
    const auto it = std::lower_bound(records.begin(), records.end(), m.offset,
                                     [](const auto& e, std::uint64_t at) { return e.first < at; });
    if (it != records.end() && it->first == m.offset && read_central(r, it->second, r.size(), c))
      add_central(c, name, tree);
    else if (read_local_record(r, m.offset, l))
      add_local(l, m, name, tree);
  }
  return found.size();
}

}  // namespace

bool read_zip(const byte_source& src, tree_builder& tree) {
  tree.set_access(zip_members);
  header_reader r(src, std::size_t(1) << 16);
  std::uint64_t end_at;
  const bool ended = find_end(r, &end_at);
  std::uint64_t listed = 0;
  if (ended) {
    bool whole;
    listed = read_directory(r, locate(r, end_at), tree, &whole);
    if (whole) return true;
  }
  // No end record, or a directory cut short: the local headers, when they
  // tell of more members.
  tree_builder found(tree.dos_names());
  found.set_access(zip_members);
  const std::uint64_t recovered = recover(r, found);
  if (recovered > listed) tree = std::move(found);
  return ended || recovered > 0;
}

namespace {

// How an inflate ended: with the bytes wanted, on a stream that does not
// give them (damaged, cut short, unreadable), or without memory for zlib's
// state or window.
enum class inflated { done, damaged, no_memory };

// Inflates a member's packed bytes into exactly `size` bytes, or (whole
// false) into the first `size` bytes of the stream.  The packed bytes are
// `ahead` (those already read, may be empty) and then the packed bytes of
// src from `at` on.  z is a raw inflate stream, reset for this member.
inflated inflate_into(z_stream& z, std::span<const unsigned char> ahead, const byte_source& src, std::uint64_t at,
                      std::uint64_t packed, unsigned char* out, std::size_t size, bool whole = true) {
  if (inflateReset(&z) != Z_OK) return inflated::damaged;
  unsigned char in[1 << 14];
  z.next_in = const_cast<unsigned char*>(ahead.data());
  z.avail_in = uInt(ahead.size());
  z.next_out = out;
  z.avail_out = uInt(size);
  int rc = Z_OK;
  // Each round takes input or gives output; a stream that would give more
  // than the stated size stops with the output full (Z_BUF_ERROR).
  while (rc == Z_OK) {
    if (z.avail_in == 0) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(packed, sizeof in));
      if (n == 0 || !src.read(at, n, in)) break;
      at += n;
      packed -= n;
      z.next_in = in;
      z.avail_in = uInt(n);
    }
    rc = inflate(&z, Z_NO_FLUSH);
    if (!whole && z.avail_out == 0) break;
  }
  const bool done = whole ? rc == Z_STREAM_END && z.total_out == size : z.total_out == size;
  z.next_in = nullptr;
  z.avail_in = 0;
  // (inflate takes its window at its first output.)
  return done ? inflated::done : rc == Z_MEM_ERROR ? inflated::no_memory : inflated::damaged;
}

}  // namespace

namespace {

// A member's local header, read with what most often follows it, so that
// the first bytes of its data come with the same read.
struct local_read {
  unsigned char buf[local_bytes + 1024];
  const unsigned char* h = buf;  // the header: in buf, or in place in a source in memory
  std::size_t got = 0;           // bytes of h read
  std::size_t head_len = 0;      // the local header's length
  std::uint64_t data_at = 0;     // where the data begins in the source
};

// Reads the local header of a stored or deflated, unencrypted member whose
// data lies within the source.
bool read_local(const byte_source& src, const member_data& where, local_read& l) {
  if (where.encrypted || (where.method != 0 && where.method != 8)) return false;
  if (where.place > src.size() || src.size() - where.place < local_bytes) return false;
  l.got = std::size_t(std::min<std::uint64_t>(sizeof l.buf, src.size() - where.place));
  if (const unsigned char* m = src.in_memory())
    l.h = m + where.place;
  else if (!src.read(where.place, l.got, l.buf))
    return false;
  if (le32(l.h) != local_signature) return false;
  l.head_len = local_bytes + le16(l.h + 26) + le16(l.h + 28);
  l.data_at = where.place + l.head_len;
  return l.data_at <= src.size() && where.packed <= src.size() - l.data_at;
}

// The first n bytes of a member's data (stored or inflated); damaged when
// it holds fewer.
inflated first_bytes(member_probe& probe, const byte_source& src, const member_data& where, const local_read& l,
                     unsigned char* out, std::size_t n) {
  const std::size_t with_header =
      l.got > l.head_len ? std::size_t(std::min<std::uint64_t>(l.got - l.head_len, where.packed)) : 0;
  if (where.method == 0) {
    if (where.packed < n) return inflated::damaged;
    if (with_header >= n) {
      std::memcpy(out, l.h + l.head_len, n);
      return inflated::done;
    }
    return src.read(l.data_at, n, out) ? inflated::done : inflated::damaged;
  }
  z_stream* z = probe.stream();
  if (!z) return inflated::no_memory;
  return inflate_into(*z, {l.h + l.head_len, with_header}, src, l.data_at + with_header, where.packed - with_header,
                      out, n, false);
}

// Whether bytes beginning so may begin an archive: a ZIP or an executable
// that may carry one, RAR, ARJ, LZH.
constexpr std::size_t head_bytes = 5;
bool may_begin_archive(const unsigned char* head) {
  return (head[0] == 'P' && head[1] == 'K') || (head[0] == 'M' && head[1] == 'Z') ||
         (head[0] == 'R' && head[1] == 'a' && head[2] == 'r' && head[3] == '!') ||
         (head[0] == 0x60 && head[1] == 0xEA) || (head[2] == '-' && head[3] == 'l');
}

// Where the image of a DOS or Windows program ends, as its header (the
// first n bytes) tells: for a PE ("PE\0\0" where e_lfanew points) the end
// of its last section's data, and of the certificate table of a signed
// one when that follows at once; for any other program the MZ header's
// page count and the bytes in its last page.  0 when the header does not
// tell: cut, odd, or its section table past the n bytes.
std::uint64_t image_end(const unsigned char* h, std::size_t n) {
  if (n < 6 || h[0] != 'M' || h[1] != 'Z') return 0;
  const std::uint32_t pe = n >= 64 ? le32(h + 0x3C) : 0;
  if (pe >= 4 && pe <= n - 24 && le32(h + pe) == 0x00004550) {
    // The COFF header: the count of sections, the optional header's size;
    // the section table after them, 40 bytes a section.
    const std::size_t sections = le16(h + pe + 6), optional = le16(h + pe + 20);
    const std::size_t table = pe + 24 + optional;
    if (table > n || sections > (n - table) / 40) return 0;
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < sections; ++i) {
      const unsigned char* s = h + table + 40 * i;
      const std::uint32_t raw_size = le32(s + 16), raw_at = le32(s + 20);
      if (raw_size != 0) end = std::max<std::uint64_t>(end, std::uint64_t(raw_at) + raw_size);
    }
    // The data directories (PE32 or PE32+) after their count; the fifth,
    // the certificate table, is given as a place in the file.
    const unsigned char* o = h + pe + 24;
    const std::uint16_t magic = optional >= 2 ? le16(o) : 0;
    const std::size_t dirs = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (end != 0 && dirs != 0 && optional >= dirs + 5 * 8 && le32(o + dirs - 4) >= 5) {
      const std::uint64_t at = le32(o + dirs + 32), len = le32(o + dirs + 36);
      if (len != 0 && at >= end && at - end < 8) end = at + len;
    }
    return end;
  }
  const unsigned last = le16(h + 2), pages = le16(h + 4);
  if (pages == 0 || last >= 512) return 0;
  return std::uint64_t(pages) * 512 - (last != 0 ? 512 - last : 0);
}

// Whether a member that begins with "MZ" is a program and nothing more:
// its image reaches the member's end, so no archive follows it.  Reads
// (or inflates) no more than the first bytes that hold the headers.
constexpr std::size_t program_head = 4096;
bool only_a_program(member_probe& probe, const byte_source& src, const member_data& where, const local_read& l,
                    std::uint64_t size) {
  unsigned char head[program_head];
  const std::size_t n = std::size_t(std::min<std::uint64_t>(size, sizeof head));
  if (first_bytes(probe, src, where, l, head, n) != inflated::done) return false;
  const std::uint64_t end = image_end(head, n);
  return end != 0 && end >= size;
}

bool begins_mz(const unsigned char* head) { return head[0] == 'M' && head[1] == 'Z'; }

// Whether a member whose first n bytes (of size) these are may hold a
// medium, the head alone known.
bool head_may_hold(const unsigned char* head, std::size_t n, std::uint64_t size, medium_test test) {
  if (!test) return n >= head_bytes && may_begin_archive(head);
  probe_bytes p;
  p.fill_head(head, n, size);
  return test(p);
}

// A deflated member whose head is all zeros may be a CD image (its system
// area) or not: so many bytes are inflated to see its first volume
// descriptor, in place or in raw sectors.
constexpr std::size_t deep_head = 16 * 2448 + 16;

// Whether the deflated member whose first n bytes are head may hold a
// medium: the test over them, and over the first deep_head bytes when they
// are all zeros.  True when zlib has no memory to tell.
bool deflated_may_hold(const byte_source& src, const member_data& where, const local_read& l, std::uint64_t size,
                       medium_test test, const unsigned char* head, std::size_t n) {
  if (!head_may_hold(head, n, size, test)) return false;
  if (!test || size <= deep_head || std::any_of(head, head + n, [](unsigned char b) { return b != 0; })) return true;
  std::unique_ptr<unsigned char[]> deep(new (std::nothrow) unsigned char[deep_head]);
  if (!deep) return true;
  member_probe whole(true);
  const inflated got = first_bytes(whole, src, where, l, deep.get(), deep_head);
  if (got == inflated::no_memory) return true;
  if (got != inflated::done) return false;
  const source_ptr first = memory_source({deep.get(), deep_head});
  probe_bytes p;
  p.fill_head(deep.get(), deep_head, size);
  p.file = first.get();
  return test(p);
}


// Whether the `size` stored bytes at `at` end in a ZIP end record without
// a comment: a stored ZIP behind other bytes.
bool ends_in_zip_end(const byte_source& src, std::uint64_t at, std::uint64_t size) {
  unsigned char end[end_bytes];
  return size >= end_bytes && src.read(at + size - end_bytes, end_bytes, end) && le32(end) == end_signature;
}

}  // namespace

struct member_probe::state {
  z_stream z{};
  bool ready = false;
  ~state() {
    if (ready) inflateEnd(&z);
  }
};

member_probe::member_probe(bool whole, medium_test test) : whole_(whole), test_(test) {}
member_probe::~member_probe() = default;

z_stream* member_probe::stream() {
  if (!s_) s_ = std::make_unique<state>();
  if (!s_->ready) {
    // The first bytes of a member refer back no further than themselves:
    // a window of 512 bytes (zlib's least) serves, where a whole member's
    // takes 32 KiB.  (With these arguments it fails only for want of
    // memory.)
    if (inflateInit2(&s_->z, whole_ ? -MAX_WBITS : -9) != Z_OK) return nullptr;
    s_->ready = true;
  }
  return &s_->z;
}

bool member_probe::may_be_archive(const source_ptr& src, const member_data& where, std::uint64_t size) {
  local_read l;
  if (size < head_bytes || !read_local(*src, where, l)) return false;
  if (where.method == 0 && where.packed == size) return stored_may_hold_archive(src, l.data_at, size, test_);
  unsigned char head[probe_head];
  const std::size_t n = std::size_t(std::min<std::uint64_t>(size, sizeof head));
  const inflated got = first_bytes(*this, *src, where, l, head, n);
  // Without the memory to tell, it may be one: its open tells (or ends the
  // walk for want of memory).
  if (got == inflated::no_memory) return true;
  if (got != inflated::done) return false;
  return deflated_may_hold(*src, where, l, size, test_, head, n);
}

bool stored_may_hold_archive(const source_ptr& src, std::uint64_t at, std::uint64_t size, medium_test test) {
  if (size < head_bytes || at > src->size() || src->size() - at < size) return false;
  if (test) {
    // Its first and last bytes, and any place the test looks at, read in
    // place.
    probe_bytes p;
    return p.fill(*slice_source(src, at, size)) && test(p);
  }
  unsigned char head[head_bytes];
  return src->read(at, head_bytes, head) && (may_begin_archive(head) || ends_in_zip_end(*src, at, size));
}

namespace {

// A member inflated into memory, its bytes taken from a budget and given
// back as it goes.
class counted_copy final : public byte_source {
 public:
  counted_copy(std::unique_ptr<unsigned char[]> bytes, std::size_t size, copy_budget& budget)
      : bytes_(std::move(bytes)), size_(size), budget_(budget) {}
  ~counted_copy() override { budget_.give_back(size_); }
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    if (pos > size_ || size_ - pos < len) return false;
    if (len) std::memcpy(out, bytes_.get() + pos, len);
    return true;
  }
  const unsigned char* in_memory() const override { return bytes_.get(); }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  std::size_t size_;
  copy_budget& budget_;
};

// A member inflated as it is read, the room its source holds taken from
// a budget and given back when it goes.
class counted_source final : public byte_source {
 public:
  counted_source(source_ptr inner, std::uint64_t room, copy_budget& budget)
      : inner_(std::move(inner)), room_(room), budget_(budget) {}
  ~counted_source() override { budget_.give_back(room_); }
  std::uint64_t size() const override { return inner_->size(); }
  bool far_reads_cost() const override { return inner_->far_reads_cost(); }
  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    return inner_->read(pos, len, out);
  }

 private:
  source_ptr inner_;
  std::uint64_t room_;
  copy_budget& budget_;
};

// A deflated member up to this size is inflated whole into memory: every
// byte inflated once, and read in place however the volume in it jumps
// about (a FAT volume goes back to its table and to directories all over
// the disk).  A larger one is inflated as it is read, which holds less
// but inflates again, from the access point before it, for each read
// behind the furthest byte inflated (a span of 1 MiB at most, a few times
// over for a small disk's FAT): over a floppy image that would cost more
// than the copy.
constexpr std::uint64_t whole_copy_most = std::uint64_t(4) << 20;

source_ptr inflated_as_read(const source_ptr& src, const member_data& where, const local_read& l,
                            std::uint64_t size, copy_budget& copies, open_error* error) {
  const std::uint64_t room = inflating_source_bytes(size);
  if (!copies.hold(room)) {
    *error = open_error::too_large;
    return nullptr;
  }
  bool no_memory = false;
  source_ptr inner = inflating_source(src, l.data_at, where.packed, size, copies.meter(), &no_memory);
  source_ptr counted;
  if (inner) {
    try {
      counted = std::make_shared<counted_source>(std::move(inner), room, copies);
    } catch (const std::bad_alloc&) {
      no_memory = true;
    }
  }
  if (!counted) {
    copies.give_back(room);
    *error = no_memory ? open_error::out_of_memory : open_error::failed;
    return nullptr;
  }
  *error = open_error::none;
  return counted;
}

}  // namespace

source_ptr member_bytes(const source_ptr& src, const member_data& where, std::uint64_t size,
                        copy_budget* copies, open_error* error, medium_test test) {
  *error = open_error::failed;
  local_read l;
  if (!read_local(*src, where, l)) return nullptr;
  // Its data ends before the next member's header: members whose data
  // overlap are not both entered.
  if (where.packed > where.next_header || l.data_at > where.next_header - where.packed) return nullptr;
  member_probe probe(true);
  unsigned char head[head_bytes];
  if (where.method == 0) {
    if (where.packed != size) return nullptr;
    if (size >= sizeof head && first_bytes(probe, *src, where, l, head, sizeof head) == inflated::done &&
        begins_mz(head) &&
        only_a_program(probe, *src, where, l, size)) {
      *error = open_error::not_a_directory;
      return nullptr;
    }
    *error = open_error::none;
    return slice_source(src, l.data_at, size);
  }
  // Only a member whose first bytes may begin a medium is given, and a
  // program only when bytes follow its image.
  if (size < sizeof head) return nullptr;
  unsigned char first[probe_head];
  const std::size_t n = std::size_t(std::min<std::uint64_t>(size, sizeof first));
  if (const inflated got = first_bytes(probe, *src, where, l, first, n); got != inflated::done) {
    if (got == inflated::no_memory) *error = open_error::out_of_memory;
    return nullptr;
  }
  if (!deflated_may_hold(*src, where, l, size, test, first, n) ||
      (begins_mz(first) && only_a_program(probe, *src, where, l, size))) {
    *error = open_error::not_a_directory;
    return nullptr;
  }
  if (!copies) {
    *error = open_error::too_large;
    return nullptr;
  }
  if (size > whole_copy_most) return inflated_as_read(src, where, l, size, *copies, error);
  if (!copies->take(size)) {
    *error = open_error::too_large;
    return nullptr;
  }
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[std::size_t(size)]);
  unsigned char* const out = bytes.get();  // (the copy keeps it where it is)
  source_ptr copy;
  if (bytes) {
    try {
      copy = std::make_shared<counted_copy>(std::move(bytes), std::size_t(size), *copies);
    } catch (const std::bad_alloc&) {
    }
  }
  if (!copy) {
    copies->give_back(size);
    *error = open_error::out_of_memory;
    return nullptr;
  }
  z_stream* z = probe.stream();
  const inflated got = z ? inflate_into(*z, {}, *src, l.data_at, where.packed, out, std::size_t(size))
                         : inflated::no_memory;
  if (got != inflated::done) {
    if (got == inflated::no_memory) *error = open_error::out_of_memory;
    return nullptr;
  }
  *error = open_error::none;
  return copy;
}

bool probe_zip(const probe_bytes& p) {
  // A first member, or a split archive's marker, at the start.
  if (p.head_len >= 4 && p.head[0] == 'P' && p.head[1] == 'K') return true;
  // Only the head known: a program may carry one after its image.
  if (!p.file) return p.head_len >= 2 && p.head[0] == 'M' && p.head[1] == 'Z';
  // The end record, its comment within the file, in the last bytes.
  std::size_t tail_len;
  const unsigned char* tail = p.tail(&tail_len);
  if (tail_len < end_bytes) return false;
  for (std::size_t i = tail_len - end_bytes + 1; i-- > 0;)
    if (le32(tail + i) == end_signature && i + end_bytes + le16(tail + i + 20) <= tail_len) return true;
  // A program with bytes after its image, where its comment may hide the
  // end record further back.
  if (p.head_len < 2 || p.head[0] != 'M' || p.head[1] != 'Z') return false;
  const std::uint64_t end = image_end(p.head, p.head_len);
  return end == 0 || end < p.size;
}

namespace {

// An encrypted member, or one packed by a method other than stored or
// deflated, is not read: its reason says which.
source_ptr zip_member_bytes(const source_ptr& src, const member_data& where, std::uint64_t size,
                            copy_budget* copies, open_error* error, medium_test test) {
  if (where.encrypted || (where.method != 0 && where.method != 8)) {
    *error = where.encrypted ? open_error::encrypted : open_error::compressed;
    return nullptr;
  }
  return member_bytes(src, where, size, copies, error, test);
}

bool zip_member_may_hold(member_probe& probe, const source_ptr& src, const member_data& where,
                         std::uint64_t size) {
  return probe.may_be_archive(src, where, size);
}

bool zip_member_readable(const member_data& where) {
  return !where.encrypted && (where.method == 0 || where.method == 8);
}

}  // namespace

const member_access zip_members{local_bytes, zip_member_bytes, zip_member_may_hold, zip_member_readable};

}  // namespace archive
