// What the container readers share: the files of a parent or backing
// chain and a bounded cache of blocks read from a file.  Private to the
// byte-source folder.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/endian.h"
#include "source/disk.h"
#include "source/probe.h"
#include "source/source.h"

namespace container {

// The files open along one chain, from the one named by the drive to the
// deepest parent; a file that names one already in it is a loop.
struct chain {
  const file_opener& open;
  std::vector<std::string> paths;  // normalised
};

// At most this many files in a chain.
constexpr std::size_t max_chain = 16;

// The share of a memory budget (tables held, caches) that the disk at
// `depth` in its chain gets (0: the drive's own file): half at each level
// down, to a sixteenth, so that a whole chain stays within a few budgets.
inline std::size_t budget_at(std::size_t bytes, std::size_t depth) { return bytes >> std::min<std::size_t>(depth, 4); }

// `name`, the path of a parent or backing file as the child stores it,
// made a path to open: as it is when absolute, otherwise relative to the
// child's folder.
std::string relative_to_child(const std::string& child, const std::string& name);

// The file name at the end of a path ("/" or "\" before it).
std::string base_name(const std::string& path);

// How opening a file of a chain failed.
enum class chain_miss : std::uint8_t {
  none,
  missing,     // the file is not there (another name for it may be tried)
  other_disk,  // a VHD disk other than the parent its child was made over (likewise)
  unopenable,  // the file is there but cannot be opened: no image file, no descriptor left
  final,       // a loop, a chain too long, a damaged disk: the reason says all
};

// Opens the file at `path` as the next disk of the chain, its kind told by
// its content; null with the reason in *reason and how it failed in *miss.
// With parent_id (the 16 bytes of a VHD unique ID, all zeros for none
// known), a VHD disk whose own unique ID differs is refused as another
// disk.
source_ptr open_in_chain(const std::string& path, chain& c, std::string* reason, chain_miss* miss,
                         const unsigned char* parent_id = nullptr);

// The unique ID of the VHD disk in `file` (its footer's, 16 bytes) into
// id; false when the file holds no VHD footer.
bool vhd_unique_id(const byte_source& file, unsigned char* id);

// The disk in `file` (the file at `path`, already the last of c.paths);
// known: its first and last bytes when read already.
source_ptr disk_in_chain(source_ptr file, const std::string& path, chain& c, std::string* reason,
                         const probe_bytes* known = nullptr);

// The readers, each given a file whose content says it is theirs.
source_ptr open_vhd(source_ptr file, const std::string& path, chain& c, std::string* reason);
source_ptr open_qcow2(source_ptr file, const std::string& path, chain& c, std::string* reason);
source_ptr open_vdi(source_ptr file, const std::string& path, chain& c, std::string* reason);
source_ptr open_imd(source_ptr file, std::string* reason);
source_ptr open_cqm(source_ptr file, const std::string& path, chain& c, std::string* reason);
// Whether the first bytes are a CopyQM file's signature.
bool probe_cqm(const probe_bytes& p);

// A row of the table of containers: its name, whether a file's first and
// last bytes may be one, and its reader.
struct container_format {
  const char* name;
  bool by_end;  // told by the file's last bytes (the others by its first)
  bool (*probe)(const probe_bytes&);
  source_ptr (*open)(source_ptr file, const std::string& path, chain& c, std::string* reason);
};
extern const container_format container_formats[];
// The container the bytes tell (at_start: by the first bytes alone), or
// null.
const container_format* container_of(const probe_bytes& p, bool at_start = false);

// UTF-16 code units (little- or big-endian bytes) as UTF-8, up to the
// first zero unit; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(const unsigned char* p, std::size_t bytes, bool big_endian);

// Reads up to n bytes at `at` into out, `fill` for those past the end of
// the file; false when none are there or the read fails.
bool read_filled(const byte_source& file, std::uint64_t at, std::size_t n, unsigned char* out, unsigned char fill);

// Blocks of one size read from a file, kept in a fixed number of slots so
// that memory stays bounded whatever the disk's size (a slot's memory is
// taken when it is first filled): sets of up to 16 slots, each block in
// the set its key hashes to, the least recently used slot of a set given
// up for a new block.  Safe on several threads: each set has a lock of its
// own (neighbouring blocks, which threads want at once, fall in different
// sets) and a block is loaded outside it, so threads load different blocks
// at once, and a thread that wants a block another is loading waits for it
// rather than load it again.
class block_cache {
 public:
  using loader = std::function<bool(std::uint64_t key, unsigned char* block)>;
  // Slots for blocks of block_bytes, as many as budget_bytes holds (at least one).
  block_cache(std::size_t block_bytes, std::size_t budget_bytes);
  // Copies n bytes from byte `from` of block `key` into out; on a miss
  // load(key, buffer) fills a block first (it must not ask this cache for
  // a block).  False when load fails.  While another thread loads the
  // block, meanwhile() (when given) is run, again as long as it says it did
  // some work, before the thread waits.
  bool get(std::uint64_t key, std::size_t from, std::size_t n, unsigned char* out, const loader& load,
           const std::function<bool()>& meanwhile = nullptr) const;
  // Loads block `key` when it is neither held nor being loaded and its set
  // has a slot no thread is loading; false when nothing was loaded.
  bool load_ahead(std::uint64_t key, const loader& load) const;

