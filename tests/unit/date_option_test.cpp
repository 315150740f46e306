#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "select/select.h"
#include "settings.h"

namespace {

const std::string early_warning = "You specified a date earlier than Jan. 1, 1980.  Using 1/1/80.\n";
const std::string late_warning = "You specified a date later than Dec. 31, 2107.  Using 12/31/2107.\n";

// A local date and time of day, noon unless given.
struct moment {
  int year, month, day, hour = 12, minute = 0;
};

constexpr moment june_15_1992{1992, 6, 15};

std::time_t fake_now = 0;
int clock_reads = 0;
std::time_t fake_clock() {
  ++clock_reads;
  return fake_now;
}
// Each reading is one day later than the one before.
std::time_t advancing_clock() { return fake_now + 86400 * clock_reads++; }

std::time_t local_time(const moment& m) {
  std::tm t{};
  t.tm_year = m.year - 1900;
  t.tm_mon = m.month - 1;
  t.tm_mday = m.day;
  t.tm_hour = m.hour;
  t.tm_min = m.minute;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

std::string shorten(const std::string& text) {
  return text.size() > 40 ? text.substr(0, 40) + "...(" + std::to_string(text.size()) + " chars)" : text;
}

// Every test runs in a time zone it chooses (UTC unless it sets another) with
// "today" taken from fake_now; the previous zone and clock come back after.
class DateTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
    saved_clock_ = date_clock;
    date_clock = fake_clock;
    use_zone("UTC");
    set_today(june_15_1992);
  }
  void TearDown() override {
    date_clock = saved_clock_;
    set_tz(had_tz_ ? saved_tz_.c_str() : nullptr);
  }
  static void use_zone(const char* zone) { set_tz(zone); }
  // Sets TZ (nullptr: removes it) and makes the C library read it again.
  static void set_tz(const char* zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone ? zone : "");
#else
    if (zone)
      setenv("TZ", zone, 1);
    else
      unsetenv("TZ");
#endif
    tzset();
  }
  static void set_today(const moment& m) {
    fake_now = local_time(m);
    clock_reads = 0;
  }

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
  std::time_t (*saved_clock_)() = nullptr;
};

struct spec_case {
  moment today;
  std::string spec;
  FDATE word;
  std::string text;
  std::string warning;  // standard error
};

void check_spec(const spec_case& c) {
  SCOPED_TRACE("spec \"" + shorten(c.spec) + "\" on " + std::to_string(c.today.month) + "/" +
               std::to_string(c.today.day) + "/" + std::to_string(c.today.year) + " " +
               std::to_string(c.today.hour) + ":" + std::to_string(c.today.minute));
  fake_now = local_time(c.today);
  char text[16] = "untouched";
  testing::internal::CaptureStderr();
  const FDATE word = parse_date_spec(c.spec.c_str(), text);
  EXPECT_EQ(c.warning, testing::internal::GetCapturedStderr());
  EXPECT_EQ(c.word, word) << std::hex << "0x" << c.word << " expected, got 0x" << word;
  EXPECT_EQ(c.text, text);
}

TEST_F(DateTest, AbsoluteDates) {
  const moment any = june_15_1992;
  const std::vector<spec_case> cases = {
      {any, "123199", 0x279F, "12/31/1999", ""},
      {any, "010190", 0x1421, "1/1/1990", ""},
      {any, "010180", 0x0021, "1/1/1980", ""},
      {any, "010190xyz-5", 0x1421, "1/1/1990", ""},
      // Years 00-79 are this century's.
      {any, "010100", 0x2821, "1/1/2000", ""},
      {any, "123179", 0xC79F, "12/31/2079", ""},
      {any, "061592", 0x18CF, "6/15/1992", ""},
      // Month and day are not checked: they spill into the next field up.
      {any, "133299", 0x27A0, "13/32/1999", ""},
      {any, "0/0190", 0xFFE1, "-1/1/1990", ""},
      // A year that is not two digits keeps the plain arithmetic, 19yy, and
      // lands where that puts it.
      {any, "0101::", 0x3C21, "1/1/2010", ""},
      {any, "0101~~", 0xFF9F, "12/31/2107", late_warning},
      {any, "01019\xff", 0x0021, "1/1/1980", early_warning},
      // Short texts: each missing character counts as the terminator, so
      // the year is damaged and the date clamps.
      {any, "01019", 0x0021, "1/1/1980", early_warning},
      {any, "0101", 0x0021, "1/1/1980", early_warning},
      {any, "0", 0x0021, "1/1/1980", early_warning},
  };
  for (const auto& c : cases) check_spec(c);
}

