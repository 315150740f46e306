// The read loop of block-mapped sources: the pieces a read is cut into at
// the blocks' ends, the bounds of the source, and a piece that fails.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "source/block_map.h"

namespace {

// A piece as "pos:block+in_block,len@offset into out".
std::string text(const block_piece& p, const unsigned char* out) {
  return std::to_string(p.pos) + ":" + std::to_string(p.block) + "+" + std::to_string(p.in_block) + "," +
         std::to_string(p.len) + "@" + std::to_string(p.out - out);
}

TEST(block_map, a_read_is_cut_at_each_block_end_and_kept_inside_the_source) {
  // 10 bytes in blocks of 4; block 2 (bytes 8 and 9) fails in the rows that say so.
  const std::uint64_t max = ~std::uint64_t(0);
  struct row {
    std::uint64_t size, pos;
    std::size_t len;
    bool block_2_fails, ok;
    std::vector<std::string> pieces;
  };
  const row rows[] = {
      {10, 0, 10, false, true, {"0:0+0,4@0", "4:1+0,4@4", "8:2+0,2@8"}},
      {10, 3, 2, false, true, {"3:0+3,1@0", "4:1+0,1@1"}},
      {10, 5, 2, false, true, {"5:1+1,2@0"}},
      {10, 9, 1, false, true, {"9:2+1,1@0"}},
      {10, 10, 0, false, true, {}},
      {10, 9, 2, false, false, {}},
      {10, 11, 0, false, false, {}},
      {max, max, 2, false, false, {}},
      {max, max - 1, 1, false, true, {"18446744073709551614:4611686018427387903+2,1@0"}},
      {10, 2, 8, true, false, {"2:0+2,2@0", "4:1+0,4@2", "8:2+0,2@6"}},
      {14, 0, 14, true, false, {"0:0+0,4@0", "4:1+0,4@4", "8:2+0,4@8"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.size) + ": " + std::to_string(r.pos) + "+" + std::to_string(r.len));
    unsigned char out[16];
    std::vector<std::string> pieces;
    const bool ok = read_blocks(r.size, 4, r.pos, r.len, out, [&](const block_piece& p) {
      pieces.push_back(text(p, out));
      return !(r.block_2_fails && p.block == 2);
    });
    EXPECT_EQ(ok, r.ok);
    EXPECT_EQ(pieces, r.pieces);
  }
}

}  // namespace
