// Samba's two forms of user.DOSATTRIB: the old hex text and the NDR record.

#include "base/dosattrib.h"

#include "base/endian.h"

namespace {

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  unsigned char lower = c | 0x20;
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// strtoul(text, NULL, 16) with a 64-bit unsigned long, over the n bytes at
// t (the text stops at n or at a zero byte): a value past 64 bits saturates
// to all ones, a "-" negates modulo 2^64.
std::uint64_t read_hex_text(const unsigned char* t, std::size_t n) {
  std::size_t i = 0;
  auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < n && blank(t[i])) ++i;
  bool negative = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // "0x" is a prefix only when a hex digit follows it; "0xg" reads as 0.
  if (i + 2 < n && t[i] == '0' && (t[i + 1] | 0x20) == 'x' && hex_digit(t[i + 2]) >= 0) i += 2;
  std::uint64_t value = 0;
  bool overflow = false;
  for (int d; i < n && (d = hex_digit(t[i])) >= 0; ++i) {
    if (value >> 60) overflow = true;
    value = (value << 4) | std::uint64_t(d);
  }
  if (overflow) return ~std::uint64_t(0);
  return negative ? std::uint64_t(0) - value : value;
}

// Size of each version's structure, and where its attribute word sits.
struct dos_info_layout {
  std::size_t size;
  std::size_t attrib_at;
};

bool layout_of(std::uint32_t version, dos_info_layout* out) {
  switch (version) {
    case 1: *out = {4 + 4 + 8 + 8 + 8 + 8, 0}; return true;
    // The fixed part, then a zero-ended name that needs at least its end.
    case 2: *out = {4 + 4 + 4 + 8 + 8 + 8 + 8 + 8 + 1, 4}; return true;
    case 3: *out = {4 + 4 + 4 + 8 + 8 + 8 + 8, 4}; return true;
    case 4: *out = {4 + 4 + 8 + 8, 4}; return true;
    case 5: *out = {4 + 4 + 8, 4}; return true;
    default: return false;
  }
}

}  // namespace

bool parse_dosattrib(const unsigned char* v, std::size_t len, std::uint32_t* attr) {
  if (len == 0 || len > dosattrib_max_value) return false;
  std::size_t nul = 0;
  while (nul < len && v[nul] != 0) ++nul;
  if (nul + 1 >= len) {
    *attr = std::uint32_t(read_hex_text(v, nul));
    return true;
  }
  std::size_t at = nul + 1;
  at += at & 1;
  if (at + 4 > len) return false;
  std::uint32_t version = le16(v + at);
  if (le16(v + at + 2) != version) return false;
  at = (at + 4 + 3) & ~std::size_t(3);
  dos_info_layout layout;
  if (!layout_of(version, &layout) || at + layout.size > len) return false;
  *attr = le32(v + at + layout.attrib_at);
  return true;
}
