// The settings of one run, built by the driver's flag scan (the -D and -S
// readers of select fill the bounds) before the first search, and from then
// on passed down read-only to the walk and the output.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/dos.h"

inline constexpr std::int64_t size_no_limit = 0x7FFFFFFF;  // max_size: no upper bound

// How found files are named: DOS paths (D:\DIR\NAME), or the host paths of
// what was found, each list entry ended by a line end or by a zero byte.
enum class path_style : std::uint8_t { dos, host, host_zero };

struct settings {
  std::FILE* out_stream = stdout;  // results: standard output, or the -O file
  const char* out_name = nullptr;  // the -O value as typed, for the write-failure message
  bool list_mode = false;          // -F: one full path per line instead of the report
  bool hidden_only = false;        // -H: only files with the hidden or system bit
  bool archive_only = false;       // -A: only files with the archive bit
  bool recurse = true;             // -R+ / -R-: descend into plain subdirectories
  FDATE min_date = 0;              // -D: inclusive bounds on the last-write date
  FDATE max_date = 0xFFFF;
  std::int64_t min_size = 0;              // -S: inclusive bounds on the size, compared unsigned;
  std::int64_t max_size = size_no_limit;  //     max_size == size_no_limit means no upper bound
  path_style paths = path_style::dos;     // TRAWLEX_PATHS
  int helpers = 0;                        // helper threads of the walk (TRAWLEX_THREADS)
  int read_helpers = 0;                   // and those that help only while reads wait on the disk
  bool archives = false;                  // TRAWLEX_ARCHIVES=1: the walk enters archive files too
  bool all_folders = false;               // TRAWLEX_ALL_FOLDERS=1: hidden, system and dot-named folders too
  // TRAWLEX_INFLATE_LIMIT (MiB): the bytes of archives inflated to be
  // entered that are held at once; those inflated over the run take at
  // most this plus 32 times the bytes of the archive files read (those on
  // a drive, and an archive that is a drive).
  std::uint64_t inflate_limit = std::uint64_t(64) << 20;

  // True when the date bounds let every date through, so no entry needs its
  // date read for them; likewise for the size bounds.
  bool date_bounds_open() const { return min_date == 0 && max_date == 0xFFFF; }
  bool size_bounds_open() const { return min_size == 0 && max_size == size_no_limit; }
};
