#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "select/select.h"
#include "settings.h"

namespace {

constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64_min = std::numeric_limits<std::int64_t>::min();

// Bounds in place before each case, so that a bound a flag must leave alone
// is seen to be left alone.
constexpr std::int64_t earlier_min = 7;
constexpr std::int64_t earlier_max = 9;

struct size_case {
  std::string text;  // what follows the flag letter
  std::int64_t min_size;
  std::int64_t max_size;
  std::string message;  // standard error
};

std::string lower(const std::string& value) { return "Searching for file sizes >= " + value + "\n"; }
std::string upper(const std::string& value) { return "Searching for file sizes <= " + value + "\n"; }

void check_case(const size_case& c) {
  SCOPED_TRACE("text \"" +
               (c.text.size() > 40 ? c.text.substr(0, 40) + "...(" + std::to_string(c.text.size()) + " chars)"
                                   : c.text) +
               "\"");
  settings s;
  s.min_size = earlier_min;
  s.max_size = earlier_max;
  testing::internal::CaptureStderr();
  apply_size_option(c.text.c_str(), s);
  EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
  EXPECT_EQ(c.min_size, s.min_size);
  EXPECT_EQ(c.max_size, s.max_size);
}

TEST(SizeOption, SetsOneBoundAndConfirmsIt) {
  const std::vector<size_case> cases = {
      {"1000000", 1000000, earlier_max, lower("1000000")},
      {"-32", earlier_min, 32, upper("32")},
      {"-0", earlier_min, size_no_limit, upper("2147483647")},
      {"-", earlier_min, size_no_limit, upper("2147483647")},
      {"-abc", earlier_min, size_no_limit, upper("2147483647")},
      {"", 0, earlier_max, lower("0")},
      {"abc", 0, earlier_max, lower("0")},
      {"100-200", 100, earlier_max, lower("100")},
      {"12abc-3", 12, earlier_max, lower("12")},
      {"+42", 42, earlier_max, lower("42")},
      {" \t42", 42, earlier_max, lower("42")},
      {"-  17", earlier_min, 17, upper("17")},
      // The lower-bound text ends at its first "-", even one that would
      // otherwise be read as a sign.
      {" -5", 0, earlier_max, lower("0")},
      {"\t-5-6", 0, earlier_max, lower("0")},
      {"+-5", 0, earlier_max, lower("0")},
      // After the "-" of an upper bound a second sign is read as a sign.
      {"--5", earlier_min, -5, upper("-5")},
      // Bounds beyond 32 bits, for files over 4 GiB.
      {"5000000000", 5000000000, earlier_max, lower("5000000000")},
      {"-5000000000", earlier_min, 5000000000, upper("5000000000")},
      {"-4294967296", earlier_min, 4294967296, upper("4294967296")},
      {"9223372036854775807", int64_max, earlier_max, lower("9223372036854775807")},
      // Digits beyond the 64-bit range saturate.
      {"9223372036854775808", int64_max, earlier_max, lower("9223372036854775807")},
      {"99999999999999999999999", int64_max, earlier_max, lower("9223372036854775807")},
      {"-99999999999999999999999", earlier_min, int64_max, upper("9223372036854775807")},
      {"--99999999999999999999999", earlier_min, int64_min, upper("-9223372036854775808")},
  };
  for (const auto& c : cases) check_case(c);
}

// Texts far longer than a path are read whole, not cut to a working buffer.
TEST(SizeOption, ReadsOverLongTextInPlace) {
  const std::string nines(100000, '9');
  const std::string zeros(100000, '0');
  const std::string blanks(100000, ' ');
  const std::vector<size_case> cases = {
      {nines, int64_max, earlier_max, lower("9223372036854775807")},
      {"-" + nines, earlier_min, int64_max, upper("9223372036854775807")},
      {zeros + "123-456", 123, earlier_max, lower("123")},
      {"-" + zeros + "456", earlier_min, 456, upper("456")},
      {blanks + "77", 77, earlier_max, lower("77")},
      {blanks + "-77", 0, earlier_max, lower("0")},
      {zeros, 0, earlier_max, lower("0")},
      {"-" + zeros, earlier_min, size_no_limit, upper("2147483647")},
  };
  for (const auto& c : cases) check_case(c);
}

// Each flag sets its own bound; a later call for the same bound replaces it,
// and a lower bound above the upper one is kept as given.
TEST(SizeOption, LaterFlagReplacesItsBoundOnly) {
  settings s;
  testing::internal::CaptureStderr();
  apply_size_option("-200", s);
  apply_size_option("100", s);
  apply_size_option("300", s);
  EXPECT_EQ(upper("200") + lower("100") + lower("300"), testing::internal::GetCapturedStderr());
  EXPECT_EQ(300, s.min_size);
  EXPECT_EQ(200, s.max_size);
}

}  // namespace
