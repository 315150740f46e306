// A Windows drive as a volume: directories held by handles and listed
// through them, subdirectories and the files whose bytes are read opened
// relative to their parent's handle, paths looked up by the program's own
// rule.

#include <windows.h>
#include <winternl.h>

#include <cstring>

#include "base/unicode.h"
#include "host/file.h"
#include "volume/lookup_cache.h"
#include "host/local_time.h"
#include "host/win32_convert.h"
#include "volume/win32/win32_volume.h"

namespace win32 {

namespace {

std::uint64_t ticks_of(const FILETIME& t) {
  return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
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
    case ERROR_OUTOFMEMORY: return open_error::out_of_memory;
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

// The native calls, from ntdll (always loaded in a Windows process).
struct native_calls {
  using create_file = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                       PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
  using status_to_error = ULONG(NTAPI*)(NTSTATUS);
  create_file NtCreateFile = nullptr;
  status_to_error RtlNtStatusToDosError = nullptr;
  // Wine opens what a Unix link leads to even when asked for the entry
  // itself, and shows the link as a reparse point only in listings.
  bool wine = false;
  native_calls() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return;
    wine = GetProcAddress(ntdll, "wine_get_version") != nullptr;
    NtCreateFile = reinterpret_cast<create_file>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtCreateFile")));
    RtlNtStatusToDosError = reinterpret_cast<status_to_error>(
        reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  }
};
const native_calls& native() {
  static const native_calls calls;
  return calls;
}

constexpr DWORD dir_access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the directory at a full wide path for listing (a link on the way,
// or the path itself being one, is followed, as a typed path is on Linux).
HANDLE open_directory(const std::wstring& wide, open_error* error) {
  HANDLE h = CreateFileW(wide.c_str(), dir_access, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) *error = error_of(GetLastError());
  return h;
}

constexpr DWORD file_access = FILE_GENERIC_READ;
constexpr ULONG dir_options = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT |
                              FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT;
constexpr ULONG file_options =
    FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;

// Opens the entry `name` of the open directory `parent` itself, never what
// a reparse point in its place leads to (a directory with dir_access and
// dir_options, a file with file_access and file_options); null with the
// reason in *error.
HANDLE open_below(HANDLE parent, std::wstring_view name, DWORD access, ULONG options, open_error* error) {
  const native_calls& nt = native();
  if (!nt.NtCreateFile || !nt.RtlNtStatusToDosError || name.size() * sizeof(wchar_t) > 0xFFFE) {
    *error = open_error::failed;
    return nullptr;
  }
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<wchar_t*>(name.data());
  object_name.Length = USHORT(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, 0, parent, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE h = nullptr;
  NTSTATUS status =
      nt.NtCreateFile(&h, access, &attributes, &io, nullptr, 0, share_all, FILE_OPEN, options, nullptr, 0);
  if (status < 0) {
    *error = error_of(nt.RtlNtStatusToDosError(status));
    return nullptr;
  }
  return h;
}

// Every name of the directory at wide with its short name, for lookups.
bool list_names(const std::wstring& wide, listing& out) {
  WIN32_FIND_DATAW data;
  find_handle h(FindFirstFileExW(every_entry(wide).c_str(), FindExInfoStandard, &data, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!h.valid()) return GetLastError() == ERROR_FILE_NOT_FOUND;  // an empty root
  std::string name, short_name;
  do {
    if (dot_or_dotdot(data.cFileName)) continue;
    name.clear();
    append_utf8(data.cFileName, name);
    short_name.clear();
    append_utf8(data.cAlternateFileName, short_name);
    out.add(name, kind_of(data.dwFileAttributes), short_name);
  } while (FindNextFileW(h.get(), &data));
  return true;
}

// The entry at a full wide path, as its directory lists it.
bool find_entry(const std::wstring& path, WIN32_FIND_DATAW* data) {
  find_handle h(FindFirstFileExW(path.c_str(), FindExInfoBasic, data, FindExSearchNameMatch, nullptr, 0));
  return h.valid();
}

}  // namespace

entry_details details_of(std::uint32_t attributes, std::uint32_t size_high, std::uint32_t size_low,
                         std::uint64_t write_ticks) {
  entry_details d;
  d.attr = dos_attributes(attributes);
  d.size = (std::uint64_t(size_high) << 32) | size_low;
  d.words_ready = true;
  host::local_words_of_ticks(write_ticks, &d.date, &d.time);
  return d;
}

win32_volume::win32_volume(char letter, code_page names) : letter_(ascii_upper(letter)), names_(names) {}

win32_dir::~win32_dir() {
  if (handle_) CloseHandle(handle_);
}

bool win32_volume::find_dir(std::string_view path, std::wstring* wide, std::string* found, lookup_cache* lookups,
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
  std::string name;
  while (at < path.size()) {
    std::size_t end = path.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(at, end - at);
    at = end + 1;
    if (component.empty()) continue;

    // The exact name first: Windows finds it, or the entry that folds or
    // whose short name is equal; only when that is not exactly the name
    // typed is the whole listing needed, so that an exact name wins over
    // an earlier one that only folds equal, and the short name comes last.
    WIN32_FIND_DATAW data;
    const bool literal = component.find_first_of("?*<>\"") == std::string_view::npos;
    bool exact = literal && find_entry(child_path(*wide, to_utf16(component)), &data) &&
                 to_utf8(data.cFileName) == component;
    if (!exact) {
      const std::wstring& dir = *wide;
      auto read_names = [&dir](listing& names) { return list_names(dir, names); };
      if (!find_in_listing(lookups, this, *found, component, read_names, &name) ||
          !find_entry(child_path(*wide, to_utf16(name)), &data)) {
        *error = open_error::not_found;
        return false;
      }
    }
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      *error = open_error::not_a_directory;
      return false;
    }
    *wide = child_path(*wide, data.cFileName);
    if (!found->empty()) *found += '\\';
    append_utf8(data.cFileName, *found);
  }
  *error = open_error::none;
  return true;
}

dir_ptr win32_volume::open_path(std::string_view path, open_error* error, lookup_cache* lookups) const {
  std::wstring wide;
  std::string found;
  if (!find_dir(path, &wide, &found, lookups, error)) return nullptr;
  HANDLE h = open_directory(wide, error);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<win32_dir>(h, std::move(wide));
}

dir_ptr win32_volume::open_child(const volume_dir& parent, std::string_view name, std::uint16_t* attr,
                                 open_error* error) const {
  const auto& dir = static_cast<const win32_dir&>(parent);
  const std::wstring wide_name = to_utf16(name);
  HANDLE h = open_below(dir.handle(), wide_name, dir_access, dir_options, error);
  if (!h) return nullptr;
  auto child = std::make_unique<win32_dir>(h, child_path(dir.path(), wide_name));
  // What was opened is the entry itself: a junction or a link to a
  // directory is listed, never entered.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    *error = error_of(GetLastError());
    return nullptr;
  }
  DWORD attributes = info.dwFileAttributes;
  WIN32_FIND_DATAW listed;
  if (native().wine) {
    // Wine opened what a link leads to: the entry as listed after the open
    // tells.  A link there now is refused; a folder there now was the
    // folder when it was opened, unless it was swapped for a link and back
    // again between the two, which the open alone cannot tell under Wine.
    if (!find_entry(child->path(), &listed)) {
      *error = open_error::not_found;
      return nullptr;
    }
    attributes |= listed.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    *error = open_error::not_a_directory;
    return nullptr;
  }
  *attr = dos_attributes(info.dwFileAttributes);
  *error = open_error::none;
  return child;
}

source_ptr win32_volume::file_bytes(const volume_dir& parent, std::string_view name, copy_budget* copies,
                                    open_error* error) const {
  (void)copies;  // read where it is
  const auto& dir = static_cast<const win32_dir&>(parent);
  const std::wstring wide_name = to_utf16(name);
  HANDLE h = open_below(dir.handle(), wide_name, file_access, file_options, error);
  if (!h) {
    if (*error != open_error::out_of_descriptors && *error != open_error::out_of_memory)
      *error = open_error::failed;
    return nullptr;
  }
  *error = open_error::failed;
  host::file_error refused = host::file_error::none;
  std::unique_ptr<host::file> f = host::adopt_file(h, &refused);  // closes h when it is no regular file
  if (!f) return nullptr;
  if (native().wine) {
    // Wine opened what a link leads to: the entry as listed after the open
    // tells, as for a folder (open_child).  (Wine shows a Unix link to a
    // file as that file, to a listing as well: it is taken as one there.)
    WIN32_FIND_DATAW listed;
    if (!find_entry(child_path(dir.path(), wide_name), &listed) ||
        (listed.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
      return nullptr;
  }
  source_ptr bytes = host_file_source(std::move(f));  // null for an empty file
  if (bytes) *error = open_error::none;
  return bytes;
}

bool win32_volume::read(volume_dir& d, listing& out) const {
  const auto& dir = static_cast<const win32_dir&>(d);
  // Records of the directory's entries, a buffer at a time, from the start.
  alignas(8) unsigned char buf[1 << 15];
  FILE_INFO_BY_HANDLE_CLASS ask = FileIdBothDirectoryRestartInfo;
  std::string name;
  for (bool first = true;; first = false) {
    if (!GetFileInformationByHandleEx(dir.handle(), ask, buf, sizeof buf)) {
      const DWORD e = GetLastError();
      return !first || e == ERROR_NO_MORE_FILES || e == ERROR_FILE_NOT_FOUND;
    }
    ask = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      if (at + sizeof(FILE_ID_BOTH_DIR_INFO) > sizeof buf) break;
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf + at);
      const std::size_t units = e->FileNameLength / sizeof(wchar_t);
      if (offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + e->FileNameLength > sizeof buf - at) break;
      const std::wstring_view wide_name(e->FileName, units);
      if (wide_name != L"." && wide_name != L"..") {
        name.clear();
        append_utf8(wide_name, name);
        const std::uint64_t size = std::uint64_t(e->EndOfFile.QuadPart);
        entry_details details = details_of(e->FileAttributes, std::uint32_t(size >> 32), std::uint32_t(size),
                                           std::uint64_t(e->LastWriteTime.QuadPart));
        out.add(name, kind_of(e->FileAttributes), {}, &details);
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
}

bool win32_volume::details(const volume_dir& d, const listed_entry& e, detail_wants want,
                           entry_details* out) const {
  (void)want;  // the listing has every detail, and there is no stored DOS byte beside a file
  const auto& dir = static_cast<const win32_dir&>(d);
  std::wstring path = child_path(dir.path(), to_utf16(e.name));
  if (e.kind == entry_kind::link || !e.has_details) {
    // A link whose target is missing has no details, as on Linux.  The
    // open follows the link (backup semantics let it open a directory).
    HANDLE target = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) return false;
    CloseHandle(target);
  }
  if (e.has_details) {
    *out = e.details;
    return true;
  }
  WIN32_FIND_DATAW data;
  if (!find_entry(path, &data)) return false;
  *out = details_of_find(data);
  return true;
}

void win32_volume::make_words(entry_details& d) const {
  if (d.words_ready) return;
  host::local_words(d.unix_time, &d.date, &d.time);
  d.words_ready = true;
}

bool win32_volume::host_path(std::string_view path, char* out, std::size_t cap, lookup_cache* lookups) const {
  std::wstring wide;
  std::string found;
  open_error error;
  if (!find_dir(path, &wide, &found, lookups, &error)) return false;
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
