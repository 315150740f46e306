// The FAT and HPFS name rules.

#include "base/names.h"

#include <cstring>

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/unicode.h"

bool fat_name_match(std::string_view name, std::string_view pattern) {
  // Simulates the pattern over the set of name positions it can have
  // reached; positions are the starts of the name's characters.
  const std::size_t n = name.size();
  if (n > name_max) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  const auto* pat = reinterpret_cast<const unsigned char*>(pattern.data());
  const auto char_at = [&](std::size_t p) { return read_utf8(bytes + p, n - p); };
  const bool has_dot = name.find('.') != std::string_view::npos;
  // Past this index the pattern holds only "?" and "*".
  const std::size_t last_required = pattern.find_last_not_of("?*");
  // Only the first n + 1 places are ever used: the work per pattern
  // character follows the name's length, not the longest name's.
  std::array<bool, name_max + 2> at, next;
  std::fill_n(at.begin(), n + 1, false);
  at[0] = true;
  for (std::size_t i = 0; i < pattern.size();) {
    const utf8_char c = read_utf8(pat + i, pattern.size() - i);
    std::fill_n(next.begin(), n + 1, false);
    bool any = false;
    if (c.value == '*') {
      std::size_t p = 0;
      while (p <= n && !at[p]) ++p;
      for (; p < n; p += char_at(p).width) next[p] = any = true;
      next[n] = any = true;
    } else {
      const bool rest_optional = last_required == std::string_view::npos || last_required <= i;
      const std::uint32_t upper = simple_upper(c.value);
      for (std::size_t p = 0; p <= n; ++p) {
        if (!at[p]) continue;
        if (p == n) {
          // The end of the name: a "?" matches nothing there, and so does
          // the "." of an extension the name does not have.
          if (c.value == '?' || (c.value == '.' && !has_dot && rest_optional)) next[p] = any = true;
          continue;
        }
        const utf8_char h = char_at(p);
        if (c.value == '?') {
          // One character, but never the "." before an extension: there
          // the "?" matches nothing.
          next[h.value == '.' ? p : p + h.width] = any = true;
        } else if (c.value == '.') {
          if (h.value == '.') next[p + 1] = any = true;
        } else if (simple_upper(h.value) == upper) {
          next[p + h.width] = any = true;
        }
      }
    }
    if (!any) return false;
    std::copy_n(next.begin(), n + 1, at.begin());
    i += c.width;
  }
  return at[n];
}

bool named_as_medium(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  for (const char* known : {"ZIP", "ARJ", "LZH", "LHA", "RAR", "IMG", "IMA", "IMD", "DSK", "VFD", "FLP", "VHD",
                            "VDI", "QCOW2", "QCOW", "ISO", "CUE"}) {
    const std::size_t n = std::strlen(known);
    if (ext.size() != n) continue;
    bool same = true;
    for (std::size_t i = 0; i < n && same; ++i) same = (ext[i] & ~0x20) == known[i];
    if (same) return true;
  }
  return false;
}
