// Host files on Windows: ReadFile at an offset on a handle of our own,
// opened by its wide path with the \\?\ prefix so that no length limit
// applies.

#include <windows.h>

#include <cstdint>
#include <string>

#include "host/file.h"

namespace host {
namespace {

class win32_file final : public file {
 public:
  win32_file(HANDLE h, std::uint64_t size, file_id id) : h_(h), size_(size), id_(id) {}
  ~win32_file() override { CloseHandle(h_); }
  win32_file(const win32_file&) = delete;
  win32_file& operator=(const win32_file&) = delete;

  std::uint64_t size() const override { return size_; }

  bool read_at(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    while (len > 0) {
      // The offset travels with each call, so no read depends on where an earlier one left the
      // file pointer. The handle is not opened for overlapped work, so ReadFile returns only when
      // done.
      OVERLAPPED at{};
      at.Offset = DWORD(pos & 0xFFFFFFFFu);
      at.OffsetHigh = DWORD(pos >> 32);
      // ReadFile counts in a DWORD, so a longer read goes in pieces of at most 1 GiB.
      const DWORD want = len > 0x40000000u ? 0x40000000u : DWORD(len);
      DWORD got = 0;
      // Reaching the end before len bytes is a failure too; out may then be partly filled.
      if (!ReadFile(h_, out, want, &got, &at) || got == 0) return false;
      out += got;
      pos += got;
      len -= got;
    }
    return true;
  }

  file_id id() const override { return id_; }

 private:
  HANDLE h_;
  std::uint64_t size_;
  file_id id_;
};

// The wide form of a UTF-8 path, made absolute and prefixed with \\?\ (or
// \\?\UNC\ for a share); empty when it is not valid UTF-8.
std::wstring long_path(const char* path) {
  // The length -1 makes n count the terminating zero, which the resize below drops again.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(std::size_t(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), n) != n) return {};
  wide.resize(std::size_t(n - 1));
  // Windows does not turn slashes round in a path that starts with \\?\, so it is done here.
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD full_len = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (full_len == 0) return {};
  std::wstring full(full_len, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), full_len, full.data(), nullptr);
  // The first call's size includes the terminating zero, the second's does not. A result that does
  // not fit means the full path grew in between.
  if (got == 0 || got >= full_len) return {};
  full.resize(got);
  // \\server\share\a becomes \\?\UNC\server\share\a, and C:\a becomes \\?\C:\a.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// The file open as h, given over, when it is a plain file or a disk (a
// plain file alone when regular_only: no directory, no reparse point);
// closed with the reason in *error otherwise.
std::unique_ptr<file> adopt(HANDLE h, bool regular_only, file_error* error);

}  // namespace

std::unique_ptr<file> open_file(const char* path, file_error* error) {
  const std::wstring wide = long_path(path);
  if (wide.empty()) {
    *error = file_error::not_found;
    return nullptr;
  }
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    *error = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME
                 ? file_error::not_found
             : e == ERROR_ACCESS_DENIED ? file_error::permission
                                        : file_error::failed;
    if (e == ERROR_ACCESS_DENIED) {
      const DWORD attrs = GetFileAttributesW(wide.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) *error = file_error::is_directory;
    }
    return nullptr;
  }
  return adopt(h, false, error);
}

std::unique_ptr<file> adopt_file(void* handle, file_error* error) { return adopt(handle, true, error); }

namespace {

std::unique_ptr<file> adopt(HANDLE h, bool regular_only, file_error* error) {
  // A pipe or a character device (a console, a serial port) is no image.
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    CloseHandle(h);
    *error = type == FILE_TYPE_PIPE ? file_error::pipe
             : type == FILE_TYPE_CHAR ? file_error::character_device
                                      : file_error::special;
    return nullptr;
  }
  LARGE_INTEGER size;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileSizeEx(h, &size) || size.QuadPart < 0 || !GetFileInformationByHandle(h, &info)) {
    CloseHandle(h);
    *error = file_error::failed;
    return nullptr;
  }
  if (regular_only && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(h);
    *error =
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? file_error::is_directory : file_error::special;
    return nullptr;
  }
  const file_id id{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  // Closed when there is no memory for the file object (bad_alloc goes on).
  struct closing {
    HANDLE h;
    ~closing() {
      if (h) CloseHandle(h);
    }
  } guard{h};
  auto f = std::make_unique<win32_file>(h, std::uint64_t(size.QuadPart), id);
  guard.h = nullptr;
  *error = file_error::none;
  return f;
}

}  // namespace

}  // namespace host
