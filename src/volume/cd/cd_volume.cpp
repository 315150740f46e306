// The CD volume: a directory is its extent, read a sector at a time from
// the volume's byte source and record by record.
//
// A record never spans a sector: a zero length byte pads to the sector's
// end, and a record that would run past it (damage) ends that sector.  The
// records of a file of several extents follow one another with the same
// name; they are gathered into one entry.
//
// A directory is not entered through a record that names one of its
// ancestors or its own directory (a loop), nor through a record whose
// extent an earlier record of the same directory named; both rules look at
// the path alone, so the outcome does not depend on the order of the walk's
// threads.  What is left of a damaged tree is a finite graph that a walk
// could still take exponentially many paths through (directories that name
// the same two directories, level after level); the volume opens at most
// two directories for each sector of the image, more than any disc holds,
// and refuses the rest.  Nothing in the volume changes once it is made but
// that count; a directory keeps an index of its subdirectories from its
// first read, for open_child.

#include "volume/cd/cd_volume.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/names.h"
#include "base/unicode.h"
#include "volume/cd/iso_format.h"

namespace {

// Joliet names hold up to 111 UCS-2 units in a record: 4 bytes each at most.
constexpr std::size_t name_cap = 4 * 111;
// No short name, pointing at a byte all the same (listing::add copies it).
constexpr std::string_view no_short_name("", 0);

// One entry as a scan delivers it; the name lives until the next entry.
struct cd_entry {
  std::string_view name;
  entry_kind kind = entry_kind::file;
  entry_details details;
  iso::extent place;          // a directory's extent
  bool named_before = false;  // a directory whose extent an earlier record (or ".") named
  std::uint64_t record_at = 0;  // where its first record lies in its directory's extent
};

// What open_child needs of a subdirectory.
struct subdirectory {
  iso::extent place;
  std::uint16_t attr = 0;
  bool named_before = false;
};

// The extents of a directory and its ancestors, shared down the tree.
struct lineage {
  std::uint64_t offset;
  std::shared_ptr<const lineage> up;
};
using lineage_ptr = std::shared_ptr<const lineage>;

bool in_lineage(const lineage* l, std::uint64_t offset) {
  for (; l; l = l->up.get())
    if (l->offset == offset) return true;
  return false;
}

class cd_dir final : public volume_dir {
 public:
  cd_dir(iso::extent place, lineage_ptr line) : place_(place), line_(std::move(line)) {}
  iso::extent place() const { return place_; }
  const lineage_ptr& line() const { return line_; }

  // The subdirectories by exact name, filled by the first read (which has
  // the directory to itself) and then only looked at.
  bool indexed() const { return indexed_.load(std::memory_order_acquire); }
  const subdirectory* find_indexed(std::string_view name) const {
    auto it = index_.find(std::string(name));
    return it == index_.end() ? nullptr : &it->second;
  }
  void begin_index() { index_.clear(); }
  void add_index(std::string_view name, const subdirectory& s) { index_.emplace(std::string(name), s); }
  void finish_index() { indexed_.store(true, std::memory_order_release); }

  // Where a lookup by exact name starts: the first record of the entry the
  // last one found.  The walk asks for a directory's files in listing
  // order, so each is found a record or two on, not by a scan from the
  // start.  (Any value a lookup stored is a record's start.)
  std::uint64_t resume() const { return resume_.load(std::memory_order_relaxed); }
  void resume_at(std::uint64_t at) const { resume_.store(at, std::memory_order_relaxed); }

 private:
  iso::extent place_;
  lineage_ptr line_;
  std::atomic<bool> indexed_{false};
  std::unordered_map<std::string, subdirectory> index_;
  mutable std::atomic<std::uint64_t> resume_{0};
};

// What a search for a name found: the best match so far.
struct lookup {
  enum rank { none, by_name_rules, folded, exact };
  rank found = none;
  cd_entry entry;  // name not kept
};

class cd_volume final : public ranked_bytes_volume<cd_volume> {
 public:
  cd_volume(source_ptr src, const iso::volume_info& info, bool short_names, code_page names)
      : src_(std::move(src)),
        size_(src_->size()),
        info_(info),
        joliet_(info.has_joliet && !short_names),
        short_names_(short_names),
        names_(names) {}

  code_page dos_names() const override { return names_; }
  bool helpers_gain() const override { return false; }

  const source_ptr& source() const { return src_; }

