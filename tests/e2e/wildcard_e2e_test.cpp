// End-to-end runs of patterns that the program's own matcher decides.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using lines = std::vector<std::string>;

class wildcard : public drive_d_test {
 protected:
  void SetUp() override {
    drive_d_test::SetUp();
    opts.timeout_seconds = 20;  // a matcher that backtracks without bound fails here
  }
  lines list(const std::vector<std::string>& patterns) {
    std::vector<std::string> args{"D:"};
    args.insert(args.end(), patterns.begin(), patterns.end());
    args.push_back("-F");
    run_result r = run_trawlex(args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    return sorted_lines(r.out);
  }
};

TEST_F(wildcard, star_and_bracket_patterns_select_through_the_walk) {
  for (const char* f :
       {"FOO.BAK", "bar.bak", "FOO.TXT", "AB.TXT", "AC.TXT", "AD.TXT", "SUB/X.BAK", "SUB/AC.TXT"})
    tree.file(f);
  tree.dir("OLD.BAK");  // a directory is never a result

  struct row {
    const char* pattern;
    lines expected;
  };
  const row rows[] = {
      {"*.bak", {"D:\\FOO.BAK", "D:\\SUB\\X.BAK", "D:\\bar.bak"}},
      {"A[BC].TXT", {"D:\\AB.TXT", "D:\\AC.TXT", "D:\\SUB\\AC.TXT"}},
      {"[a-b]*.T?T", {"D:\\AB.TXT", "D:\\AC.TXT", "D:\\AD.TXT", "D:\\SUB\\AC.TXT"}},
      {"*O.[!T]*", {"D:\\FOO.TXT"}},
      {"[x]*", {"D:\\SUB\\X.BAK"}},
      {"*.BA", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.pattern);
    EXPECT_EQ(list({r.pattern}), r.expected);
  }
}

TEST_F(wildcard, a_name_without_dot_matches_as_if_it_ended_in_one) {
  tree.file("README", 5, utc(1991, 1, 2, 9, 5, 4));
  tree.file("READ.MD");

  EXPECT_EQ(list({"*."}), (lines{"D:\\README"}));
  EXPECT_EQ(list({"READ*E"}), (lines{}));
  EXPECT_EQ(list({"READ*E."}), (lines{"D:\\README"}));
  EXPECT_EQ(list({"README[."}), (lines{}));  // the added "." is a character to match
  EXPECT_EQ(list({"*.*"}), (lines{"D:\\READ.MD", "D:\\README"}));

  // The report shows the name as stored, without the added ".".
  run_result r = run_trawlex({"D:", "*."}, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\nD:\\\n   README              5 01/02/91 09:05");
}

TEST_F(wildcard, names_beyond_ascii) {
  for (const char* f : {"caf\xC3\xA9 long.txt", "caf\xC3\xA3 x.txt", "caf\xC3\xA9 x.txt", "\xE4\xB8\xAD.txt",
                        "\xE4\xB9\xA6.txt", "._", "a.b", "x.y.z", "\xC3\x9C" "ber.TXT", "D\xC3\xBCsseldorf/in.txt"})
    tree.file(f);
  // Wine reads the host's names in the locale's character set.
  opts.env["LC_ALL"] = "C.UTF-8";

  struct row {
    std::vector<std::string> args;
    lines expected;
  };
  const row rows[] = {
      // A UTF-8 sequence is one character for "?" and for set members,
      // with the own matcher ...
      {{"D:", "caf? long.txt"}, {"D:\\caf\xC3\xA9 long.txt"}},
      {{"D:", "caf?? long.txt"}, {}},
      {{"D:", "[\xE4\xB8\xAD]*"}, {"D:\\\xE4\xB8\xAD.txt"}},
      {{"D:", "caf[\xC3\xA9]*"}, {"D:\\caf\xC3\xA9 long.txt", "D:\\caf\xC3\xA9 x.txt"}},
      // ... and with the name rules, whose "?" never takes a ".".
      {{"D:", "??"}, {}},
      {{"D:", "a?b"}, {}},
      {{"D:", "?.????"}, {"D:\\._", "D:\\a.b", "D:\\\xE4\xB8\xAD.txt", "D:\\\xE4\xB9\xA6.txt"}},
      // Letters beyond ASCII fold in typed paths and plain names.
      {{"D:\\D\xC3\x9CSSELDORF", "*"}, {"D:\\D\xC3\x9CSSELDORF\\in.txt"}},
      {{"D:", "\xC3\xBC" "ber.txt"}, {"D:\\\xC3\x9C" "ber.TXT"}},
      {{"D:", "CAF\xC3\x89 LONG.TXT"}, {"D:\\caf\xC3\xA9 long.txt"}},
  };
  for (const row& r : rows) {
    std::string joined;
    for (auto& a : r.args) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    std::vector<std::string> args = r.args;
    args.push_back("-F");
    run_result res = run_trawlex(args, opts);
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(sorted_lines(res.out), r.expected);
  }
}

TEST_F(wildcard, patterns_with_many_stars_finish) {
  const std::string all_a(250, 'a');
  const std::string ends_in_b = std::string(249, 'a') + "b";
  tree.file(all_a);
  tree.file(ends_in_b);
  tree.file("SHORT.TXT");

  // A matcher that tried every split would not finish on these.  The names
  // are matched with the added ".", so only the second pattern selects one.
  std::string many;
  for (int i = 0; i < 14; ++i) many += "*a";
  many += "*b";
  EXPECT_EQ(list({many}), (lines{}));
  EXPECT_EQ(list({many + "."}), (lines{"D:\\" + ends_in_b}));
  // A Windows command line holds at most 32767 characters.
  const std::size_t stars = running_windows_build() ? 30000 : 100000;
  EXPECT_EQ(list({std::string(stars, '*')}), (lines{"D:\\SHORT.TXT", "D:\\" + all_a, "D:\\" + ends_in_b}));
  EXPECT_EQ(list({std::string(stars, '*') + "b."}), (lines{"D:\\" + ends_in_b}));
}

}  // namespace
