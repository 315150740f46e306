// The CD volume: a directory is its extent, read a sector at a time from
// the volume's byte source and record by record.
//
// A record never spans a sector: a zero length byte pads to the sector's
// end, and a record that would run past it (damage) ends that sector.  The
// records of a file of several extents follow one another with the same
// name; they are gathered into one entry.  A directory may be entered only
// through the one record that first named its extent (the root through
// none): a record that names an ancestor, the root, or a directory already
// named elsewhere is a loop or a cross-link and is not entered, so every
// directory is read at most once per walk and a damaged tree ends.
// Everything else in the volume is fixed once it is made; a directory
// keeps an index of its subdirectories from its first read, for
// open_child.

#include "volume/cd/cd_volume.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/names.h"
#include "volume/cd/iso_format.h"

namespace {

// Joliet names hold up to 111 UCS-2 units in a record: 4 bytes each at most.
constexpr std::size_t name_cap = 4 * 111;
// The record position of no record: the root's claim.
constexpr std::uint64_t no_record = ~std::uint64_t(0);
// No short name, pointing at a byte all the same (listing::add copies it).
constexpr std::string_view no_short_name("", 0);

// One entry as a scan delivers it; the name lives until the next entry.
struct cd_entry {
  std::string_view name;
  entry_kind kind = entry_kind::file;
  entry_details details;
  iso::extent place;         // a directory's extent
  std::uint64_t record = 0;  // where its (first) record is in the source
};

// What open_child needs of a subdirectory.
struct subdirectory {
  iso::extent place;
  std::uint64_t record = 0;
  std::uint16_t attr = 0;
};

class cd_dir final : public volume_dir {
 public:
  explicit cd_dir(iso::extent place) : place_(place) {}
  iso::extent place() const { return place_; }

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

 private:
  iso::extent place_;
  std::atomic<bool> indexed_{false};
  std::unordered_map<std::string, subdirectory> index_;
};

// What a search for a name found: the best match so far.
struct lookup {
  enum rank { none, by_name_rules, folded, exact };
  rank found = none;
  cd_entry entry;  // name not kept
};

class cd_volume final : public volume {
 public:
  cd_volume(source_ptr src, const iso::volume_info& info, bool short_names)
      : src_(std::move(src)),
        size_(src_->size()),
        info_(info),
        joliet_(info.has_joliet && !short_names),
        short_names_(short_names) {
    claims_.emplace(root().offset, no_record);
  }

  dir_ptr open_path(std::string_view path, open_error* error) const override {
    subdirectory at{root(), no_record, FILE_DIRECTORY};
    while (!path.empty()) {
      const std::size_t end = path.find_first_of("\\/");
      const std::string_view part = path.substr(0, end);
      path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
      if (part.empty()) continue;
      const lookup found = find(at.place, part);
      if (found.found == lookup::none) {
        *error = open_error::not_found;
        return nullptr;
      }
      if (found.entry.kind != entry_kind::directory) {
        *error = open_error::not_a_directory;
        return nullptr;
      }
      at = {found.entry.place, found.entry.record, found.entry.details.attr};
      if (!claim(at)) {
        *error = open_error::failed;
        return nullptr;
      }
    }
    *error = open_error::none;
    return std::make_unique<cd_dir>(at.place);
  }

  dir_ptr open_child(const volume_dir& parent, std::string_view name, std::uint16_t* attr,
                     open_error* error) const override {
    const cd_dir& p = static_cast<const cd_dir&>(parent);
    subdirectory s;
    if (const subdirectory* known = p.indexed() ? p.find_indexed(name) : nullptr) {
      s = *known;
    } else {
      const lookup found = find(p.place(), name);
      if (found.found != lookup::exact) {
        *error = open_error::not_found;
        return nullptr;
      }
      if (found.entry.kind != entry_kind::directory) {
        *error = open_error::not_a_directory;
        return nullptr;
      }
      s = {found.entry.place, found.entry.record, found.entry.details.attr};
    }
    if (!claim(s)) {
      *error = open_error::failed;
      return nullptr;
    }
    *attr = s.attr;
    *error = open_error::none;
    return std::make_unique<cd_dir>(s.place);
  }

  bool read(volume_dir& dir, listing& out) const override {
    cd_dir& d = static_cast<cd_dir&>(dir);
    const bool index = !d.indexed();
    if (index) d.begin_index();
    const bool readable = scan(d.place(), [&](const cd_entry& e) {
      out.add(e.name, e.kind, no_short_name, &e.details);
      if (index && e.kind == entry_kind::directory) d.add_index(e.name, {e.place, e.record, e.details.attr});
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

  void make_words(entry_details& d) const override { (void)d; }

 private:
  iso::extent root() const { return joliet_ ? info_.joliet_root : info_.primary_root; }

  // Whether the directory may be entered through its record: true when
  // that record is the first to name the extent (or named it before).
  bool claim(const subdirectory& s) const {
    if (s.place.offset >= size_) return false;
    std::lock_guard<std::mutex> hold(claims_lock_);
    const auto [it, fresh] = claims_.emplace(s.place.offset, s.record);
    return fresh || it->second == s.record;
  }

  // The DOS lookup rules: the first entry of exactly that name, otherwise
  // the first whose name folds equal, otherwise the first that the FAT name
  // rules match ("DIR." names DIR).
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
  // delivered, until f returns false.  False when not even its first
  // sector is in the source.
  template <typename F>
  bool scan(iso::extent place, F&& f) const {
    if (place.offset >= size_) return false;
    const std::uint64_t bytes = std::min(place.bytes, size_ - place.offset);
    unsigned char sector[iso::sector_bytes];
    // A file of several extents, gathered until its last record.
    char pending_name[name_cap];
    cd_entry pending;
    bool has_pending = false;
    bool go = true;
    auto deliver = [&](cd_entry& e) {
      go = f(e);
      has_pending = false;
    };
    for (std::uint64_t at = 0; go && at < bytes; at += iso::sector_bytes) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(iso::sector_bytes, bytes - at));
      if (!src_->read(place.offset + at, n, sector)) {
        if (at == 0) return false;
        break;
      }
      iso::record r;
      for (std::size_t pos = 0; go && iso::decode_record(sector + pos, n - pos, info_.high_sierra,
                                                         info_.block_bytes, &r);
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
        e.record = place.offset + at + pos;
        const bool directory = (r.flags & iso::flag_directory) != 0;
        e.kind = directory ? entry_kind::directory : entry_kind::file;
        e.details.attr = std::uint16_t((directory ? FILE_DIRECTORY : FILE_ARCHIVED) |
                                       ((r.flags & iso::flag_existence) ? FILE_HIDDEN : 0));
        e.details.size = directory ? 0 : r.data_bytes;
        e.details.words_ready = true;
        e.details.date = r.date;
        e.details.time = r.time;
        e.place = {r.data_offset, r.data_bytes};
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
  // Which record each directory extent opened so far was entered through.
  mutable std::mutex claims_lock_;
  mutable std::unordered_map<std::uint64_t, std::uint64_t> claims_;
};

}  // namespace

std::unique_ptr<volume> open_cd_volume(source_ptr src, bool short_names) {
  iso::volume_info info;
  if (!read_volume_info(*src, &info)) return nullptr;
  return std::make_unique<cd_volume>(std::move(src), info, short_names);
}
