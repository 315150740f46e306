#include <cstdint>
#include <cstdio>

#include "select/select.h"
#include "settings.h"

// The confirmation lines print the 64-bit bounds as decimal numbers
// ("%lld": a long is 32 bits on some hosts).
static_assert(sizeof(long long) == sizeof(std::int64_t), "the size bounds are printed as long long");

namespace {

// The value of the lower-bound text, which ends at its first "-".  The digits
// are read in place: read_decimal stops at any "-" after the optional sign,
// so the only "-" it could take is a sign standing first after the blanks.
// That "-" ends the text instead, leaving nothing to read: the value is 0.
std::int64_t read_lower_bound(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '-' ? 0 : read_decimal(text);
}

}  // namespace

void apply_size_option(const char* text, settings& s) {
  if (text[0] == '-') {
    std::int64_t value = read_decimal(text + 1);
    // An upper bound of 0 (no digits at all included) stands for no limit.
    s.max_size = value == 0 ? size_no_limit : value;
    std::fprintf(stderr, "Searching for file sizes <= %lld\n", static_cast<long long>(s.max_size));
  } else {
    // A low-high text gives only the lower bound; the high part is not used.
    s.min_size = read_lower_bound(text);
    std::fprintf(stderr, "Searching for file sizes >= %lld\n", static_cast<long long>(s.min_size));
  }
}
