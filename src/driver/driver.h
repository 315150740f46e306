// Command-line driver: the run of one command line and the help screens.
#pragma once

#include <functional>
#include <vector>

struct drive_table;

// Runs the program over argc/argv (UTF-8) with the drives of the host and
// returns the exit status: 1 after the help screens, when an argument names
// a drive whose variable could not be used, when the -O file cannot be
// created, when a write of the results fails, or when the walk cannot go
// on (descriptors or memory run out); 0 otherwise.  The -O files
// it opened are closed before it returns.  Memory that runs out outside the
// walk throws bad_alloc (main ends the run for it, as the walk does).
int run_trawlex(int argc, char** argv, const drive_table& drives);

// Writes the usage text and the help screens to standard error, pausing
// three times to read one character of standard input.
void show_help_screens();

// TRAWLEX_THREADS as the count of helpers asked: its decimal number, more
// than 64 read as 64; -1 when it is unset, empty or no such number (the
// walk then takes its default).  `value` is the variable's text (null when
// unset).
int threads_asked(const char* value);

// One group of positional arguments: the directories first_dir .. names-1
// (none when first_dir == names) and the names names .. last_name
// (inclusive; none when names > last_name).
struct argument_group {
  int first_dir;
  int names;
  int last_name;
};

// Splits the positional arguments 1 .. last into groups, each a run of
// directories followed by a run of names; a directory that follows names
// starts the next group only when another argument follows it, so a
// directory standing last is a name.
std::vector<argument_group> group_arguments(int last, const std::function<bool(int)>& is_dir);