 private:
  struct slot {
    std::uint64_t key = ~std::uint64_t(0);  // none held when ~0 and not loading
    std::uint64_t used = 0;                 // its set's clock at its last use
    bool loading = false;                   // by a thread outside the set's lock
    std::vector<unsigned char> bytes;
  };
  struct set {
    std::mutex lock;
    std::condition_variable loaded;
    std::size_t waiting = 0;  // threads waiting on loaded
    std::uint64_t clock = 0;
    slot* slots = nullptr;
  };
  set& set_of(std::uint64_t key) const;
  // Loads block `key` into slot s of set t, taken with t's lock held by
  // hold (which holds it again on return); copies n bytes from `from`
  // into out when loaded.
  bool fill(std::unique_lock<std::mutex>& hold, set& t, slot& s, std::uint64_t key, std::size_t from, std::size_t n,
            unsigned char* out, const loader& load) const;

  std::size_t block_bytes_;
  std::size_t ways_;  // slots in a set
  std::size_t set_count_;
  mutable std::vector<slot> slots_;
  std::unique_ptr<set[]> sets_;
};

// The reads of a span's pieces, those that follow each other in the file
// (and so in the span) read at once: add() each piece in order, flush()
// before a piece is filled another way and at the end.
class joined_reads {
 public:
  explicit joined_reads(const byte_source& file) : file_(file) {}
  bool add(std::uint64_t at, std::size_t n, unsigned char* out) {
    if (len_ != 0 && at_ + len_ == at) {
      len_ += n;
      return true;
    }
    if (!flush()) return false;
    at_ = at;
    len_ = n;
    out_ = out;
    return true;
  }
  bool flush() {
    const bool ok = len_ == 0 || file_.read(at_, len_, out_);
    len_ = 0;
    return ok;
  }

 private:
  const byte_source& file_;
  std::uint64_t at_ = 0;
  std::size_t len_ = 0;
  unsigned char* out_ = nullptr;
};

// Reads a file front to back through a window of Window bytes, from `at`:
// the floppy formats whose records follow one another (ImageDisk, CopyQM).
template <std::size_t Window>
class file_cursor {
 public:
  explicit file_cursor(const byte_source& s, std::uint64_t at = 0) : s_(s), pos_(at) {}
  std::uint64_t at() const { return pos_; }
  std::uint64_t left() const { return pos_ < s_.size() ? s_.size() - pos_ : 0; }
  bool byte(unsigned char* b) { return bytes(1, b); }
  bool bytes(std::size_t n, unsigned char* out) {
    if (left() < n) return false;
    while (n > 0) {
      if (pos_ < window_at_ || pos_ >= window_at_ + window_len_) {
        window_at_ = pos_;
        window_len_ = std::size_t(std::min<std::uint64_t>(Window, s_.size() - pos_));
        if (!s_.read(window_at_, window_len_, window_)) {
          window_len_ = 0;
          return false;
        }
      }
      const std::size_t from = std::size_t(pos_ - window_at_);
      const std::size_t k = std::min(n, window_len_ - from);
      std::memcpy(out, window_ + from, k);
      out += k;
      n -= k;
      pos_ += k;
    }
    return true;
  }
  bool skip(std::uint64_t n) {
    if (left() < n) return false;
    pos_ += n;
    return true;
  }

 private:
  const byte_source& s_;
  std::uint64_t pos_;
  unsigned char window_[Window];
  std::uint64_t window_at_ = 0;
  std::size_t window_len_ = 0;
};

}  // namespace container
