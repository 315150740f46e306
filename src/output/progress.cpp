// The progress line on standard error during long searches.

#include <chrono>
#include <cstdio>
#include <cstring>

#include "output/output.h"
#include "platform/platform.h"

bool progress_on = false;
unsigned long progress_directories = 0;
unsigned long progress_files = 0;

namespace {

using clock_type = std::chrono::steady_clock;
clock_type::time_point next_redraw;
bool line_shown = false;
int columns = 80;

}  // namespace

void progress_start() {
  progress_on = true;
  progress_directories = 0;
  progress_files = 0;
  columns = terminal_columns(stderr);
  next_redraw = clock_type::now();
}

void progress_redraw(std::string_view dir) {
  clock_type::time_point now = clock_type::now();
  if (now < next_redraw) return;
  next_redraw = now + std::chrono::milliseconds(100);

  char counts[64];
  int clen = std::snprintf(counts, sizeof counts, "  %lu directories, %lu files", progress_directories,
                           progress_files);
  if (clen < 0) return;
  // The line never reaches the last column, so the terminal never wraps it;
  // a long directory shows its end.
  std::size_t room = columns > clen + 12 ? std::size_t(columns - 1 - clen) : 11;
  char line[1024];
  std::size_t len = 0;
  if (dir.size() > room) {
    std::memcpy(line, "...", 3);
    len = 3;
    dir = dir.substr(dir.size() - (room - 3));
  }
  if (dir.size() > sizeof line - 80) dir = dir.substr(dir.size() - (sizeof line - 80));
  for (char c : dir) line[len++] = (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  std::fputs("\r\033[K", stderr);
  std::fwrite(line, 1, len, stderr);
  std::fwrite(counts, 1, std::size_t(clen), stderr);
  std::fflush(stderr);
  line_shown = true;
}

void progress_finish() {
  if (progress_on && line_shown) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  progress_on = false;
  line_shown = false;
}
