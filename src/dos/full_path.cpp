// Full path forming and the current directory of a drive.

#include <cstring>

#include "base/dos.h"
#include "base/paths.h"
#include "dos/dos.h"

namespace {

inline bool is_sep(char c) { return c == '\\' || c == '/'; }
inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// OR with 0x20 folds case, so 'C' and 'c' both give 3; without the letter test '[' would give 27.
int drive_number(char letter) { return is_ascii_letter(letter) ? (letter | 0x20) - 'a' + 1 : 0; }

char current_drive_letter(const drive_table& drives) {
  return drives.current >= 1 && drives.current <= 26 ? char('A' + drives.current - 1) : '\0';
}

bool current_directory(const drive_table& drives, int drive, char* out, std::size_t cap) {
  if (!drives.exists(drive) || !drives.has_cwd[std::size_t(drive)]) return false;
  const std::string& dir = drives.cwd[std::size_t(drive)];
  // The 4 covers the "D:\" prefix and the terminator, so a directory text of "SUB" needs 7 bytes.
  // An empty one yields just the root.
  if (dir.size() + 4 > cap || dir.size() + 4 > path_max) return false;
  out[0] = char('A' + drive - 1);
  out[1] = ':';
  out[2] = '\\';
  std::memcpy(out + 3, dir.c_str(), dir.size() + 1);
  return true;
}

const volume* volume_of(const drive_table& drives, std::string_view dos_path, std::string_view* on_volume) {
  if (dos_path.size() < 2 || dos_path[1] != ':') return nullptr;
  const volume* v = drives.drive(drive_number(dos_path[0]));
  // The view points into the caller's text and lives no longer than it; on a null return
  // *on_volume is left untouched.
  if (v) *on_volume = dos_path.substr(2);
  return v;
}

bool full_path(const drive_table& drives, const char* text, char* out, std::size_t cap) {
  // The text is built in a path buffer and copied out only when it fits.
  char buf[path_max];
  auto copy_out = [&](std::size_t len) {
    if (len + 1 > cap) return false;
    std::memcpy(out, buf, len + 1);
    return true;
  };
  if (!*text) {
    if (!current_directory(drives, drives.current, buf, sizeof buf)) return false;
    return copy_out(std::strlen(buf));
  }
  std::size_t len = 0;  // of buf
  std::size_t root_len;
  const char* rest;
  auto put = [&](char c) {
    // One byte stays free for the terminator written at the end.
    if (len + 1 >= sizeof buf) return false;
    buf[len++] = c;
    return true;
  };
  if (is_sep(text[0]) && is_sep(text[1])) {
    // A network name: everything up to its fourth separator is its root.
    const char* p = text;
    int seps = 0;
    // "\\srv\share\dir" stops before its fourth separator, giving the root "\\srv\share\" and
    // leaving "\dir" to the loop below.
    while (*p && !(is_sep(*p) && seps == 3)) {
      if (is_sep(*p)) ++seps;
      if (!put(is_sep(*p) ? '\\' : *p)) return false;
      ++p;
    }
    if (!put('\\')) return false;
    root_len = len;
    rest = p;
  } else {
    int d = drives.current;
    char letter = current_drive_letter(drives);
    rest = text;
    if (is_ascii_letter(text[0]) && text[1] == ':') {
      letter = text[0];
      d = drive_number(letter);
      rest = text + 2;
    }
    if (d == 0) return false;
    // A rooted path needs no current directory, and the drive's existence is not checked here;
    // is_directory tests that itself.
    if (is_sep(*rest)) {
      buf[0] = letter;
      buf[1] = ':';
      buf[2] = '\\';
      len = 3;
    } else {
      if (!current_directory(drives, d, buf, sizeof buf)) return false;
      len = std::strlen(buf);
    }
    root_len = 3;
  }
  // Parts left to right.
  const char* p = rest;
  // Between parts, buf ends in a separator only while it holds just the root. Repeated and
  // trailing separators therefore vanish.
  for (;;) {
    while (is_sep(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !is_sep(*p)) ++p;
    std::string_view part(start, std::size_t(p - start));
    if (part == ".") continue;
    if (part == "..") {
      if (len <= root_len) return false;
      while (len > root_len && buf[len - 1] != '\\') --len;
      // From "C:\A\B" the scan stops after "C:\A\" and this drops the separator; from "C:\A" it
      // stops at the root, whose separator must stay.
      if (len > root_len) --len;  // the separator before the removed part
      continue;
    }
    // The root already ends in a separator, so only later parts need one.
    if (len > root_len && !put('\\')) return false;
    for (char c : part)
      if (!put(c)) return false;
  }
  buf[len] = '\0';
  return copy_out(len);
}
