// The -D flag: absolute dates (mmddyy) and dates relative to today
// ("(n)", "(nM)", "(nY)"), turned into FDATE bounds.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string_view>

#include "select/select.h"
#include "settings.h"

// Relative dates after 19 January 2038 need more than 32 bits of seconds.
static_assert(sizeof(std::time_t) >= 8, "the calendar time must be 64 bits wide");

namespace {

std::time_t current_time() { return std::time(nullptr); }

// A date being built.  The fields are wide enough that no arithmetic on them
// can overflow; only the packing narrows them to 16 bits.
struct date_fields {
  std::int64_t month;  // 1-12 for a real date
  std::int64_t day;    // 1-31 for a real date
  std::int64_t years;  // since 1980
};

constexpr std::int64_t last_years = 127;  // 2107, the last year of the seven year bits

// Stands for a year that localtime cannot represent, far enough out that no
// 32-bit count of months or years brings it back into the FDATE range.
constexpr std::int64_t years_out_of_reach = std::int64_t{1} << 40;

// The text after "(" counts at most this much either way; anything larger
// lies far outside 1980-2107 whatever the unit.
constexpr std::int64_t count_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t count_min = std::numeric_limits<std::int32_t>::min();

constexpr std::int64_t seconds_per_day = 86400;

// Dates before 1/1/1980 or after 12/31/2107 do not fit an FDATE: they become
// the first or the last day it holds, with a warning.
void clamp_to_fdate_range(date_fields& date) {
  if (date.years < 0) {
    std::fprintf(stderr, "You specified a date earlier than Jan. 1, 1980.  Using 1/1/80.\n");
    date = {1, 1, 0};
  } else if (date.years > last_years) {
    std::fprintf(stderr, "You specified a date later than Dec. 31, 2107.  Using 12/31/2107.\n");
    date = {12, 31, last_years};
  }
}

// The local calendar date of t.  A time whose year does not fit the broken-
// down form lies beyond either end of the range, by the sign of t.
date_fields local_date(std::time_t t) {
  const std::tm* local = std::localtime(&t);
  if (local == nullptr) return {1, 1, t < 0 ? -years_out_of_reach : years_out_of_reach};
  return {std::int64_t{local->tm_mon} + 1, local->tm_mday, std::int64_t{local->tm_year} - 80};
}

// t plus a number of days as seconds, saturating at the ends of time_t.
std::time_t add_days(std::time_t t, std::int64_t days) {
  const std::int64_t offset = days * seconds_per_day;  // |days| <= 2^31: no overflow
  constexpr std::time_t latest = std::numeric_limits<std::time_t>::max();
  constexpr std::time_t earliest = std::numeric_limits<std::time_t>::min();
  if (offset > 0 && t > latest - offset) return latest;
  if (offset < 0 && t < earliest - offset) return earliest;
  return t + offset;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// mmddyy.  Six characters are read; once the text has ended, each missing
// character counts as the terminator.  Only the first is known to be a
// digit: the others give their code, as a signed byte, minus that of "0".
date_fields read_absolute(const char* spec) {
  std::int64_t value[6];
  bool digit[6];
  for (int i = 0; i < 6; ++i) {
    const char c = *spec;
    if (c != '\0') ++spec;
    value[i] = std::int64_t{static_cast<signed char>(c)} - '0';
    digit[i] = is_digit(c);
  }
  date_fields date{10 * value[0] + value[1], 10 * value[2] + value[3], 0};
  const std::int64_t yy = 10 * value[4] + value[5];
  if (digit[4] && digit[5])
    date.years = yy >= 80 ? yy - 80 : yy + 20;  // 80-99: 1980-1999; 00-79: 2000-2079
  else
    date.years = yy - 80;  // a damaged year: taken as 19yy, mostly before 1980
  return date;
}

// The text right after "(": an optional count, an optional unit letter and
// ")", which may be missing.  No unit (or any letter other than M and Y)
// means days.
date_fields read_relative(const char* after_paren) {
  const std::time_t now = date_clock();
  std::int64_t count = read_decimal(after_paren);
  if (count > count_max) count = count_max;
  if (count < count_min) count = count_min;

  // The unit is the first character past the count's digits, signs and
  // spaces (tabs are not stepped over here).
  constexpr std::string_view count_chars = "0123456789-+ ";
  const char* unit = after_paren;
  while (*unit != '\0' && count_chars.find(*unit) != std::string_view::npos) ++unit;

  if (*unit != 'M' && *unit != 'm' && *unit != 'Y' && *unit != 'y') {
    // Days are added as seconds and the local date taken afterwards, so a
    // change of summer time on the way shifts the local clock by an hour.
    return local_date(add_days(now, count));
  }

  date_fields date = local_date(now);
  if (*unit == 'Y' || *unit == 'y') {
    date.years += count;  // the day stays: 29 February stays 29 February
    return date;
  }
  // Months.  Division truncates towards zero, so a negative count gives a
  // negative number of whole years and of remaining months.
  date.years += count / 12;
  date.month += count % 12;
  if (date.month < 1) {
    date.month += 12;
    date.years -= 1;
  } else if (date.month > 12) {
    date.month -= 12;
    date.years += 1;
  }
  // The day stays even where the month is shorter: 31 January plus one
  // month is 2/31, which still sorts between 2/29 and 3/1.
  return date;
}

// Years in bits 9-15, month in bits 5-8, day in bits 0-4, each part formed as
// a 16-bit word.  Month and day are not masked: an out-of-range value from
// an absolute date spills into the neighbouring fields.
FDATE pack(const date_fields& date) {
  auto word = [](std::int64_t v) {
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(v) & 0xFFFF);
  };
  return static_cast<FDATE>(word(date.years % 128 * 512) | word(date.month * 32) | word(date.day));
}

}  // namespace

