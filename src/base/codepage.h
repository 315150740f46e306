// Text of old disks and archives as UTF-8: code page 437 bytes, and
// UTF-8 that may be damaged (base/utf16.h encodes code points).  Host-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
