// Path texts: DOS-form paths such as D:\ and D:\DIR\NAME.EXT.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// Bytes in a path buffer: a path text holds at most path_max - 1 characters
// and its terminating zero (the host's limit).
inline constexpr std::size_t path_max = 4096;

// A drive's root is exactly three characters ("D:\"); any other directory
// text has no trailing backslash.
inline bool is_root_text(std::string_view dir) { return dir.size() == 3; }

// Length of join_path(dir, name): a root is followed directly by the name,
// any other directory by a backslash and the name.
inline std::size_t joined_length(std::string_view dir, std::string_view name) {
  return dir.size() + (is_root_text(dir) ? 0 : 1) + name.size();
}

// Writes dir joined with name into out (capacity cap, zero-terminated) and
// returns its length, or returns 0 and leaves out unchanged when the result
// would not fit in cap - 1 characters.  Nothing is ever cut.
inline std::size_t join_path(char* out, std::size_t cap, std::string_view dir, std::string_view name) {
  std::size_t len = joined_length(dir, name);
  if (len + 1 > cap) return 0;
  std::memmove(out, dir.data(), dir.size());
  std::size_t at = dir.size();
  if (!is_root_text(dir)) out[at++] = '\\';
  std::memcpy(out + at, name.data(), name.size());
  out[len] = '\0';
  return len;
}
