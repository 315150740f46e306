// Local time on Windows, the one conversion for every time the program
// shows: a Windows file's write time and the seconds since 1970 that
// archives store alike, by the time zone's rules for that date (summer
// time or not), as local time on Linux is.

#include <windows.h>

#include "host/local_time.h"
#include "host/win32_convert.h"

namespace host {

namespace {

std::uint64_t ticks_of(const FILETIME& t) {
  return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The time zone's rules, read once.
const TIME_ZONE_INFORMATION* time_zone() {
  static const struct zone {
    TIME_ZONE_INFORMATION info{};
    bool known = false;
    zone() { known = GetTimeZoneInformation(&info) != TIME_ZONE_ID_INVALID; }
  } zone;
  return zone.known ? &zone.info : nullptr;
}

}  // namespace

void local_words_of_ticks(std::uint64_t utc_ticks, FDATE* date, FTIME* time) {
  // Where Windows cannot say (out of its range), the UTC ticks as they
  // are, which the clamps then take.
  std::uint64_t local_ticks = utc_ticks;
  FILETIME utc, local;
  utc.dwLowDateTime = DWORD(utc_ticks & 0xFFFFFFFFu);
  utc.dwHighDateTime = DWORD(utc_ticks >> 32);
  SYSTEMTIME utc_parts, local_parts;
  if (FileTimeToSystemTime(&utc, &utc_parts) &&
      SystemTimeToTzSpecificLocalTime(time_zone(), &utc_parts, &local_parts) &&
      SystemTimeToFileTime(&local_parts, &local)) {
    local_ticks = ticks_of(local);
  } else if (FileTimeToLocalFileTime(&utc, &local)) {
    local_ticks = ticks_of(local);
  }
  win32::dos_words_of_ticks(local_ticks, date, time);
}

void local_words(std::int64_t unix_time, FDATE* date, FTIME* time) {
  // Times before 1970 clamp to 1980 whatever the zone; those past what
  // FILETIME ticks hold, to 2107.
  constexpr std::int64_t seconds_1601_to_1970 = 11644473600;
  constexpr std::int64_t ticks_per_second = 10'000'000;
  constexpr std::int64_t most_seconds =
      std::int64_t(~std::uint64_t(0) / ticks_per_second) - seconds_1601_to_1970;
  if (unix_time < 0 || unix_time > most_seconds) {
    *date = unix_time < 0 ? fdate_1980 : fdate_2107;
    *time = unix_time < 0 ? 0 : ftime_last;
    return;
  }
  local_words_of_ticks(std::uint64_t(unix_time + seconds_1601_to_1970) * ticks_per_second, date, time);
}

}  // namespace host
