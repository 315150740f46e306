// ZIP: the end of central directory record (searched for in the last
// 64 KiB and 22 bytes, where its comment ends), the ZIP64 end record it
// may point to, then the central directory, record after record.  Local
// headers are never read.
//
// The central directory is walked forwards from its start while records
// carry their signature and lie inside it (inside the source when its
// size is not believable); the counts of the end records are not trusted,
// so an absurd count or size costs nothing.  When the stored offset does
// not find the directory but the end record's place does (bytes put in
// front of the archive, as a self-extractor has), the place is used.

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "base/codepage.h"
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

// The extra fields of a central record: the ZIP64 size, the Info-ZIP
// Unicode path when it belongs to this name.
struct extras {
  bool has_size = false;
  std::uint64_t size = 0;
  std::uint64_t packed = 0;
  std::uint64_t local_header = 0;
  std::string_view unicode_path;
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
      read_zip64(data, n, stored_size, stored_packed, stored_offset, x);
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

}  // namespace

bool read_zip(const byte_source& src, tree_builder& tree) {
  header_reader r(src, std::size_t(1) << 16);
  std::uint64_t end_at;
  if (!find_end(r, &end_at)) return false;
  const directory_place d = locate(r, end_at);
  const std::uint64_t limit = d.offset <= d.end && d.size <= d.end - d.offset ? d.offset + d.size : r.size();
  if (limit > d.offset) {
    // Room for the members the end record counts, as far as the directory
    // can hold them and up to a bound that a false count cannot pass; the
    // names take the bytes beyond the fixed part of each record.
    const std::uint64_t members = std::min<std::uint64_t>({d.entries, (limit - d.offset) / central_bytes, 65536});
    tree.reserve(std::size_t(members),
                 std::size_t(std::min<std::uint64_t>(limit - d.offset - members * central_bytes, 1u << 22)));
  }
  std::string name;
  for (std::uint64_t pos = d.offset; pos < limit && limit - pos >= central_bytes;) {
    const unsigned char* h = r.at(pos, central_bytes);
    if (!h || le32(h) != central_signature) break;
    const unsigned host = h[5];
    const std::uint16_t flags = le16(h + 8);
    const std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    const std::uint32_t stored_size = le32(h + 24);
    const std::uint32_t external = le32(h + 38);
    entry_details details;
    details.words_ready = true;
    details.time = le16(h + 12);
    details.date = le16(h + 14);
    const std::size_t record = central_bytes + name_len + extra_len + comment_len;
    if (limit - pos < record) break;
    const unsigned char* p = r.at(pos, record);
    if (!p) break;
    const std::string_view stored(reinterpret_cast<const char*>(p + central_bytes), name_len);
    const extras x =
        read_extras(p + central_bytes + name_len, extra_len, stored_size, le32(h + 20), le32(h + 42), stored);
    details.size = x.size;
    member_data where;
    where.local_header = x.local_header;
    where.packed = x.packed;
    where.method = le16(h + 10);
    where.encrypted = (flags & 1) != 0;
    name.clear();
    if (flags & 0x0800)
      append_utf8_checked(stored, name);
    else if (!x.unicode_path.empty())
      name.assign(x.unicode_path);
    else
      append_cp437(stored, name);
    const bool slash = !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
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
    pos += record;
  }
  return true;
}