  dir_ptr open_path(std::string_view path, open_error* error, lookup_cache*) const override {
    iso::extent at = root();
    lineage_ptr line = std::make_shared<const lineage>(lineage{at.offset, nullptr});
    while (!path.empty()) {
      const std::size_t end = path.find_first_of("\\/");
      const std::string_view part = path.substr(0, end);
      path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
      if (part.empty()) continue;
      const lookup found = find(at, part);
      if (!enterable(found, line.get(), error)) return nullptr;
      at = found.entry.place;
      line = std::make_shared<const lineage>(lineage{at.offset, std::move(line)});
    }
    *error = open_error::none;
    return std::make_unique<cd_dir>(at, std::move(line));
  }

  dir_ptr open_child(const volume_dir& parent, std::string_view name, std::uint16_t* attr,
                     open_error* error) const override {
    const cd_dir& p = static_cast<const cd_dir&>(parent);
    lookup found;
    if (const subdirectory* known = p.indexed() ? p.find_indexed(name) : nullptr) {
      found.found = lookup::exact;
      found.entry.kind = entry_kind::directory;
      found.entry.place = known->place;
      found.entry.details.attr = known->attr;
      found.entry.named_before = known->named_before;
    } else {
      found = find(p.place(), name);
      if (found.found != lookup::exact) found.found = lookup::none;
    }
    if (!enterable(found, p.line().get(), error)) return nullptr;
    *attr = found.entry.details.attr;
    return std::make_unique<cd_dir>(
        found.entry.place, std::make_shared<const lineage>(lineage{found.entry.place.offset, p.line()}));
  }

  bool read(volume_dir& dir, listing& out) const override {
    cd_dir& d = static_cast<cd_dir&>(dir);
    const bool index = !d.indexed();
    if (index) d.begin_index();
    const bool readable = scan(d.place(), [&](const cd_entry& e) {
      out.add(e.name, e.kind, no_short_name, &e.details);
      if (index && e.kind == entry_kind::directory)
        d.add_index(e.name, {e.place, e.details.attr, e.named_before});
      return true;
    });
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
    const lookup found = find(static_cast<const cd_dir&>(dir).place(), e.name);
    if (found.found != lookup::exact) return false;
    *out = found.entry.details;
    return true;
  }

  // A file of one extent is a slice of the image (one of several extents
  // is not given).
  // The bytes of the file `name` of dir: exactly that name, or (exact
  // false) by the DOS rules (ranked_bytes_volume).
  source_ptr bytes_of(const volume_dir& dir, std::string_view name, bool exact, open_error* error) const {
    *error = open_error::failed;
    const cd_dir& d = static_cast<const cd_dir&>(dir);
    const lookup found = exact ? find_exact(d, name) : find(d.place(), name);
    if ((exact ? found.found != lookup::exact : found.found == lookup::none) || found.entry.kind != entry_kind::file)
      return nullptr;
    const iso::extent at = found.entry.place;
    if (at.bytes != found.entry.details.size || at.offset > size_ || at.bytes > size_ - at.offset) return nullptr;
    *error = open_error::none;
    return slice_source(src_, at.offset, at.bytes);
  }

  void make_words(entry_details& d) const override { (void)d; }

 private:
  iso::extent root() const { return joliet_ ? info_.joliet_root : info_.primary_root; }

  // Whether what a lookup found in the directory of lineage `line` is a
  // directory that may be entered (counted when it is).
  bool enterable(const lookup& found, const lineage* line, open_error* error) const {
    if (found.found == lookup::none)
      *error = open_error::not_found;
    else if (found.entry.kind != entry_kind::directory)
      *error = open_error::not_a_directory;
    else if (found.entry.named_before || in_lineage(line, found.entry.place.offset) ||
             opened_.fetch_add(1, std::memory_order_relaxed) >= open_limit_)
      *error = open_error::failed;  // a loop, a repeat, or more than any disc holds
    else
      *error = open_error::none;
    return *error == open_error::none;
  }

  // The DOS lookup rules: the first entry of exactly that name, otherwise
  // the first whose name folds equal, otherwise the first that the FAT name
  // rules match ("DIR." names DIR).
  // The entry of exactly that name, looked for from where the last such
  // lookup of d found one, then from the start.
  lookup find_exact(const cd_dir& d, std::string_view name) const {
    lookup l;
    const auto exact = [&](const cd_entry& e) {
      if (e.name != name) return true;
      l.found = lookup::exact;
      l.entry = e;
      l.entry.name = {};
      return false;
    };
    const std::uint64_t from = d.resume();
    if (from != 0) scan(d.place(), exact, from);
    if (l.found == lookup::none) scan(d.place(), exact);
    if (l.found == lookup::exact) d.resume_at(l.entry.record_at);
    return l;
  }

