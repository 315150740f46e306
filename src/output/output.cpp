// The path list, the two-column report and the results writer.

#include "output/output.h"

#include <cstring>

#include "base/paths.h"
#include "output/display_width.h"
#include "host/host.h"

static_assert(sizeof(long long) == 8, "sizes are written as 64-bit numbers");

namespace {

// "%2d/%2d/%2d"-style text of three fields below 100, with the blanks of
// one-digit fields turned into leading zeros.  Written by hand: a report
// line was three snprintf calls, most of the step's time in an archive.
void two_digit_triple(unsigned a, unsigned b, unsigned c, char sep, char* out9) {
  const unsigned v[3] = {a % 100, b % 100, c % 100};
  for (int i = 0; i < 3; ++i) {
    out9[3 * i] = char('0' + v[i] / 10);
    out9[3 * i + 1] = char('0' + v[i] % 10);
    out9[3 * i + 2] = sep;
  }
  out9[8] = '\0';
}

constexpr std::size_t name_columns = 12;

}  // namespace

// The day is in bits 0-4, the month in bits 5-8 and the years since 1980 above them: 23143 holds
// 7, 3 and 45 and gives "03/07/25".
void format_date(FDATE date, char* out9) {
  two_digit_triple((date >> 5) & 0x0F, date & 0x1F, (1980u + (date >> 9)) % 100, '/', out9);
}

// Seconds are stored halved, so a low field of 29 prints as 58.
void format_time(FTIME time, char* out9) {
  two_digit_triple(time >> 11, (time >> 5) & 0x3F, 2u * (time & 0x1F), ':', out9);
}

void append_path(std::string& out, std::string_view dir, path_place place, std::string_view name) {
  out += dir;
  switch (place) {
    case path_place::dos:
      if (!is_root_text(dir)) out += '\\';
      break;
    case path_place::host_folder: {
      // A Windows folder's text begins with its drive ("D:\"; a POSIX
      // one with "/"), and its names are joined as Windows joins them.
      const bool windows = dir.size() >= 3 && ((dir[0] | 0x20) >= 'a' && (dir[0] | 0x20) <= 'z') && dir[1] == ':' &&
                           dir[2] == '\\';
      const char sep = windows ? '\\' : '/';
      if (dir.empty() || dir.back() != sep) out += sep;
      break;
    }
    case path_place::medium: out += '{'; break;
    case path_place::inner_medium: out += ':'; break;
    case path_place::in_medium: out += '/'; break;
  }
  out += name;
}

void append_list_entry(std::string& out, std::string_view dir, path_place place, std::string_view name,
                       char end) {
  append_path(out, dir, place, name);
  if (place > path_place::host_folder) out += '}';
  out += end;
}

void append_report_header(std::string& out, std::string_view dir, path_place place) {
  out += dir;
  if (place == path_place::inner_medium || place == path_place::in_medium) out += '}';
  out += '\n';
}

void append_report_entry(std::string& out, std::string_view name, std::uint64_t size, FDATE date, FTIME time,
                         bool left) {
  out += left ? "   " : " | ";
  out += name;
  for (std::size_t w = display_columns(name); w < name_columns; ++w) out += ' ';
  // " %8llu MM/DD/YY HH:MM", the line's end after a right column.
  char text[48];
  std::size_t n = 0;
  text[n++] = ' ';
  char digits[20];
  std::size_t k = 0;
  do {
    digits[k++] = char('0' + size % 10);
    size /= 10;
  } while (size != 0 && k < sizeof digits);
  for (std::size_t i = k; i < 8; ++i) text[n++] = ' ';
  while (k > 0) text[n++] = digits[--k];
  text[n++] = ' ';
  format_date(date, text + n);
  n += 8;
  text[n++] = ' ';
  format_time(time, text + n);  // its seconds are cut
  n += 5;
  if (!left) text[n++] = '\n';
  out.append(text, n);
}

results_writer::results_writer(std::FILE* stream, const char* name, bool terminal)
    : stream_(stream), name_(name), terminal_(terminal) {}

bool results_writer::flush() {
  if (used_ == 0 || failed_) return !failed_;
  if (!host::write_results(stream_, block_, used_)) failed_ = true;
  // The block is emptied even after a failed write; failed_ then makes put refuse further bytes.
  used_ = 0;
  return !failed_;
}

bool results_writer::put(std::string_view bytes) {
  if (failed_) return false;
  while (!bytes.empty()) {
    // A full block is written only when more bytes follow, so the last one waits for end_directory
    // on a terminal, or for finish.
    if (used_ == sizeof block_ && !flush()) return false;
    std::size_t n = std::min(bytes.size(), sizeof block_ - used_);
    std::memcpy(block_ + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
  return true;
}

bool results_writer::put_list(std::string_view bytes) { return put(bytes); }

bool results_writer::put_report(std::string_view body, std::size_t entries) {
  // After an odd count the last line is still open: the first "\n" ends it and the second makes
  // the blank line.
  if (!put(at_line_start_ ? "\n" : "\n\n") || !put(body)) return false;
  at_line_start_ = entries % 2 == 0;
  return true;
}

bool results_writer::put_report_more(std::string_view body, std::size_t entries) {
  if (!put(body)) return false;
  // The parity is that of the directory's running total: 3 entries and then 2 more arrive here as
  // 5, which leaves the left column open.
  at_line_start_ = entries % 2 == 0;
  return true;
}

bool results_writer::end_directory() { return terminal_ ? flush() : !failed_; }

bool results_writer::finish() {
  // A report that ends with its left column open leaves the terminal's
  // cursor after it; files and pipes keep the exact bytes.
  if (terminal_ && !at_line_start_) {
    put("\n");
    at_line_start_ = true;
  }
  flush();
  // Bytes may still sit in the stdio buffer, so a late write error shows only after fflush.
  if (!failed_ && (std::fflush(stream_) != 0 || std::ferror(stream_))) failed_ = true;
  if (failed_) {
    // A reader that has gone ends the run quietly, as filters do.
    if (!host::reader_gone()) std::fprintf(stderr, "Unable to Write %s\n", name_ ? name_ : "standard output");
    return false;
  }
  return true;
}
