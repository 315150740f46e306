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
  posix_file(int fd, std::uint64_t size, file_id id) : fd_(fd), size_(size), id_(id) {}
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

  file_id id() const override { return id_; }

 private:
  int fd_;
  std::uint64_t size_;
  file_id id_;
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

// Why a file of this mode is no image: none for a plain file or a block
// device.
file_error kind_error(mode_t mode) {
  if (S_ISREG(mode) || S_ISBLK(mode)) return file_error::none;
  if (S_ISDIR(mode)) return file_error::is_directory;
  if (S_ISFIFO(mode)) return file_error::fifo;
  if (S_ISCHR(mode)) return file_error::character_device;
  if (S_ISSOCK(mode)) return file_error::socket;
  return file_error::special;
}

file_id id_of(const struct stat& st) { return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}; }

}  // namespace

namespace {

// The open descriptor fd as a file of `size` bytes.  When there is no
// memory for it, fd is closed and bad_alloc goes on to the caller: a file
// that cannot be read for want of memory is no file that cannot be read.
std::unique_ptr<file> owned(int fd, std::uint64_t size, file_id id, file_error* error) {
  struct closing {
    int fd;
    ~closing() {
      if (fd >= 0) close(fd);
    }
  } guard{fd};
  std::unique_ptr<file> f(new posix_file(fd, size, id));
  guard.fd = -1;
  *error = file_error::none;
  return f;
}

}  // namespace

std::unique_ptr<file> open_file(const char* path, file_error* error) {
  // The kind first, so that nothing but a file or a disk is ever opened.
  struct stat st;
  if (stat(path, &st) != 0) {
    *error = error_of(errno);
    return nullptr;
  }
  if ((*error = kind_error(st.st_mode)) != file_error::none) return nullptr;
  // O_NONBLOCK: should the path become a FIFO meanwhile, the open does not
  // wait for a writer; it is taken off again for the reads.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // (A disk with no medium, say: sockets were refused above.)
    *error = error_of(errno);
    return nullptr;
  }
  if (fstat(fd, &st) != 0 || (*error = kind_error(st.st_mode)) != file_error::none) {
    if (*error == file_error::none) *error = file_error::failed;
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, 0);  // (O_NONBLOCK is the only status flag it was opened with)
  // lseek gives the size of a block device, whose st_size is 0.
  const off_t end = S_ISREG(st.st_mode) ? st.st_size : lseek(fd, 0, SEEK_END);
  if (end < 0) {
    *error = file_error::failed;
    close(fd);
    return nullptr;
  }
  return owned(fd, std::uint64_t(end), id_of(st), error);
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
  return owned(fd, std::uint64_t(st.st_size), id_of(st), error);
}

}  // namespace host