namespace {

constexpr std::uint32_t local_signature = 0x04034B50;
constexpr std::size_t local_bytes = 30;

// Inflates a member's packed bytes into exactly `size` bytes, or (whole
// false) into the first `size` bytes of the stream.  The packed bytes are
// `ahead` (those already read, may be empty) and then the packed bytes of
// src from `at` on.  z is a raw inflate stream, reset for this member.
bool inflate_into(z_stream& z, std::span<const unsigned char> ahead, const byte_source& src, std::uint64_t at,
                  std::uint64_t packed, unsigned char* out, std::size_t size, bool whole = true) {
  if (inflateReset(&z) != Z_OK) return false;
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
  return done;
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
  if (where.local_header > src.size() || src.size() - where.local_header < local_bytes) return false;
  l.got = std::size_t(std::min<std::uint64_t>(sizeof l.buf, src.size() - where.local_header));
  if (const unsigned char* m = src.in_memory())
    l.h = m + where.local_header;
  else if (!src.read(where.local_header, l.got, l.buf))
    return false;
  if (le32(l.h) != local_signature) return false;
  l.head_len = local_bytes + le16(l.h + 26) + le16(l.h + 28);
  l.data_at = where.local_header + l.head_len;
  return l.data_at <= src.size() && where.packed <= src.size() - l.data_at;
}

// The first n bytes of a member's data (stored or inflated); false when it
// holds fewer.
bool first_bytes(member_probe& probe, const byte_source& src, const member_data& where, const local_read& l,
                 unsigned char* out, std::size_t n) {
  const std::size_t with_header =
      l.got > l.head_len ? std::size_t(std::min<std::uint64_t>(l.got - l.head_len, where.packed)) : 0;
  if (where.method == 0) {
    if (where.packed < n) return false;
    if (with_header >= n) {
      std::memcpy(out, l.h + l.head_len, n);
      return true;
    }
    return src.read(l.data_at, n, out);
  }
  z_stream* z = probe.stream();
  return z && inflate_into(*z, {l.h + l.head_len, with_header}, src, l.data_at + with_header,
                           where.packed - with_header, out, n, false);
}

// Whether bytes beginning so may begin an archive: a ZIP or an executable
// that may carry one, RAR, ARJ, LZH.
constexpr std::size_t head_bytes = 5;
bool may_begin_archive(const unsigned char* head) {
  return (head[0] == 'P' && head[1] == 'K') || (head[0] == 'M' && head[1] == 'Z') ||
         (head[0] == 'R' && head[1] == 'a' && head[2] == 'r' && head[3] == '!') ||
         (head[0] == 0x60 && head[1] == 0xEA) || (head[2] == '-' && head[3] == 'l');
}

}  // namespace

struct member_probe::state {
  z_stream z{};
  bool ready = false;
  ~state() {
    if (ready) inflateEnd(&z);
  }
};

member_probe::member_probe(bool whole) : whole_(whole) {}
member_probe::~member_probe() = default;

z_stream* member_probe::stream() {
  if (!s_) {
    s_.reset(new (std::nothrow) state);
    if (!s_) return nullptr;
  }
  if (!s_->ready) {
    // The first bytes of a member refer back no further than themselves:
    // a window of 512 bytes (zlib's least) serves, where a whole member's
    // takes 32 KiB.
    if (inflateInit2(&s_->z, whole_ ? -MAX_WBITS : -9) != Z_OK) return nullptr;
    s_->ready = true;
  }
  return &s_->z;
}

bool member_may_be_archive(const source_ptr& src, const member_data& where, std::uint64_t size) {
  member_probe probe;
  return probe.may_be_archive(src, where, size);
}

bool member_probe::may_be_archive(const source_ptr& src, const member_data& where, std::uint64_t size) {
  local_read l;
  unsigned char head[head_bytes];
  if (size < head_bytes || !read_local(*src, where, l) || !first_bytes(*this, *src, where, l, head, sizeof head))
    return false;
  if (may_begin_archive(head)) return true;
  // A stored ZIP behind other bytes, its end record (without a comment)
  // last.
  unsigned char end[end_bytes];
  return where.method == 0 && where.packed == size && size >= end_bytes &&
         src->read(l.data_at + size - end_bytes, end_bytes, end) && le32(end) == end_signature;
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

}  // namespace

source_ptr member_bytes(const source_ptr& src, const member_data& where, std::uint64_t size,
                        copy_budget* copies, open_error* error) {
  *error = open_error::failed;
  local_read l;
  if (!read_local(*src, where, l)) return nullptr;
  // Its data ends before the next member's header: members whose data
  // overlap are not both entered.
  if (where.packed > where.next_header || l.data_at > where.next_header - where.packed) return nullptr;
  if (where.method == 0) {
    if (where.packed != size) return nullptr;
    *error = open_error::none;
    return slice_source(src, l.data_at, size);
  }
  // Only a member whose first bytes may begin an archive is inflated whole.
  member_probe probe(true);
  unsigned char head[head_bytes];
  if (size < sizeof head || !first_bytes(probe, *src, where, l, head, sizeof head)) return nullptr;
  if (!may_begin_archive(head)) {
    *error = open_error::not_a_directory;
    return nullptr;
  }
  if (!copies || size > std::numeric_limits<std::size_t>::max() || !copies->take(size)) {
    *error = open_error::out_of_memory;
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
  if (!z || !inflate_into(*z, {}, *src, l.data_at, where.packed, out, std::size_t(size))) return nullptr;
  *error = open_error::none;
  return copy;
}

}  // namespace archive
