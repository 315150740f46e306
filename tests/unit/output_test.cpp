// Date and time texts and the entry columns of the report.

#include <gtest/gtest.h>

#include "output/output.h"

#include <cstdint>
#include <cstdio>
#include <string>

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

// The report's left column as formatted for one entry named `name`, 5
// bytes long, last written 01/02/91 09:05.
static std::string report_line(const std::string& name) {
  std::string out;
  append_report_entry(out, name, 5, 0x1622, 0x48A2, true);
  return out;
}

TEST(append_report_entry, pads_names_to_twelve_display_columns) {
  struct row {
    const char* what;
    std::string name;
    std::string padding;  // between the name and the size column
  };
  const row rows[] = {
      {"ascii", "A.TXT", std::string(7, ' ')},
      {"ascii of twelve", "ABCDEFGH.TXT", ""},
      {"ascii longer than the column", "LONGER_NAME.TEXT", ""},
      {"e acute", "caf\xC3\xA9.txt", std::string(4, ' ')},
      {"CJK", "\xE6\x96\x87\xE4\xBB\xB6.txt", std::string(4, ' ')},
      {"combining acute", "cafe\xCC\x81.txt", std::string(4, ' ')},
      {"not UTF-8: by bytes", "caf\xE9.txt", std::string(4, ' ')},
      {"not UTF-8, cut short", "ab\xE6\x96", std::string(8, ' ')},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(report_line(r.name), "   " + r.name + r.padding + "        5 01/02/91 09:05");
  }
}

TEST(append_report_entry, sizes_fill_eight_columns_and_widen_past_them) {
  struct row {
    std::uint64_t size;
    const char* column;
  };
  const row rows[] = {
      {0, "       0"},
      {12345678, "12345678"},
      {123456789, "123456789"},
      {4294967296, "4294967296"},
      // Past 2^63 a size is still a count of bytes, never a negative number.
      {UINT64_MAX, "18446744073709551615"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.column);
    std::string out;
    append_report_entry(out, "A.TXT", r.size, 0x1622, 0xBF7D, false);
    EXPECT_EQ(out, std::string(" | A.TXT        ") + r.column + " 01/02/91 23:59\n");
  }
}
