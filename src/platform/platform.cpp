// Drives, DOS paths and directory search on a POSIX host.

#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/dosattrib.h"
#include "base/paths.h"
#include "platform/host.h"

namespace host_io {


// Folds ASCII letters only; the bytes of a multibyte UTF-8 character pass unchanged, so accented
// names that differ in case stay distinct.
inline unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool folded_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold((unsigned char)a[i]) != fold((unsigned char)b[i])) return false;
  return true;
}

inline bool is_sep(char c) { return c == '\\' || c == '/'; }

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Needs an ASCII letter: setting bit 0x20 lowers its case, so 'D' and 'd' both give 4.
inline int drive_number(char letter) {  // 1 = A
  return (letter | 0x20) - 'a' + 1;
}

// ---------------------------------------------------------------------------
// Drive map, read once from the environment and the working directory.

struct drive_table {
  std::array<std::string, 27> root;  // host root of drive 1..26; empty: no drive
  std::string cwd;                   // host working directory at start ("" if unknown)
  int current = 3;                   // current drive number
};

// True when path is root itself or lies below it. The character after the prefix must be '/', so
// "/home/ab" is not inside "/home/a"; the root "/" ends in its own slash and is tested apart.
bool contains_path(const std::string& root, const std::string& path) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

// Built on the first call and constant afterwards, so later changes of the environment or the
// working directory are not seen.
const drive_table& drives() {
  static const drive_table table = [] {
    drive_table t;
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) t.cwd = buf;
    for (int d = 1; d <= 26; ++d) {
      char name[] = "TRAWLEX_DRIVE_?";
      name[sizeof name - 2] = char('A' + d - 1);
      const char* value = std::getenv(name);
      if ((!value || !*value) && d == 3) value = "/";
      if (!value || !*value) continue;
      char resolved[PATH_MAX];
      struct stat st;
      // The root is stored resolved, to be comparable with the text from getcwd. A value that does
      // not lead to an existing directory leaves the letter without a drive.
      if (realpath(value, resolved) && stat(resolved, &st) == 0 && S_ISDIR(st.st_mode)) t.root[d] = resolved;
    }
    // The current drive is the one whose root holds the working directory
    // most closely; otherwise the lowest existing letter.
    int best = 0;
    std::size_t best_len = 0;
    for (int d = 1; d <= 26; ++d) {
      if (t.root[d].empty() || !contains_path(t.root[d], t.cwd)) continue;
      // The longest root wins: with C at "/" and D at "/home", a start in "/home/u" picks D, 5
      // characters against 1. Equal roots keep the lower letter.
      if (!best || t.root[d].size() > best_len) {
        best = d;
        best_len = t.root[d].size();
      }
    }
    for (int d = 1; d <= 26 && !best; ++d)
      if (!t.root[d].empty()) best = d;
    t.current = best ? best : 3;
    return t;
  }();
  return table;
}

bool drive_exists(int d) { return d >= 1 && d <= 26 && !drives().root[d].empty(); }

// ---------------------------------------------------------------------------
// Directory listings.  A store holds records of one byte of kind, one byte
// of name length, the name and a zero.

entry_kind kind_of_dtype(unsigned char t) {
  switch (t) {
    case DT_REG: return entry_kind::file;
    case DT_DIR: return entry_kind::directory;
    case DT_LNK: return entry_kind::link;
    case DT_UNKNOWN: return entry_kind::unknown;
    default: return entry_kind::other;
  }
}

