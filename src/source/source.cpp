// Memory, slice and host-file sources.

#include "source/source.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/file.h"

namespace {

class bytes_source final : public byte_source {
 public:
  explicit bytes_source(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    if (pos > bytes_.size() || bytes_.size() - pos < len) return false;
    if (len) std::memcpy(out, bytes_.data() + pos, len);
    return true;
  }
  const unsigned char* in_memory() const override { return bytes_.data(); }

 private:
  std::span<const unsigned char> bytes_;
};

class owned_bytes_source final : public byte_source {
 public:
  owned_bytes_source(std::unique_ptr<unsigned char[]> bytes, std::size_t size)
      : bytes_(std::move(bytes)), view_({bytes_.get(), size}) {}
  std::uint64_t size() const override { return view_.size(); }
  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override { return view_.read(pos, len, out); }
  const unsigned char* in_memory() const override { return view_.in_memory(); }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  bytes_source view_;
};

class slice final : public byte_source {
 public:
  slice(source_ptr base, std::uint64_t offset, std::uint64_t length)
      : base_(std::move(base)),
        offset_(std::min(offset, base_->size())),
        length_(std::min(length, base_->size() - offset_)) {}
  std::uint64_t size() const override { return length_; }
  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    if (pos > length_ || length_ - pos < len) return false;
    return base_->read(offset_ + pos, len, out);
  }
  const unsigned char* in_memory() const override {
    const unsigned char* b = base_->in_memory();
    return b ? b + offset_ : nullptr;
  }

 private:
  source_ptr base_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

class file_source final : public byte_source {
 public:
  explicit file_source(std::unique_ptr<host::file> f) : file_(std::move(f)) {}
  std::uint64_t size() const override { return file_->size(); }
  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    return file_->read_at(pos, len, out);
  }

 private:
  std::unique_ptr<host::file> file_;
};

source_error source_error_of(host::file_error e) {
  switch (e) {
    case host::file_error::none: return source_error::none;
    case host::file_error::not_found: return source_error::not_found;
    case host::file_error::permission: return source_error::permission;
    case host::file_error::is_directory: return source_error::is_directory;
    case host::file_error::fifo: return source_error::fifo;
    case host::file_error::character_device: return source_error::character_device;
    case host::file_error::socket: return source_error::socket;
    case host::file_error::pipe: return source_error::pipe;
    case host::file_error::special: return source_error::special;
    case host::file_error::no_descriptors: return source_error::no_descriptors;
    case host::file_error::failed: break;
  }
  return source_error::failed;
}

}  // namespace

source_ptr memory_source(std::span<const unsigned char> bytes) { return std::make_shared<bytes_source>(bytes); }

source_ptr owned_memory_source(std::unique_ptr<unsigned char[]> bytes, std::size_t size) {
  return std::make_shared<owned_bytes_source>(std::move(bytes), size);
}

source_ptr slice_source(source_ptr base, std::uint64_t offset, std::uint64_t length) {
  return std::make_shared<slice>(std::move(base), offset, length);
}

source_ptr host_file_source(const char* path, source_error* error) {
  host::file_error e = host::file_error::none;
  std::unique_ptr<host::file> f = host::open_file(path, &e);
  if (!f) {
    *error = source_error_of(e);
    return nullptr;
  }
  if (f->size() == 0) {
    *error = source_error::empty;
    return nullptr;
  }
  *error = source_error::none;
  return std::make_shared<file_source>(std::move(f));
}

source_ptr host_file_source(std::unique_ptr<host::file> f) {
  if (!f || f->size() == 0) return nullptr;
  return std::make_shared<file_source>(std::move(f));
}

const char* source_error_text(source_error e) {
  switch (e) {
    case source_error::none: return "";
    case source_error::not_found: return "no such file or directory";
    case source_error::permission: return "permission denied";
    case source_error::is_directory: return "a folder, not an image file";
    case source_error::fifo: return "a FIFO, not an image file";
    case source_error::character_device: return "a character device, not an image file";
    case source_error::socket: return "a socket, not an image file";
    case source_error::pipe: return "a pipe, not an image file";
    case source_error::special: return "a special file, not an image file";
    case source_error::empty: return "an empty file";
    case source_error::no_descriptors: return "too many open files";
    case source_error::failed: break;
  }
  return "cannot be read";
}