std::time_t (*date_clock)() = current_time;

FDATE parse_date_spec(const char* spec, char* date_text) {
  if (spec == nullptr) spec = "";
  date_fields date;
  if (spec[0] == '(') {
    date = read_relative(spec + 1);
  } else if (is_digit(spec[0])) {
    date = read_absolute(spec);
  } else {
    // No date at all: the word 0, which lies before every real date.  Its
    // text is what its fields read as: month 0, day 0, year 1980.
    std::snprintf(date_text, 16, "%d/%d/%d", 0, 0, 1980);
    return 0;
  }
  clamp_to_fdate_range(date);
  // After the clamp the year has four digits, the month (whose first digit
  // is a real one) at most four characters and the day at most five: the
  // text takes at most 15 characters.
  std::snprintf(date_text, 16, "%d/%d/%d", static_cast<int>(date.month), static_cast<int>(date.day),
                static_cast<int>(1980 + date.years));
  return pack(date);
}

void apply_date_option(const char* text, settings& s) {
  if (text == nullptr) text = "";
  char lower_text[16];
  char upper_text[16];

  if (text[0] == '-') {
    s.max_date = parse_date_spec(text + 1, upper_text);
    std::fprintf(stderr, "Searching for files earlier than %s\n", upper_text);
    return;
  }

  s.min_date = parse_date_spec(text, lower_text);

  // A second date follows the first "-" after the first date.  A relative
  // date ends at its first ")", so the signs inside it are not taken for the
  // separator; without a ")" there is no second date.  After an absolute
  // date the whole text is searched.
  std::string_view rest = text;
  if (text[0] == '(') {
    const std::size_t close = rest.find(')');
    rest = close == std::string_view::npos ? std::string_view{} : rest.substr(close + 1);
  }
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) {
    std::fprintf(stderr, "Searching for files later than %s\n", lower_text);
    return;
  }
  // rest is a tail of text, so what follows the "-" is zero-terminated.
  s.max_date = parse_date_spec(rest.data() + dash + 1, upper_text);
  std::fprintf(stderr, "Searching for files between %s and %s\n", lower_text, upper_text);
}