  lookup find(iso::extent place, std::string_view name) const {
    const bool wild = name.find_first_of("?*") != std::string_view::npos;
    lookup l;
    scan(place, [&](const cd_entry& e) {
      const lookup::rank r = e.name == name                          ? lookup::exact
                             : folded_equal(e.name, name)            ? lookup::folded
                             : !wild && fat_name_match(e.name, name) ? lookup::by_name_rules
                                                                     : lookup::none;
      if (r > l.found) {
        l.found = r;
        l.entry = e;
        l.entry.name = {};
      }
      return r != lookup::exact;
    });
    return l;
  }

  // The name of a record into out; 0 when it has none to show.
  std::size_t name_of(const iso::record& r, char* out) const {
    return joliet_ ? iso::joliet_name(r.name, r.name_bytes, out, name_cap)
                   : iso::primary_name(r.name, r.name_bytes, short_names_, out, name_cap);
  }

  // Calls f(cd_entry) for each entry of the directory at `place` that is
  // delivered, until f returns false, from the record at `from` (the first
  // record of an entry delivered before) on.  False when not even its
  // first sector is in the source.
  template <typename F>
  bool scan(iso::extent place, F&& f, std::uint64_t from = 0) const {
    if (place.offset >= size_) return false;
    const std::uint64_t bytes = std::min(place.bytes, size_ - place.offset);
    if (from >= bytes) return true;
    unsigned char sector[iso::sector_bytes];
    // A file of several extents, gathered until its last record.
    char pending_name[name_cap];
    cd_entry pending;
    bool has_pending = false;
    bool go = true;
    // The extents of the subdirectories so far, made at the first.
    std::unique_ptr<std::unordered_set<std::uint64_t>> named;
    auto deliver = [&](cd_entry& e) {
      go = f(e);
      has_pending = false;
    };
    const std::uint64_t first = from - from % iso::sector_bytes;
    for (std::uint64_t at = first; go && at < bytes; at += iso::sector_bytes) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(iso::sector_bytes, bytes - at));
      if (!src_->read(place.offset + at, n, sector)) {
        if (at == first) return false;
        break;
      }
      iso::record r;
      for (std::size_t pos = at == first ? std::size_t(from - first) : 0;
           go && iso::decode_record(sector + pos, n - pos, info_.high_sierra, info_.block_bytes, &r);
           pos += r.length) {
        if (iso::is_dot_record(r) || (r.flags & iso::flag_associated)) continue;
        char name[name_cap];
        const std::size_t len = name_of(r, name);
        if (len == 0) continue;
        const std::string_view shown(name, len);
        if (has_pending) {
          if (shown == pending.name) {
            pending.details.size += r.data_bytes;
            if (!(r.flags & iso::flag_multi_extent)) deliver(pending);
            continue;
          }
          deliver(pending);  // its last record is missing
          if (!go) break;
        }
        cd_entry e;
        const bool directory = (r.flags & iso::flag_directory) != 0;
        if (directory) {
          if (!named) named = std::make_unique<std::unordered_set<std::uint64_t>>();
          e.named_before = r.data_offset == place.offset || !named->insert(r.data_offset).second;
        }
        e.kind = directory ? entry_kind::directory : entry_kind::file;
        e.details.attr = std::uint16_t((directory ? FILE_DIRECTORY : FILE_ARCHIVED) |
                                       ((r.flags & iso::flag_existence) ? FILE_HIDDEN : 0));
        e.details.size = directory ? 0 : r.data_bytes;
        e.details.words_ready = true;
        e.details.date = r.date;
        e.details.time = r.time;
        e.place = {r.data_offset, r.data_bytes};
        e.record_at = at + pos;
        if (!directory && (r.flags & iso::flag_multi_extent)) {
          std::copy(name, name + len, pending_name);
          e.name = std::string_view(pending_name, len);
          pending = e;
          has_pending = true;
          continue;
        }
        e.name = shown;
        deliver(e);
      }
    }
    if (go && has_pending) deliver(pending);
    return true;
  }

  source_ptr src_;
  std::uint64_t size_;
  iso::volume_info info_;
  bool joliet_;
  bool short_names_;
  code_page names_;
  // Directories opened so far, and the most that may be.
  const std::uint64_t open_limit_ = 64 + 2 * (size_ / iso::sector_bytes);
  mutable std::atomic<std::uint64_t> opened_{0};
};

}  // namespace

std::unique_ptr<volume> open_cd_volume(source_ptr src, bool short_names, code_page names,
                                       bool (*medium_test)(const probe_bytes&)) {
  iso::volume_info info;
  if (!read_volume_info(*src, &info)) return nullptr;
  auto v = std::make_unique<cd_volume>(std::move(src), info, short_names, names);
  v->set_medium_test(medium_test);
  return v;
}
