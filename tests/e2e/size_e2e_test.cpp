#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"

namespace {

TEST(SizeSelection, BoundsAreInclusiveAndEachFlagSetsOne) {
  fixture_tree tree;
  for (std::uint64_t size : {0, 99, 100, 150, 200, 201}) {
    std::string digits = std::to_string(size);
    tree.file("F" + std::string(3 - digits.size(), '0') + digits + ".DAT", size);
  }
  const std::string f000 = "D:\\F000.DAT", f099 = "D:\\F099.DAT", f100 = "D:\\F100.DAT",
                    f150 = "D:\\F150.DAT", f200 = "D:\\F200.DAT", f201 = "D:\\F201.DAT";
  check_runs(
      tree,
      {
          // Flags are handled from the right: each bound confirmed by its own line.
          {{"-S100", "-S-200"},
           {f100, f150, f200},
           "Searching for file sizes <= 200\nSearching for file sizes >= 100\n"},
          {{"-s-200", "-s100"},
           {f100, f150, f200},
           "Searching for file sizes >= 100\nSearching for file sizes <= 200\n"},
          // A low-high text sets the lower bound alone.
          {{"-S100-200"}, {f100, f150, f200, f201}, "Searching for file sizes >= 100\n"},
          // Of two lower bounds the leftmost, handled last, decides.
          {{"-S150", "-S100"},
           {f150, f200, f201},
           "Searching for file sizes >= 100\nSearching for file sizes >= 150\n"},
          // An upper bound of 0 cannot be set: every size passes.
          {{"-S-0"}, {f000, f099, f100, f150, f200, f201}, "Searching for file sizes <= 2147483647\n"},
          // A lower bound above the upper one selects nothing.
          {{"-S201", "-S-200"}, {}, "Searching for file sizes <= 200\nSearching for file sizes >= 201\n"},
      });
}

// Sizes beyond 32 bits are compared whole: a file of 4 GiB + 100 bytes is
// not taken for one of 100 bytes.
TEST(SizeSelection, BoundsReachBeyondFourGigabytes) {
  fixture_tree tree;
  try {
    tree.file("SMALL.DAT", 100);
    tree.file("WRAP.DAT", (std::uint64_t{1} << 32) + 100);
    tree.file("BIG4.DAT", 4999999999);
    tree.file("BIG5.DAT", 5000000000);
    tree.file("BIG6.DAT", 5000000001);
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no sparse files of 5 GB here: " << e.what();
  }
  const std::string small = "D:\\SMALL.DAT", wrap = "D:\\WRAP.DAT", big4 = "D:\\BIG4.DAT",
                    big5 = "D:\\BIG5.DAT", big6 = "D:\\BIG6.DAT";
  check_runs(tree,
             {
                 {{"-S5000000000"}, {big5, big6}, "Searching for file sizes >= 5000000000\n"},
                 {{"-S-5000000000"}, {big4, big5, small, wrap}, "Searching for file sizes <= 5000000000\n"},
                 {{"-S-200"}, {small}, "Searching for file sizes <= 200\n"},
                 {{"-S-0"}, {big4, big5, big6, small, wrap}, "Searching for file sizes <= 2147483647\n"},
                 {{}, {big4, big5, big6, small, wrap}, ""},
             });
}

}  // namespace
