// The grouping of positional arguments into runs of directories and names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"

namespace {

// Arguments as letters: D a directory, n a name; each group is written
// "dirs|names" with the argument numbers, 1-based.
std::string groups_of(const std::string& kinds) {
  const int last = int(kinds.size());
  std::string out;
  for (const argument_group& g :
       group_arguments(last, [&](int i) { return kinds[std::size_t(i - 1)] == 'D'; })) {
    if (!out.empty()) out += ' ';
    for (int d = g.first_dir; d < g.names; ++d) out += std::to_string(d);
    out += '|';
    for (int n = g.names; n <= g.last_name; ++n) out += std::to_string(n);
  }
  return out;
}

TEST(group_arguments, runs_of_directories_then_names) {
  struct row {
    const char* kinds;
    const char* groups;
  };
  const row rows[] = {
      {"n", "|1"},  // a name alone: the current drive's root
      {"nn", "|12"},
      {"Dn", "1|2"},
      {"DDn", "12|3"},      // every directory of a run, the same names
      {"DnDn", "1|2 3|4"},  // each directory its own names
      {"DnnDnn", "1|23 4|56"},
      {"nDn", "|1 2|3"},  // names before every directory
      {"DnD", "1|23"},    // a directory standing last is a name
      {"D", "1|"},        // a directory alone: the walk with no name
      {"DD", "12|"},
      {"DnDD", "1|2 34|"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.kinds);
    EXPECT_EQ(groups_of(r.kinds), r.groups);
  }
}

}  // namespace

// TRAWLEX_THREADS read as the count of helpers asked; anything but a plain
// decimal number asks none (-1: the walk's default).
TEST(threads_asked, a_plain_decimal_number_at_most_64) {
  struct row {
    const char* value;
    int asked;
  };
  for (const row& r : {row{nullptr, -1}, row{"", -1}, row{"x", -1}, row{"3x", -1}, row{" 3", -1}, row{"-1", -1},
                       row{"+3", -1}, row{"0", 0}, row{"3", 3}, row{"007", 7}, row{"64", 64}, row{"65", 64},
                       row{"99999999999999999999", -1}}) {
    SCOPED_TRACE(r.value ? r.value : "unset");
    EXPECT_EQ(threads_asked(r.value), r.asked);
  }
}
