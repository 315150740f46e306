#include <cstdint>
#include <limits>

#include "select/select.h"

std::int64_t read_decimal(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Accumulate the magnitude in an unsigned word, saturating at the largest
  // magnitude the sign allows.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  std::uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    unsigned digit = unsigned(*text - '0');
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  if (!negative) return std::int64_t(value);
  return value == limit ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(value);
}
