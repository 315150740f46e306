// The progress line on standard error during long searches.

#include <atomic>
#include <cstdio>
#include <cstring>

#include "output/output.h"
#include "host/host.h"

namespace {

constexpr char erase_line[] = "\r\033[K";

// Whether the line is on the screen, for the interrupt handler: the one
// piece of state a signal may look at.
std::atomic<bool> line_shown{false};

void erase_on_interrupt() {
  if (line_shown.load()) host::write_stderr_raw(erase_line, sizeof erase_line - 1);
}

}  // namespace

progress_line::progress_line(bool on, int columns)
    : on_(on), columns_(columns), next_redraw_(std::chrono::steady_clock::now()) {
  if (on_) host::on_interrupt(erase_on_interrupt);
}

void progress_line::redraw(std::string_view dir) {
  auto now = std::chrono::steady_clock::now();
  if (now < next_redraw_) return;
  next_redraw_ = now + std::chrono::milliseconds(100);

  char counts[64];
  int clen = std::snprintf(counts, sizeof counts, "  %lu directories, %lu files", directories_, files_);
  if (clen < 0) return;
  // The line never reaches the last column, so the terminal never wraps it;
  // a long directory shows its end.
  std::size_t room = columns_ > clen + 12 ? std::size_t(columns_ - 1 - clen) : 11;
  char line[1024];
  std::size_t len = 0;
  if (dir.size() > room) {
    std::memcpy(line, "...", 3);
    len = 3;
    dir = dir.substr(dir.size() - (room - 3));
  }
  if (dir.size() > sizeof line - 80) dir = dir.substr(dir.size() - (sizeof line - 80));
  for (char c : dir) line[len++] = (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  // Marked shown before any of it is written: an interrupt that comes while
  // the line is being drawn must still erase it.
  line_shown.store(true);
  std::fputs(erase_line, stderr);
  std::fwrite(line, 1, len, stderr);
  std::fwrite(counts, 1, std::size_t(clen), stderr);
  std::fflush(stderr);
}

void progress_line::finish() {
  if (on_ && line_shown.load()) {
    std::fputs(erase_line, stderr);
    std::fflush(stderr);
  }
  on_ = false;
  line_shown.store(false);
}
