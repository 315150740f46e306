// Reading host files by position: what disk images, CD images and
// archives are read through.  One implementation per host
// (posix_file.cpp, win32_file.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace host {

// Why a host file cannot be read as an image.  fifo, character_device,
// socket, pipe (Windows' named pipes) and special (any other kind) are
// files that are neither a plain file nor a block device.
enum class file_error : std::uint8_t {
  none,
  not_found,
  permission,
  is_directory,
  fifo,
  character_device,
  socket,
  pipe,
  special,
  no_descriptors,
  failed
};

// What tells one host file from another while both are open: the device
// and the file's number on it (a volume's serial number and the file index
// on Windows).
struct file_id {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const file_id&) const = default;
};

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
  // Which file it is.
  virtual file_id id() const = 0;
};

// Opens the file at path (UTF-8; on Windows a path of any length) for
// reading when it is a plain file or a block device (a disk); null with
// the reason in *error otherwise.  On POSIX nothing else is opened (a FIFO
// would wait for a writer, a device may act on being opened), and the open
// itself never waits; on Windows the file is opened first and its kind
// checked then (a pipe's server sees a connection).
// Throws bad_alloc when there is no memory for the file object (nothing is
// left open then).
std::unique_ptr<file> open_file(const char* path, file_error* error);

#ifndef _WIN32
// Opens the entry `name` of the directory open as descriptor dir_fd for
// reading, never through a link, when it is a regular file; null with the
// reason in *error (no_descriptors when the process has none left).
std::unique_ptr<file> open_file_at(int dir_fd, const char* name, file_error* error);
#else
// The file open as `handle` (a HANDLE open for reading, given over: it is
// closed when refused) when it is a regular file: on a disk, neither a
// directory nor a reparse point; null with the reason in *error
// otherwise.  Throws bad_alloc as open_file does (the handle closed).
std::unique_ptr<file> adopt_file(void* handle, file_error* error);
#endif

}  // namespace host
