// Date and time texts of the report.

#include <gtest/gtest.h>

#include "output/output.h"

TEST(format, date_and_time_words) {
  struct row {
    bool date;
    unsigned word;
    const char* text;
  };
  const row rows[] = {
      {true, 0x1622, "01/02/91"},  {true, 0x0021, "01/01/80"},  {true, 0x2821, "01/01/00"},
      {true, 0xFF9F, "12/31/07"},  {true, 0x1600, "00/00/91"},  // a damaged word is shown as it is
      {false, 0x48A2, "09:05:04"}, {false, 0xBF7D, "23:59:58"}, {false, 0, "00:00:00"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    char out[9];
    if (r.date)
      format_date(FDATE(r.word), out);
    else
      format_time(FTIME(r.word), out);
    EXPECT_STREQ(out, r.text);
  }
}
