// ZIPs written in memory for tests that need no external tool: each member
// stored or deflated (raw deflate by zlib), with its local header, the
// central directory and the end record; CRC-32 by zlib.  A name ending in
// "/" is a directory (no data).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zip_writer {

using bytes = std::vector<unsigned char>;

struct member {
  std::string name;
  bytes data;
  bool deflated = false;
  std::uint16_t date = 0x2A43;  // 2/3/2001
  std::uint16_t time = 0x20A3;  // 04:05:06
};

inline void put16(bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void put32(bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// The bytes deflated raw (no zlib header), as a ZIP's method 8 holds them;
// empty when zlib fails.
inline bytes deflate_raw(const bytes& in) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  bytes out(deflateBound(&z, uLong(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : bytes();
}

// A whole ZIP of the members, in order.
inline bytes zip(const std::vector<member>& members) {
  bytes out, central;
  for (const member& m : members) {
    const std::uint32_t crc = std::uint32_t(crc32(0, m.data.data(), uInt(m.data.size())));
    const bytes packed = m.deflated ? deflate_raw(m.data) : bytes();
    const bytes& data = m.deflated ? packed : m.data;
    const std::uint32_t at = std::uint32_t(out.size());
    const unsigned method = m.deflated ? 8 : 0;
    // The fields the local header and the central record share, from the
    // version needed to the name's length.
    const auto shared = [&](std::vector<unsigned char>& to) {
      put16(to, 20);
      put16(to, 0);
      put16(to, method);
      put16(to, m.time);
      put16(to, m.date);
      put32(to, crc);
      put32(to, std::uint32_t(data.size()));
      put32(to, std::uint32_t(m.data.size()));
      put16(to, unsigned(m.name.size()));
    };
    put32(out, 0x04034b50);
    shared(out);
    put16(out, 0);
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), data.begin(), data.end());

    const bool dir = !m.name.empty() && m.name.back() == '/';
    put32(central, 0x02014b50);
    put16(central, 20);  // made by DOS
    shared(central);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, dir ? 0x10 : 0x20);
    put32(central, at);
    central.insert(central.end(), m.name.begin(), m.name.end());
  }
  const std::uint32_t cd_at = std::uint32_t(out.size());
  out.insert(out.end(), central.begin(), central.end());
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, unsigned(members.size()));
  put16(out, unsigned(members.size()));
  put32(out, std::uint32_t(central.size()));
  put32(out, cd_at);
  put16(out, 0);
  return out;
}

}  // namespace zip_writer
