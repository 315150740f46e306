// The program's own wildcard matcher and the name test built on it.
//
// Characters are those of UTF-8, in the name and in the pattern alike: a
// well-formed sequence is one character, and any byte that is not part of
// one is a character by itself.  A pattern is read as a run of elements: a
// backslash and the character after it form one element (marked escaped), a
// backslash at the very end is a literal backslash, every other character is
// an element by itself.  Outside brackets "*" takes any run of the name, "?"
// one character, "[" opens a set, and anything else must equal the name's
// current character (ASCII letters fold to small letters; every other
// character only equals itself).  The escaped mark only matters inside a set.
//
// Inside a set the elements are read in turn: once a member has matched,
// everything is passed over until an unescaped "]", which consumes the
// name's character.  Before that, an element followed by a written "-" is the
// low bound of a range whose high bound is the next element, whatever it is;
// an element equal to the name's character is a member, an unescaped "]" too;
// any other unescaped "]" ends the match with a failure.  Ranges compare code
// points (a stray byte counts as 0xDC00 plus its value, where no well-formed
// character lies), so a range between ASCII bounds holds nothing beyond ASCII.
// There is no negation.  A set that reaches the end of the pattern consumes
// nothing and succeeds only when the name is used up.
//
// A star tries the rest of the pattern at its own position of the name and
// at every later one up to the name's last character; reached with the name
// used up, it matches the rest against the empty name.  So a star met before
// the end of the name never lets the rest start at the end: "A*[B" matches
// "A" but not "AX".
//
// How it runs.  Trying every split at every star costs time exponential in
// the number of stars, and backtracking only to the last star is not enough
// here: where a set closes depends on the character it is tested with (for
// "]" the set "[a]*x]" runs to its last "]", for "a" it closes at the first
// one and the "*" after it is a star), so two ways through the pattern need
// not meet at the same star.  Instead the matcher sweeps the pattern once,
// left to right.  For every pattern position it keeps the name positions at
// which a way through the pattern stands there, as bit sets, one for each of
// four kinds of place: outside a set, inside a set with nothing pending, at
// the high bound of a range, and inside a set after a member matched.  Every
// step moves forward by one to six pattern bytes (an element, perhaps
// escaped, perhaps with its "-"), so eight positions of bit sets are all that
// is kept, and ways that arrive at the same place merge.  The time grows with the length
// of the pattern times the length of the name, the memory is fixed, and
// nothing recurses.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/dos.h"
#include "base/names.h"
#include "base/paths.h"
#include "base/unicode.h"

namespace {

// The longest name handled: any name a path text can hold.  Directory
// entries are far shorter (name_max bytes and the added "."); a longer
// name never matches.
constexpr std::size_t name_capacity = path_max - 1;

using word = std::uint64_t;
constexpr std::size_t word_bits = 64;
// Name positions 0 to name_capacity, both included.
constexpr std::size_t set_words = name_capacity / word_bits + 1;

// The name being matched: its stored bytes, followed by a "." when the name
// test adds one.  Only positions below `length` are ever read.  Positions
// are those where the name's characters start; a name all of ASCII has one
// at every byte.
struct subject {
  const unsigned char* bytes;
  std::size_t stored;
  std::size_t length;
  bool ascii;

