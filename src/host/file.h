// Reading host files by position: what disk images, CD images and
// archives are read through.  One implementation per host
// (posix_file.cpp, win32_file.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace host {

enum class file_error : std::uint8_t { none, not_found, permission, is_directory, no_descriptors, failed };

// A host file open for reading; closed when destroyed.
class file {
 public:
  virtual ~file() = default;
  // The size when opened (the length of a block device too).
  virtual std::uint64_t size() const = 0;
  // Copies len bytes from byte pos into out; false unless every byte came
  // (the file ends before, or the read fails).  Safe on several threads at
  // once: the file has no position of its own.
  virtual bool read_at(std::uint64_t pos, std::size_t len, unsigned char* out) const = 0;
};

// Opens the file at path (UTF-8; on Windows a path of any length) for
// reading; null with the reason in *error.  Throws bad_alloc when there is
// no memory for the file object (nothing is left open then).
std::unique_ptr<file> open_file(const char* path, file_error* error);

#ifndef _WIN32
// Opens the entry `name` of the directory open as descriptor dir_fd for
// reading, never through a link, when it is a regular file; null with the
// reason in *error (no_descriptors when the process has none left).
std::unique_ptr<file> open_file_at(int dir_fd, const char* name, file_error* error);
#endif

}  // namespace host
