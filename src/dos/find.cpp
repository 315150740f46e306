// The DOS directory search, kept for the directory test and the output
// file's directory: DosFindFirst / DosFindNext / DosFindClose over the
// volumes of the drive table, and what is built on them.

#include <cstdint>
#include <cstring>
#include <memory>

#include "base/dos.h"
#include "base/names.h"
#include "base/paths.h"
#include "dos/dos.h"

namespace {

// Error numbers of the DOS search calls.
constexpr std::uint16_t NO_ERROR = 0;
constexpr std::uint16_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::uint16_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::uint16_t ERROR_NO_MORE_FILES = 18;

// One entry of a directory search.
struct FILEFINDBUF {
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  std::uint64_t cbFile;
  std::uint16_t attrFile;
  std::uint16_t cchName;
  char achName[name_max + 1];
};

// An open search; the handle of the DOS interface is the object itself.
struct find_search {
  const volume* vol = nullptr;
  dir_ptr dir;
  listing entries;
  std::size_t pos = 0;
  std::uint16_t mask = 0;
  std::string_view pattern;
  char pattern_text[name_max + 1];
};
using HDIR = std::unique_ptr<find_search>;

inline bool is_sep(char c) { return c == '\\' || c == '/'; }

// Splits a search spec or file name into its name, from *name_at, and the
// full path of its directory part ("D:\" keeps its separator, any other
// directory drops it) into dir_full (path_max bytes).  False when the
// directory part has no full path.
bool directory_of(const drive_table& drives, const char* spec, std::size_t* name_at, char* dir_full) {
  std::size_t at = std::strlen(spec);
  while (at > 0 && !is_sep(spec[at - 1]) && !(at == 2 && spec[1] == ':')) --at;
  *name_at = at;
  char dir_text[path_max];
  std::size_t dlen = at;
  if (dlen > 1 && is_sep(spec[dlen - 1]) && !(dlen == 3 && spec[1] == ':')) --dlen;
  if (dlen >= sizeof dir_text) return false;
  std::memcpy(dir_text, spec, dlen);
  dir_text[dlen] = '\0';
  return full_path(drives, dir_text, dir_full, path_max);
}

bool matches(const listed_entry& e, std::string_view pattern) {
  return fat_name_match(e.name, pattern) || (!e.short_name.empty() && fat_name_match(e.short_name, pattern));
}

// Delivers the entry e if it passes the mask.
bool deliver(find_search& s, const listed_entry& e, FILEFINDBUF* buf) {
  entry_details d;
  if (e.has_details) {
    d = e.details;
  } else if (!s.vol->details(*s.dir, e, {true, true}, &d)) {
    return false;
  }
  if (d.attr & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY) & ~s.mask) return false;
  s.vol->make_words(d);
  buf->fdateLastWrite = d.date;
  buf->ftimeLastWrite = d.time;
  buf->cbFile = d.size;
  buf->attrFile = d.attr;
  if (e.name.size() >= sizeof buf->achName) return false;
  buf->cchName = std::uint16_t(e.name.size());
  std::memcpy(buf->achName, e.name.data(), e.name.size());
  buf->achName[e.name.size()] = '\0';
  return true;
}

std::uint16_t DosFindNext(find_search& s, FILEFINDBUF* buf) {
  listed_entry e;
  while (s.entries.next(&s.pos, &e))
    if (matches(e, s.pattern) && deliver(s, e, buf)) return NO_ERROR;
  return ERROR_NO_MORE_FILES;
}

// Starts a search for spec ("D:\DIR\NAME"; the name may hold "?"),
// delivering entries whose hidden, system and directory bits are all in
// `mask`.  A name without "?" finds the entry of exactly that name first,
// when there is one, and otherwise the first whose name folds equal.
std::uint16_t DosFindFirst(const drive_table& drives, const char* spec, HDIR* hdir, std::uint16_t mask,
                           FILEFINDBUF* buf) {
  std::size_t name_at;
  char dir_full[path_max];
  bool dir_ok = directory_of(drives, spec, &name_at, dir_full);
  std::string_view name(spec + name_at);
  if (name.empty() || name.size() > name_max) return ERROR_FILE_NOT_FOUND;
  if (!dir_ok) return ERROR_PATH_NOT_FOUND;
  std::string_view on_volume;
  auto s = std::make_unique<find_search>();
  s->vol = volume_of(drives, dir_full, &on_volume);
  if (!s->vol) return ERROR_PATH_NOT_FOUND;
  open_error error;
  s->dir = s->vol->open_path(on_volume, &error);
  if (!s->dir || !s->vol->read(*s->dir, s->entries)) return ERROR_PATH_NOT_FOUND;
  s->mask = mask;
  std::memcpy(s->pattern_text, name.data(), name.size());
  s->pattern = {s->pattern_text, name.size()};
  if (name.find('?') == std::string_view::npos) {
    listed_entry e;
    for (std::size_t pos = 0; s->entries.next(&pos, &e);) {
      if (e.name == name) {
        if (!deliver(*s, e, buf)) break;
        *hdir = std::move(s);
        return NO_ERROR;
      }
    }
  }
  if (DosFindNext(*s, buf) != NO_ERROR) return ERROR_NO_MORE_FILES;
  *hdir = std::move(s);
  return NO_ERROR;
}

void DosFindClose(HDIR& hdir) { hdir.reset(); }

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_directory(const drive_table& drives, const char* path) {
  if (std::strpbrk(path, "?*")) return false;
  std::size_t len = std::strlen(path);
  if (len == 2 && is_ascii_letter(path[0]) && path[1] == ':') return false;
  HDIR h;
  FILEFINDBUF entry;
  if (DosFindFirst(drives, path, &h, MASK_ALL, &entry) == NO_ERROR) {
    DosFindClose(h);
    if (entry.attrFile & FILE_DIRECTORY) return true;
    const char* after = path + ((len >= 2 && path[1] == ':') ? 2 : 0);
    return *after == '\0' || (is_sep(after[0]) && after[1] == '\0');
  }
  if (!std::strpbrk(path, "./\\")) return false;
  char full[path_max];
  if (!full_path(drives, path, full, sizeof full) || std::strlen(full) != 3) return false;
  return drives.exists(drive_number(full[0]));
}

bool host_output_path(const drive_table& drives, const char* text, char* out, std::size_t cap) {
  std::size_t len = std::strlen(text);
  bool dos_form = (len >= 2 && is_ascii_letter(text[0]) && text[1] == ':') || std::strchr(text, '\\');
  if (!dos_form) {
    if (len + 1 > cap) return false;
    std::memcpy(out, text, len + 1);
    return true;
  }
  std::size_t name_at;
  char dir_full[path_max];
  if (!directory_of(drives, text, &name_at, dir_full)) return false;
  if (name_at == len) return false;  // names a directory, not a file
  std::string_view on_volume;
  const volume* v = volume_of(drives, dir_full, &on_volume);
  char host[path_max];
  if (!v || !v->host_path(on_volume, host, sizeof host)) return false;
  std::size_t hlen = std::strlen(host);
  bool slash = hlen == 0 || (host[hlen - 1] != '/' && host[hlen - 1] != '\\');
  std::size_t nlen = len - name_at;
  if (hlen + slash + nlen + 1 > cap) return false;
  std::memcpy(out, host, hlen);
  if (slash) out[hlen++] = '/';
  std::memcpy(out + hlen, text + name_at, nlen + 1);
  return true;
}
