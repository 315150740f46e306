// Directory search: the walker, the name test and the wildcard matcher.
#pragma once

#include <string_view>

// Searches the directory `dir` (a DOS path text: "D:\" for a root, "D:\DIR"
// otherwise, at most path_max - 1 characters) for the patterns argv[first]
// to argv[last] inclusive (none when first > last), and, when recurse is on,
// every plain subdirectory below it, depth first.  Each selected file goes
// at once to write_list_entry or write_report_entry.  A directory that does
// not exist or cannot be read yields nothing, without a message.
void search_directory(char** argv, int first, int last, const char* dir);

// Whole-name match of a zero-terminated name against a zero-terminated
// pattern: "*", "?", bracket sets with ranges, backslash escapes; ASCII
// letters match regardless of case.  Returns 1 on a match, 0 otherwise.
int wild_match(const char* name, const char* pattern);

// True when the pattern holds "*" or "[" anywhere, so that the program's own
// matcher decides rather than the platform's name rules.
bool uses_own_matcher(std::string_view pattern);

// The name test: matches `name` (at most 255 bytes) against the pattern with
// wild_match, as if a name without "." ended in one.  The name itself is not
// changed.
bool name_test(std::string_view name, const char* pattern);

// A pattern prepared once for the name tests of many entries: "*" followed
// by plain characters (as "*.BAK") is answered by comparing the end of the
// name, anything else by the general matcher.
struct name_pattern {
  const char* text;
  std::string_view suffix;  // the characters after the star, for a star suffix
  bool star_suffix;
  bool suffix_has_dot;  // a "." stands in the suffix, not at its end
};
name_pattern prepare_name_pattern(const char* text);
bool name_test(std::string_view name, const name_pattern& pattern);
