// Local time on Windows: the C runtime's _localtime64_s, which honours TZ
// where it is set and the system's zone otherwise.

#include <time.h>

#include "host/local_time.h"

namespace host {

void local_words(std::int64_t unix_time, FDATE* date, FTIME* time) {
  const __time64_t secs = unix_time;
  struct tm t;
  if (unix_time < 0 || _localtime64_s(&t, &secs) != 0) {
    *date = unix_time < 0 ? fdate_1980 : fdate_2107;
    *time = unix_time < 0 ? 0 : ftime_last;
    return;
  }
  dos_date_time(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, date, time);
}

}  // namespace host
