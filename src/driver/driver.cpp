// The run of one command line: banner, defaults, the flag scan from the
// right, the grouping of directories and names, and the searches.

#include "driver/driver.h"

#include <cstdio>
#include <cstring>

#include "output/output.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "search/search.h"
#include "select/select.h"
#include "settings.h"

namespace {

// The name of the -O file as typed, for the write-failure message.
const char* out_name = nullptr;

// Handles one flag; false when its -O file cannot be opened.
bool handle_flag(const char* arg) {
  char letter = arg[1];
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  if (letter == '\0') return true;
  const char* value = arg + 2;
  switch (letter) {
    case 'A': search_settings.archive_only = true; break;
    case 'D': apply_date_option(value); break;
    case 'F': search_settings.list_mode = true; break;
    case 'H': search_settings.hidden_only = true; break;
    case 'R': search_settings.recurse = value[0] == '+'; break;
    case 'S': apply_size_option(value); break;
    case 'O': {
      char host[path_max];
      std::FILE* f = host_output_path(value, host, sizeof host) ? std::fopen(host, "w") : nullptr;
      if (!f) {
        std::fprintf(stderr, "Unable to Open %s\n", value);
        return false;
      }
      // A file opened by a flag further right stays open and empty.
      search_settings.out_stream = f;
      out_name = value;
      break;
    }
    default: break;
  }
  return true;
}

// Steps shared by the directory test and the directory text: a drive letter
// and colon alone mean the drive's root; then the full path.
bool argument_full_path(const char* arg, char* full) {
  if (arg[0] != '\0' && arg[1] == ':' && arg[2] == '\0') {
    char root[4] = {arg[0], ':', '\\', '\0'};
    return full_path(root, full, path_max);
  }
  return full_path(arg, full, path_max);
}

bool argument_is_directory(const char* arg) {
  char full[path_max];
  return argument_full_path(arg, full) && is_directory(full);
}

void search_group(char** argv, int first_dir, int j, int k, const char* default_dir) {
  if (first_dir == j) {
    search_directory(argv, j, k, default_dir);
    return;
  }
  for (int d = first_dir; d < j; ++d) {
    char dir[path_max];
    if (!argument_full_path(argv[d], dir)) continue;
    for (char* c = dir; *c; ++c)
      if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
    search_directory(argv, j, k, dir);
  }
}

// Flushes the results; a write that failed is reported rather than lost.
int finish(int status) {
  progress_finish();
  std::FILE* out = search_settings.out_stream;
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(stderr, "Unable to Write %s\n", out_name ? out_name : "standard output");
    return 1;
  }
  return status;
}

}  // namespace

int run_trawlex(int argc, char** argv) {
  std::fputs("TRAWLEX  Disk file finder\n\n", stderr);
  set_default_settings();
  out_name = nullptr;
  if (argc < 2) {
    show_help_screens();
    return 1;
  }
  char default_dir[4] = {current_drive_letter(), ':', '\\', '\0'};

  int last = argc - 1;
  for (; last >= 1 && argv[last][0] == '-'; --last)
    if (!handle_flag(argv[last])) return 1;
  if (last == 0) return finish(0);

  // Results that do not go to a terminal are written in large blocks.
  static char out_buffer[1 << 16];
  if (!stream_is_terminal(search_settings.out_stream))
    std::setvbuf(search_settings.out_stream, out_buffer, _IOFBF, sizeof out_buffer);

  // A progress line on the terminal, unless the results go there too.
  if (stream_is_terminal(stderr) && (search_settings.out_stream != stdout || !stream_is_terminal(stdout)))
    progress_start();

  for (int first = 1; first <= last;) {
    int j = first;
    while (j <= last && argument_is_directory(argv[j])) ++j;
    int k = last;
    if (j <= last) {
      k = j;
      while (k < last) {
        int m = k + 1;
        if (m < last && argument_is_directory(argv[m])) break;
        k = m;
      }
    }
    search_group(argv, first, j, k, default_dir);
    first = k + 1;
  }
  return finish(0);
}
