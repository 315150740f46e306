/*
 * Converts text, command lines, attributes and times in memory alone, with no system call and no
 * state kept between calls. Text goes through single code points: one side decodes a unit or
 * sequence, put_utf8 or put_utf16 encodes it. append_utf16 and complete_prefix judge bytes by the
 * same two helpers, sequence_length and continues, so a tail held back for the next piece is one
 * the decoder could still accept; a change to either helper affects both. Times are broken down to
 * a civil date here, and dos_date_time then packs and clamps it.
 */
#include "host/win32_convert.h"

namespace win32 {

namespace {

constexpr char32_t replacement = 0xFFFD;

// The value picks the length: U+20AC is below 0x10000 and gives E2 82 AC. A lone surrogate takes
// the same three-byte branch.
void put_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

void put_utf16(char32_t c, std::wstring& out) {
  if (c < 0x10000) {
    out += wchar_t(c);
  } else {
    // The subtraction leaves 20 bits, ten for each unit: U+1F600 becomes 0xF600, then D83D DE00.
    c -= 0x10000;
    out += wchar_t(0xD800 | (c >> 10));
    out += wchar_t(0xDC00 | (c & 0x3FF));
  }
}

// The bytes of a sequence that begins with lead (1 to 4), 0 for a byte
// that cannot begin one.
int sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could begin only overlong forms, and F5 and above only values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether b may stand at position i (1..3) of a sequence that begins with
// lead.  The second byte's range rules out overlong forms and values past
// U+10FFFF; surrogates (ED A0..BF) are accepted.
bool continues(unsigned char lead, int i, unsigned char b) {
  if (i == 1) {
    if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
    if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
    if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
  }
  return b >= 0x80 && b <= 0xBF;
}

// Where wchar_t is wider than 16 bits, the mask keeps just the code unit.
unsigned unit(wchar_t c) { return unsigned(c) & 0xFFFF; }

}  // namespace

void append_utf8(std::wstring_view in, std::string& out) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = unit(in[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size()) {
      char32_t low = unit(in[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A surrogate without its partner
        // skips this and is passed on as it is.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    put_utf8(c, out);
  }
}

std::string to_utf8(std::wstring_view in) {
  std::string out;
  out.reserve(in.size());
  append_utf8(in, out);
  return out;
}

void append_utf16(std::string_view in, std::wstring& out) {
  std::size_t i = 0;
  while (i < in.size()) {
    auto lead = static_cast<unsigned char>(in[i]);
    int len = sequence_length(lead);
    if (len == 0) {
      out += wchar_t(replacement);
      ++i;
      continue;
    }
    if (len == 1) {
      out += wchar_t(lead);
      ++i;
      continue;
    }
    // Drops the length marker of the lead: for three bytes the mask is 0x0F, so E2 leaves 2.
    char32_t c = lead & (0xFF >> (len + 1));
    int got = 1;
    while (got < len && i + std::size_t(got) < in.size() &&
           continues(lead, got, static_cast<unsigned char>(in[i + std::size_t(got)]))) {
      c = (c << 6) | (static_cast<unsigned char>(in[i + std::size_t(got)]) & 0x3F);
      ++got;
    }
    // Steps over the accepted bytes only, so the byte that broke the sequence is read again as a
    // lead: E2 82 41 gives U+FFFD and then "A".
    i += std::size_t(got);
    put_utf16(got == len ? c : replacement, out);
  }
}

std::wstring to_utf16(std::string_view in) {
  std::wstring out;
  out.reserve(in.size());
  append_utf16(in, out);
  return out;
}

std::size_t complete_prefix(std::string_view bytes) {
  std::size_t n = bytes.size();
  // The last byte that is not a continuation byte decides: when it begins
  // a sequence that is still short and well-formed so far, the prefix ends
  // just before it.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    std::size_t at = n - back;
    auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead >= 0x80 && lead <= 0xBF) continue;
    int len = sequence_length(lead);
    // Nothing to wait for: the byte begins no sequence (0), or its sequence is already whole. For
    // 41 E2 82, E2 is found at back 2 and needs 3, so the prefix is 1 byte long.
    if (len <= int(back)) return n;
    for (std::size_t k = 1; k < back; ++k)
      if (!continues(lead, int(k), static_cast<unsigned char>(bytes[at + k]))) return n;
    return at;
  }
  return n;
}

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> args;
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  std::size_t i = 0;

