// Local time on Linux: localtime_r, which honours TZ.

#include <time.h>

#include "host/local_time.h"

namespace host {

void local_words(std::int64_t unix_time, FDATE* date, FTIME* time) {
  const time_t secs = time_t(unix_time);
  struct tm t;
  if (!localtime_r(&secs, &t)) {
    *date = unix_time < 0 ? fdate_1980 : fdate_2107;
    *time = unix_time < 0 ? 0 : ftime_last;
    return;
  }
  dos_date_time(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, date, time);
}

}  // namespace host