// Grows store by the byte count of each block read, fills in the records and cuts store back to
// what they used. An error after the first block still returns true, with the entries read so far.
bool read_directory(int fd, std::vector<char>& store) {
  // One buffer per thread keeps 64 KB off the stack and lets several threads list at once.
  alignas(8) thread_local char buf[1 << 16];
  bool any = false;
  for (;;) {
    ssize_t got = getdents64(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return any || got == 0;
    any = true;
    // A record never takes more room than the entry it comes from.
    std::size_t at = store.size();
    store.resize(at + std::size_t(got));
    char* out = store.data();
    for (ssize_t off = 0; off < got;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      const char* n = d->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      std::size_t len = std::strlen(n);
      if (len > 255) continue;
      out[at] = char(kind_of_dtype(d->d_type));
      out[at + 1] = char(len);
      std::memcpy(out + at + 2, n, len + 1);
      at += len + 3;
    }
    store.resize(at);
  }
}

bool store_entry(const std::vector<char>& store, std::size_t* pos, listed_entry* out) {
  return entry_view{store.data(), store.size()}.next(pos, out);
}

// Finds in directory fd the first entry whose folded name equals the
// folded component; writes it to out (256 bytes).
bool find_folded(int fd, std::string_view component, char* out) {
  // Opening "." anew gives a separate read position, so the listing starts at the first entry and
  // leaves that of fd alone.
  unique_fd dir(openat(fd, ".", dir_open_flags));
  if (!dir.valid()) return false;
  std::vector<char> store;
  if (!read_directory(dir.get(), store)) return false;
  listed_entry e;
  for (std::size_t pos = 0; store_entry(store, &pos, &e);) {
    if (folded_equal({e.name, e.length}, component)) {
      std::memcpy(out, e.name, e.length + 1);
      return true;
    }
  }
  return false;
}

// Walks down from the drive's root, opening each component relative to the one before and
// extending the host path in step. The name is tried as typed first; only when it does not exist
// is the directory listed for one that differs in ASCII case. A failure returns an invalid
// descriptor, and host may then hold part of a path.
unique_fd open_dos_dir(const char* dos, char* host, std::size_t cap) {
  if (!is_ascii_letter(dos[0]) || dos[1] != ':') return {};
  int d = drive_number(dos[0]);
  if (!drive_exists(d)) return {};
  const std::string& root = drives().root[d];
  unique_fd cur(open(root.c_str(), dir_open_flags));
  if (!cur.valid()) return {};
  std::size_t hlen = 0;
  if (host) {
    if (root.size() + 1 > cap) return {};
    std::memcpy(host, root.c_str(), root.size() + 1);
    hlen = root.size();
  }
  const char* p = dos + 2;
  char component[256];
  char actual[256];
  for (;;) {
    while (is_sep(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !is_sep(*p)) ++p;
    std::size_t len = std::size_t(p - start);
    if (len > 255) return {};
    std::memcpy(component, start, len);
    component[len] = '\0';
    if (std::strcmp(component, ".") == 0) continue;
    // openat would follow ".." and could climb out of the drive's root, so full_path has to
    // resolve it beforehand.
    if (std::strcmp(component, "..") == 0) return {};
    const char* use = component;
    unique_fd next(openat(cur.get(), component, dir_open_flags));
    if (!next.valid() && errno == ENOENT) {
      if (!find_folded(cur.get(), {component, len}, actual)) return {};
      use = actual;
      next.reset(openat(cur.get(), actual, dir_open_flags));
    }
    if (!next.valid()) return {};
    if (host) {
      std::size_t ulen = std::strlen(use);
      bool slash = !(hlen == 1 && host[0] == '/');
      if (hlen + slash + ulen + 1 > cap) return {};
      if (slash) host[hlen++] = '/';
      std::memcpy(host + hlen, use, ulen + 1);
      hlen += ulen;
    }
    cur = std::move(next);
  }
  return cur;
}

// ---------------------------------------------------------------------------
// Attributes, dates and sizes.

void to_dos_datetime(time_t secs, FDATE* date, FTIME* time) {
  // The year field has 7 bits and counts from 1980, while tm_year counts from 1900, so 80 and 207
  // are the limits; times outside them are clamped. In range, 2024 (tm_year 124) is stored as 44
  // and second 31 as 15.
  struct tm t;
  if (!localtime_r(&secs, &t) || t.tm_year < 80) {
    *date = fdate_1980;
    *time = 0;
    return;
  }
  if (t.tm_year > 207) {
    *date = fdate_2107;
    *time = FTIME((23 << 11) | (59 << 5) | 29);
    return;
  }
  *date = FDATE(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  *time = FTIME((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

}  // namespace host_io

using namespace host_io;

void fill_write_time(FILEFINDBUF* entry) {
  to_dos_datetime(time_t(entry->mtime), &entry->fdateLastWrite, &entry->ftimeLastWrite);
}

namespace host_io {

// Anything but a directory or a regular file counts as a system entry. Read-only follows the
// owner's write bit alone, whoever runs the program.
std::uint16_t attributes_of_mode(mode_t mode) {
  std::uint16_t attr = S_ISDIR(mode) ? FILE_DIRECTORY : S_ISREG(mode) ? FILE_ARCHIVED : FILE_SYSTEM;
  if (!(mode & S_IWUSR)) attr |= FILE_READONLY;
  return attr;
}

constexpr std::uint16_t dos_bits = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

// A len of zero or less covers a failed or empty read and keeps attr. Otherwise the stored value
// replaces all four DOS bits together, so a bit it lacks is cleared; the directory and reparse
// bits stay as they were.
std::uint16_t apply_dosattrib(std::uint16_t attr, const unsigned char* value, ssize_t len) {
  std::uint32_t stored;
  if (len <= 0 || !parse_dosattrib(value, std::size_t(len), &stored)) return attr;
  return std::uint16_t((attr & ~dos_bits) | (stored & dos_bits));
}

// True unless the list of extended attribute names of fd shows that it has
// no user.DOSATTRIB.  Listing the names is cheaper than asking for a value
// that is not there, which is the common case for a directory.
bool may_have_dosattrib(int fd) {
  char names[512];
  ssize_t len = flistxattr(fd, names, sizeof names);
  if (len < 0) return errno == ERANGE;  // a longer list than fits: ask
  static constexpr char wanted[] = "user.DOSATTRIB";
  for (ssize_t at = 0; at < len;) {
    const char* name = names + at;
    std::size_t n = strnlen(name, std::size_t(len - at));
    if (n == sizeof wanted - 1 && std::memcmp(name, wanted, n) == 0) return true;
    at += ssize_t(n) + 1;
  }
  return false;
}

std::uint16_t dosattrib_of_fd(std::uint16_t attr, int fd) {
  if (!may_have_dosattrib(fd)) return attr;
  unsigned char value[dosattrib_max_value];
  return apply_dosattrib(attr, value, fgetxattr(fd, "user.DOSATTRIB", value, sizeof value));
}

std::uint16_t dosattrib_at(std::uint16_t attr, int dirfd, const char* name) {
  // The directory's descriptor names it through /proc, whatever its depth.
  char path[300];
  int n = std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", dirfd, name);
  if (n < 0 || std::size_t(n) >= sizeof path) return attr;
  unsigned char value[dosattrib_max_value];
  return apply_dosattrib(attr, value, getxattr(path, "user.DOSATTRIB", value, sizeof value));
}

// Fills attrFile, and with want_stat the dates and the size, of the entry
// `e` of the directory dirfd.
bool entry_details(int dirfd, const listed_entry& e, bool want_stat, bool want_dosattrib, FILEFINDBUF* out) {
  // Stat is called only for an unknown kind, a link or want_stat. Without it the attributes come
  // from the listed kind, the read-only bit of the mode is not seen, and size and times are set to
  // zero.
  if (dirfd < 0) return false;
  struct stat st;
  bool have_stat = false;
  bool is_link = e.kind == entry_kind::link;
  if (e.kind == entry_kind::unknown) {
    if (fstatat(dirfd, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    have_stat = true;
    is_link = S_ISLNK(st.st_mode);
  }
  if (is_link) {
    // This call follows the link, so attributes, size and time are those of its target; a link
    // without one gives false, and find_next skips it.
    if (fstatat(dirfd, e.name, &st, 0) != 0) return false;  // target missing
    have_stat = true;
  } else if (want_stat && !have_stat) {
    if (fstatat(dirfd, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    have_stat = true;
  }
  std::uint16_t attr;
  if (have_stat) {
    attr = attributes_of_mode(st.st_mode);
    if (is_link && S_ISDIR(st.st_mode)) attr |= FILE_REPARSE;
  } else {
    attr = e.kind == entry_kind::directory ? FILE_DIRECTORY
           : e.kind == entry_kind::file    ? FILE_ARCHIVED
                                           : FILE_SYSTEM;
  }
  if (want_dosattrib) attr = dosattrib_at(attr, dirfd, e.name);
  // Set after the stored attributes are applied, so a name with a leading dot is hidden whatever
  // user.DOSATTRIB holds.
  if (e.name[0] == '.') attr |= FILE_HIDDEN;
  out->attrFile = attr;
  // After a stat the two DOS date fields are left untouched: the caller has to run fill_write_time
  // to derive them from mtime, as find_next does.
  if (have_stat) {
    out->cbFile = std::uint64_t(st.st_size);
    out->mtime = st.st_mtim.tv_sec;
  } else {
    out->cbFile = 0;
    out->mtime = 0;
    out->fdateLastWrite = 0;
    out->ftimeLastWrite = 0;
  }
  return true;
}

void copy_name(const listed_entry& e, FILEFINDBUF* out) {
  std::memcpy(out->achName, e.name, e.length + 1);
  out->cchName = std::uint8_t(e.length);
}

// ---------------------------------------------------------------------------
// DOS-style searches.

struct find_search {
  // Stays open for the whole search, because entry_details looks up each stored name relative to
  // it.
  unique_fd dir;
  // The listing is read in full when the search starts, and pos moves through that snapshot; an
  // entry deleted since then fails entry_details and is skipped.
  std::vector<char> store;
  std::size_t pos = 0;
  std::uint16_t mask = 0;
  char pattern[256];
};

// An HDIR is an index into this table, and a null slot is free for reuse.
std::vector<std::unique_ptr<find_search>>& searches() {
  static std::vector<std::unique_ptr<find_search>> table;
  return table;
}

constexpr std::uint16_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint16_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint16_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint16_t ERROR_NO_MORE_FILES = 18;
constexpr std::uint16_t ERROR_BUFFER_OVERFLOW = 111;

find_search* search_of(HDIR h) {
  auto& t = searches();
  return h < t.size() ? t[h].get() : nullptr;
}

// Delivers the search's next entry that matches its pattern and mask.
std::uint16_t find_next(find_search& s, FILEFINDBUF* buf) {
  listed_entry e;
  while (store_entry(s.store, &s.pos, &e)) {
    if (!platform_name_match({e.name, e.length}, s.pattern)) continue;
    if (!entry_details(s.dir.get(), e, true, true, buf)) continue;
    fill_write_time(buf);
    // Drops an entry that has a hidden, system or directory bit missing from the mask: with
    // FILE_HIDDEN alone, a hidden file passes but a hidden directory does not. Rejected entries
    // have by then overwritten parts of buf.
    if (buf->attrFile & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY) & ~s.mask) continue;
    copy_name(e, buf);
    return 0;
  }
  return ERROR_NO_MORE_FILES;
}

}  // namespace host_io

// ---------------------------------------------------------------------------

bool platform_name_match(std::string_view name, std::string_view pattern) {
  // Simulates the pattern over the set of name positions it can have reached.
  constexpr std::size_t max_name = 255;
  const std::size_t n = name.size();
  if (n > max_name) return false;
  bool has_dot = name.find('.') != std::string_view::npos;
  // Past this index the pattern holds only "?" and "*".
  const std::size_t last_required = pattern.find_last_not_of("?*");
  // at[p] means that the pattern read so far can account for exactly the first p characters of the
  // name. Each pattern character maps this set to the next one, so there is no backtracking, and
  // the name matches if position n is in the final set.
  std::array<bool, max_name + 2> at{}, next{};
  at[0] = true;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    unsigned char c = (unsigned char)pattern[i];
    next.fill(false);
    bool any = false;
    if (c == '*') {
      std::size_t p = 0;
      while (p <= n && !at[p]) ++p;
      // "*" takes any run of characters, dots included, so every position from the first reachable
      // one onward becomes reachable.
      for (; p <= n; ++p) next[p] = any = true;
    } else {
      bool rest_optional = last_required == std::string_view::npos || last_required <= i;
      for (std::size_t p = 0; p <= n; ++p) {
        if (!at[p]) continue;
        unsigned char h = p < n ? (unsigned char)name[p] : 0;
        if (c == '?') {
          if (p < n) next[p + 1] = any = true;
          if (p == n || h == '.') next[p] = any = true;
        } else if (c == '.') {
          if (p < n && h == '.') next[p + 1] = any = true;
          // A dot in the pattern may match the end of a name without dots if only wildcards
          // follow: "*.*" accepts "makefile", but "*.c" does not.
          if (p == n && !has_dot && rest_optional) next[p] = any = true;
        } else if (p < n && fold(h) == fold(c)) {
          next[p + 1] = any = true;
        }
      }
    }
    if (!any) return false;
    at = next;
  }
  return at[n];
}

std::uint16_t DosQCurDisk(std::uint16_t* drive, std::uint32_t* drive_map) {
  const drive_table& t = drives();
  std::uint32_t map = 0;
  for (int d = 1; d <= 26; ++d)
    if (!t.root[d].empty()) map |= std::uint32_t(1) << (d - 1);
  *drive = std::uint16_t(t.current);
  *drive_map = map;
  return 0;
}

// Gives the directory without drive letter or leading separator; drive 0 means the current drive.
// A drive whose root does not hold the starting directory counts as being at its root, which is
// the empty text.
std::uint16_t DosQCurDir(std::uint16_t drive, char* buf, std::uint16_t* len) {
  const drive_table& t = drives();
  int d = drive ? drive : t.current;
  if (!drive_exists(d)) return 15;  // invalid drive
  const std::string& root = t.root[d];
  std::string_view rest;
  if (contains_path(root, t.cwd)) {
    rest = std::string_view(t.cwd).substr(root == "/" ? 1 : root.size());
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  }
  // On overflow *len receives the size needed with the ending zero, capped at 16 bits, and buf is
  // not written.
  if (rest.size() + 1 > *len) {
    *len = std::uint16_t(rest.size() + 1 > 0xFFFF ? 0xFFFF : rest.size() + 1);
    return ERROR_BUFFER_OVERFLOW;
  }
  for (std::size_t i = 0; i < rest.size(); ++i) buf[i] = rest[i] == '/' ? '\\' : rest[i];
  buf[rest.size()] = '\0';
  return 0;
}

// An ignored SIGPIPE is inherited from the parent process; with the default action, a write to a
// pipe that has no reader ends the program.
void default_broken_pipe_action() { signal(SIGPIPE, SIG_DFL); }

bool stream_is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

int terminal_columns(std::FILE* stream) {
  struct winsize ws;
  if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

char current_drive_letter() { return char('A' + drives().current - 1); }

bool current_directory(int drive, char* out, std::size_t cap) {
  char dir[path_max];
  std::uint16_t len = sizeof dir;
  // Drive 0 is refused here, since DosQCurDir would take it as the current drive and out[0] needs
  // a real letter.
  if (drive < 1 || drive > 26 || DosQCurDir(std::uint16_t(drive), dir, &len) != 0) return false;
  std::size_t dlen = std::strlen(dir);
  if (dlen + 4 > cap || dlen + 4 > path_max) return false;
  out[0] = char('A' + drive - 1);
  out[1] = ':';
  out[2] = '\\';
  std::memcpy(out + 3, dir, dlen + 1);
  return true;
}

// Works on the text and the recorded drive state without looking the path up, so the result need
// not exist. It settles a root and a starting directory, then adds or removes parts: with D at
// "D:\a", "D:b\..\c" becomes "D:\a\c". Empty text gives the current directory, and on failure out
// is untouched.
bool full_path(const char* text, char* out, std::size_t cap) {
  // The text is built in a path buffer and copied out only when it fits.
  char buf[path_max];
  auto copy_out = [&](std::size_t len) {
    if (len + 1 > cap) return false;
    std::memcpy(out, buf, len + 1);
    return true;
  };
  if (!*text) {
    if (!current_directory(drives().current, buf, sizeof buf)) return false;
    return copy_out(std::strlen(buf));
  }
  std::size_t len = 0;  // of buf
  std::size_t root_len;
  const char* rest;
  auto put = [&](char c) {
    if (len + 1 >= sizeof buf) return false;
    buf[len++] = c;
    return true;
  };
  if (is_sep(text[0]) && is_sep(text[1])) {
    // A network name: everything up to its fourth separator is its root.
    const char* p = text;
    int seps = 0;
    // For "\\srv\pub\x" the loop stops at the separator before "x", and the root becomes
    // "\\srv\pub\". A shorter name such as "\\srv" gets an ending separator too, so that a root
    // has one in every form.
    while (*p && !(is_sep(*p) && seps == 3)) {
      if (is_sep(*p)) ++seps;
      if (!put(is_sep(*p) ? '\\' : *p)) return false;
      ++p;
    }
    if (!put('\\')) return false;
    root_len = len;
    rest = p;
  } else {
    int d = drive_number(current_drive_letter());
    char letter = current_drive_letter();
    rest = text;
    if (is_ascii_letter(text[0]) && text[1] == ':') {
      letter = text[0];
      d = drive_number(letter);
      rest = text + 2;
    }
    // A leading separator starts at the drive's root without a check that the drive exists.
    // Otherwise the drive's current directory is the base, and a missing drive fails there.
    if (is_sep(*rest)) {
      buf[0] = letter;
      buf[1] = ':';
      buf[2] = '\\';
      len = 3;
    } else {
      if (!current_directory(d, buf, sizeof buf)) return false;
      len = std::strlen(buf);
    }
    root_len = 3;
  }
  // Parts left to right.
  const char* p = rest;
  for (;;) {
    while (is_sep(*p)) ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && !is_sep(*p)) ++p;
    std::string_view part(start, std::size_t(p - start));
    if (part == ".") continue;
    if (part == "..") {
      // A ".." at the root makes the whole path fail; it is not ignored.
      if (len <= root_len) return false;
      while (len > root_len && buf[len - 1] != '\\') --len;
      // "C:\a\b" is cut to "C:\a\" and then to "C:\a", while "C:\a" stops at "C:\", whose
      // separator belongs to the root.
      if (len > root_len) --len;  // the separator before the removed part
      continue;
    }
    if (len > root_len && !put('\\')) return false;
    for (char c : part)
      if (!put(c)) return false;
  }
  buf[len] = '\0';
  return copy_out(len);
}

// Splits spec after its last separator or the drive's colon, so "D:x*" gives "D:" and "x*". The
// directory part passes through full_path and open_dos_dir and is listed, and the first match goes
// to buf. *hdir and *count are set only on success, and a search without a match takes no slot.
std::uint16_t DosFindFirst(const char* spec, HDIR* hdir, std::uint16_t attr, FILEFINDBUF* buf,
                           std::size_t buf_len, std::uint16_t* count, std::uint32_t) {
  if (!hdir || !buf || buf_len < sizeof(FILEFINDBUF) || !count || *count < 1) return 87;  // invalid parameter
  std::size_t slen = std::strlen(spec);
  std::size_t name_at = slen;
  while (name_at > 0 && !is_sep(spec[name_at - 1]) && !(name_at == 2 && spec[1] == ':')) --name_at;
  std::string_view name(spec + name_at, slen - name_at);
  if (name.empty() || name.size() > 255) return ERROR_FILE_NOT_FOUND;
  // The directory part: "D:\" keeps its separator, others drop it.
  char dir_text[path_max];
  std::size_t dlen = name_at;
  // "\" and "D:\" keep their separator because without it full_path would read them as the current
  // directory, of the current drive or of D.
  if (dlen > 0 && is_sep(spec[dlen - 1]) && !(dlen == 3 && spec[1] == ':') && dlen != 1) --dlen;
  if (dlen >= sizeof dir_text) return ERROR_PATH_NOT_FOUND;
  std::memcpy(dir_text, spec, dlen);
  dir_text[dlen] = '\0';
  char dir_full[path_max];
  if (!full_path(dir_text, dir_full, sizeof dir_full)) return ERROR_PATH_NOT_FOUND;

  auto s = std::make_unique<find_search>();
  s->dir = open_dos_dir(dir_full);
  if (!s->dir.valid()) return ERROR_PATH_NOT_FOUND;
  if (!read_directory(s->dir.get(), s->store)) return ERROR_PATH_NOT_FOUND;
  s->mask = attr;
  std::memcpy(s->pattern, name.data(), name.size());
  s->pattern[name.size()] = '\0';
  if (find_next(*s, buf) != 0) return ERROR_NO_MORE_FILES;

  auto& t = searches();
  std::size_t h = 0;
  while (h < t.size() && t[h]) ++h;
  if (h >= HDIR_CREATE) return 4;  // too many open searches
  if (h == t.size()) t.emplace_back();
  t[h] = std::move(s);
  *hdir = HDIR(h);
  *count = 1;
  return 0;
}

// Running out of entries sets *count to 0 but leaves the search open; DosFindClose is still needed
// to release it.
std::uint16_t DosFindNext(HDIR hdir, FILEFINDBUF* buf, std::size_t buf_len, std::uint16_t* count) {
  find_search* s = search_of(hdir);
  if (!s) return ERROR_INVALID_HANDLE;
  if (!buf || buf_len < sizeof(FILEFINDBUF) || !count) return 87;
  std::uint16_t rc = find_next(*s, buf);
  *count = rc == 0 ? 1 : 0;
  return rc;
}

std::uint16_t DosFindClose(HDIR hdir) {
  auto& t = searches();
  if (hdir >= t.size() || !t[hdir]) return ERROR_INVALID_HANDLE;
  // Frees the listing and its descriptor but keeps the slot, so other handles keep their index. A
  // later DosFindFirst may give this number out again.
  t[hdir].reset();
  return 0;
}

// Searches for the path as an entry of its parent directory first. A root is not listed in any
// parent, so it is recognized afterwards from its full path.
bool is_directory(const char* path) {
  if (std::strpbrk(path, "?*")) return false;
  std::size_t len = std::strlen(path);
  if (len == 2 && is_ascii_letter(path[0]) && path[1] == ':') return false;
  HDIR h = HDIR_CREATE;
  std::uint16_t count = 1;
  FILEFINDBUF entry;
  if (DosFindFirst(path, &h, MASK_ALL, &entry, sizeof entry, &count, 0) == 0) {
    DosFindClose(h);
    if (entry.attrFile & FILE_DIRECTORY) return true;
    const char* after = path + ((len >= 2 && path[1] == ':') ? 2 : 0);
    return *after == '\0' || (is_sep(after[0]) && after[1] == '\0');
  }
  if (!std::strpbrk(path, "./\\")) return false;
  char full[path_max];
  // A full path of 3 characters is a drive's root, such as "D:\"; so ".." counts as a directory
  // when the current one is "D:\work".
  if (!full_path(path, full, sizeof full) || std::strlen(full) != 3) return false;
  return drive_exists(drive_number(full[0]));
}

// Text with neither a drive letter nor a backslash is taken as a host path and copied unchanged.
// Otherwise the directory part must exist and is turned into its host path, while the file name is
// kept as typed and not looked up, so it may name a new file.
bool host_output_path(const char* text, char* out, std::size_t cap) {
  std::size_t len = std::strlen(text);
  bool dos_form = (len >= 2 && is_ascii_letter(text[0]) && text[1] == ':') || std::strchr(text, '\\');
  if (!dos_form) {
    if (len + 1 > cap) return false;
    std::memcpy(out, text, len + 1);
    return true;
  }
  std::size_t name_at = len;
  while (name_at > 0 && !is_sep(text[name_at - 1]) && !(name_at == 2 && text[1] == ':')) --name_at;
  if (name_at == len) return false;  // names a directory, not a file
  char dir_text[path_max];
  std::size_t dlen = name_at;
  if (dlen > 1 && is_sep(text[dlen - 1]) && !(dlen == 3 && text[1] == ':')) --dlen;
  if (dlen >= sizeof dir_text) return false;
  std::memcpy(dir_text, text, dlen);
  dir_text[dlen] = '\0';
  char dir_full[path_max];
  if (!full_path(dir_text, dir_full, sizeof dir_full)) return false;
  char host[path_max];
  if (!open_dos_dir(dir_full, host, sizeof host).valid()) return false;
  int n = std::snprintf(out, cap, "%s%s%s", host, std::strcmp(host, "/") == 0 ? "" : "/", text + name_at);
  return n >= 0 && std::size_t(n) < cap;
}
