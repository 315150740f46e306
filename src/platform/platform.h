// Platform services: DOS-style drives, paths and directory search on a
// POSIX host.  This folder is the only place that talks to the host system.
//
// Drives: C: is the host's root "/" unless TRAWLEX_DRIVE_C names another
// directory; any letter A-Z is a drive when TRAWLEX_DRIVE_<letter> names an
// existing directory.  Each component of a DOS path is looked up on the host
// case-insensitively: an entry of exactly that case wins, otherwise the first
// entry whose ASCII-folded name equals the folded component.
//
// Attributes of a host file: directory 0x10 (links followed; a link to a
// directory also carries 0x400 and is never entered), hidden 0x02 for a name
// beginning with ".", system 0x04 for anything neither a regular file nor a
// directory, read-only 0x01 when the owner may not write, archive 0x20 on
// every regular file.  The read-only, hidden, system and archive bits stored
// in the extended attribute user.DOSATTRIB replace the derived ones, except
// that a name beginning with "." stays hidden.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "base/dos.h"
#include "settings.h"









// One entry of a directory search.
struct FILEFINDBUF {
  FDATE fdateLastWrite;  // local time of the last write, clamped to 1980-2107
  FTIME ftimeLastWrite;
  std::int64_t mtime;      // the host's last-write time, seconds since 1970
  std::uint64_t cbFile;    // full size in bytes
  std::uint16_t attrFile;  // attribute bits above
  std::uint8_t cchName;    // length of achName
  char achName[256];       // host name, case kept, zero-terminated
};

// Sets fdateLastWrite and ftimeLastWrite from mtime, in local time.
void fill_write_time(FILEFINDBUF* entry);

using HDIR = std::uint16_t;
inline constexpr HDIR HDIR_CREATE = 0xFFFF;

// Starts a search for spec ("D:\DIR\NAME"; the name may hold "?", and "*.*"
// lists every entry), delivering entries whose hidden, system and directory
// bits are all in `attr`.  *hdir must be HDIR_CREATE and receives the search's
// handle; *count must be 1.  Returns 0 when an entry was placed in *buf.
std::uint16_t DosFindFirst(const char* spec, HDIR* hdir, std::uint16_t attr, FILEFINDBUF* buf,
                           std::size_t buf_len, std::uint16_t* count, std::uint32_t reserved);
// Places the search's next entry in *buf; returns 0 when it did.
std::uint16_t DosFindNext(HDIR hdir, FILEFINDBUF* buf, std::size_t buf_len, std::uint16_t* count);
// Ends a search; any handle, also one of a failed start, is accepted.
std::uint16_t DosFindClose(HDIR hdir);

// The current drive (1 = A) and the map of existing drives (bit 0 = A).
std::uint16_t DosQCurDisk(std::uint16_t* drive, std::uint32_t* drive_map);
// The current directory of a drive (0 = current, 1 = A), without drive and
// leading backslash, into buf of *len bytes.  Returns 0 on success.
std::uint16_t DosQCurDir(std::uint16_t drive, char* buf, std::uint16_t* len);

// "D:\" and the drive's current directory (drive 1 = A) into out (cap bytes);
// false when the drive does not exist or the text would not fit.
bool current_directory(int drive, char* out, std::size_t cap);

// The absolute DOS form of a path text, resolved against the current
// directory of the drive it names or of the current drive; "." and ".."
// parts are resolved, "/" becomes "\".  False when the result would not fit
// in cap - 1 characters or a ".." climbs above a root.
bool full_path(const char* text, char* out, std::size_t cap);

// True for an existing directory (hidden and system ones included) and for
// the root of an existing drive; false otherwise and for any text holding
// "?" or "*".
bool is_directory(const char* path);

// The capital letter of the current drive.
char current_drive_letter();

// The host path for a file to be created under a DOS-form name (a drive
// letter and colon, or backslashes): its directory is resolved through the
// drive map and the file's own name is kept as typed.  Any other text is
// copied unchanged.  False when it cannot be resolved or does not fit.
bool host_output_path(const char* text, char* out, std::size_t cap);

// Gives the broken-pipe signal its default action, so that a run whose
// reader has gone ends quietly, as filters do, even when the parent process
// ignored that signal.
void default_broken_pipe_action();

// True when the stream is connected to a terminal.
bool stream_is_terminal(std::FILE* stream);
// The width in columns of the terminal behind the stream (80 if unknown).
int terminal_columns(std::FILE* stream);

// Names in a search pattern without "*" or "[", matched as OS/2 and
// Windows match them on FAT and HPFS volumes: ASCII case-insensitively; "?"
// matches one character, or nothing where the name reaches a "." or its end;
// a "." followed only by "?"s (or ending the pattern) also matches the end of
// a name without an extension; "*" matches any run of characters, so "*.*"
// matches every name.
bool platform_name_match(std::string_view name, std::string_view pattern);

