// A host folder on a POSIX system as a volume.
//
// Attributes of a host entry: directory 0x10 (links followed; a link to a
// directory also carries 0x400 and is never entered), hidden 0x02 for a
// name beginning with ".", system 0x04 for anything neither a regular file
// nor a directory, read-only 0x01 for a file its owner may not write (never
// for a directory: a read-only tree is still searched), archive 0x20 on
// every regular file.  The read-only, hidden, system and archive bits stored
// in the extended attribute user.DOSATTRIB replace the derived ones, except
// that a name beginning with "." stays hidden.
//
// The top of a pseudo file system (/proc, /sys and the like, found in
// /proc/self/mountinfo when the volume is made) is not entered from its
// parent: a DOS user's drive holds no kernel tables.  Named as a path, it
// is searched.
//
// A directory is read until a read returns nothing, on every file system:
// a read that leaves room for more entries is not the last one, since the
// kernel ends a read early when a signal is pending (a stop and continue,
// a debugger attaching) as well as at the end of the listing.

#include "volume/posix/posix_volume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/dosattrib.h"
#include "base/names.h"
#include "host/local_time.h"
#include "base/unicode.h"
#include "host/file.h"
#include "volume/lookup_cache.h"

namespace {

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
  unique_fd& operator=(unique_fd&& o) noexcept {
    if (this != &o) reset(o.release());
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
// A directory only passed through on the way down a path: searching it is
// enough, reading it is not needed.
constexpr int dir_pass_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

class posix_dir : public volume_dir {
 public:
  explicit posix_dir(unique_fd fd) : fd(std::move(fd)) {}
  unique_fd fd;
};

const posix_dir& posix_of(const volume_dir& d) { return static_cast<const posix_dir&>(d); }
int fd_of(const volume_dir& d) { return posix_of(d).fd.get(); }

open_error error_of(int e) {
  switch (e) {
    case EMFILE:
    case ENFILE: return open_error::out_of_descriptors;
    case ENOMEM: return open_error::out_of_memory;  // the kernel's
    case ENOENT: return open_error::not_found;
    case ENOTDIR:
    case ELOOP: return open_error::not_a_directory;
    default: return open_error::failed;
  }
}

entry_kind kind_of_dtype(unsigned char t) {
  switch (t) {
    case DT_REG: return entry_kind::file;
    case DT_DIR: return entry_kind::directory;
    case DT_LNK: return entry_kind::link;
    case DT_UNKNOWN: return entry_kind::unknown;
    default: return entry_kind::other;
  }
}

// Appends every entry of the open directory fd ("." and ".." left out);
// false when nothing at all could be read.  Only a read that returns
// nothing ends the listing.
bool read_directory(int fd, listing& out) {
  // On the stack, so that a thread that never reads a directory costs no
  // memory for it.
  alignas(8) char buf[1 << 15];
  bool any = false;
  for (;;) {
    ssize_t got = getdents64(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return any || got == 0;
    any = true;
    for (ssize_t off = 0; off < got;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      const char* n = d->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      out.add(n, kind_of_dtype(d->d_type));
    }
  }
}

// What a file's details need of its inode.
struct inode_facts {
  mode_t mode;
  std::int64_t size;
  std::int64_t mtime;
};

// statx asks only for the fields the details use, which some file
// systems answer with less work than a whole stat.
bool stat_at(int dirfd, const char* name, bool follow, inode_facts* out) {
  struct statx st;
  if (statx(dirfd, name, follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME,
            &st) != 0)
    return false;
  out->mode = st.stx_mode;
  out->size = std::int64_t(st.stx_size);
  out->mtime = st.stx_mtime.tv_sec;
  return true;
}

std::uint16_t attributes_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return FILE_DIRECTORY;
  std::uint16_t attr = S_ISREG(mode) ? FILE_ARCHIVED : FILE_SYSTEM;
  if (!(mode & S_IWUSR)) attr |= FILE_READONLY;
  return attr;
}

std::uint16_t apply_dosattrib(std::uint16_t attr, const unsigned char* value, ssize_t len) {
  std::uint32_t stored;
  if (len <= 0 || !parse_dosattrib(value, std::size_t(len), &stored)) return attr;
  return std::uint16_t((attr & ~dos_attribute_bits) | (stored & dos_attribute_bits));
}

// True unless the list of extended attribute names of fd shows that it has
// no user.DOSATTRIB.  Listing the names is cheaper than asking for a value
// that is not there, which is the common case for a directory, and asking
// only the list's length cheaper again when it has none at all.
bool may_have_dosattrib(int fd) {
  if (flistxattr(fd, nullptr, 0) == 0) return false;
  char names[512];
  ssize_t len = flistxattr(fd, names, sizeof names);
  if (len < 0) return errno == ERANGE;  // a longer list than fits: ask
  static constexpr char wanted[] = "user.DOSATTRIB";
  for (ssize_t at = 0; at < len;) {
    const char* name = names + at;
    std::size_t n = strnlen(name, std::size_t(len - at));
    if (n == sizeof wanted - 1 && std::memcmp(name, wanted, n) == 0) return true;
    at += ssize_t(n) + 1;
  }
  return false;
}

// Values longer than this are not DOS attributes.
constexpr std::size_t dosattrib_max = 256;

std::uint16_t dosattrib_of_fd(std::uint16_t attr, int fd) {
  if (!may_have_dosattrib(fd)) return attr;
  unsigned char value[dosattrib_max];
  return apply_dosattrib(attr, value, fgetxattr(fd, "user.DOSATTRIB", value, sizeof value));
}

std::uint16_t dosattrib_at(std::uint16_t attr, int dirfd, std::string_view name) {
  // The directory's descriptor names it through /proc, whatever its depth.
  char path[300];
  int n = std::snprintf(path, sizeof path, "/proc/self/fd/%d/%.*s", dirfd, int(name.size()), name.data());
  if (n < 0 || std::size_t(n) >= sizeof path) return attr;
  unsigned char value[dosattrib_max];
  return apply_dosattrib(attr, value, getxattr(path, "user.DOSATTRIB", value, sizeof value));
}

// Copies a listed name (at most 255 bytes) into a zero-terminated buffer.
struct name_buf {
  char text[256];
  explicit name_buf(std::string_view n) {
    std::size_t len = n.size() < sizeof text ? n.size() : sizeof text - 1;
    std::memcpy(text, n.data(), len);
    text[len] = '\0';
  }
};

// Finds in directory fd, known to the run's lookups by `key`, the entry
// that a DOS lookup of `component` names when no entry has exactly that
// name (the caller tried it).  The directory is read only when the run
// keeps no listing of it.  Writes the name to out (256 bytes).
bool find_folded(const void* owner, int fd, std::string_view key, std::string_view component,
                 lookup_cache* lookups, char* out) {
  std::string found;
  auto read_names = [fd](listing& names) {
    unique_fd dir(openat(fd, ".", dir_open_flags));
    return dir.valid() && read_directory(dir.get(), names);
  };
  if (!find_in_listing(lookups, owner, key, component, read_names, &found) || found.size() > 255) return false;
  std::memcpy(out, found.data(), found.size());
  out[found.size()] = '\0';
  return true;
}

inline bool is_sep(char c) { return c == '\\' || c == '/'; }

// The kinds of file system that hold the kernel's tables rather than
// files: the top of one is not entered by the walk unless it is named.
bool is_pseudo_file_system(std::string_view type) {
  static constexpr std::string_view kinds[] = {
      "proc",  "sysfs",   "cgroup", "cgroup2", "debugfs", "tracefs",     "securityfs", "pstore",    "bpf",
      "configfs", "devpts", "mqueue", "fusectl", "binfmt_misc", "efivarfs", "hugetlbfs", "autofs"};
  for (std::string_view k : kinds)
    if (type == k) return true;
  return false;
}

// A field of /proc/self/mountinfo with its octal escapes (\040 for a
// space and the like) undone.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] <= '3' && octal(i + 1) && octal(i + 2) &&
        octal(i + 3)) {
      out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The mounts of this process: the last names of their mount points, which
// are all a directory's name is checked against, and the devices of the
// pseudo file systems, which tell a mount point from a plain directory of
// the same name.
struct host_mounts {
  // Looked up by a string_view of the listed name, without a copy.
  struct name_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view n) const { return std::hash<std::string_view>{}(n); }
  };
  std::unordered_set<std::string, name_hash, std::equal_to<>> names;
  std::unordered_set<dev_t> pseudo;

