// The host-side helpers shared by the platform's sources: descriptors,
// directory listings and entry details.  Private to src/platform.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace host_io {

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
  unique_fd& operator=(unique_fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

constexpr int dir_open_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Appends every entry of the open directory fd to store as records of one
// byte of kind, one byte of name length, the name and a zero ("." and ".."
// left out).  False when nothing at all could be read.  Safe on any thread.
bool read_directory(int fd, std::vector<char>& store);

// Opens the host directory of an absolute DOS path ("D:\..." with every
// "." and ".." already resolved).  When host is given it receives the host
// path (cap bytes); false when it does not fit.
unique_fd open_dos_dir(const char* dos, char* host = nullptr, std::size_t cap = 0);

// The attribute word a host mode gives, before any stored DOS attributes.
std::uint16_t attributes_of_mode(mode_t mode);
// attr with the bits stored in user.DOSATTRIB of the open file fd.
std::uint16_t dosattrib_of_fd(std::uint16_t attr, int fd);

// Fills attrFile, and with want_stat the size and mtime, of the entry `e`
// of the directory dirfd; see walk_dir::details.  Safe on any thread.
bool entry_details(int dirfd, const listed_entry& e, bool want_stat, bool want_dosattrib, FILEFINDBUF* out);

}  // namespace host_io
