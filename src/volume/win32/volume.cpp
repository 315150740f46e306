// A Windows drive as a volume: directories listed with FindFirstFileExW,
// paths looked up by the program's own rule.

#include <windows.h>

#include <cstring>

#include "host/win32/convert.h"
#include "volume/win32/win32_volume.h"

namespace win32 {

namespace {

std::uint64_t ticks_of(const FILETIME& t) {
  return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME filetime_of(std::uint64_t ticks) {
  FILETIME t;
  t.dwLowDateTime = DWORD(ticks & 0xFFFFFFFFu);
  t.dwHighDateTime = DWORD(ticks >> 32);
  return t;
}

// A search handle, closed when it goes.
class find_handle {
 public:
  explicit find_handle(HANDLE h) : h_(h) {}
  ~find_handle() {
    if (valid()) FindClose(h_);
  }
  find_handle(const find_handle&) = delete;
  find_handle& operator=(const find_handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The search text for every entry of the directory at wide.
std::wstring every_entry(const std::wstring& wide) {
  std::wstring spec = wide;
  if (spec.back() != L'\\') spec += L'\\';
  spec += L'*';
  return spec;
}

std::wstring child_path(const std::wstring& dir, std::wstring_view name) {
  std::wstring path = dir;
  if (path.back() != L'\\') path += L'\\';
  path.append(name);
  return path;
}

bool dot_or_dotdot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

open_error error_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_NOT_READY:
    case ERROR_INVALID_DRIVE: return open_error::not_found;
    case ERROR_DIRECTORY: return open_error::not_a_directory;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_NO_SYSTEM_RESOURCES: return open_error::out_of_descriptors;
    default: return open_error::failed;
  }
}

entry_kind kind_of(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return entry_kind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return entry_kind::directory;
  return entry_kind::file;
}

entry_details details_of_find(const WIN32_FIND_DATAW& data) {
  return details_of(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
                    ticks_of(data.ftLastWriteTime));
}

// The time zone's rules, read once.
const TIME_ZONE_INFORMATION* time_zone() {
  static const struct zone {
    TIME_ZONE_INFORMATION info{};
    bool known = false;
    zone() { known = GetTimeZoneInformation(&info) != TIME_ZONE_ID_INVALID; }
  } zone;
  return zone.known ? &zone.info : nullptr;
}

}  // namespace

void local_words(std::uint64_t utc_ticks, FDATE* date, FTIME* time) {
  // By the rules for that date (summer time or not), as local time on
  // Linux is; where Windows cannot say (out of its range), the UTC ticks
  // as they are, which the clamps then take.
  std::uint64_t local_ticks = utc_ticks;
  FILETIME utc = filetime_of(utc_ticks), local;
  SYSTEMTIME utc_parts, local_parts;
  if (FileTimeToSystemTime(&utc, &utc_parts) &&
      SystemTimeToTzSpecificLocalTime(time_zone(), &utc_parts, &local_parts) &&
      SystemTimeToFileTime(&local_parts, &local)) {
    local_ticks = ticks_of(local);
  } else if (FileTimeToLocalFileTime(&utc, &local)) {
    local_ticks = ticks_of(local);
  }
  dos_words_of_ticks(local_ticks, date, time);
}

entry_details details_of(std::uint32_t attributes, std::uint32_t size_high, std::uint32_t size_low,
                         std::uint64_t write_ticks) {
  entry_details d;
  d.attr = dos_attributes(attributes);
  d.size = (std::uint64_t(size_high) << 32) | size_low;
  d.words_ready = true;
  local_words(write_ticks, &d.date, &d.time);
  return d;
}

win32_volume::win32_volume(char letter) : letter_(ascii_upper(letter)) {}

bool win32_volume::find_dir(std::string_view path, std::wstring* wide, std::string* found,
                            open_error* error) const {
  *wide = L"\\\\?\\";
  *wide += wchar_t(letter_);
  *wide += L":\\";
  found->clear();
  DWORD root = GetFileAttributesW(wide->c_str());
  if (root == INVALID_FILE_ATTRIBUTES) {
    *error = error_of(GetLastError());
    return false;
  }

  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(at, end - at);
    at = end + 1;
    if (component.empty()) continue;

    // Every entry is compared, so that an exact name wins over an earlier
    // one that only folds equal, and the short name is the last resort.
    WIN32_FIND_DATAW data;
    find_handle h(FindFirstFileExW(every_entry(*wide).c_str(), FindExInfoStandard, &data,
                                   FindExSearchNameMatch, nullptr, 0));
    if (!h.valid()) {
      *error = error_of(GetLastError());
      return false;
    }
    enum { none, by_short, by_fold, exact } best = none;
    std::wstring best_name;
    std::string best_utf8;
    DWORD best_attributes = 0;
    std::string name;
    do {
      if (dot_or_dotdot(data.cFileName)) continue;
      name.clear();
      append_utf8(data.cFileName, name);
      auto rank = name == component                                 ? exact
                  : best < by_fold && folded_equal(name, component) ? by_fold
                  : best < by_short && data.cAlternateFileName[0] != 0 &&
                          folded_equal(to_utf8(data.cAlternateFileName), component)
                      ? by_short
                      : none;
      if (rank > best) {
        best = rank;
        best_name = data.cFileName;
        best_utf8 = name;
        best_attributes = data.dwFileAttributes;
      }
    } while (best != exact && FindNextFileW(h.get(), &data));
    if (best == none) {
      *error = open_error::not_found;
      return false;
    }
    if (!(best_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      *error = open_error::not_a_directory;
      return false;
    }
    *wide = child_path(*wide, best_name);
    if (!found->empty()) *found += '\\';
    *found += best_utf8;
  }
  *error = open_error::none;
  return true;
}

dir_ptr win32_volume::open_path(std::string_view path, open_error* error) const {
  std::wstring wide;
  std::string found;
  if (!find_dir(path, &wide, &found, error)) return nullptr;
  return std::make_unique<win32_dir>(std::move(wide));
}

dir_ptr win32_volume::open_child(const volume_dir& parent, std::string_view name, std::uint16_t* attr,
                                 open_error* error) const {
  const auto& dir = static_cast<const win32_dir&>(parent);
  std::wstring path = child_path(dir.path(), to_utf16(name));
  WIN32_FIND_DATAW data;
  find_handle h(FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  if (!h.valid()) {
    *error = error_of(GetLastError());
    return nullptr;
  }
  // A junction or a link to a directory is listed, never entered.
  if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *error = open_error::not_a_directory;
    return nullptr;
  }
  *attr = dos_attributes(data.dwFileAttributes);
  *error = open_error::none;
  return std::make_unique<win32_dir>(std::move(path));
}

bool win32_volume::read(volume_dir& d, listing& out) const {
  const auto& dir = static_cast<const win32_dir&>(d);
  WIN32_FIND_DATAW data;
  find_handle h(FindFirstFileExW(every_entry(dir.path()).c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!h.valid()) return GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty root
  std::string name;
  do {
    if (dot_or_dotdot(data.cFileName)) continue;
    name.clear();
    append_utf8(data.cFileName, name);
    entry_details details = details_of_find(data);
    out.add(name, kind_of(data.dwFileAttributes), {}, &details);
  } while (FindNextFileW(h.get(), &data));
  return true;
}

bool win32_volume::details(const volume_dir& d, const listed_entry& e, detail_wants want,
                           entry_details* out) const {
  (void)want;  // the listing has every detail, and there is no stored DOS byte beside a file
  const auto& dir = static_cast<const win32_dir&>(d);
  std::wstring path = child_path(dir.path(), to_utf16(e.name));
  if (e.kind == entry_kind::link || !e.has_details) {
    // A link whose target is missing has no details, as on Linux.  The
    // open follows the link (backup semantics let it open a directory).
    HANDLE target = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) return false;
    CloseHandle(target);
  }
  if (e.has_details) {
    *out = e.details;
    return true;
  }
  WIN32_FIND_DATAW data;
  find_handle h(FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  if (!h.valid()) return false;
  *out = details_of_find(data);
  return true;
}

void win32_volume::make_words(entry_details& d) const {
  if (d.words_ready) return;
  // Seconds since 1970 to FILETIME ticks; times before 1601 are out of
  // any FILETIME and clamp to 1980 anyway.
  constexpr std::int64_t seconds_1601_to_1970 = 11644473600;
  std::int64_t seconds = d.unix_time + seconds_1601_to_1970;
  if (seconds < 0) seconds = 0;
  local_words(std::uint64_t(seconds) * 10'000'000u, &d.date, &d.time);
  d.words_ready = true;
}

bool win32_volume::host_path(std::string_view path, char* out, std::size_t cap) const {
  std::wstring wide;
  std::string found;
  open_error error;
  if (!find_dir(path, &wide, &found, &error)) return false;
  std::size_t len = 3 + found.size();
  if (len + 1 > cap) return false;
  out[0] = letter_;
  out[1] = ':';
  out[2] = '\\';
  std::memcpy(out + 3, found.data(), found.size());
  out[len] = '\0';
  return true;
}

}  // namespace win32
