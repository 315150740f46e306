// The FAT volume: directories are the fixed root region (FAT12/16) or a
// cluster chain, copied a cluster at a time from the volume's byte source
// and read entry by entry.
//
// A directory is scanned in one pass: long-name slots gather in a small
// buffer until their 8.3 entry comes, and are used only when they are
// complete, in order and carry that entry's checksum.  The scan stops at an
// entry whose first byte is zero, at the 65,536th entry (the most a FAT
// directory may hold), at a cluster that lies outside the image or the
// volume, and before a cluster the chain already had (a loop).  A
// subdirectory whose first cluster is a directory on the way down to it
// (a renamed "." or "..", or damage) is not entered: the tree has no
// cycles.  Nor is one whose first cluster an earlier entry of the same
// directory (or the directory itself) named; both rules look at the path
// alone, so the outcome does not depend on the order of the walk's
// threads.  Nor is a directory read whose ".." entry names another parent
// than the one it was reached from: a directory's cluster is then entered
// at most once, whatever names it.  What is left of a damaged tree is a finite graph that a walk
// could still take exponentially many paths through (directories that name
// the same two directories, level after level); the volume opens at most
// two directories for each cluster of the image, more than any volume
// holds, and refuses the rest.  Nothing in the volume changes once it is
// made but that count, so every call may run on any thread; a directory
// keeps an index of its subdirectories from its read, for open_child.

#include "volume/fat/fat_volume.h"

#include "base/names.h"
#include "base/unicode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "volume/fat/fat_format.h"


namespace {

// Allocation-table entries read through a block of the table kept from the
// last read: a chain mostly stays within one block.  One per scan, on the
// scanning thread's stack.
class fat_reader {
 public:
  // id: the volume's, never reused, which the thread's block belongs to.
  fat_reader(const byte_source& src, const fat::geometry& g, std::uint64_t id) : src_(src), g_(g) {
    if (cache_.id != id) {
      cache_.id = id;
      cache_.len = 0;
    }
  }

  // As fat::next_cluster.
  std::uint32_t next(std::uint32_t c) {
    std::uint64_t pos;
    std::size_t width;
    if (!fat::fat_entry_place(g_, c, &pos, &width)) return 0;
    std::uint64_t& start_ = cache_.start;
    std::size_t& len_ = cache_.len;
    unsigned char* block_ = cache_.block;
    if (pos < start_ || pos + width > start_ + len_) {
      // The block that holds the entry, cut to the table's end (and tried
      // again in a shorter piece when the image ends inside it).
      const std::uint64_t table_end = g_.fat_offset + g_.fat_bytes;
      start_ = pos - (pos - g_.fat_offset) % block_bytes;
      len_ = std::size_t(std::min<std::uint64_t>(block_bytes + 4, table_end - start_));
      if (!src_.read(start_, len_, block_)) {
        len_ = 0;
        unsigned char p[4];
        return src_.read(pos, width, p) ? fat::decode_fat_entry(g_, c, p) : 0;
      }
    }
    return fat::decode_fat_entry(g_, c, block_ + (pos - start_));
  }

 private:
  // A block a little longer than its step, so that no FAT12 entry straddles.
  static constexpr std::size_t block_bytes = 4096;
  // The block is kept per thread across scans: the directories a walk
  // reads one after another mostly have their entries in the same block.
  struct block_cache {
    std::uint64_t id = 0;
    std::uint64_t start = 0;
    std::size_t len = 0;
    unsigned char block[block_bytes + 4];
  };
  static thread_local block_cache cache_;
  const byte_source& src_;
  const fat::geometry& g_;
};
thread_local fat_reader::block_cache fat_reader::cache_;
std::atomic<std::uint64_t> volume_ids{0};

constexpr std::size_t entry_bytes = 32;
constexpr std::size_t max_directory_entries = 65536;
constexpr int max_long_slots = 20;  // 20 * 13 units hold the longest name, 255
constexpr std::size_t name_cap = name_max;  // 255 UTF-16 units as UTF-8
constexpr std::uint16_t stored_attribute_bits =
    FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED;

// Where a directory's entries are: the fixed root region, or a chain from
// its first cluster.
struct dir_place {
  bool fixed_root = false;
  std::uint32_t cluster = 0;
};

// An empty short name that still points at a byte: listing::add copies it
// with memcpy, which must not be given a null pointer even for no bytes.
constexpr std::string_view no_short_name("", 0);

// One entry as a scan delivers it; the names live until the next entry.
struct scanned_entry {
  std::string_view name;
  std::string_view short_name = no_short_name;  // empty when the same as name
  entry_kind kind = entry_kind::file;
  entry_details details;
  std::uint32_t cluster = 0;
  bool named_before = false;  // a directory whose cluster an earlier entry (or its own directory) named
};

// The first clusters of the directories from the root down to one
// directory, that one included (on FAT32 the root's own cluster first; the
// fixed root of FAT12/16 has none).  A subdirectory entry that points at one
// of them would make the tree endless, so it is never entered.
using way_down = std::vector<std::uint32_t>;

bool on_way(const way_down& way, std::uint32_t cluster) {
  return std::find(way.begin(), way.end(), cluster) != way.end();
}

class fat_dir final : public volume_dir {
 public:
  fat_dir(dir_place place, way_down way) : place_(place), way_(std::move(way)) {}

