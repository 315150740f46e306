// apply_size_option on arbitrary text (the text of a -S flag after its
// letter).
//
// Checked against a plain reading of the rules: a leading "-" sets only the
// upper bound, to the value of what follows (0, or no digits, meaning no
// limit); any other text sets only the lower bound, to the value of the text
// up to its first "-".  Values are read as decimals that saturate at the ends
// of the 64-bit range.  Standard error holds exactly the one confirmation.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "select/select.h"
#include "settings.h"

namespace {

// Blanks and tabs, an optional sign, digits; saturating.
std::int64_t reference_decimal(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  __int128 v = 0;
  const __int128 cap = __int128(1) << 64;  // beyond either end of the range
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > cap) v = cap;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (std::size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);

  const std::int64_t min_before = 12345;
  const std::int64_t max_before = 67890;
  settings s;
  s.min_size = min_before;
  s.max_size = max_before;
  fuzz::captured_stream err;
  {
    fuzz::swapped_streams quiet(fuzz::null_stream(), err.stream());
    apply_size_option(text.c_str(), s);
  }
  std::string_view out = err.text();

  char want[80];
  if (!text.empty() && text[0] == '-') {
    std::int64_t v = reference_decimal(std::string_view(text).substr(1));
    if (v == 0) v = size_no_limit;
    fuzz::check(s.min_size == min_before, "-S-x changed the lower bound", text);
    fuzz::check(s.max_size == v, "-S-x upper bound", text);
    std::snprintf(want, sizeof want, "Searching for file sizes <= %lld\n", static_cast<long long>(v));
  } else {
    std::string_view low = text;
    low = low.substr(0, low.find('-'));
    std::int64_t v = reference_decimal(low);
    fuzz::check(s.max_size == max_before, "-Sx changed the upper bound", text);
    fuzz::check(s.min_size == v, "-Sx lower bound", text);
    std::snprintf(want, sizeof want, "Searching for file sizes >= %lld\n", static_cast<long long>(v));
  }
  fuzz::check(out == want, "confirmation line", out);
  return 0;
}
