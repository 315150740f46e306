// UTF-16 names (FAT long names, Joliet names) and texts (the paths a disk
// stores for its parent) as UTF-8.  Host-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A character no DOS name may hold and no path text can carry: a control
// character (zero among them) or a path separator.
constexpr bool unnameable(std::uint32_t cp) { return cp < 0x20 || cp == '/' || cp == '\\'; }
inline constexpr std::uint32_t replacement = 0xFFFD;

// The UTF-8 form of code point cp (below 0x110000) into buf; its length.
std::size_t encode_utf8(std::uint32_t cp, char* buf);

// Writes UTF-16 units as UTF-8 into out (cap bytes) and returns the length,
// or cap + 1 when it does not fit.  Stops at a 0x0000 unit, skips 0xFFFF
// padding; a surrogate that is not part of a pair, a control character,
// "/" or "\" becomes U+FFFD.
std::size_t utf16_to_utf8(std::span<const std::uint16_t> units, char* out, std::size_t cap);

// The same for a text that is no single name, such as a path: stops at a
// 0x0000 unit and a surrogate that is not part of a pair becomes U+FFFD,
// but every other unit is kept (separators, control characters, 0xFFFF).
// 3 bytes of out for each unit are always enough.
std::size_t utf16_text_to_utf8(std::span<const std::uint16_t> units, char* out, std::size_t cap);
