// Result output: the path list (-F) and the two-column report.
#pragma once

#include <string_view>

#include "platform/platform.h"
#include "settings.h"

// List mode: writes join_path(dir, name) and a line end to out_stream.  The
// walker has checked that the joined path fits.
void write_list_entry(std::string_view dir, std::string_view name);

// Report mode: writes the directory's header when *header_written is false
// (and sets it), then the entry as the left or right column.
void write_report_entry(std::string_view dir, const FILEFINDBUF& entry, bool* header_written);

// "mm/dd/yy" and "hh:mm:ss", each exactly 8 characters and a terminating zero.
void format_date(FDATE date, char* out9);
void format_time(FTIME time, char* out9);

// The progress line: while enabled, standard error shows one line with the
// directory being searched and the counts of directories searched and files
// found, redrawn at most ten times a second and erased by progress_finish.
extern bool progress_on;
void progress_start();
void progress_redraw(std::string_view dir);
void progress_finish();
extern unsigned long progress_directories;
extern unsigned long progress_files;

// Called by the walker as it enters a directory and as it writes a file.
inline void progress_directory(std::string_view dir) {
  if (progress_on) {
    ++progress_directories;
    progress_redraw(dir);
  }
}
inline void progress_file() {
  if (progress_on) ++progress_files;
}
