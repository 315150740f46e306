// Selection criteria: the -D date range and the -S size range.
#pragma once

#include <cstdint>
#include <ctime>

#include "settings.h"

// Decimal reading: skips spaces and tabs, takes one optional "+" or "-",
// then decimal digits; the first other character ends the number; no digits
// give 0.  Values beyond the 64-bit range saturate.
std::int64_t read_decimal(const char* text);

// The -D flag: `text` is what follows the flag letter (possibly empty).
// Sets min_date, max_date or both and writes the confirmation line, after
// any clamp warnings, to standard error.
void apply_date_option(const char* text, settings& s);

// Reads the date at the start of `spec` (mmddyy, or a relative date in
// parentheses) and returns its FDATE word; writes its "%d/%d/%d" text into
// `date_text` (16 bytes) and any clamp warning to standard error.
FDATE parse_date_spec(const char* spec, char* date_text);

// Today's calendar time for relative dates.  The tests set it; by default it
// is the current time.
extern std::time_t (*date_clock)();

// The -S flag: `text` is what follows the flag letter (possibly empty).
// Sets min_size or max_size and writes its confirmation line to standard
// error.
void apply_size_option(const char* text, settings& s);

// The selection test of one entry's details: attribute tests, then sizes,
// then, only when need_date, the write date (made into local words by the
// volume that listed the entry, vol, on first need).  Every condition is
// pure, so the cheap ones run first.
struct entry_details;
class entry_words;
bool selected(const settings& s, const entry_words& vol, entry_details& d, bool need_date);
