// The place codes of the walk order compare as the walk visits, with or
// without the whole place behind the heads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "search/walk_order.h"

namespace {

std::string place_of(const std::vector<std::uint32_t>& path) {
  std::string p;
  for (std::uint32_t i : path) append_place(p, i);
  return p;
}

// -1, 0 or 1 as the heads then the whole places order a before b.
int compare_places(const std::string& a, const std::string& b) {
  if (int c = compare_heads(place_head::of(a), place_head::of(b))) return c;
  return a < b ? -1 : a > b ? 1 : 0;
}

TEST(WalkOrder, PlacesCompareAsTheirIndexSequences) {
  // Indices at the edges of each code's length, depths past the heads'
  // 16 bytes, and ancestors beside their descendants.
  const std::vector<std::uint32_t> edges = {0,     1,     125,   126,   127,   128,
                                            16509, 16510, 16511, 16512, 65535, 4294967295u};
  std::vector<std::vector<std::uint32_t>> paths = {{}};
  for (std::uint32_t i : edges) {
    paths.push_back({i});
    paths.push_back({i, 0});
    paths.push_back({0, i});
    paths.push_back({i, i, 3});
  }
  for (std::size_t depth : {15, 16, 17, 40}) {
    std::vector<std::uint32_t> deep(depth, 7);
    paths.push_back(deep);
    deep.back() = 8;
    paths.push_back(deep);
    deep.push_back(0);
    paths.push_back(deep);
    paths.push_back(std::vector<std::uint32_t>(depth / 4, 16600));
  }
  for (const auto& a : paths)
    for (const auto& b : paths) {
      int want = a < b ? -1 : a > b ? 1 : 0;
      EXPECT_EQ(compare_places(place_of(a), place_of(b)), want)
          << "places of depth " << a.size() << " and " << b.size();
    }
}

}  // namespace
