// UTF-16 names as UTF-8 text.

#include "base/utf16.h"

#include <algorithm>

// The UTF-8 form of code point cp (below 0x110000) into buf; its length.
std::size_t encode_utf8(std::uint32_t cp, char* buf) {
  if (cp < 0x80) {
    buf[0] = char(cp);
    return 1;
  }
  // For example 0xE9 becomes C3 A9: the top bits 3 go in the lead byte, the low six bits 0x29 in
  // the next.
  if (cp < 0x800) {
    buf[0] = char(0xC0 | (cp >> 6));
    buf[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    buf[0] = char(0xE0 | (cp >> 12));
    buf[1] = char(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = char(0x80 | (cp & 0x3F));
    return 3;
  }
  buf[0] = char(0xF0 | (cp >> 18));
  buf[1] = char(0x80 | ((cp >> 12) & 0x3F));
  buf[2] = char(0x80 | ((cp >> 6) & 0x3F));
  buf[3] = char(0x80 | (cp & 0x3F));
  return 4;
}

namespace {

// A name (as_name: 0xFFFF skipped, unnameable characters replaced) or a
// text (every unit but a zero kept) as UTF-8.
std::size_t to_utf8(std::span<const std::uint16_t> units, bool as_name, char* out, std::size_t cap) {
  std::size_t len = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t cp = units[i];
    if (cp == 0x0000) break;
    if (as_name && cp == 0xFFFF) continue;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || (as_name && unnameable(cp))) {
      cp = replacement;
    }
    char buf[4];
    const std::size_t n = encode_utf8(cp, buf);
    if (cap - len < n) return cap + 1;
    std::copy(buf, buf + n, out + len);
    len += n;
  }
  return len;
}

}  // namespace

std::size_t utf16_to_utf8(std::span<const std::uint16_t> units, char* out, std::size_t cap) {
  return to_utf8(units, true, out, cap);
}

std::size_t utf16_text_to_utf8(std::span<const std::uint16_t> units, char* out, std::size_t cap) {
  return to_utf8(units, false, out, cap);
}