  utf8_char at(std::size_t n) const {
    if (n >= stored) return {'.', 1};
    if (ascii) return {bytes[n], 1};
    return read_utf8(bytes + n, stored - n);
  }
};

subject make_subject(std::string_view name, bool add_dot) {
  return {reinterpret_cast<const unsigned char*>(name.data()), name.size(), name.size() + (add_dot ? 1 : 0),
          is_ascii(name)};
}

inline std::uint32_t fold(std::uint32_t c) { return c < 0x80 ? ascii_fold(static_cast<unsigned char>(c)) : c; }

struct element {
  std::uint32_t value;
  bool escaped;
  std::size_t width;  // pattern bytes it takes
};

// The element that starts at p (never the pattern's terminating zero).  The
// zero ends any UTF-8 sequence, so reading one never passes it.
element read_element(const unsigned char* p) {
  if (p[0] == '\\' && p[1] != 0) {
    const utf8_char c = read_utf8(p + 1, 4);
    return {c.value, true, c.width + 1};
  }
  const utf8_char c = read_utf8(p, 4);
  return {c.value, false, c.width};
}

bool closes_set(const element& e) { return e.value == ']' && !e.escaped; }

// Kinds of place in the pattern.
enum place : int {
  outside,     // reading elements outside brackets
  in_set,      // inside brackets, no member matched, no range pending
  high_bound,  // inside brackets, this element is a range's high bound
  member,      // inside brackets, a member matched: looking for "]"
  places
};

// Pattern positions p to p + 7 of the sweep; position q uses slot q % 8 (a
// step takes at most an escaped four-byte character and a "-").  A slot
// holds a bit set of `words` words for each kind of place, side by side, so
// that it is cleared at once; `live` tells whether it has any bit set, and
// `low` is the low bound of the range whose high bound stands there (every
// way to that place came over the same low bound).
constexpr std::size_t slots = 8;
struct sweep {
  std::size_t words;
  bool live[slots];
  std::uint32_t low[slots];
  word store[slots * places * set_words];
};

word* bits(sweep& s, std::size_t p, place k) { return s.store + ((p % slots) * places + k) * s.words; }

void clear_slot(sweep& s, std::size_t p) {
  std::memset(bits(s, p, outside), 0, places * s.words * sizeof(word));
  s.live[p % slots] = false;
}

bool any_bit(const sweep& s, const word* b) {
  for (std::size_t i = 0; i < s.words; ++i)
    if (b[i]) return true;
  return false;
}

bool test_bit(const word* b, std::size_t n) { return (b[n / word_bits] >> (n % word_bits)) & 1; }

void set_bit(sweep& s, std::size_t p, place k, std::size_t n) {
  bits(s, p, k)[n / word_bits] |= word{1} << (n % word_bits);
  s.live[p % slots] = true;
}

// Adds the name positions of src at pattern position p, as they are.
void add_bits(sweep& s, std::size_t p, place k, const word* src) {
  word* dst = bits(s, p, k);
  word seen = 0;
  for (std::size_t i = 0; i < s.words; ++i) {
    dst[i] |= src[i];
    seen |= src[i];
  }
  if (seen) s.live[p % slots] = true;
}

// Adds the name positions of src at pattern position p, each moved past
// its character (every position of src has one).
void add_moved(sweep& s, std::size_t p, place k, const word* src, const subject& name) {
  word* dst = bits(s, p, k);
  bool seen = false;
  if (name.ascii) {
    word carry = 0;
    for (std::size_t i = 0; i < s.words; ++i) {
      const word moved = (src[i] << 1) | carry;
      carry = src[i] >> (word_bits - 1);
      dst[i] |= moved;
      seen = seen || moved != 0;
    }
  } else {
    for (std::size_t i = 0; i < s.words; ++i) {
      for (word rest = src[i]; rest; rest &= rest - 1) {
        const std::size_t n = i * word_bits + static_cast<std::size_t>(std::countr_zero(rest));
        const std::size_t to = n + name.at(n).width;
        dst[to / word_bits] |= word{1} << (to % word_bits);
        seen = true;
      }
    }
  }
  if (seen) s.live[p % slots] = true;
}

// Adds the positions of the name's characters from lo to hi, both included
// (lo is one), at pattern position p.
void add_run(sweep& s, std::size_t p, place k, std::size_t lo, std::size_t hi, const subject& name) {
  word* dst = bits(s, p, k);
  if (name.ascii) {
    for (std::size_t i = lo / word_bits; i <= hi / word_bits; ++i) {
      word m = ~word{0};
      if (i == lo / word_bits) m &= ~word{0} << (lo % word_bits);
      if (i == hi / word_bits) m &= ~word{0} >> (word_bits - 1 - hi % word_bits);
      dst[i] |= m;
    }
  } else {
    for (std::size_t n = lo; n <= hi; n += name.at(n).width) dst[n / word_bits] |= word{1} << (n % word_bits);
  }
  s.live[p % slots] = true;
}

// Lowest name position in a bit set that has one.
std::size_t lowest_bit(const word* b) {
  std::size_t i = 0;
  while (b[i] == 0) ++i;
  return i * word_bits + static_cast<std::size_t>(std::countr_zero(b[i]));
}

// Splits the name positions of src into those whose character passes `hit`
// (folded; the end of the name has none and never passes) and the others.
template <class Test>
void split_bits(const sweep& s, const word* src, const subject& name, Test hit, word* hits, word* misses) {
  for (std::size_t i = 0; i < s.words; ++i) {
    word h = 0;
    for (word rest = src[i]; rest; rest &= rest - 1) {
      std::size_t n = i * word_bits + static_cast<std::size_t>(std::countr_zero(rest));
      if (n < name.length && hit(fold(name.at(n).value))) h |= rest & (~rest + 1);
    }
    hits[i] = h;
    misses[i] = src[i] & ~h;
  }
}

int match(const subject& name, const unsigned char* pattern) {
  if (name.length > name_capacity) return 0;
  const std::size_t len = name.length;
  sweep s;
  s.words = len / word_bits + 1;
  std::memset(s.store, 0, slots * places * s.words * sizeof(word));
  for (bool& l : s.live) l = false;
  for (std::uint32_t& l : s.low) l = 0;
  word hits[set_words];
  word misses[set_words];

  set_bit(s, 0, outside, 0);
  for (std::size_t p = 0;; ++p) {
    if (pattern[p] == 0) {
      // The end of the pattern, outside a set or inside one that never
      // closed: the match holds when the name is used up.
      for (place k : {outside, in_set, high_bound, member})
        if (test_bit(bits(s, p, k), len)) return 1;
      return 0;
    }
    if (s.live[p % slots]) {
      const element e = read_element(pattern + p);
      const std::size_t next = p + e.width;
      const std::uint32_t v = fold(e.value);
      const auto equal = [v](std::uint32_t c) { return c == v; };

      if (const word* b = bits(s, p, outside); any_bit(s, b)) {
        if (e.value == '*') {
          if (pattern[next] == 0) return 1;  // the star takes whatever is left
          // From a position inside the name the rest may start there or at
          // any later character, but not at the end; from the end, only at
          // the end.
          std::size_t first = lowest_bit(b);
          if (first < len) add_run(s, next, outside, first, len - 1, name);
          if (test_bit(b, len)) set_bit(s, next, outside, len);
        } else if (e.value == '?') {
          // Any character will do, but there must be one.
          std::memcpy(hits, b, s.words * sizeof(word));
          hits[len / word_bits] &= ~(word{1} << (len % word_bits));
          add_moved(s, next, outside, hits, name);
        } else if (e.value == '[') {
          add_bits(s, next, in_set, b);
        } else {
          split_bits(s, b, name, equal, hits, misses);
          add_moved(s, next, outside, hits, name);
        }
      }

      if (const word* b = bits(s, p, in_set); any_bit(s, b)) {
        if (pattern[next] == '-') {
          add_bits(s, next + 1, high_bound, b);
          s.low[(next + 1) % slots] = v;
        } else {
          split_bits(s, b, name, equal, hits, misses);
          add_bits(s, next, member, hits);
          if (!closes_set(e)) add_bits(s, next, in_set, misses);
        }
      }

      if (const word* b = bits(s, p, high_bound); any_bit(s, b)) {
        const std::uint32_t low = s.low[p % slots];
        split_bits(
            s, b, name, [low, v](std::uint32_t c) { return low <= c && c <= v; }, hits, misses);
        add_bits(s, next, member, hits);
        add_bits(s, next, in_set, misses);
      }

      if (const word* b = bits(s, p, member); any_bit(s, b)) {
        // Every position here has a character: the one the member matched.
        if (closes_set(e)) {
          add_moved(s, next, outside, b, name);
        } else {
          add_bits(s, next, member, b);
        }
      }
      clear_slot(s, p);
    }
    bool ahead = false;
    for (std::size_t q = 1; q < slots && !ahead; ++q) ahead = s.live[(p + q) % slots];
    if (!ahead) return 0;
  }
}

}  // namespace

