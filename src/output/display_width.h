// The number of terminal columns a file name takes, for padding the report.
#pragma once

#include <cstddef>
#include <string_view>

// Columns of `name` on a terminal, whatever the locale.  A valid UTF-8 name
// counts by character: East Asian wide and fullwidth characters two,
// combining marks (nonspacing and enclosing), format characters such as the
// zero-width space and joiners, and the conjoining Hangul vowels and final
// consonants none, every other character one (spacing marks and control
// characters included).  A name that is not valid UTF-8 (a bad or cut-short
// sequence, an overlong form, a surrogate, a value past U+10FFFF) counts one
// column per byte, as do ASCII names.
std::size_t display_columns(std::string_view name);
