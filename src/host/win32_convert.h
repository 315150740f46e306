// What the Windows volume turns from Windows' terms into the program's:
// UTF-16 text into UTF-8 and back, the command line into arguments, the
// attribute word and the write time into their DOS forms.  Host-free, so
// that these rules are tested on their own.
//
// Each wchar_t holds one UTF-16 code unit (on Windows it is 16 bits wide).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/dos.h"

namespace win32 {

// Appends the UTF-8 form of UTF-16 text to out.  An unpaired surrogate
// (which Windows allows in a name) is written as the three-byte form of
// its own value, so that the name converts back to the very same units by
// append_utf16 and can be opened again.
void append_utf8(std::wstring_view in, std::string& out);
std::string to_utf8(std::wstring_view in);

// Appends the UTF-16 form of UTF-8 text to out.  The three-byte form of a
// surrogate gives that unit back (the inverse of append_utf8); every other
// ill-formed sequence (a stray continuation byte, an overlong form, a
// value past U+10FFFF, a sequence cut short) gives one U+FFFD for each
// maximal part of a sequence, as Unicode recommends.
void append_utf16(std::string_view in, std::wstring& out);
std::wstring to_utf16(std::string_view in);

// The length of the longest prefix of bytes that does not end part way
// through a sequence which the next bytes could still complete: a writer
// that gets UTF-8 in pieces converts that prefix and keeps the rest (at
// most three bytes) for the next piece.
std::size_t complete_prefix(std::string_view bytes);

// Splits a command line into its arguments by the rules of the C run-time
// start-up: blanks and tabs separate arguments outside double quotes; 2n
// backslashes before a quote give n backslashes and the quote groups, 2n+1
// give n backslashes and a literal quote; inside quotes "" gives a literal
// quote; other backslashes are literal.  The first argument (the program)
// is taken as Windows takes it: up to the next quote when it starts with
// one, else up to the first blank or tab, no backslash rules.
std::vector<std::wstring> split_command_line(std::wstring_view line);

// Windows attribute bits reduced to the program's: read-only, hidden,
// system, directory and archive kept, a reparse point (junction, symbolic
// link) marked FILE_REPARSE, the others (compressed, not content indexed,
// normal, offline, ...) dropped.  A folder's read-only bit is dropped too:
// Windows uses it to mark customised folders, not to protect them.
std::uint16_t dos_attributes(std::uint32_t windows_attributes);

// The date and time words of a local time given in FILETIME ticks (100 ns
// since 1 January 1601), with the 1980 and 2107 clamps of dos_date_time.
void dos_words_of_ticks(std::uint64_t local_ticks, FDATE* date, FTIME* time);

}  // namespace win32
