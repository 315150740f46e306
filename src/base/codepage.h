// Text of old disks and archives as UTF-8: bytes in a DOS code page, and
// UTF-8 that may be damaged (base/utf16.h encodes code points).  Host-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One of the DOS code pages that 8.3 names and archive names are stored
// in (TRAWLEX_DOS_CODEPAGE): a small value, copied freely, 437 unless made
// otherwise.  Its bytes below 0x80 read as ASCII.
class code_page {
 public:
  code_page() = default;  // 437

  // The code page of that number, when it is one of those known: 437,
  // 737, 775, 850, 852, 857, 858, 860 to 866, 869.
  static std::optional<code_page> numbered(unsigned number);

  unsigned number() const;
  // The Unicode code point of byte b; U+FFFD for a byte the code page
  // gives no character.
  std::uint32_t code_point(unsigned char b) const;
  // The same, but the small letter for a capital that has one.
  std::uint32_t small_code_point(unsigned char b) const;

  friend bool operator==(code_page a, code_page b) { return a.index_ == b.index_; }

 private:
  explicit code_page(std::uint8_t index) : index_(index) {}
  std::uint8_t index_ = 0;  // in the generated table
};

// The code page a setting's text names (TRAWLEX_DOS_CODEPAGE): its decimal
// number, as code_page::numbered takes it; nothing for any other text.
std::optional<code_page> code_page_named(std::string_view text);

// Appends bytes in the code page to out as UTF-8; control bytes, and bytes
// the code page gives no character, become U+FFFD.
void append_code_page(std::string_view bytes, code_page names, std::string& out);

// The same in code page 437.
void append_cp437(std::string_view bytes, std::string& out);

// Appends bytes that should be UTF-8 to out: each byte that does not
// begin a well-formed sequence, and each control character, becomes
// U+FFFD.
void append_utf8_checked(std::string_view bytes, std::string& out);

// True when bytes are well-formed UTF-8 (shortest forms, no surrogates).
bool valid_utf8(std::string_view bytes);
