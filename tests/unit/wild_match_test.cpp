// The wildcard matcher, the name test and the own-matcher choice.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/names.h"
#include "support/wild_reference.h"

namespace {

// The plain recursive matcher written straight from the matching rules: the
// definition the program's matcher must agree with.
int ref_wild_match(const std::string& name, const std::string& pattern) {
  return reference_wild_match(name.c_str(), pattern.c_str());
}

struct match_case {
  const char* pattern;
  const char* name;
  int expected;
};

TEST(wild_match, follows_the_matching_rules) {
  const match_case cases[] = {
      // Stars and question marks; the whole name must be matched.
      {"*", "FOO.BAK", 1},
      {"*.*", "README.", 1},
      {"*.", "README.", 1},
      {"READ*E", "README.", 0},
      {"READ*E.", "README.", 1},
      {"*.bak", "FOO.BAK", 1},
      {"F*.B?K", "FOO.BAK", 1},
      {"A*B", "A", 0},
      {"FOO.*X", "FOO.", 0},
      {"A*B*", "AB.", 1},
      {"A**", "A.", 1},
      {"FOO.?", "FOO.", 0},
      {"FOO", "FOO.", 0},
      {"*A", "BA", 1},
      // Ranges fold both bounds and the character.
      {"[A-Z]", "M", 1},
      {"[A-Z]", "m", 1},
      {"[a-z]", "M", 1},
      {"[a-z]", "m", 1},
      {"[Z-a]", "_", 0},
      {"[!-]]", "5", 1},
      {"[!-]]", "A", 0},
      // Ranges mixed with members, in either order.
      {"[k-mx]", "X", 1},
      {"[k-mx]", "L", 1},
      {"[k-mx]", "N", 0},
      {"[xk-m]", "X", 1},
      {"[xk-m]", "L", 1},
      {"[xk-m]", "N", 0},
      {"[a-cd]b", "DB", 1},
      {"[z-a]", "A", 0},
      {"[z-a]", "M", 0},
      {"[z-aq]", "Q", 1},
      // "-" at the start is a member; an escaped "-" forms no range, an
      // escaped low bound still does.
      {"[-a]", "-", 1},
      {"[-a]", "A", 1},
      {"[-a]", "B", 0},
      {"[a\\-z]", "-", 1},
      {"[a\\-z]", "Z", 1},
      {"[a\\-z]", "M", 0},
      {"[\\a-c]", "B", 1},
      // "]" as a member, as a range bound, and closing a set.
      {"[\\]]", "]", 1},
      {"[a\\]]", "A", 1},
      {"[\\]a]", "A", 1},
      {"[]-b]", "]", 1},
      {"[]-b]", "^", 1},
      {"[]-b]", "A", 1},
      {"[]-b]", "B", 1},
      {"[]-b]", "C", 0},
      {"[]]", "]", 1},
      {"[]a]", "]", 1},
      {"[]a]", "A", 0},
      {"[a]", "]", 0},
      {"[a]]", "]", 1},
      {"[a]]", "A]", 1},
      {"[a]]", "A", 0},
      {"[ab-]x]", "AX]", 1},
      {"[ab-]x]", "X", 1},
      {"[ab-]x]", "A", 0},
      // No negation.
      {"[!a]", "!", 1},
      {"[!a]", "A", 1},
      {"[!a]", "B", 0},
      {"[^a]", "^", 1},
      // Outside a set an escape only takes the next character literally
      // where it is no wildcard.
      {"\\*", "ANY.THING", 1},
      {"A\\?", "AX", 1},
      {"A\\?", "A", 0},
      {"A\\[B]", "AB", 1},
      {"A\\\\", "A\\", 1},
      {"A\\", "A\\", 1},
      {"A\\", "A", 0},
      // A set without its closing bracket consumes nothing and holds only
      // at the end of the name.
      {"FOO.[B", "FOO.", 1},
      {"FOO.[B", "FOO.B", 0},
      {"A\\[B", "A", 1},
      {"[\\", "", 1},
      {"[\\", "\\", 0},
      {"[a-", "", 1},
      // A star met inside the name leaves at least one character for the
      // rest, so such a set can follow it only when the name is used up.
      {"A*[B", "A", 1},
      {"A*[B", "AX", 0},
      {"A*[B", "AB", 0},
      {"X*[AB-]", "X", 1},
      {"X*[AB-]", "XA", 1},
      {"X*[AB-]", "XB", 0},
      {"*X*[AB-]", "XQX", 1},
      // Where a set closes depends on the character: for "]" the set below
      // runs to its last "]", so a match must not stop at the first star.
      {"*[a]*x]b", "A]B", 1},
      {"*[a]*x]b", "A]C", 0},
      // Bytes of 0x80 and above match only themselves and lie in no ASCII
      // range.
      {"\xE9", "\xE9", 1},
      {"\xE9", "\xC9", 0},
      {"[\xE9]", "\xE9", 1},
      {"[\xC9]", "\xE9", 0},
      {"[!-~]", "\xE9", 0},
      {"[\x01-\x7F]", "\xE9", 0},
      {"?", "\xE9", 1},
      {"*\xE9", "\xC9\xE9", 1},
      // A UTF-8 sequence is one character, for "?" and set members alike;
      // ranges compare code points; stray bytes are characters of their own.
      {"caf? long.txt", "caf\xC3\xA9 long.txt", 1},
      {"caf?? long.txt", "caf\xC3\xA9 long.txt", 0},
      {"[\xE4\xB8\xAD]*", "\xE4\xB9\xA6.txt", 0},
      {"[\xE4\xB8\xAD]*", "\xE4\xB8\xAD.txt", 1},
      {"caf[\xC3\xA9]*", "caf\xC3\xA3 x.txt", 0},
      {"caf[\xC3\xA9]*", "caf\xC3\xA9 x.txt", 1},
      {"[\xC3\xA0-\xC3\xAF]", "\xC3\xA9", 1},
      {"[\xC3\xA0-\xC3\xA8]", "\xC3\xA9", 0},
      {"[a-z]", "\xC3\xA9", 0},
      {"[\\\xC3\xA9]", "\xC3\xA9", 1},
      {"?", "\xF0\x9F\x98\x80", 1},
      {"??", "\xC3(", 1},
      {"?", "\xC3", 1},
      {"\xC3?", "\xC3\xA9", 0},
      {"*?", "\xE4\xB8\xAD", 1},
      {"*??", "\xE4\xB8\xAD", 0},
      {"\xC3\xA9", "\xC3\x89", 0},  // no folding beyond ASCII
  };
  for (const match_case& c : cases) {
    SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\", name \"" + c.name + "\"");
    EXPECT_EQ(wild_match(c.name, c.pattern), c.expected);
    EXPECT_EQ(ref_wild_match(c.name, c.pattern), c.expected);  // the table and the rules agree
  }
}

