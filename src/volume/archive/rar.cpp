// RAR: the blocks of RAR 1.5 to 4 after their 7-byte marker, or the vint
// headers of RAR 5 after their 8-byte signature; only file headers make
// members, and each block is skipped by its header and data sizes.
//
// RAR 1.5-4 file headers give the host system, the attribute word, the
// DOS date and time and the name (the OEM name in front of the Unicode
// form when both are stored, whose own packing is not read).  RAR 5 file
// headers give the attributes (Windows ones from a Windows host, a mode
// from a Unix host) and the modification time in seconds since 1970, or
// as a Windows time in the file-time extra record.  An archive whose
// headers are encrypted (RAR 4 with the password flag in its archive
// header, RAR 5 with an encryption header) lists nothing.  A member
// stored (RAR 4's method 0x30, RAR 5's method 0), not encrypted and not
// split across volumes, gives its bytes in place.

#include <cstring>
#include <algorithm>
#include <string>

#include "base/codepage.h"
#include "source/probe.h"
#include "volume/archive/formats.h"

namespace archive {

namespace {

constexpr unsigned char rar4_marker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr unsigned char rar5_signature[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

bool starts_with(header_reader& r, const unsigned char* sig, std::size_t n) {
  const unsigned char* p = r.at(0, n);
  return p && std::equal(sig, sig + n, p);
}

// Hosts whose attributes are DOS's: MS-DOS, OS/2, Windows.
bool rar4_dos_like(unsigned host) { return host <= 2; }

void read_rar4(header_reader& r, tree_builder& tree) {
  std::uint64_t pos = sizeof rar4_marker;
  std::string name;
  for (;;) {
    const unsigned char* b = r.at(pos, 7);
    if (!b) return;
    const unsigned type = b[2];
    const std::uint16_t flags = le16(b + 3);
    const std::size_t head = le16(b + 5);
    if (head < 7) return;
    const unsigned char* h = r.at(pos, head);
    if (!h) return;
    std::uint64_t data = 0;
    if (flags & 0x8000) {
      if (head < 11) return;
      data = le32(h + 7);
    }
    if (type == 0x73 && (flags & 0x0080)) return;  // encrypted headers
    if (type == 0x7B) return;                      // end of archive
    if (type == 0x74) {
      if (head < 32) return;
      data = le32(h + 7);
      member_data where;
      where.method = h[25] == 0x30 ? 0 : 1;
      where.encrypted = (flags & 0x0004) != 0;
      const bool split = (flags & 0x0003) != 0;  // continued from the volume before, or in the next
      const std::size_t name_len = le16(h + 26);
      std::size_t name_at = 32;
      std::uint64_t size = le32(h + 11);
      if (flags & 0x0100) {
        if (head < 40) return;
        data |= std::uint64_t(le32(h + 32)) << 32;
        size |= std::uint64_t(le32(h + 36)) << 32;
        name_at = 40;
      }
      if (name_at + name_len > head) return;
      std::string_view stored(reinterpret_cast<const char*>(h + name_at), name_len);
      const bool unicode = (flags & 0x0200) != 0;
      const std::size_t zero = stored.find('\0');
      if (zero != std::string_view::npos) stored = stored.substr(0, zero);
      const unsigned host = h[15];
      const bool directory = (flags & 0x00E0) == 0x00E0;
      entry_details d;
      d.words_ready = true;
      d.time = le16(h + 20);
      d.date = le16(h + 22);
      d.size = directory ? 0 : size;
      const std::uint32_t attr = le32(h + 28);
      d.attr = rar4_dos_like(host) ? dos_attributes(attr) : host == 3 ? unix_attributes(attr, directory) : FILE_ARCHIVED;
      name.clear();
      // A Unicode name without an OEM name in front of it is UTF-8.
      if (unicode && zero == std::string_view::npos)
        append_utf8_checked(stored, name);
      else
        append_code_page(stored, tree.dos_names(), name);
      where.place = pos + head;
      where.packed = data;
      tree.add(name, directory, d, split ? nullptr : &where);
    }
    if (r.size() - pos < head || r.size() - pos - head < data) return;
    pos += head + data;
  }
}

// RAR 5's variable-length integers: 7 bits a byte, low first, at most 10
// bytes.
struct vint_reader {
  const unsigned char* p;
  std::size_t len;
  std::size_t at = 0;
  bool ok = true;

  std::uint64_t next() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (at >= len) break;
      const unsigned char b = p[at++];
      if (shift < 64) v |= std::uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    ok = false;
    return 0;
  }
  std::uint32_t u32() {
    if (at > len || len - at < 4) {
      ok = false;
      return 0;
    }
    at += 4;
    return le32(p + at - 4);
  }
};

// The modification time of a file-time extra record into d; true when it
// had one.
bool rar5_extra_time(const unsigned char* p, std::size_t n, entry_details* d) {
  vint_reader v{p, n};
  while (v.ok && v.at < n) {
    const std::uint64_t size = v.next();
    if (!v.ok || size > n - v.at) return false;
    const std::size_t end = v.at + std::size_t(size);
    vint_reader rec{p, end, v.at};
    const std::uint64_t type = rec.next();
    if (rec.ok && type == 3) {
      const std::uint64_t flags = rec.next();
      if (rec.ok && (flags & 0x2)) {
        if (flags & 0x1) {
          const std::uint32_t t = rec.u32();
          if (rec.ok) d->unix_time = t;
          return rec.ok;
        }
        if (end - rec.at >= 8) {
          // Windows time: 100-ns ticks since 1601.
          const std::uint64_t ticks = le64(p + rec.at);
          d->unix_time = std::int64_t(ticks / 10'000'000u) - 11644473600;
          return true;
        }
      }
    }
    v.at = end;
  }
  return false;
}

// Whether the extra area of a header holds a record of that type (1: the
// file is encrypted).
bool rar5_extra_has(const unsigned char* p, std::size_t n, std::uint64_t type) {
  vint_reader v{p, n};
  while (v.ok && v.at < n) {
    const std::uint64_t size = v.next();
    if (!v.ok || size > n - v.at) return false;
    const std::size_t end = v.at + std::size_t(size);
    vint_reader rec{p, end, v.at};
    if (rec.next() == type && rec.ok) return true;
    v.at = end;
  }
  return false;
}

void read_rar5(header_reader& r, tree_builder& tree) {
  std::uint64_t pos = sizeof rar5_signature;
  std::string name;
  for (;;) {
    // The CRC, then the header's size (a vint of at most 3 bytes for the
    // 2 MiB a header may have).
    const std::uint64_t left = r.size() - pos;
    const unsigned char* b = r.at(pos, std::size_t(std::min<std::uint64_t>(left, 7)));
    if (!b || left < 5) return;
    vint_reader sz{b + 4, std::size_t(std::min<std::uint64_t>(left, 7)) - 4};
    const std::uint64_t head = sz.next();
    if (!sz.ok || head == 0 || head > header_reader::max_request - 8) return;
    const std::size_t lead = 4 + sz.at;
    const unsigned char* h = r.at(pos, lead + std::size_t(head));
    if (!h) return;
    vint_reader v{h + lead, std::size_t(head)};
    const std::uint64_t type = v.next();
    const std::uint64_t flags = v.next();
    std::uint64_t extra = 0, data = 0;
    if (flags & 0x1) extra = v.next();
    if (flags & 0x2) data = v.next();
    if (!v.ok || extra > head) return;
    if (type == 4) return;  // encrypted headers
    if (type == 5) return;  // end of archive
    if (type == 2) {
      const std::uint64_t file_flags = v.next();
      const std::uint64_t size = v.next();
      const std::uint64_t attr = v.next();
      entry_details d;
      bool timed = false;
      if (file_flags & 0x2) {
        d.unix_time = v.u32();
        timed = true;
      }
      if (file_flags & 0x4) v.u32();
      const std::uint64_t compression = v.next();
      const std::uint64_t host = v.next();
      const std::uint64_t name_len = v.next();
      if (!v.ok || name_len > head - extra || v.at > head - extra - name_len) return;
      const std::string_view stored(reinterpret_cast<const char*>(h + lead + v.at), std::size_t(name_len));
      const bool directory = (file_flags & 0x1) != 0;
      const unsigned char* extras = h + lead + head - extra;
      if (!timed) rar5_extra_time(extras, std::size_t(extra), &d);
      d.size = directory ? 0 : size;
      d.attr = host == 0 ? dos_attributes(std::uint32_t(attr)) : host == 1 ? unix_attributes(std::uint32_t(attr), directory) : FILE_ARCHIVED;
      name.clear();
      append_utf8_checked(stored, name);
      member_data where;
      where.place = pos + lead + head;
      where.packed = data;
      where.method = (compression & 0x0380) == 0 ? 0 : 1;
      where.encrypted = rar5_extra_has(extras, std::size_t(extra), 1);
      // (Header flags 0x08 and 0x10: the data goes on from the volume
      // before, or in the next.)
      tree.add(name, directory, d, (flags & 0x18) != 0 ? nullptr : &where);
    }
    const std::uint64_t total = lead + head;
    if (r.size() - pos < total || r.size() - pos - total < data) return;
    pos += total + data;
  }
}

}  // namespace

bool read_rar(const byte_source& src, tree_builder& tree) {
  tree.set_access(stored_members);
  header_reader r(src, 4096);
  if (starts_with(r, rar5_signature, sizeof rar5_signature)) {
    read_rar5(r, tree);
    return true;
  }
  if (starts_with(r, rar4_marker, sizeof rar4_marker)) {
    read_rar4(r, tree);
    return true;
  }
  return false;
}

bool probe_rar(const probe_bytes& p) {
  return p.head_len >= sizeof rar4_marker && std::memcmp(p.head, rar4_marker, 6) == 0 &&
         (p.head[6] == 0x00 || (p.head_len >= sizeof rar5_signature && p.head[6] == 0x01 && p.head[7] == 0x00));
}

}  // namespace archive
