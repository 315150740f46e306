// parse_date_spec and apply_date_option on arbitrary text.  Input: the text
// of a -D flag after its letter; when the input holds a line end, what
// stands before it is a decimal calendar time used as "now" (any 64-bit
// value) and the text follows it.  Every text also runs with "now" fixed at
// 15 June 1992 noon.
//
// Checked: the date text is a well-formed "%d/%d/%d" of a year from 1980 to
// 2107 that fits its 16 bytes; the word is the packing of that text's
// fields; a relative date is a real calendar day; standard error holds only
// clamp warnings and one confirmation line, which names the dates parsed;
// the bounds change exactly as the flag's shape says.

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "select/select.h"
#include "settings.h"

namespace {

std::time_t clock_value = fuzz::fixed_now;
std::time_t fuzz_clock() { return clock_value; }

constexpr std::string_view early_warning = "You specified a date earlier than Jan. 1, 1980.  Using 1/1/80.\n";

struct parsed {
  FDATE word;
  std::string text;
  std::string err;
};

bool is_warning(std::string_view line) {
  return line == early_warning ||
         (line.starts_with("You specified a date later than") && line.ends_with("\n"));
}

// parse_date_spec with its text in a buffer of exactly 16 bytes, so that any
// write past it is caught.
parsed parse(const char* spec) {
  auto buf = std::make_unique<char[]>(16);
  std::memset(buf.get(), 'Z', 16);
  fuzz::captured_stream err;
  FDATE word;
  {
    fuzz::swapped_streams quiet(fuzz::null_stream(), err.stream());
    word = parse_date_spec(spec, buf.get());
  }
  fuzz::check(std::memchr(buf.get(), '\0', 16) != nullptr, "date text not terminated within 16 bytes", spec);
  return {word, buf.get(), std::string(err.text())};
}

void check_parsed(const char* spec, const parsed& p) {
  int month = 0, day = 0, year = 0, used = 0;
  fuzz::check(std::sscanf(p.text.c_str(), "%d/%d/%d%n", &month, &day, &year, &used) == 3 &&
                  std::size_t(used) == p.text.size(),
              "date text is not m/d/y", p.text);
  char again[32];
  std::snprintf(again, sizeof again, "%d/%d/%d", month, day, year);
  fuzz::check(p.text == again, "date text is not in %d/%d/%d form", p.text);
  fuzz::check(year >= 1980 && year <= 2107, "date text year outside 1980-2107", p.text);
  // Years in bits 9-15, month and day added as 16-bit words, unmasked.
  const std::uint16_t packed = std::uint16_t(std::uint16_t((year - 1980) % 128 * 512) |
                                             std::uint16_t(month * 32) | std::uint16_t(day));
  fuzz::check(p.word == packed, "word is not the packing of the date text", p.text);
  if (spec[0] == '(') {
    fuzz::check(month >= 1 && month <= 12 && day >= 1 && day <= 31, "relative date is no calendar day",
                p.text);
  }
  // Anything written is clamp warnings, at most one.
  if (!p.err.empty()) fuzz::check(is_warning(p.err), "unexpected message from parse_date_spec", p.err);
  if (spec[0] != '(' && !(spec[0] >= '0' && spec[0] <= '9')) {
    fuzz::check(p.word == 0 && p.err.empty(), "no date must give the word 0 without a warning", spec);
  }
}

void check_apply(const char* text) {
  const FDATE min_before = 0x1234;
  const FDATE max_before = 0x4321;
  settings s;
  s.min_date = min_before;
  s.max_date = max_before;
  fuzz::captured_stream err;
  {
    fuzz::swapped_streams quiet(fuzz::null_stream(), err.stream());
    apply_date_option(text, s);
  }
  std::string_view out = err.text();

  // Split the messages into lines: warnings first, then one confirmation.
  std::string_view confirmation;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    fuzz::check(end != std::string_view::npos, "message without line end", out);
    std::string_view line = out.substr(at, end + 1 - at);
    at = end + 1;
    if (at == out.size()) {
      confirmation = line;
    } else {
      fuzz::check(is_warning(line), "unexpected line before the confirmation", line);
    }
  }

  std::string want;
  if (text[0] == '-') {
    parsed upper = parse(text + 1);
    fuzz::check(s.min_date == min_before, "-D-x changed the lower bound", text);
    fuzz::check(s.max_date == upper.word, "-D-x upper bound", text);
    want = "Searching for files earlier than " + upper.text + "\n";
  } else {
    parsed lower = parse(text);
    fuzz::check(s.min_date == lower.word, "-D lower bound", text);
    std::string_view rest = text;
    if (text[0] == '(') {
      std::size_t close = rest.find(')');
      rest = close == std::string_view::npos ? std::string_view{} : rest.substr(close + 1);
    }
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) {
      fuzz::check(s.max_date == max_before, "-D without a second date changed the upper bound",
                  text);
      want = "Searching for files later than " + lower.text + "\n";
    } else {
      parsed upper = parse(rest.data() + dash + 1);
      fuzz::check(s.max_date == upper.word, "-D second date", text);
      want = "Searching for files between " + lower.text + " and " + upper.text + "\n";
    }
  }
  fuzz::check(confirmation == want, "confirmation line", std::string(confirmation) + " / wanted " + want);
}

void run_all(const std::string& text) {
  check_parsed(text.c_str(), parse(text.c_str()));
  check_apply(text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  date_clock = fuzz_clock;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string text(in);
  std::string now;
  if (std::size_t nl = in.find('\n'); nl != std::string_view::npos) {
    now.assign(in.substr(0, nl));
    text.assign(in.substr(nl + 1));
  }
  if (std::size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);

  clock_value = fuzz::fixed_now;
  run_all(text);
  if (!now.empty()) {
    // strtoll saturates at the ends of the 64-bit range.
    clock_value = std::time_t(std::strtoll(now.c_str(), nullptr, 10));
    run_all(text);
  }
  return 0;
}