TEST_F(DateTest, ShortAbsoluteDateStopsAtItsEnd) {
  // Digits lie beyond each terminator: a reading that went on past the end
  // would find a valid date there instead of clamping.
  const char memory[] =
      "0\0"
      "99999"
      "01\0"
      "9999"
      "0101\0"
      "99"
      "01019\0"
      "9";
  for (const char* spec : {memory, memory + 7, memory + 14, memory + 21}) {
    SCOPED_TRACE(std::string("spec \"") + spec + "\"");
    char text[16];
    testing::internal::CaptureStderr();
    EXPECT_EQ(0x0021, parse_date_spec(spec, text));
    EXPECT_EQ(early_warning, testing::internal::GetCapturedStderr());
    EXPECT_STREQ("1/1/1980", text);
  }
}

TEST_F(DateTest, TextWithoutADateIsWordZero) {
  for (const std::string spec : {"", "x", ")", "-5", " 010190", "\t(5)"}) {
    check_spec({june_15_1992, spec, 0x0000, "0/0/1980", ""});
  }
}

TEST_F(DateTest, RelativeDates) {
  const moment today = june_15_1992;
  const std::vector<spec_case> cases = {
      {today, "()", 0x18CF, "6/15/1992", ""},
      {today, "(0)", 0x18CF, "6/15/1992", ""},
      {today, "(0M)", 0x18CF, "6/15/1992", ""},
      {today, "(M)", 0x18CF, "6/15/1992", ""},
      {today, "(Y)", 0x18CF, "6/15/1992", ""},
      {today, "(-180)", 0x1792, "12/18/1991", ""},
      {today, "(-180d)", 0x1792, "12/18/1991", ""},
      {today, "(-5", 0x18CA, "6/10/1992", ""},
      {today, "(-7D)", 0x18C8, "6/8/1992", ""},
      {today, "(+3)", 0x18D2, "6/18/1992", ""},
      {today, "(5x)", 0x18D4, "6/20/1992", ""},
      {today, "(-18m)", 0x158F, "12/15/1990", ""},
      {today, "(-15m)", 0x166F, "3/15/1991", ""},
      {today, "(-6M)", 0x178F, "12/15/1991", ""},
      {today, "(7M)", 0x1A2F, "1/15/1993", ""},
      {today, "(12M)", 0x1ACF, "6/15/1993", ""},
      {today, "(-12m)", 0x16CF, "6/15/1991", ""},
      {today, "(2Y)", 0x1CCF, "6/15/1994", ""},
      {today, "(2y)", 0x1CCF, "6/15/1994", ""},
      {today, "(-13Y)", 0x0021, "1/1/1980", early_warning},
      // The unit is found past digits, signs and spaces, but not tabs.
      {today, "( 5 M)", 0x196F, "11/15/1992", ""},
      {today, "(\t5M)", 0x18D4, "6/20/1992", ""},
      // Month arithmetic keeps the day of the month.
      {{1992, 1, 31}, "(1M)", 0x185F, "2/31/1992", ""},
      {{1992, 1, 15}, "(-1M)", 0x178F, "12/15/1991", ""},
      {{1992, 3, 15}, "(11M)", 0x1A4F, "2/15/1993", ""},
      {{1992, 2, 29}, "(1Y)", 0x1A5D, "2/29/1993", ""},
      // The first and the last day an FDATE holds, and one day beyond.
      {today, "(-4549)", 0x0021, "1/1/1980", ""},
      {today, "(-4550)", 0x0021, "1/1/1980", early_warning},
      {today, "(42201)", 0xFF9F, "12/31/2107", ""},
      {today, "(42202)", 0xFF9F, "12/31/2107", late_warning},
      {today, "(115Y)", 0xFECF, "6/15/2107", ""},
      {today, "(116Y)", 0xFF9F, "12/31/2107", late_warning},
      {today, "(1386M)", 0xFF8F, "12/15/2107", ""},
      {today, "(1387M)", 0xFF9F, "12/31/2107", late_warning},
      // Past 19 January 2038.
      {today, "(16655)", 0x7434, "1/20/2038", ""},
      {today, "(17000)", 0x759F, "12/31/2038", ""},
      {{2040, 6, 15}, "()", 0x78CF, "6/15/2040", ""},
      {{2040, 6, 15}, "(-1Y)", 0x76CF, "6/15/2039", ""},
      // Counts beyond any range saturate and clamp rather than wrap.
      {today, "(4294967296)", 0xFF9F, "12/31/2107", late_warning},
      {today, "(99999999999999999999)", 0xFF9F, "12/31/2107", late_warning},
      {today, "(-99999999999999999999)", 0x0021, "1/1/1980", early_warning},
      {today, "(99999999999999999999M)", 0xFF9F, "12/31/2107", late_warning},
      {today, "(-99999999999999999999M)", 0x0021, "1/1/1980", early_warning},
      {today, "(2147483647Y)", 0xFF9F, "12/31/2107", late_warning},
      {today, "(-2147483648Y)", 0x0021, "1/1/1980", early_warning},
  };
  for (const auto& c : cases) check_spec(c);
}