  dir_place place() const { return place_; }
  const way_down& way() const { return way_; }
  // The way down to the subdirectory at `cluster`.
  way_down way_to(std::uint32_t cluster) const {
    way_down w;
    w.reserve(way_.size() + 1);
    w = way_;
    w.push_back(cluster);
    return w;
  }

  // The index of subdirectories by exact name, filled once by the first
  // read (which has the directory to itself) and then only looked at.
  struct subdirectory {
    std::uint32_t cluster;
    std::uint16_t attr;
    bool named_before;
  };
  bool indexed() const { return indexed_.load(std::memory_order_acquire); }
  const subdirectory* find_indexed(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &it->second;
  }
  void begin_index() {
    index_.clear();
    names_.clear();
  }
  // The names are kept in a deque, whose strings never move.
  void add_index(std::string_view name, subdirectory s) {
    names_.emplace_back(name);
    index_.emplace(std::string_view(names_.back()), s);
  }
  void finish_index() { indexed_.store(true, std::memory_order_release); }

 private:
  dir_place place_;
  way_down way_;
  std::atomic<bool> indexed_{false};
  std::deque<std::string> names_;
  std::unordered_map<std::string_view, subdirectory> index_;
};

// Clusters in a row of a file: from byte `at` of the file on, `count`
// clusters from cluster `first`.
struct cluster_run {
  std::uint64_t at;
  std::uint32_t first;
  std::uint32_t count;
};

// A file's bytes read through its runs of clusters.
class chain_source final : public byte_source {
 public:
  chain_source(source_ptr base, std::uint64_t data_offset, std::uint32_t cluster_bytes, std::uint64_t size,
               std::vector<cluster_run> runs)
      : base_(std::move(base)),
        data_offset_(data_offset),
        cluster_bytes_(cluster_bytes),
        size_(size),
        runs_(std::move(runs)) {}
  std::uint64_t size() const override { return size_; }
  bool far_reads_cost() const override { return base_->far_reads_cost(); }
  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    if (pos > size_ || size_ - pos < len) return false;
    auto run = std::upper_bound(runs_.begin(), runs_.end(), pos,
                                [](std::uint64_t p, const cluster_run& r) { return p < r.at; });
    while (len > 0) {
      if (run == runs_.begin()) return false;
      const cluster_run& r = *std::prev(run);
      const std::uint64_t in_run = pos - r.at;
      const std::uint64_t run_bytes = std::uint64_t(r.count) * cluster_bytes_;
      if (in_run >= run_bytes) return false;
      const std::size_t n = std::size_t(std::min<std::uint64_t>(len, run_bytes - in_run));
      if (!base_->read(data_offset_ + std::uint64_t(r.first - 2) * cluster_bytes_ + in_run, n, out)) return false;
      pos += n;
      out += n;
      len -= n;
      ++run;
    }
    return true;
  }

 private:
  source_ptr base_;
  std::uint64_t data_offset_;
  std::uint32_t cluster_bytes_;
  std::uint64_t size_;
  std::vector<cluster_run> runs_;
};

