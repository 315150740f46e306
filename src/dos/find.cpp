// The directory test and the host name of an output file, over the
// volumes of the drive table.

#include <cstdint>
#include <cstring>
#include <string>

#include "base/dos.h"
#include "base/names.h"
#include "base/paths.h"
#include "dos/dos.h"
#include "volume/lookup_cache.h"
#include "volume/media.h"

namespace {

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

enum class found { directory, other, none };

// What the entry `name` of the directory at dir_on_volume is, found by the
// volume's lookup: each part by its exact name first, which reads no
// listing, then by the other DOS rules.  A directory that is there but
// cannot be opened is told by its attributes.
found look_up(const volume& vol, std::string_view dir_on_volume, std::string_view name, lookup_cache* lookups) {
  std::string path(dir_on_volume);
  path += '\\';
  path += name;
  open_error error;
  if (vol.open_path(path, &error, lookups)) return found::directory;
  if (error == open_error::not_found) return found::none;
  if (error == open_error::not_a_directory) return found::other;
  dir_ptr dir = vol.open_path(dir_on_volume, &error, lookups);
  listed_entry exact;
  exact.name = name;
  entry_details d;
  return dir && vol.details(*dir, exact, {}, &d) && (d.attr & FILE_DIRECTORY) ? found::directory : found::other;
}

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_directory(const drive_table& drives, const char* path, lookup_cache* lookups, bool through_media) {
  if (std::strpbrk(path, "?*")) return false;
  std::size_t len = std::strlen(path);
  if (len == 2 && is_ascii_letter(path[0]) && path[1] == ':') return false;
  std::size_t name_at;
  char dir_full[path_max];
  const bool dir_ok = directory_of(drives, path, &name_at, dir_full);
  const std::string_view name(path + name_at);
  std::string_view on_volume;
  const volume* vol =
      dir_ok && !name.empty() && name.size() <= name_max ? volume_of(drives, dir_full, &on_volume) : nullptr;
  if (vol) {
    const found f = look_up(*vol, on_volume, name, lookups);
    if (f == found::directory) return true;
    // A path through a medium, not one that names the medium's file.
    if (through_media && f != found::directory) {
      std::string inner(on_volume);
      if (!inner.empty() && inner.back() != '\\') inner += '\\';
      inner += name;
      copy_budget copies(std::uint64_t(64) << 20);  // (outlives the way's volumes)
      media_way way;
      if (way_through_media(*vol, inner, lookups, &copies, &way) && !way.entered.empty())
        return !way.steps.back().medium;
    }
    if (f != found::none) return false;
  }
  if (!std::strpbrk(path, "./\\")) return false;
  char full[path_max];
  if (!full_path(drives, path, full, sizeof full) || std::strlen(full) != 3) return false;
  return drives.exists(drive_number(full[0]));
}

bool host_output_path(const drive_table& drives, const char* text, char* out, std::size_t cap,
                      lookup_cache* lookups) {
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
  if (!v || !v->host_path(on_volume, host, sizeof host, lookups)) return false;
  std::size_t hlen = std::strlen(host);
  bool slash = hlen == 0 || (host[hlen - 1] != '/' && host[hlen - 1] != '\\');
  std::size_t nlen = len - name_at;
  if (hlen + slash + nlen + 1 > cap) return false;
  std::memcpy(out, host, hlen);
  if (slash) out[hlen++] = '/';
  std::memcpy(out + hlen, text + name_at, nlen + 1);
  return true;
}
