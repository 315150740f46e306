// Characters of UTF-8 names, and the case rule that names are compared by
// where no wildcard pattern decides.  Host-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// One character of a UTF-8 text: its value and the bytes it takes.  A
// well-formed sequence is one character, its value the code point; any
// other byte is a character of its own, its value 0xDC00 plus the byte
// (where no code point of a well-formed sequence lies), so that ranges of
// code points never hold it.
struct utf8_char {
  std::uint32_t value;
  std::size_t width;
};

// The character that starts at p, of the `left` bytes there (at least one).
inline utf8_char read_utf8(const unsigned char* p, std::size_t left) {
  const unsigned char b = p[0];
  if (b < 0x80) return {b, 1};
  const utf8_char stray{0xDC00u + b, 1};
  std::size_t width;
  std::uint32_t value;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's bounds
  if (b >= 0xC2 && b <= 0xDF) {
    width = 2, value = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    width = 3, value = b & 0x0Fu;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    width = 4, value = b & 0x07u;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return stray;
  }
  if (left < width || p[1] < lo || p[1] > hi) return stray;
  for (std::size_t i = 1; i < width; ++i) {
    if ((p[i] & 0xC0) != 0x80) return stray;
    value = (value << 6) | (p[i] & 0x3Fu);
  }
  return {value, width};
}

// True when every byte of the text is ASCII.
inline bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The simple upper-case form of a character value (one character for one,
// as Windows compares names): a-z to A-Z, the letters beyond ASCII by the
// Unicode tables, every other value unchanged.
std::uint32_t simple_upper(std::uint32_t value);

// True when the two names are the same but for case: character by
// character, their simple upper-case forms are equal.
bool folded_equal(std::string_view a, std::string_view b);

// Writes text upper-cased character by character (simple_upper; a stray
// byte stays as it is) into out, cap bytes (at least 1), zero-ended, and
// returns its length.  A few upper-case forms take more bytes than their
// letters: such a letter stays as it is when its form would leave too
// little room for the rest of the text, so a text of fewer than cap bytes
// always fits; a longer one is cut at the last whole character that fits.
std::size_t upper_text(std::string_view text, char* out, std::size_t cap);