TEST_F(DateTest, DaysAcrossASummerTimeChangeMoveTheClockAnHour) {
  // Berlin went to summer time at 2:00 on 29 March 1992.  A day of seconds
  // back from half past midnight in summer time ends at half past eleven in
  // winter time, two calendar days back; forward from half past eleven in
  // winter time it ends after midnight, two calendar days on.  At noon the
  // hour does not matter.
#ifdef _WIN32
  GTEST_SKIP()
      << "the Windows C library knows TZ only as a name and an offset, with the US summer-time rules";
#endif
  use_zone("Europe/Berlin");
  const std::vector<spec_case> cases = {
      {{1992, 3, 30, 0, 30}, "(-1)", 0x187C, "3/28/1992", ""},
      {{1992, 3, 28, 23, 30}, "(1)", 0x187E, "3/30/1992", ""},
      {{1992, 3, 28, 12, 0}, "(1)", 0x187D, "3/29/1992", ""},
      {{1992, 3, 30, 12, 0}, "(-1)", 0x187D, "3/29/1992", ""},
      // Months and years keep the day of the month.
      {{1992, 3, 30, 0, 30}, "(-1M)", 0x185E, "2/30/1992", ""},
  };
  for (const auto& c : cases) check_spec(c);
}

struct option_case {
  std::string text;  // what follows the flag letter
  FDATE min_date;
  FDATE max_date;
  std::string message;  // standard error
};

// Bounds in place before each case, so that a bound a flag leaves alone is
// seen to be left alone.
constexpr FDATE earlier_min = 0x1111;
constexpr FDATE earlier_max = 0x2222;

std::string later(const std::string& d) { return "Searching for files later than " + d + "\n"; }
std::string earlier(const std::string& d) { return "Searching for files earlier than " + d + "\n"; }
std::string between(const std::string& a, const std::string& b) {
  return "Searching for files between " + a + " and " + b + "\n";
}