// The long-name slots seen since the last 8.3 entry.
class long_name_slots {
 public:
  void reset() { active_ = false; }

  // Takes one slot; a slot out of order drops what was gathered.
  void take(const unsigned char* e) {
    const unsigned ordinal = e[0];
    if (ordinal & 0x40) {
      const unsigned count = ordinal & ~0x40u;
      if (count == 0 || count > max_long_slots) {
        active_ = false;
        return;
      }
      active_ = true;
      count_ = count;
      next_ = count;
      checksum_ = e[13];
    } else if (!active_ || next_ == 0 || ordinal != next_ || e[13] != checksum_) {
      active_ = false;
      return;
    }
    static constexpr int unit_offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::uint16_t* at = units_ + (next_ - 1) * 13;
    for (int i = 0; i < 13; ++i) at[i] = fat::le16(e + unit_offsets[i]);
    --next_;
  }

  // The long name for the 8.3 entry e into out (name_cap bytes); 0 when
  // there is none that belongs to it (or it is empty or too long).
  std::size_t name_for(const unsigned char* e, char* out) const {
    if (!active_ || next_ != 0 || fat::short_name_checksum(e) != checksum_) return 0;
    std::size_t len = fat::utf16_to_utf8(std::span<const std::uint16_t>(units_, count_ * 13), out, name_cap);
    return len > name_cap ? 0 : len;
  }

 private:
  bool active_ = false;
  unsigned count_ = 0;
  unsigned next_ = 0;  // the ordinal the next slot must carry
  unsigned char checksum_ = 0;
  std::uint16_t units_[max_long_slots * 13] = {};
};

bool dot_entry(const unsigned char* e) {
  static constexpr unsigned char dot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  static constexpr unsigned char dotdot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  return std::memcmp(e, dot, 11) == 0 || std::memcmp(e, dotdot, 11) == 0;
}

// What a search for a name found: the best match so far.
struct lookup {
  enum rank { none, by_name_rules, short_folded, folded, exact };
  rank found = none;
  scanned_entry entry;  // names not kept
};

class fat_volume final : public ranked_bytes_volume<fat_volume> {
 public:
  // size: the image's size when the volume is made.
  fat_volume(source_ptr src, const fat::geometry& g, bool short_names, code_page names)
      : src_(std::move(src)), size_(src_->size()), g_(g), short_names_(short_names), names_(names) {
    const std::uint64_t in_image = g_.data_offset < size_ ? (size_ - g_.data_offset) / g_.cluster_bytes : 0;
    // A directory never holds more clusters than the volume, than fit in
    // the image, or than its most entries fill.
    const std::uint64_t for_entries =
        (max_directory_entries * entry_bytes + g_.cluster_bytes - 1) / g_.cluster_bytes;
    chain_limit_ = std::min<std::uint64_t>({g_.max_cluster - 1, in_image, for_entries});
  }

  code_page dos_names() const override { return names_; }

  const source_ptr& source() const { return src_; }

  // An image's directory is scanned in place for each component, the scan
  // ending at the exact name, so nothing is kept in the run's lookups.
  dir_ptr open_path(std::string_view path, open_error* error, lookup_cache* lookups) const override {
    (void)lookups;
    dir_place place = root();
    way_down way;
    if (!place.fixed_root) way.push_back(place.cluster);
    while (!path.empty()) {
      const std::size_t end = path.find_first_of("\\/");
      const std::string_view part = path.substr(0, end);
      path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
      if (part.empty()) continue;
      std::uint16_t attr = 0;
      if (!enter(place, part, &place, &attr, error)) return nullptr;
      if (on_way(way, place.cluster) || !count_open()) {
        *error = open_error::failed;
        return nullptr;
      }
      way.push_back(place.cluster);
    }
    *error = open_error::none;
    return std::make_unique<fat_dir>(place, std::move(way));
  }

