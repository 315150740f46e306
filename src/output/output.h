// Result output: the formats of the path list (-F) and of the two-column
// report, the writer that puts a run's finished results on its stream, and
// the progress line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/dos.h"

// "mm/dd/yy" and "hh:mm:ss", each exactly 8 characters and a terminating zero.
void format_date(FDATE date, char* out9);
void format_time(FTIME time, char* out9);

// What a directory's text is, for the paths of the results in it: a DOS
// text, or a host path and where it stands among the media the walk
// entered.  A host path inside media is the host path of the host file
// that holds them, then the path inside in braces, ":" between the levels
// of media nested ("/c/a.zip{IN.ZIP:DIR/NAME}"); the text of a directory
// inside is that path without its closing brace.
// Each below: the directory's text; the text of its entry NAME; its
// report header.
enum class path_place : std::uint8_t {
  dos,           // "D:\DIR"; "D:\DIR\NAME"; the same text
  host_folder,   // "/c/dir"; "/c/dir/NAME" (on Windows "C:\dir\NAME"); the same text
  medium,        // a medium in a host folder, "/c/g.zip"; "/c/g.zip{NAME}"; the same text
  inner_medium,  // a medium in another, "/c/a.zip{IN.ZIP"; "/c/a.zip{IN.ZIP:NAME}"; "/c/a.zip{IN.ZIP}"
  in_medium,     // a folder in a medium, "/c/g.zip{GAME"; "/c/g.zip{GAME/NAME}"; "/c/g.zip{GAME}"
};

// Appends to out dir joined with `name`, an entry of it: by the DOS rule of
// join_path, or as the host paths of path_place are, the text of a
// directory there (no closing brace).
void append_path(std::string& out, std::string_view dir, path_place place, std::string_view name);

// Appends one list entry to out: the path of name in dir (append_path,
// closed inside media), then `end` (a line end, or a zero byte for host
// paths ended by zeros).
void append_list_entry(std::string& out, std::string_view dir, path_place place, std::string_view name,
                       char end);

// Appends a report directory's header line (dir, closed as path_place
// says, and a line end).
void append_report_header(std::string& out, std::string_view dir, path_place place);
// Appends one report entry in the left or the right column: the name padded
// to 12 columns, the size, the date and the time of day to the minute; a
// right column ends the line.
void append_report_entry(std::string& out, std::string_view name, std::uint64_t size, FDATE date, FTIME time,
                         bool left);

// Puts a run's results on its stream, directory by directory, in large
// blocks (at once to a terminal).  Holds the report's column state across
// directories.  After a write has failed it takes nothing more.
class results_writer {
 public:
  // stream: standard output or the -O file; name: the -O value as typed,
  // or null for standard output; terminal: whether the stream is one.
  results_writer(std::FILE* stream, const char* name, bool terminal);
  results_writer(const results_writer&) = delete;
  results_writer& operator=(const results_writer&) = delete;

  // A directory's list entries.  False once a write has failed.
  bool put_list(std::string_view bytes);
  // A directory's report body (its header line and `entries` entries, the
  // first in the left column).  False once a write has failed.
  bool put_report(std::string_view body, std::size_t entries);
  // More of the same directory's report body, after put_report: entries
  // is the directory's count of entries so far, these included.
  bool put_report_more(std::string_view body, std::size_t entries);
  // The end of a directory: a terminal sees its results now.
  bool end_directory();
  bool failed() const { return failed_; }
  // Ends the results: on a terminal an open report line is ended; then
  // everything is flushed.  On a failed write the message "Unable to Write
  // %s\n" goes to standard error and the result is false.
  bool finish();

 private:
  bool put(std::string_view bytes);
  bool flush();

  std::FILE* stream_;
  const char* name_;
  bool terminal_;
  bool at_line_start_ = true;  // the next report entry opens a new line
  bool failed_ = false;
  std::size_t used_ = 0;
  char block_[1 << 16];
};

// The progress line: while on, standard error shows one line with the
// directory being searched and the counts of directories searched and
// files found, redrawn at most ten times a second and erased by finish
// (and by an interrupt).
class progress_line {
 public:
  // on: whether to show it; columns: the terminal's width.
  progress_line(bool on, int columns);
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;
  ~progress_line() { finish(); }

  // Called by the walk as it enters a directory and as it writes files.
  void directory(std::string_view dir) {
    if (on_) {
      ++directories_;
      redraw(dir);
    }
  }
  // Directories entered whose results came with the last one's.
  void more_directories(std::size_t n) {
    if (on_) directories_ += n;
  }
  void files(std::size_t n) {
    if (on_) files_ += n;
  }
  void finish();

 private:
  void redraw(std::string_view dir);

  bool on_;
  int columns_;
  unsigned long directories_ = 0;
  unsigned long files_ = 0;
  std::chrono::steady_clock::time_point next_redraw_;
};
