// The path list and the two-column report.

#include "output/output.h"

#include <cstdio>
#include <cstring>

#include "base/paths.h"
#include "output/display_width.h"

static_assert(sizeof(long) == 8, "sizes are written with %ld as 64-bit numbers");

namespace {

// "%2d/%2d/%2d"-style text of three fields below 100, with the blanks of
// one-digit fields turned into leading zeros.
void two_digit_triple(unsigned a, unsigned b, unsigned c, char sep, char* out9) {
  std::snprintf(out9, 9, "%2u%c%2u%c%2u", a % 100, sep, b % 100, sep, c % 100);
  for (int i : {0, 3, 6})
    if (out9[i] == ' ') out9[i] = '0';
}

}  // namespace

void format_date(FDATE date, char* out9) {
  two_digit_triple((date >> 5) & 0x0F, date & 0x1F, (1980u + (date >> 9)) % 100, '/', out9);
}

void format_time(FTIME time, char* out9) {
  two_digit_triple(time >> 11, (time >> 5) & 0x3F, 2u * (time & 0x1F), ':', out9);
}

void write_list_entry(std::string_view dir, std::string_view name) {
  char line[path_max + 1];
  std::size_t len = join_path(line, sizeof line - 1, dir, name);
  if (len == 0) return;
  line[len] = '\n';
  std::fwrite(line, 1, len + 1, search_settings.out_stream);
}

void write_report_entry(std::string_view dir, const FILEFINDBUF& entry, bool* header_written) {
  std::FILE* out = search_settings.out_stream;
  if (!*header_written) {
    // The directory text goes out as plain text, never as a format.
    std::fputs(search_settings.at_line_start ? "\n" : "\n\n", out);
    std::fwrite(dir.data(), 1, dir.size(), out);
    std::fputc('\n', out);
    *header_written = true;
    search_settings.at_line_start = true;
  }
  char date[9], time[9];
  format_date(entry.fdateLastWrite, date);
  format_time(entry.ftimeLastWrite, time);
  time[5] = '\0';
  std::fputs(search_settings.at_line_start ? "   " : " | ", out);
  // The name is padded to 12 terminal columns, not 12 bytes.
  std::fputs(entry.achName, out);
  for (std::size_t n = display_columns(entry.achName); n < 12; ++n) std::fputc(' ', out);
  std::fprintf(out, " %8ld", static_cast<long>(entry.cbFile));
  std::fprintf(out, " %s ", date);
  if (search_settings.at_line_start)
    std::fputs(time, out);
  else
    std::fprintf(out, "%s\n", time);
  search_settings.at_line_start = !search_settings.at_line_start;
}
