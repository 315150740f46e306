// Local time of the host, for volumes that store seconds since 1970 UTC
// (archives, CD images).  One implementation per host (posix_time.cpp,
// win32_time.cpp).
#pragma once

#include <cstdint>

#include "base/dos.h"

namespace host {

// The local date and time words of unix_time, with the 1980 and 2107
// clamps of dos_date_time.  Safe on any thread.
void local_words(std::int64_t unix_time, FDATE* date, FTIME* time);

}  // namespace host
