// Timings of wild_match and name_test: the patterns that make a plain
// backtracking matcher hang, very long patterns, and the walker's everyday
// case of one short pattern against many directory entries.
//
// Built and run by bench/wild_match.sh.  Each line gives the mean time of one
// call over enough repetitions to take a measurable time.

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/names.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::string repeat(const std::string& s, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += s;
  return r;
}

// The matching rules read literally: every split at every star.  Only for
// comparison on a case small enough for it to finish.
int plain_match(const char* n, const char* p) {
  for (;; ++p, ++n) {
    if (*p == 0) return *n == 0;
    if (*p == '*') {
      if (p[1] == 0) return 1;
      if (*n == 0) return plain_match(n, p + 1);
      for (const char* from = n; *from; ++from)
        if (plain_match(from, p + 1)) return 1;
      return 0;
    }
    if (*n == 0 || (*p != '?' && *p != *n)) return 0;
  }
}

volatile int sink;

template <class Call>
void time_it(const char* what, int reps, Call call) {
  auto start = clock_type::now();
  int hits = 0;
  for (int i = 0; i < reps; ++i) hits += call();
  double total = std::chrono::duration<double>(clock_type::now() - start).count();
  sink = hits;
  double per = total / reps;
  const char* unit = "s";
  if (per < 1e-6) {
    per *= 1e9;
    unit = "ns";
  } else if (per < 1e-3) {
    per *= 1e6;
    unit = "us";
  } else if (per < 1) {
    per *= 1e3;
    unit = "ms";
  }
  std::printf("%-58s %10.2f %-2s per call (%d calls, %d matched)\n", what, per, unit, reps, hits);
}

}  // namespace

int main() {
  const std::string a250(250, 'a');
  const std::string a249b = std::string(249, 'a') + "b";
  const std::string stars_ab = repeat("*a", 14) + "*b";

  std::puts("Patterns that make backtracking hang:");
  time_it("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b, 250 x a (no match)", 2000,
          [&] { return wild_match(a250.c_str(), stars_ab.c_str()); });
  time_it("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b, 249 x a + b (match)", 2000,
          [&] { return wild_match(a249b.c_str(), stars_ab.c_str()); });
  const std::string small_pattern = repeat("*a", 6) + "*b";
  const std::string a30(30, 'a');
  time_it("  the same read literally: *a x 6 + *b, 30 x a", 3,
          [&] { return plain_match(a30.c_str(), small_pattern.c_str()); });
  time_it("  the program's matcher on that case", 20000,
          [&] { return wild_match(a30.c_str(), small_pattern.c_str()); });

  std::puts("Very long patterns:");
  const std::string stars = std::string(100000, '*');
  const std::string stars_b = stars + "b";
  time_it("100000 stars, 250 x a", 200, [&] { return wild_match(a250.c_str(), stars.c_str()); });
  time_it("100000 stars + b, 250 x a", 200, [&] { return wild_match(a250.c_str(), stars_b.c_str()); });
  const std::string star_as = "*" + std::string(100000, 'a');
  time_it("* + 100000 x a, 250 x a", 20, [&] { return wild_match(a250.c_str(), star_as.c_str()); });
  const std::string set_stars = repeat("*[a]*x]", 15000);
  const std::string mixed = repeat("a]", 125);
  time_it("*[a]*x] x 15000, (a]) x 125", 20, [&] { return wild_match(mixed.c_str(), set_stars.c_str()); });
  const std::string long_set = "[" + std::string(100000, 'x') + "q]";
  time_it("[ + 100000 x x + q], Q", 200, [&] { return wild_match("Q", long_set.c_str()); });

  std::puts("The walker's case: name_test over many entries:");
  const std::vector<std::string> names = {
      "FOO.BAK",   "README", "autoexec.bat", "CONFIG.SYS", "PROGRAM.EXE", "a-rather-longer-file-name.tar.gz",
      "NOTES.TXT", "X",      "REPORT.BAK",   "Makefile"};
  for (const char* pattern : {"*.BAK", "*", "A[BC]*.T?T", "*.[bt]a[kr]"}) {
    std::string what = std::string("name_test, pattern ") + pattern + ", 10 mixed names";
    std::size_t i = 0;
    time_it(what.c_str(), 2000000, [&] {
      const std::string& n = names[i++ % names.size()];
      return name_test(std::string_view(n), pattern) ? 1 : 0;
    });
  }
  return 0;
}