TEST_F(DateTest, OptionSetsItsBoundsAndConfirmsThem) {
  const std::string pad(5000, ' ');
  const std::string junk(5000, 'x');
  const std::vector<option_case> cases = {
      {"010190-123190", 0x1421, 0x159F, between("1/1/1990", "12/31/1990")},
      {"-(-180)", earlier_min, 0x1792, earlier("12/18/1991")},
      {"(-7d)", 0x18C8, earlier_max, later("6/8/1992")},
      {"(-18m)-(-15m)", 0x158F, 0x166F, between("12/15/1990", "3/15/1991")},
      {"(-5", 0x18CA, earlier_max, later("6/10/1992")},
      // The signs inside the parentheses are never the separator.
      {"(-5-3)", 0x18CA, earlier_max, later("6/10/1992")},
      {"(-5-3", 0x18CA, earlier_max, later("6/10/1992")},
      {"(-5)x-(0)", 0x18CA, 0x18CF, between("6/10/1992", "6/15/1992")},
      // After an absolute date the first "-" anywhere starts the second.
      {"010190junk-(0)", 0x1421, 0x18CF, between("1/1/1990", "6/15/1992")},
      {"-010100", earlier_min, 0x2821, earlier("1/1/2000")},
      // No date where one is due: the word 0.
      {"", 0x0000, earlier_max, later("0/0/1980")},
      {"-", earlier_min, 0x0000, earlier("0/0/1980")},
      {"(0)-", 0x18CF, 0x0000, between("6/15/1992", "0/0/1980")},
      {"x-010190", 0x0000, 0x1421, between("0/0/1980", "1/1/1990")},
      // Bounds are not compared: this range selects nothing.
      {"123190-010190", 0x159F, 0x1421, between("12/31/1990", "1/1/1990")},
      // Warnings come first, the lower date's before the upper one's.
      {"(-13Y)-(200Y)", 0x0021, 0xFF9F, early_warning + late_warning + between("1/1/1980", "12/31/2107")},
      {"-(-20Y)", earlier_min, 0x0021, early_warning + earlier("1/1/1980")},
      // Text of any length.
      {"(" + pad + "-5)" + junk + "-(0)", 0x18CA, 0x18CF, between("6/10/1992", "6/15/1992")},
      {"010190" + junk + "-123190", 0x1421, 0x159F, between("1/1/1990", "12/31/1990")},
      {"-(" + pad + "+3", earlier_min, 0x18D2, earlier("6/18/1992")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + shorten(c.text) + "\"");
    set_today(june_15_1992);
    settings s;
    s.min_date = earlier_min;
    s.max_date = earlier_max;
    testing::internal::CaptureStderr();
    apply_date_option(c.text.c_str(), s);
    EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
    EXPECT_EQ(c.min_date, s.min_date);
    EXPECT_EQ(c.max_date, s.max_date);
  }
}

// The flag scan hands the -D flags over from the rightmost one leftwards.
void apply_right_to_left(const std::vector<std::string>& flags, settings& s) {
  for (auto it = flags.rbegin(); it != flags.rend(); ++it) apply_date_option(it->c_str(), s);
}

TEST_F(DateTest, SeveralFlagsLeftmostWinsEachBound) {
  settings s;
  testing::internal::CaptureStderr();
  apply_right_to_left({"010191", "(-18m)", "-(-15m)", "-123191"}, s);
  EXPECT_EQ(earlier("12/31/1991") + earlier("3/15/1991") + later("12/15/1990") + later("1/1/1991"),
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(0x1621, s.min_date);
  EXPECT_EQ(0x166F, s.max_date);
}

TEST_F(DateTest, EachRelativeDateReadsTheClock) {
  date_clock = advancing_clock;
  settings s;
  testing::internal::CaptureStderr();
  apply_date_option("(0)-(0)", s);
  EXPECT_EQ(between("6/15/1992", "6/16/1992"), testing::internal::GetCapturedStderr());
  EXPECT_EQ(0x18CF, s.min_date);
  EXPECT_EQ(0x18D0, s.max_date);
  // Absolute dates do not read it.
  clock_reads = 0;
  testing::internal::CaptureStderr();
  apply_date_option("010190-123190", s);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(0, clock_reads);
}

TEST_F(DateTest, ClockAtTheEndsOfTimeClampsWithoutOverflow) {
  struct end_case {
    std::time_t now;
    const char* spec;
    FDATE word;
    std::string warning;
  };
  constexpr std::time_t latest = std::numeric_limits<std::time_t>::max();
  constexpr std::time_t earliest = std::numeric_limits<std::time_t>::min();
  const std::vector<end_case> cases = {
      {latest, "(5)", 0xFF9F, late_warning},
      {latest, "(-5)", 0xFF9F, late_warning},
      {latest, "(-5M)", 0xFF9F, late_warning},
      {latest, "(-2147483648Y)", 0xFF9F, late_warning},
      {earliest, "(-5)", 0x0021, early_warning},
      {earliest, "(5M)", 0x0021, early_warning},
      {earliest, "(2147483647Y)", 0x0021, early_warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + (c.now > 0 ? " at the latest time" : " at the earliest time"));
    fake_now = c.now;
    char text[16];
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.word, parse_date_spec(c.spec, text));
    EXPECT_EQ(c.warning, testing::internal::GetCapturedStderr());
  }
}

TEST(DateClock, DefaultsToTheCurrentTime) {
  const std::time_t before = std::time(nullptr);
  const std::time_t now = date_clock();
  const std::time_t after = std::time(nullptr);
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
