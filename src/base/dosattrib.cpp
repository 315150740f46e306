// Reading the attribute word out of a user.DOSATTRIB value.

#include "base/dosattrib.h"

bool parse_dosattrib(const unsigned char* v, std::size_t len, std::uint32_t* attr) {
  std::size_t nul = 0;
  while (nul < len && v[nul] != 0) ++nul;
  auto le16 = [&](std::size_t at) { return std::uint32_t(v[at] | (v[at + 1] << 8)); };
  auto le32 = [&](std::size_t at) {
    return std::uint32_t(v[at]) | (std::uint32_t(v[at + 1]) << 8) | (std::uint32_t(v[at + 2]) << 16) |
           (std::uint32_t(v[at + 3]) << 24);
  };
  if (nul + 1 >= len) {
    // Text form: "0x" and hex digits.
    if (nul < 3 || v[0] != '0' || (v[1] | 0x20) != 'x' || nul > 10) return false;
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < nul; ++i) {
      unsigned char c = v[i];
      unsigned digit;
      if (c >= '0' && c <= '9')
        digit = c - '0';
      else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        digit = (c | 0x20) - 'a' + 10;
      else
        return false;
      value = (value << 4) | digit;
    }
    *attr = value;
    return true;
  }
  std::size_t at = nul + 1;
  at += at & 1;
  if (at + 4 > len) return false;
  std::uint32_t version = le16(at);
  if (le16(at + 2) != version) return false;
  at += 4;
  at = (at + 3) & ~std::size_t(3);
  switch (version) {
    case 1:
      if (at + 4 > len) return false;
      *attr = le32(at);
      return true;
    case 2:
      if (at + 8 > len) return false;
      *attr = le32(at + 4);
      return true;
    case 3:
    case 4:
    case 5:
      if (at + 8 > len || !(le32(at) & 0x1)) return false;
      *attr = le32(at + 4);
      return true;
    default: return false;
  }
}
