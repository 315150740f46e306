// Text of old disks and archives as UTF-8: code page 437 bytes, and
// UTF-8 that may be damaged.  Host-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The UTF-8 form of code point cp (below 0x110000) into buf (4 bytes of
// room); its length.
std::size_t encode_utf8(std::uint32_t cp, char* buf);

// The Unicode code point of the code-page-437 byte b (ASCII below 0x80).
std::uint32_t cp437_code_point(unsigned char b);

// Appends bytes in code page 437 to out as UTF-8; control bytes become
// U+FFFD.
void append_cp437(std::string_view bytes, std::string& out);

// Appends bytes that should be UTF-8 to out: each byte that does not
// begin a well-formed sequence, and each control character, becomes
// U+FFFD.
void append_utf8_checked(std::string_view bytes, std::string& out);

// True when bytes are well-formed UTF-8 (shortest forms, no surrogates).
bool valid_utf8(std::string_view bytes);
