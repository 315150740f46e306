// The FAT and HPFS name rules.

#include "base/names.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/dos.h"

bool fat_name_match(std::string_view name, std::string_view pattern) {
  // Simulates the pattern over the set of name positions it can have reached.
  constexpr std::size_t max_name = 255;
  const std::size_t n = name.size();
  if (n > max_name) return false;
  bool has_dot = name.find('.') != std::string_view::npos;
  // Past this index the pattern holds only "?" and "*".
  const std::size_t last_required = pattern.find_last_not_of("?*");
  // Only the first n + 1 places are ever used: the work per pattern
  // character follows the name's length, not the longest name's.
  std::array<bool, max_name + 2> at, next;
  std::fill_n(at.begin(), n + 1, false);
  at[0] = true;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    unsigned char c = (unsigned char)pattern[i];
    std::fill_n(next.begin(), n + 1, false);
    bool any = false;
    if (c == '*') {
      std::size_t p = 0;
      while (p <= n && !at[p]) ++p;
      for (; p <= n; ++p) next[p] = any = true;
    } else {
      bool rest_optional = last_required == std::string_view::npos || last_required <= i;
      for (std::size_t p = 0; p <= n; ++p) {
        if (!at[p]) continue;
        unsigned char h = p < n ? (unsigned char)name[p] : 0;
        if (c == '?') {
          if (p < n) next[p + 1] = any = true;
          if (p == n || h == '.') next[p] = any = true;
        } else if (c == '.') {
          if (p < n && h == '.') next[p + 1] = any = true;
          if (p == n && !has_dot && rest_optional) next[p] = any = true;
        } else if (p < n && ascii_fold(h) == ascii_fold(c)) {
          next[p + 1] = any = true;
        }
      }
    }
    if (!any) return false;
    std::copy_n(next.begin(), n + 1, at.begin());
  }
  return at[n];
}
