// The simple upper-case mapping of Unicode, from a generated table.

#include "base/unicode.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/utf16.h"

namespace {

// Runs of characters whose upper-case forms lie the same distance away,
// for every character of the run or for every second one.
struct case_run {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t step;
  std::int32_t distance;
};

constexpr case_run case_runs[] = {
#include "base/case_table.inc"
};

}  // namespace

std::uint32_t simple_upper(std::uint32_t value) {
  if (value < 0x80) return (value >= 'a' && value <= 'z') ? value - ('a' - 'A') : value;
  const auto* run = std::upper_bound(std::begin(case_runs), std::end(case_runs), value,
                                     [](std::uint32_t v, const case_run& r) { return v < r.first; });
  if (run == std::begin(case_runs)) return value;
  --run;
  if (value > run->last || (value - run->first) % run->step != 0) return value;
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(value) + run->distance);
}

bool folded_equal(std::string_view a, std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(a.data());
  const auto* q = reinterpret_cast<const unsigned char*>(b.data());
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (p[i] < 0x80 && q[j] < 0x80) {
      if (simple_upper(p[i]) != simple_upper(q[j])) return false;
      ++i, ++j;
      continue;
    }
    const utf8_char x = read_utf8(p + i, a.size() - i);
    const utf8_char y = read_utf8(q + j, b.size() - j);
    if (simple_upper(x.value) != simple_upper(y.value)) return false;
    i += x.width, j += y.width;
  }
  return i == a.size() && j == b.size();
}

std::size_t upper_text(std::string_view text, char* out, std::size_t cap) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, len = 0;
  while (i < text.size()) {
    const utf8_char c = read_utf8(p + i, text.size() - i);
    const std::size_t rest = text.size() - i - c.width;  // the bytes after this character
    char buf[4];
    std::size_t width = c.width;
    const char* put = text.data() + i;
    const bool stray = c.width == 1 && c.value >= 0x80;
    const std::uint32_t upper = stray ? c.value : simple_upper(c.value);
    if (upper != c.value) {
      const std::size_t upper_width = encode_utf8(upper, buf);
      if (upper_width <= c.width || len + upper_width + rest < cap) {
        width = upper_width;
        put = buf;
      }
    }
    if (len + width >= cap) break;  // (only a text of cap bytes or more)
    std::memcpy(out + len, put, width);
    len += width;
    i += c.width;
  }
  out[len] = '\0';
  return len;
}