  dir_ptr open_child(const volume_dir& parent, std::string_view name, std::uint16_t* attr,
                     open_error* error) const override {
    const fat_dir& p = static_cast<const fat_dir&>(parent);
    dir_place place;
    if (p.indexed()) {
      if (const fat_dir::subdirectory* s = p.find_indexed(name)) {
        if (!valid_cluster(s->cluster) || s->named_before || on_way(p.way(), s->cluster) || !count_open()) {
          *error = open_error::failed;
          return nullptr;
        }
        *attr = s->attr;
        *error = open_error::none;
        return std::make_unique<fat_dir>(dir_place{false, s->cluster}, p.way_to(s->cluster));
      }
    }
    if (!enter(p.place(), name, &place, attr, error)) return nullptr;
    if (on_way(p.way(), place.cluster) || !count_open()) {
      *error = open_error::failed;
      return nullptr;
    }
    *error = open_error::none;
    return std::make_unique<fat_dir>(place, p.way_to(place.cluster));
  }

  bool read(volume_dir& dir, listing& out) const override {
    fat_dir& d = static_cast<fat_dir&>(dir);
    const bool index = !d.indexed();
    if (index) d.begin_index();
    const bool readable = scan(
        d.place(),
        [&](const scanned_entry& e) {
          out.add(e.name, e.kind, e.short_name, &e.details);
          if (index && e.kind == entry_kind::directory)
            d.add_index(e.name, {e.cluster, e.details.attr, e.named_before});
          return true;
        },
        &d.way());
    if (index) d.finish_index();
    return readable;
  }

  bool details(const volume_dir& dir, const listed_entry& e, detail_wants want,
               entry_details* out) const override {
    (void)want;
    if (e.has_details) {
      *out = e.details;
      return true;
    }
    lookup found = find(static_cast<const fat_dir&>(dir).place(), e.name);
    if (found.found != lookup::exact) return false;
    *out = found.entry.details;
    return true;
  }

  // A file's bytes through its cluster chain, gathered into runs of
  // clusters in a row when it is opened; a chain that ends, leaves the
  // volume or holds too many runs before the size is reached gives none.
  // The bytes of the file `name` of dir: exactly that name, or (exact
  // false) by the DOS rules (ranked_bytes_volume).
  source_ptr bytes_of(const volume_dir& dir, std::string_view name, bool exact, open_error* error) const {
    *error = open_error::failed;
    lookup found = find(static_cast<const fat_dir&>(dir).place(), name);
    if ((exact ? found.found != lookup::exact : found.found == lookup::none) || found.entry.kind != entry_kind::file)
      return nullptr;
    const std::uint64_t size = found.entry.details.size;
    if (size == 0) return nullptr;
    const std::uint64_t needed = (size + g_.cluster_bytes - 1) / g_.cluster_bytes;
    std::vector<cluster_run> runs;
    fat_reader table(*src_, g_, id_);
    std::uint32_t c = found.entry.cluster;
    for (std::uint64_t i = 0; i < needed; ++i) {
      if (!valid_cluster(c)) return nullptr;
      if (!runs.empty() && runs.back().first + runs.back().count == c) {
        ++runs.back().count;
      } else {
        if (runs.size() >= max_file_runs) return nullptr;
        runs.push_back({i * g_.cluster_bytes, c, 1});
      }
      if (i + 1 < needed) c = table.next(c);
    }
    *error = open_error::none;
    return std::make_shared<chain_source>(src_, g_.data_offset, g_.cluster_bytes, size, std::move(runs));
  }

  void make_words(entry_details& d) const override { (void)d; }

 private:
  // The most runs of clusters a file given as bytes may take.
  static constexpr std::size_t max_file_runs = 65536;

  dir_place root() const { return g_.type == 32 ? dir_place{false, g_.root_cluster} : dir_place{true, 0}; }
  bool valid_cluster(std::uint32_t c) const { return c >= 2 && c <= g_.max_cluster; }

  // Looks up name in the directory at `from` and, when it is a directory
  // that can be read, gives its place and attribute word.
  bool enter(dir_place from, std::string_view name, dir_place* to, std::uint16_t* attr,
             open_error* error) const {
    lookup found = find(from, name);
    if (found.found == lookup::none) {
      *error = open_error::not_found;
      return false;
    }
    if (found.entry.kind != entry_kind::directory) {
      *error = open_error::not_a_directory;
      return false;
    }
    if (!valid_cluster(found.entry.cluster) || found.entry.named_before) {
      *error = open_error::failed;
      return false;
    }
    *to = dir_place{false, found.entry.cluster};
    *attr = found.entry.details.attr;
    return true;
  }

