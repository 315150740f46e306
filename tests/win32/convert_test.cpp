// The pure conversions of the Windows volume: UTF-16 and UTF-8, the
// command line, attributes and write times.
#include "host/win32_convert.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf, ConvertsBothWaysIncludingSurrogatePairs) {
  struct row {
    std::wstring wide;
    std::string utf8;
  } rows[] = {
      {L"", ""},
      {L"plain.txt", "plain.txt"},
      {L"caf\u00e9", "caf\xc3\xa9"},
      {L"\u20ac\u0800\u07ff", "\xe2\x82\xac\xe0\xa0\x80\xdf\xbf"},
      {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xf0\x9f\x98\x80"},  // U+1F600
      {std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}, "\xf4\x8f\xbf\xbf"},  // U+10FFFF
      {std::wstring{L'a', wchar_t(0xD800), L'b'},
       "a\xed\xa0\x80"
       "b"},                                                                         // lone high
      {std::wstring{wchar_t(0xDC00)}, "\xed\xb0\x80"},                               // lone low
      {std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "\xed\xb0\x80\xed\xa0\x80"},  // reversed pair
      {std::wstring{L'x', wchar_t(0xD83D)}, "x\xed\xa0\xbd"},                        // high at the end
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.utf8);
    EXPECT_EQ(r.utf8, win32::to_utf8(r.wide));
    EXPECT_EQ(r.wide, win32::to_utf16(r.utf8));
  }
}

TEST(Utf, IllFormedUtf8GivesOneReplacementPerMaximalPart) {
  const wchar_t fffd = 0xFFFD;
  struct row {
    std::string utf8;
    std::wstring wide;
  } rows[] = {
      {"\x80", {fffd}},         // stray continuation
      {"a\xc3", {L'a', fffd}},  // cut short at the end
      {"\xe2\x82"
       "b",
       {fffd, L'b'}},                                  // cut short before ASCII
      {"\xc0\xaf", {fffd, fffd}},                      // overlong slash
      {"\xe0\x80\x80", {fffd, fffd, fffd}},            // overlong three-byte form
      {"\xf4\x90\x80\x80", {fffd, fffd, fffd, fffd}},  // past U+10FFFF
      {"\xf5", {fffd}},
      {"\xff\xfe", {fffd, fffd}},
      {"\xf0\x9f\x98", {fffd}},  // four-byte form cut short
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.utf8));
    EXPECT_EQ(r.wide, win32::to_utf16(r.utf8));
  }
}

TEST(Utf, CompletePrefixHoldsBackOnlyASequenceThatCanStillEnd) {
  struct row {
    std::string bytes;
    std::size_t prefix;
  } rows[] = {
      {"", 0},
      {"abc", 3},
      {"ab\xc3", 2},
      {"ab\xe2\x82", 2},
      {"\xf0\x9f\x98", 0},
      {"\xc3\xa9", 2},
      {"a\x80", 2},      // a stray continuation cannot be completed
      {"a\xe0\x80", 3},  // an overlong start cannot be completed
      {"\xf5", 1},
      {"a\xf0\x9f\x98\x80", 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.bytes));
    EXPECT_EQ(r.prefix, win32::complete_prefix(r.bytes));
  }
}

TEST(Utf, TextCutAnywhereConvertsAsAWhole) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
  const std::wstring whole = win32::to_utf16(text);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string first = text.substr(0, cut);
    std::size_t done = win32::complete_prefix(first);
    std::wstring wide = win32::to_utf16(first.substr(0, done));
    wide += win32::to_utf16(first.substr(done) + text.substr(cut));
    EXPECT_EQ(whole, wide);
  }
}

