// The DOS vocabulary every layer shares: packed date and time words,
// attribute bits, search masks and ASCII case folding.  Host-free.
#pragma once

#include <cstdint>
#include <string_view>

// Packed date: bits 0-4 day, 5-8 month, 9-15 years since 1980.  As an
// unsigned number it orders dates; 1 January 1980 is 0x0021.
using FDATE = std::uint16_t;
// Packed time: bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours.
using FTIME = std::uint16_t;

inline constexpr FDATE fdate_1980 = 0x0021;  // 1/1/1980
inline constexpr FDATE fdate_2107 = 0xFF9F;  // 12/31/2107, the last date an FDATE holds
inline constexpr FTIME ftime_last = FTIME((23 << 11) | (59 << 5) | 29);  // 23:59:58

// The date and time words of a broken-down local time (year as in struct
// tm, years since 1900; month 0-11): before 1980 gives 1/1/1980 00:00:00,
// after 2107 gives 12/31/2107 23:59:58.
void dos_date_time(int tm_year, int tm_mon, int tm_mday, int tm_hour, int tm_min, int tm_sec, FDATE* date,
                   FTIME* time);

inline constexpr std::uint16_t FILE_READONLY = 0x01;
inline constexpr std::uint16_t FILE_HIDDEN = 0x02;
inline constexpr std::uint16_t FILE_SYSTEM = 0x04;
inline constexpr std::uint16_t FILE_DIRECTORY = 0x10;
inline constexpr std::uint16_t FILE_ARCHIVED = 0x20;
// A link or junction to a directory: listed, never entered.
inline constexpr std::uint16_t FILE_REPARSE = 0x400;
// The bits a DOS attribute byte may carry over from a stored value.
inline constexpr std::uint16_t dos_attribute_bits = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

// Whether the walk enters a directory whose attribute word is attr: one
// that is not a link and neither hidden nor system, whatever its read-only
// and archive bits; with all_folders (TRAWLEX_ALL_FOLDERS=1) hidden and
// system ones too.
inline constexpr bool entered_directory(std::uint16_t attr, bool all_folders) {
  return (attr & (FILE_DIRECTORY | FILE_REPARSE)) == FILE_DIRECTORY &&
         (all_folders || (attr & (FILE_HIDDEN | FILE_SYSTEM)) == 0);
}

// Search masks: every file but no directory; directories and plain files;
// everything.  A search delivers an entry when its hidden, system and
// directory bits are all in the mask.
inline constexpr std::uint16_t MASK_FILES = 0x06;
inline constexpr std::uint16_t MASK_DIRECTORIES = 0x10;
inline constexpr std::uint16_t MASK_ALL = 0x16;

// ASCII case folding, the one the program's own wildcard matcher uses: A-Z
// to a-z, every other byte (UTF-8 bytes included) unchanged.  Names
// compared without a wildcard fold by base/unicode.h.
inline constexpr unsigned char ascii_fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}
inline constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
