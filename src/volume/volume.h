// The seam to the kinds of volume: host folders, disk images, the Windows
// host.  Everything above this header (the DOS services, the walk, the
// output, the driver) sees a drive only through it; only the files under
// src/volume/<kind>/ talk to a host system.
//
// A volume is a tree of directories reached from its root.  A directory is
// opened by its path on the volume, or as a child of an open directory;
// it is read once into a listing of names and kinds; the details of an
// entry (attribute word, size, write time) come with the listing where the
// volume has them for free (disk images, Windows) and are fetched on
// request otherwise (a host folder, where each costs a system call).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/codepage.h"

#include "base/dos.h"
#include "base/entry.h"
#include "base/names.h"
#include "source/inflate_source.h"
#include "source/probe.h"
#include "source/source.h"

enum class entry_kind : std::uint8_t { unknown, file, directory, link, other };

// Which details a caller needs of an entry.  attr alone is cheap on every
// volume; stat adds the size and the write time; dosattrib asks for the
// DOS attribute bits a host stores beside a file (ignored where the
// attribute byte is the volume's own).
struct detail_wants {
  bool stat = false;
  bool dosattrib = false;
};

// One entry of a listing, as the walk sees it.
struct listed_entry {
  std::string_view name;        // as the volume shows it (long name), at most name_max bytes
  std::string_view short_name;  // its 8.3 alias where the volume keeps one, else empty
  entry_kind kind = entry_kind::unknown;
  bool has_details = false;  // details below came with the listing
  entry_details details;
};

// A directory's entries as read, in the volume's order.  Records are
// packed into one byte buffer (no allocation per entry).
class listing {
 public:
  listing() = default;
  // A listing moved from is left empty.
  listing(listing&& o) noexcept
      : blocks_(std::move(o.blocks_)), used_(std::move(o.used_)), count_(std::exchange(o.count_, 0)) {
    o.used_.clear();
  }
  listing& operator=(listing&& o) noexcept {
    blocks_ = std::move(o.blocks_);
    used_ = std::move(o.used_);
    o.used_.clear();
    count_ = std::exchange(o.count_, 0);
    return *this;
  }

  // Appends one entry; a name longer than name_max bytes, or a short name
  // longer than 255, is dropped (no volume stores one).  details may be
  // null.
  void add(std::string_view name, entry_kind kind, std::string_view short_name = {},
           const entry_details* details = nullptr);
  // Iteration: *pos starts at 0; false after the last entry.
  bool next(std::size_t* pos, listed_entry* out) const {
    std::size_t block = *pos / block_size;
    std::size_t at = *pos % block_size;
    if (block < used_.size() && at >= used_[block]) {
      ++block;
      at = 0;
    }
    if (block >= used_.size() || at >= used_[block]) return false;
    const char* p = blocks_[block].get() + at;
    const auto flags = static_cast<unsigned char>(p[0]);
    const bool wide = (flags & wide_name_flag) != 0;
    const std::size_t name_len =
        static_cast<unsigned char>(p[1]) | (wide ? std::size_t(static_cast<unsigned char>(p[2])) << 8 : 0);
    const std::size_t short_at = wide ? head_size + 1 : head_size;
    const std::size_t head = (flags & has_short_flag) ? short_at + 1 : short_at;
    const std::size_t short_len = (flags & has_short_flag) ? static_cast<unsigned char>(p[short_at]) : 0;
    const bool details = (flags & has_details_flag) != 0;
    out->kind = entry_kind(flags & kind_mask);
    out->has_details = details;
    out->name = {p + head, name_len};
    out->short_name = {p + head + name_len, short_len};
    if (details) decode_details(p + head + name_len + short_len, &out->details);
    *pos = block * block_size + at + head + name_len + short_len + (details ? details_size : 0);
    return true;
  }
  // The memory the listing holds.
  std::size_t bytes() const { return blocks_.size() * block_size; }
  // Forgets the entries, keeping the memory for the next listing.
  void clear() {
    used_.clear();
    count_ = 0;
  }
  // The number of entries.
  std::size_t size() const { return count_; }

