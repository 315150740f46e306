// Memory, slice and host-file sources.

#include "source/source.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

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
  // Declared before view_, which is built from this pointer and would otherwise read it before it
  // is set.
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
  bool far_reads_cost() const override { return base_->far_reads_cost(); }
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

// Whether f, the host file an open gave (null: the open failed with e),
// can be a source; the reason in *error either way.
bool usable(const std::unique_ptr<host::file>& f, host::file_error e, source_error* error) {
  *error = !f ? source_error_of(e) : f->size() == 0 ? source_error::empty : source_error::none;
  return *error == source_error::none;
}

}  // namespace

// The descriptors of a reopened_files set: each slot holds the file of one
// source open, or nothing; a busy slot is being read (or opened) by one
// thread, and no other touches it meanwhile.
struct reopened_files::shared {
  struct slot {
    const byte_source* owner = nullptr;  // whose file is open here
    std::unique_ptr<host::file> file;
    bool busy = false;
    std::uint64_t used = 0;  // when last read, for taking the least recent
  };
  explicit shared(std::size_t capacity) : slots(std::max<std::size_t>(capacity, 1)) {}

  std::mutex lock;
  std::condition_variable freed;  // a slot is no longer busy
  std::vector<slot> slots;
  std::uint64_t clock = 0;
  std::atomic<bool> ran_short{false};
};

namespace {

// Opens the host file at path; when the process has no descriptor left, the
// set's idle ones are closed for one more try, and a second failure is
// remembered.
std::unique_ptr<host::file> open_with_room(reopened_files::shared& s, const std::string& path, host::file_error* e) {
  std::unique_ptr<host::file> f = host::open_file(path.c_str(), e);
  if (f || *e != host::file_error::no_descriptors) return f;
  std::vector<std::unique_ptr<host::file>> idle;  // closed after the lock is let go
  {
    std::lock_guard<std::mutex> hold(s.lock);
    for (reopened_files::shared::slot& u : s.slots)
      if (!u.busy && u.file) {
        idle.push_back(std::move(u.file));
        u.owner = nullptr;
      }
  }
  idle.clear();
  f = host::open_file(path.c_str(), e);
  if (!f && *e == host::file_error::no_descriptors) s.ran_short.store(true, std::memory_order_relaxed);
  return f;
}

class reopened_file final : public byte_source {
 public:
  using shared = reopened_files::shared;
  reopened_file(std::shared_ptr<shared> s, std::string path, host::file_id id, std::uint64_t size)
      : s_(std::move(s)), path_(std::move(path)), id_(id), size_(size) {}
  reopened_file(const reopened_file&) = delete;
  reopened_file& operator=(const reopened_file&) = delete;

  ~reopened_file() override {
    // One file at a time, each closed after the lock is let go: nothing
    // here allocates, so a destructor cannot throw.
    for (bool more = true; more;) {
      std::unique_ptr<host::file> closing;
      std::lock_guard<std::mutex> hold(s_->lock);
      more = false;
      for (shared::slot& t : s_->slots)
        if (t.owner == this) {
          closing = std::move(t.file);
          t.owner = nullptr;
          more = true;
          break;
        }
    }
  }

  std::uint64_t size() const override { return size_; }

  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    std::size_t at = 0;
    if (!take(&at)) return false;
    const bool ok = s_->slots[at].file->read_at(pos, len, out);
    std::lock_guard<std::mutex> hold(s_->lock);
    s_->slots[at].busy = false;
    s_->freed.notify_one();
    return ok;
  }

  // Keeps f, this file just opened, in a slot when one is free.
  void keep(std::unique_ptr<host::file> f) const {
    std::unique_ptr<host::file> closing;
    std::lock_guard<std::mutex> hold(s_->lock);
    shared::slot* t = least_recent();
    if (!t) return;  // f closes
    closing = std::move(t->file);
    t->file = std::move(f);
    t->owner = this;
    t->used = ++s_->clock;
  }

 private:
  // The slot to open a file in, the lock held: an empty one, otherwise the
  // least recently read; null when every one is busy.
  shared::slot* least_recent() const {
    shared::slot* best = nullptr;
    for (shared::slot& t : s_->slots) {
      if (t.busy) continue;
      if (!t.file) return &t;
      if (!best || t.used < best->used) best = &t;
    }
    return best;
  }

  // Marks a slot holding this file open busy, opening it there first when
  // none does, and gives its index; false when it cannot be opened.
  bool take(std::size_t* at) const {
    std::unique_ptr<host::file> closing;  // the file the slot held before
    std::unique_lock<std::mutex> hold(s_->lock);
    shared::slot* t = nullptr;
    for (;;) {
      for (shared::slot& u : s_->slots)
        if (u.owner == this && u.file && !u.busy) {
          u.busy = true;
          u.used = ++s_->clock;
          *at = std::size_t(&u - s_->slots.data());
          return true;
        }
      if ((t = least_recent())) break;
      s_->freed.wait(hold);
    }
    closing = std::move(t->file);
    t->owner = this;
    t->busy = true;
    hold.unlock();
    closing.reset();
    // Should the open throw (no memory for the file object), the slot is
    // given back rather than left busy for ever.
    struct give_back {
      shared* s;
      shared::slot* t;
      ~give_back() {
        if (!t) return;
        std::lock_guard<std::mutex> again(s->lock);
        t->busy = false;
        t->owner = nullptr;
        s->freed.notify_one();
      }
    } guard{s_.get(), t};
    host::file_error e = host::file_error::none;
    std::unique_ptr<host::file> f = open_with_room(*s_, path_, &e);
    const bool same = f && f->id() == id_;
    guard.t = nullptr;
    hold.lock();
    t->busy = false;
    if (!same) {
      t->owner = nullptr;
      s_->freed.notify_one();
      hold.unlock();
      return false;  // f, another file, closes
    }
    t->file = std::move(f);
    t->busy = true;
    t->used = ++s_->clock;
    *at = std::size_t(t - s_->slots.data());
    return true;
  }

  std::shared_ptr<shared> s_;
  std::string path_;
  host::file_id id_;
  std::uint64_t size_;
};

}  // namespace

reopened_files::reopened_files(std::size_t capacity) : shared_(std::make_shared<shared>(capacity)) {}

source_ptr reopened_files::open(const std::string& path, source_error* error) const {
  host::file_error e = host::file_error::none;
  std::unique_ptr<host::file> f = open_with_room(*shared_, path, &e);
  if (!usable(f, e, error)) return nullptr;
  auto src = std::make_shared<reopened_file>(shared_, path, f->id(), f->size());
  src->keep(std::move(f));
  return src;
}

source_ptr reopened_files::open_held(const std::string& path, source_error* error) const {
  host::file_error e = host::file_error::none;
  std::unique_ptr<host::file> f = open_with_room(*shared_, path, &e);
  return usable(f, e, error) ? host_file_source(std::move(f)) : nullptr;
}

bool reopened_files::ran_short() const { return shared_->ran_short.load(std::memory_order_relaxed); }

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
  return usable(f, e, error) ? std::make_shared<file_source>(std::move(f)) : nullptr;
}

source_ptr host_file_source(std::unique_ptr<host::file> f) {
  // Takes a null file as well, and gives null for it just as for an empty one, without telling
  // which.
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