  // The DOS lookup rules: the first entry of exactly that name, otherwise
  // the first whose name folds equal, otherwise the first whose short name
  // folds equal, otherwise the first that the FAT name rules match (so that
  // "DIR." names DIR, as the directory test found it).
  static bool by_name_rules(const scanned_entry& e, std::string_view name) {
    if (name.find_first_of("?*") != std::string_view::npos) return false;
    return fat_name_match(e.name, name) || (!e.short_name.empty() && fat_name_match(e.short_name, name));
  }
  lookup find(dir_place place, std::string_view name) const {
    lookup l;
    scan(place, [&](const scanned_entry& e) {
      lookup::rank r = e.name == name                                              ? lookup::exact
                       : folded_equal(e.name, name)                                ? lookup::folded
                       : !e.short_name.empty() && folded_equal(e.short_name, name) ? lookup::short_folded
                       : by_name_rules(e, name)                                    ? lookup::by_name_rules
                                                                                   : lookup::none;
      if (r > l.found) {
        l.found = r;
        l.entry = e;
        l.entry.name = l.entry.short_name = no_short_name;
      }
      return r != lookup::exact;
    });
    return l;
  }

  // Whether the ".." entry e, the second of the directory at the end of
  // `way`, names the directory before it there (the root: 0, or on FAT32
  // its own cluster as some systems write it).
  bool names_parent(const unsigned char* e, const way_down& way) const {
    std::uint32_t up = fat::le16(e + 26);
    if (g_.type == 32) up |= std::uint32_t(fat::le16(e + 20)) << 16;
    const std::size_t n = way.size();
    const bool parent_is_root = n == 1 || (g_.type == 32 && n == 2);
    return parent_is_root ? up == 0 || (g_.type == 32 && up == g_.root_cluster) : up == way[n - 2];
  }