 private:
  // A record: the kind with the flags, the name's length (one byte, or two,
  // low byte first, when flagged wide: a name over 255 bytes), the short
  // name's length when flagged, the name, the short name, then the details
  // when flagged.  Names are not zero-terminated.  A host listing has no short
  // names, so its records spend no byte on them: a directory of 300,000
  // files takes 300 KB less.
  // Records are packed into blocks, never across two, so that a listing
  // grows without moving what it holds.
  static constexpr std::size_t head_size = 2;
  static constexpr unsigned char has_details_flag = 0x80;
  static constexpr unsigned char has_short_flag = 0x40;
  static constexpr unsigned char wide_name_flag = 0x20;
  static constexpr unsigned char kind_mask = 0x0F;
  static constexpr std::size_t details_size = 2 + 8 + 1 + 2 + 2 + 8;
  static constexpr std::size_t block_size = std::size_t(1) << 16;
  static void decode_details(const char* p, entry_details* out);

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> used_;  // bytes of records in each block in use
  std::size_t count_ = 0;
};

// Why an open failed.  out_of_descriptors (the process or the system has no
// descriptor left) may pass once the walk gives some back; not_found,
// not_a_directory and failed are final for that directory.
// out_of_memory (an allocation failed: the directory, image or archive
// could not be read for want of memory) may pass with more memory free; it
// is never taken for a directory that cannot be read.
// too_large (a file's bytes would take more memory than the caller allows)
// may pass when it allows more.  compressed (a file's bytes are packed by
// a method the program does not unpack: an archive's member) and
// encrypted (they are encrypted) are final: the file is listed, its bytes
// are not given.
enum class open_error : std::uint8_t {
  none,
  not_found,
  not_a_directory,
  out_of_descriptors,
  out_of_memory,
  too_large,
  compressed,
  encrypted,
  failed
};

// An open directory of a volume.  Its resources (a descriptor, a handle)
// are given back when it is destroyed.  Each kind of volume derives its
// own.
class volume_dir {
 public:
  virtual ~volume_dir() = default;
};
using dir_ptr = std::unique_ptr<volume_dir>;

class lookup_cache;

// What copies of files' bytes in memory may take (an archive's members,
// inflated so that the walk can enter them): the copies held at once take
// at most `base` bytes, and the bytes inflated over a run at most `base`
// plus 32 times the bytes of the media credited.  A large member is not
// copied but inflated as it is read (source/inflate_source.h): the room
// its source holds counts with the copies held, and every byte it
// inflates, on any thread, with the run's on the meter; once those pass
// the run's bound, its reads fail and the meter is marked passed.
// One thread takes (the walk's writer, so that what is refused follows
// the walk's order, whatever its helpers do); a copy or a source gives its
// bytes back as it goes, on any thread.
class copy_budget {
 public:
  // Which bound refused a copy.
  enum class refusal : std::uint8_t { none, held, run };
  static constexpr std::uint64_t media_factor = 32;

  explicit copy_budget(std::uint64_t base) : base_(base) { meter_.bound.store(base, std::memory_order_relaxed); }
  copy_budget(const copy_budget&) = delete;
  copy_budget& operator=(const copy_budget&) = delete;

