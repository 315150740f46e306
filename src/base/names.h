// The two name matchers: the program's own wildcard matcher with the name
// test built on it, and the name rules of FAT and HPFS volumes, as OS/2 and
// Windows match names in a search pattern without "*" or "[".  Host-free.
#pragma once

#include <cstddef>
#include <string_view>

// The longest name a volume can store, in bytes: 255 UTF-16 units of a
// Windows or FAT long name as UTF-8.
inline constexpr std::size_t name_max = 765;

// Characters are those of UTF-8 (a byte that is not part of a well-formed
// sequence is a character of its own), and letters compare by their simple
// upper-case forms.  "?" matches one character, or nothing where the name
// reaches a "." or its end (never the "." itself); a "." followed only by
// "?"s (or ending the pattern) also matches the end of a name without an
// extension; "*" matches any run of characters, so "*.*" matches every
// name.  Names longer than name_max bytes match nothing.
bool fat_name_match(std::string_view name, std::string_view pattern);

// Whether a name ends as the names of media most often do (.ZIP, .ARJ,
// .LZH, .LHA, .RAR, .IMG, .IMA, .IMD, .DSK, .VFD, .FLP, .VHD, .VDI,
// .QCOW2, .ISO, .CUE, in any case): how a file whose bytes cannot be read, a
// member compressed by a method not read or encrypted, is told a medium.
bool named_as_medium(std::string_view name);

// Whole-name match of a zero-terminated name against a zero-terminated
// pattern: "*", "?", bracket sets with ranges, backslash escapes; a UTF-8
// sequence is one character (a stray byte one by itself), ranges compare
// code points, and ASCII letters match regardless of case (no others).
// Returns 1 on a match, 0 otherwise.
int wild_match(const char* name, const char* pattern);

// True when the pattern holds "*" or "[" anywhere, so that the program's own
// matcher decides rather than the FAT name rules.
bool uses_own_matcher(std::string_view pattern);

// The name test: matches `name` (at most name_max bytes) against the pattern with
// wild_match, as if a name without "." ended in one.  The name itself is not
// changed.
bool name_test(std::string_view name, const char* pattern);

// A pattern prepared once for the name tests of many entries: "*" followed
// by plain characters (as "*.BAK") is answered by comparing the end of the
// name, anything else by the general matcher.
struct name_pattern {
  const char* text;
  std::string_view suffix;  // the characters after the star, for a star suffix
  bool star_suffix;
  bool suffix_has_dot;  // a "." stands in the suffix, not at its end
  bool every = false;   // "*.*": every name matches (one without "." as if it ended in one)
};
name_pattern prepare_name_pattern(const char* text);
bool name_test(std::string_view name, const name_pattern& pattern);