int wild_match(const char* name, const char* pattern) {
  return match(make_subject(name, false), reinterpret_cast<const unsigned char*>(pattern));
}

bool uses_own_matcher(std::string_view pattern) {
  return pattern.find_first_of("*[") != std::string_view::npos;
}

name_pattern prepare_name_pattern(const char* text) {
  name_pattern p{text, {}, false, false};
  if (text[0] != '*') return p;
  p.every = std::string_view(text) == "*.*";
  std::string_view suffix(text + 1);
  // (Only ASCII: a suffix of other bytes might start inside a character.)
  if (suffix.find_first_of("*?[\\") != std::string_view::npos || !is_ascii(suffix)) return p;
  p.star_suffix = true;
  p.suffix = suffix;
  p.suffix_has_dot = !suffix.empty() && suffix.back() != '.' && suffix.find('.') != std::string_view::npos;
  return p;
}

bool name_test(std::string_view name, const name_pattern& pattern) {
  if (pattern.every) return true;
  if (!pattern.star_suffix) {
    const bool add_dot = name.find('.') == std::string_view::npos;
    return match(make_subject(name, add_dot), reinterpret_cast<const unsigned char*>(pattern.text)) != 0;
  }
  // "*" and plain characters: the name matches exactly when it ends with
  // them.  A suffix that holds a "." before its end can only end a name
  // that has a "." of its own, so the added "." never needs looking for.
  const std::string_view suffix = pattern.suffix;
  const bool add_dot = !pattern.suffix_has_dot && name.find('.') == std::string_view::npos;
  const std::size_t length = name.size() + (add_dot ? 1 : 0);
  if (suffix.size() > length) return false;
  const std::size_t from = length - suffix.size();
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const std::size_t n = from + i;
    const unsigned char c = n < name.size() ? static_cast<unsigned char>(name[n]) : '.';
    if (ascii_fold(c) != ascii_fold(static_cast<unsigned char>(suffix[i]))) return false;
  }
  return true;
}

bool name_test(std::string_view name, const char* pattern) {
  return name_test(name, prepare_name_pattern(pattern));
}