  static host_mounts of_this_process() {
    host_mounts m;
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
      // id parent major:minor root mount-point options... - type source ...
      std::istringstream fields(line);
      std::string id, parent, device, root, point, word;
      if (!(fields >> id >> parent >> device >> root >> point)) continue;
      while (fields >> word && word != "-") {
      }
      std::string type;
      if (!(fields >> type)) continue;
      unsigned major = 0, minor = 0;
      if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) != 2) continue;
      const dev_t dev = makedev(major, minor);
      if (is_pseudo_file_system(type)) m.pseudo.insert(dev);
      const std::string where = unescaped(point);
      const std::size_t slash = where.rfind('/');
      const std::string last = slash == std::string::npos ? where : where.substr(slash + 1);
      if (!last.empty()) m.names.insert(last);  // (not the host's root itself)
    }
    return m;
  }
};

class posix_volume final : public volume {
 public:
  posix_volume(std::string root, code_page names)
      : root_(std::move(root)), names_(names), mounts_(host_mounts::of_this_process()) {}

  code_page dos_names() const override { return names_; }

  dir_ptr open_path(std::string_view path, open_error* error, lookup_cache* lookups) const override {
    unique_fd passed = walk_path(path, nullptr, 0, lookups, error);
    if (!passed.valid()) return nullptr;
    unique_fd fd(openat(passed.get(), ".", dir_open_flags));
    if (!fd.valid()) {
      *error = error_of(errno);
      return nullptr;
    }
    return std::make_unique<posix_dir>(std::move(fd));
  }

