// Host files on a POSIX system: pread on a descriptor of our own.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "host/file.h"

namespace host {
namespace {

class posix_file final : public file {
 public:
  posix_file(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~posix_file() override { close(fd_); }
  posix_file(const posix_file&) = delete;
  posix_file& operator=(const posix_file&) = delete;

  std::uint64_t size() const override { return size_; }

  bool read_at(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    while (len > 0) {
      if (pos > std::uint64_t(INT64_MAX) - len) return false;
      const ssize_t n = pread(fd_, out, len, off_t(pos));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // the file ends here now, or fails
      out += n;
      pos += std::uint64_t(n);
      len -= std::size_t(n);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

file_error error_of(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return file_error::not_found;
    case EACCES:
    case EPERM: return file_error::permission;
    case EISDIR: return file_error::is_directory;
    case EMFILE:
    case ENFILE: return file_error::no_descriptors;
    default: return file_error::failed;
  }
}

}  // namespace

namespace {

// The open descriptor fd as a file of `size` bytes.  When there is no
// memory for it, fd is closed and bad_alloc goes on to the caller: a file
// that cannot be read for want of memory is no file that cannot be read.
std::unique_ptr<file> owned(int fd, std::uint64_t size, file_error* error) {
  struct closing {
    int fd;
    ~closing() {
      if (fd >= 0) close(fd);
    }
  } guard{fd};
  std::unique_ptr<file> f(new posix_file(fd, size));
  guard.fd = -1;
  *error = file_error::none;
  return f;
}

// The descriptor fd (just opened) as a file, or null when it is a folder or
// its size cannot be told; fd is closed then.
std::unique_ptr<file> file_of(int fd, file_error* error) {
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? file_error::is_directory : file_error::failed;
    close(fd);
    return nullptr;
  }
  // lseek gives the size of a block device too, where st_size is 0.
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {
    *error = file_error::failed;
    close(fd);
    return nullptr;
  }
  return owned(fd, std::uint64_t(end), error);
}

}  // namespace

std::unique_ptr<file> open_file(const char* path, file_error* error) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = error_of(errno);
    return nullptr;
  }
  return file_of(fd, error);
}

std::unique_ptr<file> open_file_at(int dir_fd, const char* name, file_error* error) {
  // O_NONBLOCK: a FIFO listed as a file by mistake never blocks the walk.
  const int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = error_of(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    *error = file_error::failed;
    close(fd);
    return nullptr;
  }
  // A plain file's size is its st_size: no seek to its end.
  return owned(fd, std::uint64_t(st.st_size), error);
}

}  // namespace host