  // Calls f(scanned_entry) for each entry of the directory that is
  // delivered, until f returns false.  False when not even the start of
  // the directory is in the image, or when `way` (the way down to the
  // directory, may be null) is given and its ".." names another parent.
  template <typename F>
  bool scan(dir_place place, F&& f, const way_down* way = nullptr) const {
    long_name_slots slots;
    std::size_t seen = 0;
    bool go = true;
    // The first clusters of the subdirectories so far, made at the first.
    std::unique_ptr<std::unordered_set<std::uint32_t>> named;
    auto deliver = [&](scanned_entry& e) {
      if (e.kind == entry_kind::directory) {
        if (!named) named = std::make_unique<std::unordered_set<std::uint32_t>>();
        e.named_before =
            (!place.fixed_root && e.cluster == place.cluster) || !named->insert(e.cluster).second;
      }
      return f(e);
    };
    bool foreign = false;
    static constexpr unsigned char dotdot[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    auto run = [&](const unsigned char* p, std::size_t bytes) {
      for (std::size_t at = 0; go && at + entry_bytes <= bytes; at += entry_bytes) {
        if (++seen > max_directory_entries || p[at] == 0) {
          go = false;
        } else if (seen == 2 && way && !way->empty() && std::memcmp(p + at, dotdot, sizeof dotdot) == 0 &&
                   !names_parent(p + at, *way)) {
          go = false;
          foreign = true;
        } else {
          go = entry(p + at, slots, deliver);
        }
      }
    };
    if (place.fixed_root) {
      if (g_.root_offset >= size_) return false;
      const std::size_t bytes = std::size_t(std::min<std::uint64_t>(g_.root_bytes, size_ - g_.root_offset));
      std::vector<unsigned char> buf(bytes);
      if (!src_->read(g_.root_offset, bytes, buf.data())) return false;
      run(buf.data(), bytes);
      return true;
    }
    fat_reader table(*src_, g_, id_);
    std::uint32_t c = place.cluster;
    const std::uint64_t clusters = chain_length(table, c);
    std::vector<unsigned char> buf(g_.cluster_bytes);
    for (std::uint64_t i = 0; go && i < clusters; ++i) {
      const std::uint64_t at = g_.data_offset + std::uint64_t(c - 2) * g_.cluster_bytes;
      if (!src_->read(at, g_.cluster_bytes, buf.data())) return i > 0;
      run(buf.data(), g_.cluster_bytes);
      c = table.next(c);
    }
    return clusters > 0 && !foreign;
  }

  // The number of distinct clusters of the chain from c, before it ends
  // or comes back to a cluster it had (Brent's cycle search: a few table
  // reads per cluster, no memory), at most chain_limit_.
  std::uint64_t chain_length(fat_reader& table, std::uint32_t c) const {
    if (!valid_cluster(c)) return 0;
    std::uint32_t tortoise = c, hare = c;
    std::uint64_t power = 1, lap = 0, count = 1;
    for (;;) {
      hare = table.next(hare);
      if (hare == 0) return std::min(count, chain_limit_);
      ++lap;
      if (hare == tortoise) break;
      // A chain this long without a loop found is longer than the limit.
      if (++count > 4 * chain_limit_) return chain_limit_;
      if (lap == power) {
        tortoise = hare;
        power *= 2;
        lap = 0;
      }
    }
    // A loop of `lap` clusters: the clusters before it, then the loop.
    std::uint32_t a = c, b = c;
    for (std::uint64_t i = 0; i < lap; ++i) b = table.next(b);
    std::uint64_t lead = 0;
    while (a != b) {
      a = table.next(a);
      b = table.next(b);
      ++lead;
    }
    return std::min(lead + lap, chain_limit_);
  }

  // One 32-byte entry: a slot is gathered, an 8.3 entry that is delivered
  // goes to f with its names.  False when f says stop.
  template <typename F>
  bool entry(const unsigned char* e, long_name_slots& slots, F& f) const {
    const unsigned char attr = e[11];
    if (e[0] == 0xE5) {
      slots.reset();
      return true;
    }
    if ((attr & 0x3F) == 0x0F) {
      slots.take(e);
      return true;
    }
    if ((attr & 0x08) != 0 || dot_entry(e)) {
      slots.reset();
      return true;
    }
    char long_name[name_cap];
    char short_buf[40];
    scanned_entry s;
    const std::size_t short_len = fat::short_name(e, !short_names_, names_, short_buf, sizeof short_buf);
    const std::size_t long_len = short_names_ ? 0 : slots.name_for(e, long_name);
    slots.reset();
    const std::string_view short_text(short_buf, short_len);
    if (long_len > 0) {
      s.name = std::string_view(long_name, long_len);
      s.short_name = s.name == short_text ? no_short_name : short_text;
    } else {
      // An 8.3 entry of blanks has no name to give.
      if (e[0] == ' ') return true;
      s.name = short_text;
    }
    s.kind = (attr & FILE_DIRECTORY) ? entry_kind::directory : entry_kind::file;
    s.details.attr = attr & stored_attribute_bits;
    s.details.size = fat::le32(e + 28);
    s.details.words_ready = true;
    s.details.time = fat::le16(e + 22);
    s.details.date = fat::le16(e + 24);
    s.cluster = fat::le16(e + 26);
    if (g_.type == 32) s.cluster |= std::uint32_t(fat::le16(e + 20)) << 16;
    return f(s);
  }

  source_ptr src_;
  std::uint64_t size_;
  fat::geometry g_;
  bool short_names_;
  code_page names_;  // of the 8.3 names
  std::uint64_t chain_limit_ = 0;
  const std::uint64_t id_ = ++volume_ids;
  // Directories opened so far, and the most that may be.
  const std::uint64_t open_limit_ =
      64 + 2 * (g_.data_offset < size_ ? (size_ - g_.data_offset) / g_.cluster_bytes : 0);
  mutable std::atomic<std::uint64_t> opened_{0};

  // Counts a directory opened; false past the most that may be.
  bool count_open() const { return opened_.fetch_add(1, std::memory_order_relaxed) < open_limit_; }
};

}  // namespace

std::unique_ptr<volume> open_fat_volume(source_ptr src, bool short_names, code_page names,
                                        bool (*medium_test)(const probe_bytes&)) {
  unsigned char sector[512];
  fat::geometry g;
  if (!src->read(0, sizeof sector, sector) || !fat::read_boot_sector(sector, &g)) return nullptr;
  auto v = std::make_unique<fat_volume>(std::move(src), g, short_names, names);
  v->set_medium_test(medium_test);
  return v;
}