  dir_ptr open_child(const volume_dir& parent, std::string_view name, std::uint16_t* attr,
                     open_error* error) const override {
    name_buf n(name);
    // O_DIRECTORY opens nothing but a directory, and O_NOFOLLOW never a
    // link: no stat is needed to know what was opened.
    unique_fd fd(openat(fd_of(parent), n.text, dir_open_flags | O_NOFOLLOW));
    if (!fd.valid()) {
      *error = error_of(errno);
      return nullptr;
    }
    if (mounts_.names.contains(name)) {
      // Perhaps a mount point: the top of a pseudo file system is not
      // entered.
      struct stat st;
      if (fstat(fd.get(), &st) == 0 && mounts_.pseudo.contains(st.st_dev)) {
        *error = open_error::failed;
        return nullptr;
      }
    }
    std::uint16_t a = dosattrib_of_fd(FILE_DIRECTORY, fd.get());
    if (name[0] == '.') a |= FILE_HIDDEN;
    *attr = a;
    *error = open_error::none;
    return std::make_unique<posix_dir>(std::move(fd));
  }

  bool read(volume_dir& dir, listing& out) const override {
    return read_directory(fd_of(dir), out);
  }

  source_ptr file_bytes(const volume_dir& dir, std::string_view name, copy_budget* copies,
                        open_error* error) const override {
    (void)copies;  // read where it is
    name_buf n(name);
    host::file_error e = host::file_error::none;
    source_ptr src = host_file_source(host::open_file_at(fd_of(dir), n.text, &e));
    *error = src                                    ? open_error::none
             : e == host::file_error::no_descriptors ? open_error::out_of_descriptors
                                                     : open_error::failed;
    return src;
  }

  source_ptr named_file_bytes(const volume_dir& dir, std::string_view name, copy_budget* copies,
                              open_error* error) const override {
    if (source_ptr src = file_bytes(dir, name, copies, error); src || *error != open_error::failed) return src;
    // No file of exactly that name: the first whose name folds equal.
    char found[256];
    if (name.size() > name_max || !find_folded(this, fd_of(dir), {}, name, nullptr, found)) return nullptr;
    return file_bytes(dir, found, copies, error);
  }