TEST(CommandLine, SplitsByTheRunTimeRules) {
  using args = std::vector<std::wstring>;
  struct row {
    const wchar_t* line;
    args want;
  } rows[] = {
      {L"trawlex", {L"trawlex"}},
      {L"trawlex  *.BAK\t-f ", {L"trawlex", L"*.BAK", L"-f"}},
      {L"\"C:\\Program Files\\t.exe\" a", {L"C:\\Program Files\\t.exe", L"a"}},
      {L"C:\\bin\\t.exe\\ a", {L"C:\\bin\\t.exe\\", L"a"}},  // no backslash rules in the program's name
      {L"t \"a b\" c", {L"t", L"a b", L"c"}},
      {L"t a\"b c\"d", {L"t", L"ab cd"}},
      {L"t \"\"", {L"t", L""}},
      {L"t \"\" x", {L"t", L"", L"x"}},
      {L"t C:\\dir\\", {L"t", L"C:\\dir\\"}},        // backslashes not before a quote
      {L"t \"C:\\dir\\\\\"", {L"t", L"C:\\dir\\"}},  // 2n before a quote: n and the quote groups
      {L"t \"C:\\dir\\\"", {L"t", L"C:\\dir\""}},    // 2n+1: n and a literal quote
      {L"t a\\\\\\\"b", {L"t", L"a\\\"b"}},
      {L"t \"a\"\"b\"", {L"t", L"a\"b"}},  // "" inside quotes
      {L"t \"unclosed quote", {L"t", L"unclosed quote"}},
      {L"t \u00e9\u20ac", {L"t", L"\u00e9\u20ac"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(win32::to_utf8(r.line));
    EXPECT_EQ(r.want, win32::split_command_line(r.line));
  }
}

TEST(Attributes, ReducedToTheDosBits) {
  struct row {
    std::uint32_t windows;
    std::uint16_t dos;
  } rows[] = {
      {0x20, FILE_ARCHIVED},
      {0x80, 0},  // normal
      {0x01 | 0x02 | 0x04 | 0x20, FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED},
      {0x10, FILE_DIRECTORY},
      {0x10 | 0x01, FILE_DIRECTORY},  // customised folder
      {0x10 | 0x02 | 0x04, FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM},
      {0x10 | 0x400, FILE_DIRECTORY | FILE_REPARSE},                     // junction
      {0x20 | 0x400, FILE_ARCHIVED | FILE_REPARSE},                      // link to a file
      {0x20 | 0x800 | 0x2000 | 0x1000 | 0x100 | 0x4000, FILE_ARCHIVED},  // compressed, not indexed, ...
      {0x08 | 0x40, 0},                                                  // no DOS meaning
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.windows);
    EXPECT_EQ(r.dos, win32::dos_attributes(r.windows));
  }
}

// FILETIME ticks of a civil date and time, counted independently of the
// code under test: whole days since 1601 from the day count of each year.
std::uint64_t ticks(int year, int month, int day, int hour, int minute, int second) {
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  static const int before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  std::uint64_t days = 0;
  for (int y = 1601; y < year; ++y) days += leap(y) ? 366 : 365;
  days += std::uint64_t(before_month[month - 1] + (month > 2 && leap(year) ? 1 : 0) + day - 1);
  return ((days * 24 + std::uint64_t(hour)) * 3600 + std::uint64_t(minute) * 60 + std::uint64_t(second)) *
         10'000'000u;
}

TEST(WriteTime, TicksGiveTheDateAndTimeWordsWithClamps) {
  auto date = [](int y, int m, int d) { return FDATE(((y - 1980) << 9) | (m << 5) | d); };
  auto time = [](int h, int m, int s) { return FTIME((h << 11) | (m << 5) | (s / 2)); };
  struct row {
    std::uint64_t ticks;
    FDATE date;
    FTIME time;
  } rows[] = {
      {0, fdate_1980, 0},  // 1601
      {ticks(1979, 12, 31, 23, 59, 59), fdate_1980, 0},
      {ticks(1980, 1, 1, 0, 0, 0), fdate_1980, 0},
      {ticks(1980, 1, 1, 0, 0, 1) + 9'999'999, fdate_1980, 0},  // two-second steps
      {ticks(1999, 12, 31, 23, 59, 59), date(1999, 12, 31), time(23, 59, 58)},
      {ticks(2000, 2, 29, 12, 30, 44), date(2000, 2, 29), time(12, 30, 44)},  // a leap century
      {ticks(2000, 12, 31, 1, 2, 3), date(2000, 12, 31), time(1, 2, 2)},      // last day of a 400-year cycle
      {ticks(2100, 3, 1, 0, 0, 0), date(2100, 3, 1), time(0, 0, 0)},          // 2100 is no leap year
      {ticks(2024, 2, 29, 8, 0, 0), date(2024, 2, 29), time(8, 0, 0)},
      {ticks(2024, 12, 31, 23, 59, 58), date(2024, 12, 31), time(23, 59, 58)},
      {ticks(2107, 12, 31, 23, 59, 59), fdate_2107, ftime_last},
      {ticks(2108, 1, 1, 0, 0, 0), fdate_2107, ftime_last},
      {~std::uint64_t(0), fdate_2107, ftime_last},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.ticks);
    FDATE d = 1;
    FTIME t = 1;
    win32::dos_words_of_ticks(r.ticks, &d, &t);
    EXPECT_EQ(r.date, d);
    EXPECT_EQ(r.time, t);
  }
}

}  // namespace
