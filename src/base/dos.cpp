/*
 * Packs a broken-down time into DOS date and time words, clamping years out of range.
 */
#include "base/dos.h"

void dos_date_time(int tm_year, int tm_mon, int tm_mday, int tm_hour, int tm_min, int tm_sec, FDATE* date,
                   FTIME* time) {
  if (tm_year < 80) {
    *date = fdate_1980;
    *time = 0;
    return;
  }
  // 207 - 80 is 127, the most the seven year bits hold.
  if (tm_year > 207) {
    *date = fdate_2107;
    *time = ftime_last;
    return;
  }
  *date = FDATE(((tm_year - 80) << 9) | ((tm_mon + 1) << 5) | tm_mday);
  *time = FTIME((tm_hour << 11) | (tm_min << 5) | (tm_sec / 2));
}
