// Code page 437 and checked UTF-8.

#include "base/codepage.h"

#include "base/unicode.h"
#include "base/utf16.h"

namespace {

// Code page 437, bytes 0x80-0xFF, as Unicode code points.
constexpr std::uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void put(std::uint32_t cp, std::string& out) {
  char buf[4];
  out.append(buf, encode_utf8(cp, buf));
}

// The character at the start of s, which is not empty: a stray byte (one
// that starts no well-formed sequence) is one of its own.
utf8_char first_char(std::string_view s, bool* stray) {
  const utf8_char c = read_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  *stray = c.width == 1 && c.value >= 0x80;
  return c;
}

}  // namespace

std::uint32_t cp437_code_point(unsigned char b) { return b < 0x80 ? b : cp437_high[b - 0x80]; }

void append_cp437(std::string_view bytes, std::string& out) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // A run of printable ASCII, the same in UTF-8, goes at once.
    std::size_t end = at;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) - 0x20u < 0x60u) ++end;
    out.append(bytes.data() + at, end - at);
    if (end == bytes.size()) return;
    const auto b = static_cast<unsigned char>(bytes[end]);
    put(b < 0x20 ? replacement : cp437_high[b - 0x80], out);
    at = end + 1;
  }
}

void append_utf8_checked(std::string_view bytes, std::string& out) {
  while (!bytes.empty()) {
    bool stray;
    const utf8_char c = first_char(bytes, &stray);
    if (stray || c.value < 0x20)
      put(replacement, out);
    else
      out.append(bytes.data(), c.width);
    bytes.remove_prefix(c.width);
  }
}

bool valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    bool stray;
    const utf8_char c = first_char(bytes, &stray);
    if (stray) return false;
    bytes.remove_prefix(c.width);
  }
  return true;
}
