// Date and time texts, the entry columns of the report, and the joining of
// result paths.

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

TEST(append_list_entry, joins_dos_texts_host_paths_and_paths_inside_media) {
  struct row {
    const char* dir;
    path_place place;
    const char* entry;   // of NAME.TXT, as listed
    const char* header;  // of the directory, as the report shows it
    const char* child;   // the text of its directory SUB
  };
  const row rows[] = {
      {"D:\\", path_place::dos, "D:\\NAME.TXT", "D:\\", "D:\\SUB"},
      {"D:\\DIR", path_place::dos, "D:\\DIR\\NAME.TXT", "D:\\DIR", "D:\\DIR\\SUB"},
      {"/", path_place::host_folder, "/NAME.TXT", "/", "/SUB"},
      {"/c/d", path_place::host_folder, "/c/d/NAME.TXT", "/c/d", "/c/d/SUB"},
      {"/c/g.zip", path_place::medium, "/c/g.zip{NAME.TXT}", "/c/g.zip", "/c/g.zip{SUB"},
      {"/c/g.zip{GAME", path_place::in_medium, "/c/g.zip{GAME/NAME.TXT}", "/c/g.zip{GAME}",
       "/c/g.zip{GAME/SUB"},
      {"/c/a.zip{IN.ZIP", path_place::inner_medium, "/c/a.zip{IN.ZIP:NAME.TXT}", "/c/a.zip{IN.ZIP}",
       "/c/a.zip{IN.ZIP:SUB"},
      {"/c/a.zip{IN.ZIP:D", path_place::in_medium, "/c/a.zip{IN.ZIP:D/NAME.TXT}", "/c/a.zip{IN.ZIP:D}",
       "/c/a.zip{IN.ZIP:D/SUB"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.dir);
    std::string entry, header, child;
    append_list_entry(entry, r.dir, r.place, "NAME.TXT", '\0');
    EXPECT_EQ(entry, std::string(r.entry) + '\0');
    append_report_header(header, r.dir, r.place);
    EXPECT_EQ(header, std::string(r.header) + '\n');
    append_path(child, r.dir, r.place, "SUB");
    EXPECT_EQ(child, r.child);
  }
}
