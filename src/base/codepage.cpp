// DOS code pages and checked UTF-8.

#include "base/codepage.h"

#include <iterator>

#include "base/unicode.h"
#include "base/utf16.h"

namespace {

// The code pages known: each one's characters of bytes 0x80-0xFF and their
// small letters, as Unicode code points.
struct code_page_table {
  unsigned number;
  std::uint16_t high[128];
  std::uint16_t small[128];
};

constexpr code_page_table tables[] = {
#include "base/codepage_table.inc"
};
static_assert(tables[0].number == 437, "the default code page comes first");

void put(std::uint32_t cp, std::string& out) {
  char buf[4];
  // The encoding happens while the arguments are evaluated, so buf is filled before append reads
  // it.
  out.append(buf, encode_utf8(cp, buf));
}

// The character at the start of s, which is not empty: a stray byte (one
// that starts no well-formed sequence) is one of its own.
utf8_char first_char(std::string_view s, bool* stray) {
  // A well-formed one-byte sequence stays below 0x80, so width 1 with a larger value marks a stray
  // byte; U+0080 itself takes two bytes.
  const utf8_char c = read_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  *stray = c.width == 1 && c.value >= 0x80;
  return c;
}

}  // namespace

std::optional<code_page> code_page::numbered(unsigned number) {
  for (std::size_t i = 0; i < std::size(tables); ++i)
    if (tables[i].number == number) return code_page(std::uint8_t(i));
  return std::nullopt;
}

unsigned code_page::number() const { return tables[index_].number; }

std::uint32_t code_page::code_point(unsigned char b) const {
  return b < 0x80 ? b : tables[index_].high[b - 0x80];
}

std::uint32_t code_page::small_code_point(unsigned char b) const {
  if (b < 0x80) return b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b;
  return tables[index_].small[b - 0x80];
}

std::optional<code_page> code_page_named(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + unsigned(c - '0');
  }
  return code_page::numbered(number);
}

void append_code_page(std::string_view bytes, code_page names, std::string& out) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // A run of printable ASCII, the same in UTF-8, goes at once.
    std::size_t end = at;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) - 0x20u < 0x60u) ++end;
    out.append(bytes.data() + at, end - at);
    if (end == bytes.size()) return;
    const auto b = static_cast<unsigned char>(bytes[end]);
    put(b < 0x20 ? replacement : names.code_point(b), out);
    at = end + 1;
  }
}

void append_cp437(std::string_view bytes, std::string& out) { append_code_page(bytes, code_page(), out); }

void append_utf8_checked(std::string_view bytes, std::string& out) {
  while (!bytes.empty()) {
    bool stray;
    const utf8_char c = first_char(bytes, &stray);
    // Tab, newline and zero are replaced too; a well-formed sequence is copied as it stands.
    if (stray || c.value < 0x20)
      put(replacement, out);
    else
      out.append(bytes.data(), c.width);
    // A stray byte has width 1, so reading resumes at the very next byte: 41 FF 42 gives A,
    // U+FFFD, B.
    bytes.remove_prefix(c.width);
  }
}

// Stops at the first stray byte; empty input is valid, and control characters pass, unlike in
// append_utf8_checked.
bool valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    bool stray;
    const utf8_char c = first_char(bytes, &stray);
    if (stray) return false;
    bytes.remove_prefix(c.width);
  }
  return true;
}