  bool details(const volume_dir& dir, const listed_entry& e, detail_wants want,
               entry_details* out) const override {
    int dirfd = fd_of(dir);
    name_buf n(e.name);
    inode_facts st;
    bool have_stat = false;
    bool is_link = e.kind == entry_kind::link;
    if (e.kind == entry_kind::unknown) {
      if (!stat_at(dirfd, n.text, false, &st)) return false;
      have_stat = true;
      is_link = S_ISLNK(st.mode);
    }
    if (is_link) {
      if (!stat_at(dirfd, n.text, true, &st)) return false;  // target missing
      have_stat = true;
    } else if (want.stat && !have_stat) {
      if (!stat_at(dirfd, n.text, false, &st)) return false;
      have_stat = true;
    }
    std::uint16_t attr;
    if (have_stat) {
      attr = attributes_of_mode(st.mode);
      if (is_link && S_ISDIR(st.mode)) attr |= FILE_REPARSE;
    } else {
      attr = e.kind == entry_kind::directory ? FILE_DIRECTORY
             : e.kind == entry_kind::file    ? FILE_ARCHIVED
                                             : FILE_SYSTEM;
    }
    if (want.dosattrib) attr = dosattrib_at(attr, dirfd, e.name);
    if (e.name[0] == '.') attr |= FILE_HIDDEN;
    *out = entry_details{};
    out->attr = attr;
    if (have_stat) {
      out->size = std::uint64_t(st.size);
      out->unix_time = st.mtime;
    }
    return true;
  }

  void make_words(entry_details& d) const override {
    if (d.words_ready) return;
    d.words_ready = true;
    host::local_words(d.unix_time, &d.date, &d.time);
  }

  bool host_path(std::string_view path, char* out, std::size_t cap, lookup_cache* lookups) const override {
    open_error error;
    return walk_path(path, out, cap, lookups, &error).valid();
  }

 private:
  // Opens the directory at a path on the volume (for searching, not
  // reading), component by component;
  // with out, writes the host path of what was found (cap bytes).  Each
  // component is opened by its exact name first; only when there is none
  // is its directory's listing needed.
  unique_fd walk_path(std::string_view path, char* out, std::size_t cap, lookup_cache* lookups,
                      open_error* error) const {
    *error = open_error::failed;
    unique_fd cur(open(root_.c_str(), dir_pass_flags));
    if (!cur.valid()) {
      *error = error_of(errno);
      return {};
    }
    std::size_t hlen = 0;
    if (out) {
      if (root_.size() + 1 > cap) return {};
      std::memcpy(out, root_.c_str(), root_.size() + 1);
      hlen = root_.size();
    }
    // The names as found, from the root: the key of a directory's listing.
    std::string found_path;
    std::size_t at = 0;
    char component[256];
    char actual[256];
    for (;;) {
      while (at < path.size() && is_sep(path[at])) ++at;
      if (at >= path.size()) break;
      std::size_t start = at;
      while (at < path.size() && !is_sep(path[at])) ++at;
      std::size_t len = at - start;
      if (len > 255) {
        *error = open_error::not_found;
        return {};
      }
      std::memcpy(component, path.data() + start, len);
      component[len] = '\0';
      if (std::strcmp(component, ".") == 0) continue;
      if (std::strcmp(component, "..") == 0) {
        *error = open_error::not_found;
        return {};
      }
      const char* use = component;
      unique_fd next(openat(cur.get(), component, dir_pass_flags));
      if (!next.valid() && errno == ENOENT) {
        if (!find_folded(this, cur.get(), found_path, {component, len}, lookups, actual)) {
          *error = open_error::not_found;
          return {};
        }
        use = actual;
        next.reset(openat(cur.get(), actual, dir_pass_flags));
      }
      if (!next.valid()) {
        *error = error_of(errno);
        return {};
      }
      if (lookups) {
        found_path += '/';
        found_path += use;
      }
      if (out) {
        std::size_t ulen = std::strlen(use);
        bool slash = !(hlen == 1 && out[0] == '/');
        if (hlen + slash + ulen + 1 > cap) return {};
        if (slash) out[hlen++] = '/';
        std::memcpy(out + hlen, use, ulen + 1);
        hlen += ulen;
      }
      cur = std::move(next);
    }
    *error = open_error::none;
    return cur;
  }

  std::string root_;
  code_page names_;
  host_mounts mounts_;
};

}  // namespace

std::unique_ptr<volume> make_posix_volume(std::string root, code_page names) {
  return std::make_unique<posix_volume>(std::move(root), names);
}