struct name_case {
  const char* name;
  const char* pattern;
  bool expected;
};

TEST(name_test, matches_a_name_without_dot_as_if_it_ended_in_one) {
  const name_case cases[] = {
      {"README", "*.", true},      {"README", "READ*E", false}, {"README", "READ*E.", true},
      {"README", "README.", true}, {"README", "*", true},       {"README", "*.*", true},
      {"FOO", "FOO.?", false},     {"FOO", "FOO.[B", true},     {"FOO.BAK", "*.bak", true},
      {"FOO.BAK", "*.", false},    {"A.B.C", "*.c", true},      {"FOO.", "*.", true},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(std::string("name \"") + c.name + "\", pattern \"" + c.pattern + "\"");
    EXPECT_EQ(name_test(c.name, c.pattern), c.expected);
  }
}

TEST(name_test, reads_only_the_bytes_of_the_name) {
  // The name is the first six bytes of a buffer without a terminating zero;
  // what follows them in memory ("." and "TXT" here) is not part of it.
  const char text[] = "README.TXT";
  std::unique_ptr<char[]> buf(new char[6]);
  std::memcpy(buf.get(), text, 6);
  EXPECT_TRUE(name_test({buf.get(), 6}, "*."));
  EXPECT_TRUE(name_test({buf.get(), 6}, "README[.]"));
  EXPECT_TRUE(name_test({buf.get(), 6}, "R*?"));
  EXPECT_FALSE(name_test({text, 6}, "*.TXT"));
  EXPECT_TRUE(name_test({text, 6}, "*."));
}

TEST(uses_own_matcher, holds_for_a_star_or_a_bracket_anywhere) {
  EXPECT_TRUE(uses_own_matcher("*.BAK"));
  EXPECT_TRUE(uses_own_matcher("A[BC].TXT"));
  EXPECT_TRUE(uses_own_matcher("NAME.TX["));
  EXPECT_TRUE(uses_own_matcher("\\*"));
  EXPECT_FALSE(uses_own_matcher("FOO?.TXT"));
  EXPECT_FALSE(uses_own_matcher("README"));
  EXPECT_FALSE(uses_own_matcher("A]B"));
  EXPECT_FALSE(uses_own_matcher(""));
}

// Patterns and names from small alphabets rich in the characters the rules
// treat specially; half of the names are drawn from the pattern itself so
// that matches are common.
class generator {
 public:
  explicit generator(std::uint32_t seed) : rng_(seed) {}

  // Pieces include UTF-8 sequences that share their first bytes, and stray
  // bytes (alone, or left over where a piece of the pattern is skipped).
  std::string pattern() {
    static const char* const pieces[] = {"*", "*", "*", "?", "?", "[", "[", "[", "[", "]", "]", "]", "]",
                                         "-", "-", "-", "\\", "\\", ".", ".", "a", "A", "b", "B", "\xE9",
                                         "\xC3\xA9", "\xC3\xA3", "\xE4\xB8\xAD", "\xE4\xB9\xA6", "\xC3"};
    std::string p;
    for (unsigned n = below(11); n > 0; --n) p += pick(pieces);
    return p;
  }

