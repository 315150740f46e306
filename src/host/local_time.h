// Local time of the host, for volumes that store seconds since 1970 UTC
// (host folders on Linux, archives).  One implementation per host
// (posix_time.cpp, win32_time.cpp).
#pragma once

#include <cstdint>

#include "base/dos.h"

namespace host {

// The local date and time words of unix_time, with the 1980 and 2107
// clamps of dos_date_time.  Safe on any thread.
void local_words(std::int64_t unix_time, FDATE* date, FTIME* time);

#ifdef _WIN32
// The same for a Windows time (FILETIME ticks, 100 ns since 1601 UTC):
// what the Windows drives' own files show, by the same rules.
void local_words_of_ticks(std::uint64_t utc_ticks, FDATE* date, FTIME* time);
#endif

}  // namespace host
