// The plain record of one directory entry: its attribute word, size and
// write time, as a volume lists it and the selection tests it.  Host-free.
#pragma once

#include <cstdint>

#include "base/dos.h"

// What a volume tells of one entry.
struct entry_details {
  std::uint16_t attr = 0;  // FILE_* bits
  std::uint64_t size = 0;  // full size in bytes
  // The last-write time: either the date and time words themselves
  // (words_ready), or seconds since 1970 UTC that entry_words::make_words
  // turns into local words when a test or the report needs them.
  bool words_ready = false;
  FDATE date = 0;
  FTIME time = 0;
  std::int64_t unix_time = 0;
};

// What turns a record's unix_time into its local date and time words: the
// volume that listed it, which knows the local time it keeps.
class entry_words {
 public:
  // Fills d.date and d.time from d.unix_time, in local time (1980 and 2107
  // clamps), when words_ready is false.  Safe on any thread.
  virtual void make_words(entry_details& d) const = 0;

 protected:
  ~entry_words() = default;
};