  std::string name(const std::string& pattern) {
    static const char* const pieces[] = {"a", "A", "b",  "B",    ".",          "]",          "-",
                                         "[", "*", "?",  "\\", "\xE9",       "c",          "\xC3\xA9",
                                         "\xC3\xA3", "\xE4\xB8\xAD", "\xE4\xB9\xA6"};
    std::string n;
    if (below(2) == 0) {
      for (unsigned k = below(8); k > 0; --k) n += pick(pieces);
      return n;
    }
    for (char c : pattern) {
      unsigned r = below(8);
      if (c == '*') {
        for (unsigned k = below(3); k > 0; --k) n += pick(pieces);
      } else if (r == 0) {
        n += pick(pieces);
      } else if (r == 1 || c == '\\') {
        continue;
      } else {
        n += c;
      }
    }
    return n;
  }

 private:
  unsigned below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  template <std::size_t N>
  const char* pick(const char* const (&pieces)[N]) {
    return pieces[below(N)];
  }
  std::mt19937 rng_;
};

TEST(wild_match, agrees_with_the_plain_matcher_on_generated_cases) {
  generator gen(20240611);
  int matches = 0;
  int failures = 0;
  for (int i = 0; i < 400000 && failures < 10; ++i) {
    std::string pattern = gen.pattern();
    std::string name = gen.name(pattern);
    int expected = ref_wild_match(name, pattern);
    matches += expected;
    if (wild_match(name.c_str(), pattern.c_str()) != expected) {
      ADD_FAILURE() << "wild_match(\"" << name << "\", \"" << pattern << "\") should be " << expected;
      ++failures;
    }
    std::string dotted = name.find('.') == std::string::npos ? name + "." : name;
    if (name_test(name, pattern.c_str()) != (ref_wild_match(dotted, pattern) == 1)) {
      ADD_FAILURE() << "name_test(\"" << name << "\", \"" << pattern << "\")";
      ++failures;
    }
  }
  // The generator must give both outcomes often, or it proves little.
  EXPECT_GT(matches, 40000);
  EXPECT_LT(matches, 360000);
}

std::string repeat(const std::string& s, int times) {
  std::string r;
  for (int i = 0; i < times; ++i) r += s;
  return r;
}

TEST(wild_match, long_patterns_need_neither_deep_recursion_nor_backtracking) {
  const std::string stars = repeat("*", 100000);
  EXPECT_EQ(wild_match("FOO.BAK", stars.c_str()), 1);
  EXPECT_EQ(wild_match("AAB", (stars + "b").c_str()), 1);
  EXPECT_EQ(wild_match("AAA", (stars + "b").c_str()), 0);
  EXPECT_EQ(wild_match("AAA", repeat("\\**", 50000).c_str()), 1);

  // Backtracking over every split would try about 250^14 of them here.
  const std::string many = repeat("*a", 14) + "*b";
  EXPECT_EQ(wild_match(std::string(250, 'a').c_str(), many.c_str()), 0);
  EXPECT_EQ(wild_match((std::string(249, 'a') + "B").c_str(), many.c_str()), 1);

  const std::string long_set = "[" + std::string(100000, 'x') + "q]";
  EXPECT_EQ(wild_match("Q", long_set.c_str()), 1);
  EXPECT_EQ(wild_match("Y", long_set.c_str()), 0);
}

TEST(wild_match, names_up_to_the_longest_path_text) {
  // Names of up to path_max - 1 characters are matched; a longer one, which
  // no directory entry can have, never matches.
  for (std::size_t length : {path_max - 2, path_max - 1, path_max}) {
    SCOPED_TRACE(length);
    std::string name = std::string(length - 1, 'a') + "b";
    EXPECT_EQ(wild_match(name.c_str(), "*B"), length < path_max ? 1 : 0);
    EXPECT_EQ(wild_match(name.c_str(), "*A"), 0);
  }
}

}  // namespace

TEST(name_test, star_and_plain_suffix_agrees_with_the_general_matcher) {
  // name_test answers patterns such as "*.BAK" without the general sweep.
  const char* patterns[] = {"*", "*.", "*.bak", "*.BAK", "*K", "*README.", "*\xE9.c", "*.tar.gz", "*x.y.z.w"};
  const char* names[] = {"FOO.BAK", "foo.bak",  "BAK", ".bak", "README", "readme.", "A\xC9.C",
                         "a\xE9.c", "x.tar.gz", "K",   "k.",   "",       ".",       "x.y.z.w"};
  for (const char* p : patterns) {
    for (const char* n : names) {
      SCOPED_TRACE(std::string(p) + " ~ " + n);
      std::string dotted = n;
      if (dotted.find('.') == std::string::npos) dotted += '.';
      EXPECT_EQ(name_test(n, p), wild_match(dotted.c_str(), p) == 1);
    }
  }
}
