// End-to-end runs of -D: absolute and relative date ranges on files with
// fixed modification times, with "today" fixed by libfaketime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

const std::string early_warning = "You specified a date earlier than Jan. 1, 1980.  Using 1/1/80.\n";
const std::string late_warning = "You specified a date later than Dec. 31, 2107.  Using 12/31/2107.\n";

std::string later(const std::string& d) { return "Searching for files later than " + d + "\n"; }
std::string earlier(const std::string& d) { return "Searching for files earlier than " + d + "\n"; }
std::string between(const std::string& a, const std::string& b) {
  return "Searching for files between " + a + " and " + b + "\n";
}

// Each file is named for its date; each pair straddles a bound below, the
// last second of one day and the first of the next.
TEST(DateSelection, BoundsAreWholeDaysInclusiveAtBothEnds) {
  if (!have_faketime())
    GTEST_SKIP() << (running_windows_build() ? "libfaketime cannot fix the clock of a program under Wine"
                                             : "libfaketime is not installed");
  fixture_tree tree;
  tree.file("D891231.TXT", 0, utc(1989, 12, 31, 23, 59, 59));
  tree.file("D900101.TXT", 0, utc(1990, 1, 1, 0, 0, 0));
  tree.file("D901231.TXT", 0, utc(1990, 12, 31, 23, 59, 59));
  tree.file("D910101.TXT", 0, utc(1991, 1, 1, 0, 0, 0));
  tree.file("D911218.TXT", 0, utc(1991, 12, 18, 23, 59, 59));
  tree.file("D911219.TXT", 0, utc(1991, 12, 19, 0, 0, 0));
  tree.file("D920607.TXT", 0, utc(1992, 6, 7, 23, 59, 59));
  tree.file("D920608.TXT", 0, utc(1992, 6, 8, 0, 0, 0));
  tree.file("D920615.TXT", 0, utc(1992, 6, 15, 12, 0, 0));
  tree.file("D991231.TXT", 0, utc(1999, 12, 31, 23, 59, 59));
  tree.file("D000101.TXT", 0, utc(2000, 1, 1, 0, 0, 0));
  const std::string d891231 = "D:\\D891231.TXT", d900101 = "D:\\D900101.TXT", d901231 = "D:\\D901231.TXT",
                    d910101 = "D:\\D910101.TXT", d911218 = "D:\\D911218.TXT", d911219 = "D:\\D911219.TXT",
                    d920607 = "D:\\D920607.TXT", d920608 = "D:\\D920608.TXT", d920615 = "D:\\D920615.TXT",
                    d991231 = "D:\\D991231.TXT", d000101 = "D:\\D000101.TXT";
  const std::vector<std::string> all = {d000101, d891231, d900101, d901231, d910101, d911218,
                                        d911219, d920607, d920608, d920615, d991231};
  check_runs(tree,
             {
                 {{"-D010190-123190"}, {d900101, d901231}, between("1/1/1990", "12/31/1990")},
                 {{"-d-(-180)"}, {d891231, d900101, d901231, d910101, d911218}, earlier("12/18/1991")},
                 {{"-D(-7d)"}, {d000101, d920608, d920615, d991231}, later("6/8/1992")},
                 {{"-D(-18m)-(-15m)"}, {d901231, d910101}, between("12/15/1990", "3/15/1991")},
                 {{"-D(-5"}, {d000101, d920615, d991231}, later("6/10/1992")},
                 // Flags are handled from the right, each confirmed in that order.
                 {{"-D010190", "-D-123190"}, {d900101, d901231}, earlier("12/31/1990") + later("1/1/1990")},
                 // Of two lower bounds the leftmost, handled last, decides.
                 {{"-D010191", "-D010190"},
                  {d000101, d910101, d911218, d911219, d920607, d920608, d920615, d991231},
                  later("1/1/1990") + later("1/1/1991")},
                 // Two-digit years below 80 are this century's.
                 {{"-D123199-010100"}, {d000101, d991231}, between("12/31/1999", "1/1/2000")},
                 {{"-D010100"}, {d000101}, later("1/1/2000")},
                 // Before 1980: clamped, with the warning before the confirmation.
                 {{"-D(-13Y)"}, all, early_warning + later("1/1/1980")},
                 // A lower bound above the upper one selects nothing.
                 {{"-D123190-010190"}, {}, between("12/31/1990", "1/1/1990")},
             },
             "@1992-06-15 12:00:00");
}

// Today lies past January 2038: relative dates are still counted from it,
// not taken for dates before 1980.
TEST(DateSelection, RelativeDatesAfter2038) {
  if (!have_faketime())
    GTEST_SKIP() << (running_windows_build() ? "libfaketime cannot fix the clock of a program under Wine"
                                             : "libfaketime is not installed");
  fixture_tree tree;
  tree.file("D380119.TXT", 0, utc(2038, 1, 19, 12, 0, 0));
  tree.file("D380120.TXT", 0, utc(2038, 1, 20, 12, 0, 0));
  tree.file("D380121.TXT", 0, utc(2038, 1, 21, 12, 0, 0));
  tree.file("D400614.TXT", 0, utc(2040, 6, 14, 12, 0, 0));
  tree.file("D400615.TXT", 0, utc(2040, 6, 15, 10, 0, 0));
  const std::string d380119 = "D:\\D380119.TXT", d380120 = "D:\\D380120.TXT", d380121 = "D:\\D380121.TXT",
                    d400614 = "D:\\D400614.TXT", d400615 = "D:\\D400615.TXT";
  check_runs(tree,
             {
                 {{"-D(-1)"}, {d400614, d400615}, later("6/14/2040")},
                 {{"-D-(-877)"}, {d380119, d380120}, earlier("1/20/2038")},
                 {{"-D()-()"}, {d400615}, between("6/15/2040", "6/15/2040")},
                 // Past 2107: clamped to its last day, with a warning.
                 {{"-D(100Y)"}, {}, late_warning + later("12/31/2107")},
             },
             "@2040-06-15 12:00:00");
}

}  // namespace
