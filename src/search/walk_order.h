// The place of a directory in walk order, as a byte string that compares
// as the walk visits: the index of each directory on the way down among
// its parent's subdirectories, each written in an order-keeping code of
// one, two or five bytes.  An ancestor's place is a prefix of its
// descendants' and sorts before them; a subtree sorts before its later
// siblings.  Private to src/search.
//
// The helpers' queue keeps the first 16 bytes of each place beside the
// node, zero-padded, so that it orders most nodes without reaching into
// them.  Where two heads differ they order the places rightly (a place
// that ends first is a prefix of the other); where they are equal, only
// the whole places can tell.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Appends the code of a subdirectory's index to its parent's place.
inline void append_place(std::string& place, std::uint32_t index) {
  if (index < 0x7f) {
    place += char(index + 1);  // 0x01-0x7f
  } else if (index - 0x7f < 0x4000) {
    std::uint32_t v = index - 0x7f;  // 0x80-0xbf, then a byte
    place += char(0x80 | (v >> 8));
    place += char(v & 0xff);
  } else {
    place += char(0xc0);
    for (int shift = 24; shift >= 0; shift -= 8) place += char((index >> shift) & 0xff);
  }
}

// The first 16 bytes of a place, zero-padded, as two numbers that compare
// as the bytes do.
struct place_head {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;

  static place_head of(std::string_view place) {
    unsigned char b[16] = {};
    std::memcpy(b, place.data(), place.size() < 16 ? place.size() : 16);
    place_head h;
    for (int i = 0; i < 8; ++i) {
      h.hi = (h.hi << 8) | b[i];
      h.lo = (h.lo << 8) | b[i + 8];
    }
    return h;
  }
};

// Orders two places by their heads alone: below zero when a comes before
// b in walk order, above zero when after, zero when only the whole places
// can tell.
inline int compare_heads(const place_head& a, const place_head& b) {
  if (a.hi != b.hi) return a.hi < b.hi ? -1 : 1;
  if (a.lo != b.lo) return a.lo < b.lo ? -1 : 1;
  return 0;
}

// Whether the place a (head ha) comes after the place b (head hb) in walk
// order: the heads decide where they differ, the whole places otherwise.
inline bool later_place(const place_head& ha, std::string_view a, const place_head& hb, std::string_view b) {
  if (int c = compare_heads(ha, hb)) return c > 0;
  return a > b;
}