  // Takes room for a copy of `bytes`, inflated now: false when the copies
  // held at once or the bytes inflated in the run would pass their bound,
  // the bound in refused().
  bool take(std::uint64_t bytes) {
    if (!hold(bytes)) return false;
    const std::uint64_t spent = meter_.inflated.load(std::memory_order_relaxed);
    const std::uint64_t limit = run_limit();
    if (spent > limit || bytes > limit - spent) {
      give_back(bytes);
      refused_ = refusal::run;
      return false;
    }
    meter_.inflated.fetch_add(bytes, std::memory_order_relaxed);
    return true;
  }
  // Takes room for `bytes` held, by a source that inflates as it is read
  // and counts its work on meter(): false when the copies held at once
  // would pass their bound.
  bool hold(std::uint64_t bytes) {
    const std::uint64_t held = held_.load(std::memory_order_relaxed);
    if (bytes > base_ || held > base_ - bytes) {
      refused_ = refusal::held;
      return false;
    }
    held_.fetch_add(bytes, std::memory_order_relaxed);
    return true;
  }
  // A copy (or a source's room) of `bytes` taken is gone.
  void give_back(std::uint64_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }
  // The run has read `bytes` more of its media.
  void credit(std::uint64_t bytes) {
    const std::uint64_t most = ~std::uint64_t(0);
    const std::uint64_t more = bytes > most / media_factor ? most : bytes * media_factor;
    const std::uint64_t limit = run_limit();
    meter_.bound.store(more > most - limit ? most : limit + more, std::memory_order_relaxed);
  }
  // The bound that refused the last copy refused (none since the last ask).
  refusal take_refusal() {
    const refusal r = refused_;
    refused_ = refusal::none;
    return r;
  }
  std::uint64_t held_limit() const { return base_; }
  std::uint64_t run_limit() const { return meter_.bound.load(std::memory_order_relaxed); }
  // The run's count of bytes inflated, for the sources that inflate as
  // they are read.
  inflate_meter* meter() { return &meter_; }
  // Whether a source's read failed for the run's bound: what was read from
  // such sources since may lack bytes.
  bool passed() const { return meter_.passed.load(std::memory_order_acquire); }

 private:
  const std::uint64_t base_;
  inflate_meter meter_;  // its bound the run's, moved by the taking thread alone
  refusal refused_ = refusal::none;  // (the taking thread's alone)
  std::atomic<std::uint64_t> held_{0};
};

class volume : public entry_words {
 public:
  virtual ~volume() = default;

  // Opens the directory at `path` on the volume: components separated by
  // "\" (or "/"), "" or "\" for the root, "." and ".." already resolved.
  // Each component is looked up by the DOS rules: an entry of exactly that
  // name wins, otherwise the first in listing order whose name folds equal
  // (folded_equal: Unicode's simple case mapping), otherwise one whose
  // short name folds equal.  The exact name is tried first without reading
  // the directory; a listing read for the other rules is kept in `lookups`
  // (may be null) for the rest of the run.  A directory that leads back up
  // (its first cluster on the way down to it, on an image) is never opened.
  // Null on failure, with the reason in *error.
  virtual dir_ptr open_path(std::string_view path, open_error* error, lookup_cache* lookups) const = 0;
  dir_ptr open_path(std::string_view path, open_error* error) const { return open_path(path, error, nullptr); }

  // Opens the subdirectory `name` (as listed) of an open directory, never
  // through a link, and gives its attribute word.  Null when it is not a
  // directory that can be opened.
  virtual dir_ptr open_child(const volume_dir& parent, std::string_view name, std::uint16_t* attr,
                             open_error* error) const = 0;

  // Appends every entry of the directory to out ("." and "..", and on disk
  // images deleted entries, labels and long-name slots, left out).  False
  // when it cannot be read at all; an error part way keeps what was read.
  virtual bool read(volume_dir& dir, listing& out) const = 0;

  // The details of an entry listed without them (has_details false).  A
  // link or an entry of unknown kind is always looked up.  False when the
  // entry vanished or is a link whose target is missing.
  virtual bool details(const volume_dir& dir, const listed_entry& e, detail_wants want,
                       entry_details* out) const = 0;

  // Fills d.date and d.time from d.unix_time, in local time (1980 and 2107
  // clamps), when words_ready is false.  Safe on any thread.
  void make_words(entry_details& d) const override = 0;

  // The bytes of the file `name` (as listed) of an open directory, as a
  // source read on any thread; null when it is no plain file, cannot be
  // read, or the volume cannot give its bytes (error: out_of_descriptors
  // when the process has no descriptor left, too_large when they would
  // have to be copied into memory, or inflated as they are read, and
  // `copies` refuses them, or is null, out_of_memory when memory for them
  // runs out, compressed or encrypted for an archive's member packed by a
  // method not unpacked or encrypted, failed otherwise).  A copy (a source
  // that inflates as it is read) takes its bytes (the room it holds) from
  // `copies` and gives them back as it goes.
  virtual source_ptr file_bytes(const volume_dir& dir, std::string_view name, copy_budget* copies,
                                open_error* error) const {
    (void)dir, (void)name, (void)copies;
    *error = open_error::failed;
    return nullptr;
  }

