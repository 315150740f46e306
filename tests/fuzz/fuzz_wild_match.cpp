// wild_match, the name test and the platform's own name rules on arbitrary
// names and patterns.  Input: the name, a zero byte, the pattern (without a
// zero byte the whole input is the pattern and the name is "FOO.BAR").
//
// Checked: the results are 0 or 1; short inputs agree with the reference
// matcher; the result does not depend on the case of ASCII letters in the
// name or in the pattern; the name test is wild_match on the name with "."
// added when it has none.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "base/names.h"
#include "base/unicode.h"
#include "wild_reference.h"

namespace {

// Inputs small enough for the exponential reference; the budget bounds the
// worst case further, and a comparison whose budget runs out is skipped.
constexpr std::size_t reference_max_name = 40;
constexpr int reference_max_stars = 12;
constexpr long reference_budget = 200000;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

std::string detail(const std::string& name, const std::string& pattern) {
  std::string d = "name=\"" + name.substr(0, 80) + "\" pattern=\"" + pattern.substr(0, 80) + "\"";
  return d;
}

// The platform's rules read literally, by recursion over UTF-8 characters
// (a stray byte is one): "?" takes one character, but none at a "." or at
// the end of the name; a "." takes a ".", or the end of a name without one
// when only "?" and "*" follow; "*" takes any run; letters compare by their
// simple upper-case forms.
int platform_reference(std::string_view name, std::size_t n, std::string_view pat, std::size_t p,
                       bool has_dot, long* budget) {
  if (--*budget < 0) return -1;
  if (p == pat.size()) return n == name.size() ? 1 : 0;
  const auto char_at = [](std::string_view t, std::size_t i) {
    return read_utf8(reinterpret_cast<const unsigned char*>(t.data()) + i, t.size() - i);
  };
  const utf8_char pc = char_at(pat, p);
  const std::uint32_t c = pc.value;
  const std::size_t after = p + pc.width;
  const bool at_end = n == name.size();
  if (c == '*') {
    for (std::size_t k = n;; k += char_at(name, k).width) {
      int r = platform_reference(name, k, pat, after, has_dot, budget);
      if (r != 0) return r;
      if (k == name.size()) return 0;
    }
  }
  if (c == '?') {
    if (at_end || name[n] == '.') return platform_reference(name, n, pat, after, has_dot, budget);
    return platform_reference(name, n + char_at(name, n).width, pat, after, has_dot, budget);
  }
  if (c == '.') {
    if (!at_end && name[n] == '.') {
      int r = platform_reference(name, n + 1, pat, after, has_dot, budget);
      if (r != 0) return r;
    }
    if (at_end && !has_dot && pat.find_first_not_of("?*", after) == std::string_view::npos)
      return platform_reference(name, n, pat, after, has_dot, budget);
    return 0;
  }
  if (at_end) return 0;
  const utf8_char nc = char_at(name, n);
  if (simple_upper(c) != simple_upper(nc.value)) return 0;
  return platform_reference(name, n + nc.width, pat, after, has_dot, budget);
}

void check_wild_match(const std::string& name, const std::string& pattern) {
  const int got = wild_match(name.c_str(), pattern.c_str());
  fuzz::check(got == 0 || got == 1, "wild_match returns 0 or 1", detail(name, pattern));

  fuzz::check(wild_match(lower(name).c_str(), pattern.c_str()) == got, "name case matters",
              detail(name, pattern));
  fuzz::check(wild_match(upper(name).c_str(), pattern.c_str()) == got, "name case matters",
              detail(name, pattern));
  fuzz::check(wild_match(name.c_str(), lower(pattern).c_str()) == got, "pattern case matters",
              detail(name, pattern));

  int stars = 0;
  for (char c : pattern) stars += c == '*';
  if (name.size() <= reference_max_name && stars <= reference_max_stars) {
    const int want = reference_wild_match_bounded(name.c_str(), pattern.c_str(), reference_budget);
    if (want >= 0) fuzz::check(got == want, "wild_match differs from the reference", detail(name, pattern));
  }

  // The name test: entries hold at most name_max bytes.
  if (name.size() <= name_max) {
    const bool dotted = name.find('.') != std::string::npos;
    const std::string as_matched = dotted ? name : name + ".";
    const bool test = name_test(name, pattern.c_str());
    fuzz::check(test == (wild_match(as_matched.c_str(), pattern.c_str()) == 1),
                "name_test differs from wild_match on the dotted name", detail(name, pattern));
  }
}

void check_platform_match(const std::string& name, const std::string& pattern) {
  const bool got = fat_name_match(name, pattern);
  fuzz::check(fat_name_match(upper(name), lower(pattern)) == got, "platform match depends on case",
              detail(name, pattern));
  if (name.size() <= reference_max_name && pattern.size() <= 64) {
    long budget = reference_budget;
    const int want = platform_reference(name, 0, pattern, 0, name.find('.') != std::string::npos, &budget);
    if (want >= 0 && name.size() <= name_max)
      fuzz::check(got == (want == 1), "platform match differs from the reference", detail(name, pattern));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string name = "FOO.BAR";
  std::string pattern;
  if (std::size_t zero = in.find('\0'); zero != std::string_view::npos) {
    name.assign(in.substr(0, zero));
    pattern.assign(in.substr(zero + 1));
  } else {
    pattern.assign(in);
  }
  // A zero byte ends a C text: the pattern is what comes before the next one.
  if (std::size_t zero = pattern.find('\0'); zero != std::string::npos) pattern.resize(zero);

  check_wild_match(name, pattern);
  check_platform_match(name, pattern);
  fuzz::check(uses_own_matcher(pattern) == (pattern.find_first_of("*[") != std::string::npos),
              "uses_own_matcher");
  return 0;
}