// ---------------------------------------------------------------------------
// The walk's view of directories.  A walk_dir reads a directory's entries
// once, into a store shared by the directories open on the way down (so the
// memory used grows with the depth and the sizes of those directories only),
// and serves every later pass from them.  Entry details are fetched only on
// request, so that a walk makes no system call for entries its tests do not
// need.

enum class entry_kind : std::uint8_t { unknown, file, directory, link, other };

struct listed_entry {
  const char* name;  // zero-terminated; valid until another walk_dir reads
  std::size_t length;
  std::size_t offset;  // of the entry's record in its directory's entries
  entry_kind kind;     // as the directory listing tells it
};

// Whether the walk tries an entry as a subdirectory to enter: a name not
// beginning with "." that the listing gives as a directory or of unknown
// kind.
inline bool may_be_subdirectory(const listed_entry& e) {
  return e.name[0] != '.' && (e.kind == entry_kind::directory || e.kind == entry_kind::unknown);
}

// A directory's entries as read: records of a kind byte, a length byte, the
// name and its terminating zero.  Valid until another walk_dir reads.
struct entry_view {
  const char* data;
  std::size_t size;

  // Iteration: *pos starts at 0; returns false after the last entry.
  bool next(std::size_t* pos, listed_entry* out) const {
    if (*pos >= size) return false;
    const char* rec = data + *pos;
    out->offset = *pos;
    out->kind = entry_kind(static_cast<unsigned char>(rec[0]));
    out->length = static_cast<unsigned char>(rec[1]);
    out->name = rec + 2;
    *pos += out->length + 3;
    return true;
  }
};

// What a recursive walk will ask of its directories, so that helper threads
// can open and read the directories ahead of the walker and fetch the
// details of the entries it will ask for, while the walker still visits
// everything in its own order and sees the same results.  asks_details
// tells whether the walker will want the details of a non-directory entry
// of that name; it is called on the helper threads, so it must only read
// data that stays unchanged during the walk.  Set before open_top.
struct walk_plan {
  bool recurse;
  bool want_stat;
  bool want_dosattrib;
  bool (*asks_details)(const void* context, std::string_view name);
  const void* context;
};
void plan_walk(const walk_plan& plan);

// The number of helper threads for a walk: TRAWLEX_THREADS when it is a
// decimal number (0 walks on the calling thread alone; at most 64),
// otherwise one fewer than the processors this process may run on, at
// most 8, and none when that is fewer than 3.
int walk_helpers();

struct dir_node;

class walk_dir {
 public:
  walk_dir() = default;
  ~walk_dir();
  walk_dir(const walk_dir&) = delete;
  walk_dir& operator=(const walk_dir&) = delete;

  // Opens the directory named by a DOS path text; false when it does not
  // exist or cannot be opened.
  bool open_top(const char* dos_path);
  // Opens the subdirectory `name` of an open parent (never through a link)
  // and gives its attribute word; false when it is not a directory that can
  // be opened.
  bool open_child(const walk_dir& parent, const char* name, std::uint16_t* attr);
  // Reads every entry ("." and ".." left out).  False when the directory
  // cannot be read at all; an error part way keeps what was read.
  bool read_entries();

  // The entries read; positions into it stay valid while the view itself
  // must be taken again after another walk_dir has read.
  entry_view entries() const;

  // Fills out->attrFile for the entry and, when want_stat, its size and
  // mtime (fill_write_time makes the date and time words from it);
  // want_dosattrib reads user.DOSATTRIB for the attribute bits.  A link or
  // an entry of unknown kind is always looked up.  False when the entry
  // vanished or is a link whose target is missing.  The details of an entry
  // of a directory read ahead come from what was fetched then.
  bool details(const listed_entry& e, bool want_stat, bool want_dosattrib, FILEFINDBUF* out) const;

  // Closes the descriptor while the entries stay readable; resume() reopens
  // the same directory as the parent of `child` (false when it is no longer
  // there).  This keeps the number of open descriptors bounded on deep walks.
  void suspend();
  bool resume(const walk_dir& child);

 private:
  int fd() const;
  bool take_child(const walk_dir& parent, const char* name, std::uint16_t* attr);

  std::shared_ptr<dir_node> node_;  // a directory of the walk read ahead
  int fd_ = -1;
  std::size_t begin_ = 0;  // this directory's entries in the shared store
  std::size_t end_ = 0;
  bool listed_ = false;
  std::uint64_t dev_ = 0;
  std::uint64_t ino_ = 0;
};