  // The same for a file that another names (a disk's parent, a cue
  // sheet's file): `name` is looked up by the DOS rules, as open_path looks
  // up a component (exactly, else the first whose name folds equal).
  virtual source_ptr named_file_bytes(const volume_dir& dir, std::string_view name, copy_budget* copies,
                                      open_error* error) const {
    return file_bytes(dir, name, copies, error);
  }

  // Whether the file e (as listed) of an open directory may hold an
  // archive, when the walk enters archives: a volume that can tell cheaply
  // which of its files cannot (an archive's members, by their first bytes)
  // says false for them; otherwise true, and opening the file tells.
  virtual bool may_hold_archive(const volume_dir& dir, const listed_entry& e) const {
    (void)dir, (void)e;
    return true;
  }

  // The bytes of the archive file the volume reads (its size where it is
  // kept: a host file, a disk image's file, a member of another archive);
  // 0 for a volume of any other kind.
  virtual std::uint64_t archive_bytes() const { return 0; }

  // True when the volume's calls may run on several threads at once.
  virtual bool concurrent() const { return true; }

  // False where reading a directory is less work than handing it to
  // another thread: an archive's tree in memory, a CD image's records in
  // the cached sectors of one file.  A walk that enters no medium on such a
  // volume runs on one thread.
  virtual bool helpers_gain() const { return true; }

  // The code page of the DOS names of the archives found on the volume
  // (TRAWLEX_DOS_CODEPAGE), given to the volume when it was made: an
  // archive entered from it reads its names in it.
  virtual code_page dos_names() const = 0;

  // The host path of the directory at `path` (as for open_path) into out
  // (cap bytes, zero-terminated): the volume root's real path, then the
  // names as found joined with "/".  False for a volume that is not a host
  // folder, or when it does not exist or does not fit.  Lookups as for
  // open_path.
  virtual bool host_path(std::string_view path, char* out, std::size_t cap, lookup_cache* lookups) const {
    (void)path, (void)out, (void)cap, (void)lookups;
    return false;
  }
  bool host_path(std::string_view path, char* out, std::size_t cap) const {
    return host_path(path, out, cap, nullptr);
  }
};

// A volume whose lookup of a name ranks the entries it finds (exact, then
// by the DOS rules): file_bytes takes the exact name, named_file_bytes any
// rank, both through Derived::bytes_of(dir, name, exact, error), which
// reads the file where it lies (no copy) from Derived::source().
template <class Derived>
class ranked_bytes_volume : public volume {
 public:
  // Whether a file whose first bytes these are may hold a medium (the
  // table of media's test), or null.
  using medium_test = bool (*)(const probe_bytes&);

  // Whether the file e of dir may hold a medium.  With a test (an image
  // the walk enters), its first bytes tell here: they lie a sector or two
  // away, and a node of the walk for each file would cost more than the
  // look.  On an image inflated as it is read its files' first bytes lie
  // all over it, and reading each would inflate it again and again: only
  // a file named as a medium is tried then.
  bool may_hold_archive(const volume_dir& dir, const listed_entry& e) const override {
    const Derived& self = static_cast<const Derived&>(*this);
    if (self.source()->far_reads_cost()) return named_as_medium(e.name);
    if (!test_) return true;
    open_error error = open_error::none;
    const source_ptr bytes = self.bytes_of(dir, e.name, true, &error);
    probe_bytes p;
    return bytes && p.fill(*bytes) && test_(p);
  }
  void set_medium_test(medium_test test) { test_ = test; }

  source_ptr file_bytes(const volume_dir& dir, std::string_view name, copy_budget*,
                        open_error* error) const override {
    return static_cast<const Derived*>(this)->bytes_of(dir, name, true, error);
  }
  source_ptr named_file_bytes(const volume_dir& dir, std::string_view name, copy_budget*,
                              open_error* error) const override {
    return static_cast<const Derived*>(this)->bytes_of(dir, name, false, error);
  }

 private:
  medium_test test_ = nullptr;
};