  // The program's name.
  std::wstring program;
  if (i < line.size() && line[i] == L'"') {
    ++i;
    while (i < line.size() && line[i] != L'"') program += line[i++];
    // Text directly after the closing quote starts the next argument: "a"b gives a and b.
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !blank(line[i])) program += line[i++];
  }
  // Added even when empty, so the result has at least one element.
  args.push_back(std::move(program));

  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::wstring arg;
    bool quoted = false;
    // A quote left open takes in blanks up to the end of the line.
    while (i < line.size() && (quoted || !blank(line[i]))) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == L'\\') ++slashes, ++i;
      if (i < line.size() && line[i] == L'"') {
        // Three backslashes and a quote give one backslash and a literal quote; two give one
        // backslash, and the quote opens or closes a group.
        arg.append(slashes / 2, L'\\');
        if (slashes % 2 == 1) {
          arg += L'"';
          ++i;
        } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          arg += L'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.append(slashes, L'\\');
        // Tested again because the run of backslashes may have stopped at a blank, which ends an
        // unquoted argument.
        if (i < line.size() && (quoted || !blank(line[i]))) arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::uint16_t dos_attributes(std::uint32_t windows_attributes) {
  constexpr std::uint32_t kept = 0x01 | 0x02 | 0x04 | 0x10 | 0x20;  // R, H, S, D, A
  constexpr std::uint32_t reparse_point = 0x400;
  auto attr = std::uint16_t(windows_attributes & kept);
  if (attr & FILE_DIRECTORY) attr &= std::uint16_t(~FILE_READONLY);
  // Added after the mask, which has already removed bit 0x400.
  if (windows_attributes & reparse_point) attr |= FILE_REPARSE;
  return attr;
}

void dos_words_of_ticks(std::uint64_t local_ticks, FDATE* date, FTIME* time) {
  constexpr std::uint64_t ticks_per_second = 10'000'000;
  std::uint64_t seconds = local_ticks / ticks_per_second;
  auto days = std::int64_t(seconds / 86400);
  int second_of_day = int(seconds % 86400);

  // Days since 1601-01-01 to a civil date (the proleptic Gregorian
  // calendar; 1601 begins a 400-year cycle).
  std::int64_t cycle = days / 146097, day_of_cycle = days % 146097;
  std::int64_t century = day_of_cycle / 36524;
  if (century == 4) century = 3;  // the last day of a cycle
  std::int64_t day_of_century = day_of_cycle - century * 36524;
  std::int64_t quad = day_of_century / 1461, day_of_quad = day_of_century % 1461;
  std::int64_t year_of_quad = day_of_quad / 365;
  if (year_of_quad == 4) year_of_quad = 3;  // 31 December of a leap year
  int day_of_year = int(day_of_quad - year_of_quad * 365);
  // Day 146096 shows both corrections: century 4 becomes 3, quad is 24, year_of_quad 4 becomes 3,
  // day_of_year is 365. That is 31 December 2000.
  std::int64_t year = 1601 + cycle * 400 + century * 100 + quad * 4 + year_of_quad;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;

  static constexpr int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  // Leaves the day within the month, from 0. Day 59 less 31 is 28: 29 February in a leap year,
  // else 1 March.
  while (month < 11) {
    int length = month_days[month] + (month == 1 && leap ? 1 : 0);
    if (day_of_year < length) break;
    day_of_year -= length;
    ++month;
  }
  // Years far past 2107 clamp the same as 2108.
  int tm_year = year > 2200 ? 300 : int(year - 1900);
  // Year and month count as in struct tm, from 1900 and from 0, while the day counts from 1.
  dos_date_time(tm_year, month, day_of_year + 1, second_of_day / 3600, second_of_day / 60 % 60,
                second_of_day % 60, date, time);
}

}  // namespace win32
