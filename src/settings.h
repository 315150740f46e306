// The process-wide search settings and the packed DOS date and time words.
//
// main gives every field its default before anything else happens; the flag
// scan (driver) and the -D / -S readers (select) change them, and from the
// first search on they are only read (search, output).
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/dos.h"

inline constexpr std::int64_t size_no_limit = 0x7FFFFFFF;  // max_size: no upper bound

struct settings {
  std::FILE* out_stream;  // results: standard output, or the -O file
  bool list_mode;         // -F: one full path per line instead of the report
  bool hidden_only;       // -H: only files with the hidden or system bit
  bool archive_only;      // -A: only files with the archive bit
  bool recurse;           // -R+ / -R-: descend into plain subdirectories
  FDATE min_date;         // -D: inclusive bounds on the last-write date
  FDATE max_date;
  std::int64_t min_size;  // -S: inclusive bounds on the size, compared unsigned;
  std::int64_t max_size;  //     max_size == size_no_limit means no upper bound
  bool at_line_start;     // report writer: next entry opens a new line
};

extern settings search_settings;

// Gives every field its default: standard output, report mode, no attribute
// tests, recursion on, every date and every size.
void set_default_settings();

// True when the date bounds let every date through, so no entry needs its
// date read for them; likewise for the size bounds.
inline bool date_bounds_open() { return search_settings.min_date == 0 && search_settings.max_date == 0xFFFF; }
inline bool size_bounds_open() {
  return search_settings.min_size == 0 && search_settings.max_size == size_no_limit;
}
