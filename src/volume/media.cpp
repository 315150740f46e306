// Media: the table of volumes, the way from a file to one (a cue sheet, a
// container, a partition table on the way), and the volume of a disk's
// several partitions that the walk enters as folders "@N".

#include "volume/media.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/names.h"
#include "base/unicode.h"
#include "source/cd_sectors.h"
#include "source/disk.h"
#include "source/partitions.h"
#include "source/unread_formats.h"
#include "volume/archive/archive.h"
#include "volume/cd/cd_volume.h"
#include "volume/fat/fat_format.h"
#include "volume/fat/fat_volume.h"

namespace {

constexpr const char* kinds = "a FAT volume, CD image or archive";

// --- The volumes a source may hold at its start ---------------------------

bool probe_fat(const probe_bytes& p) {
  if (p.head_len < 512) return false;
  fat::geometry g;
  return fat::read_boot_sector(reinterpret_cast<const unsigned char(&)[512]>(p.head), &g);
}

constexpr std::uint64_t cd_sector = 2048;
constexpr std::uint64_t first_descriptor = 16 * cd_sector;

// From the head alone, a CD's system area: zeros, or the partition table
// or Apple map of a hybrid disc.
bool may_be_system_area(const probe_bytes& p) {
  if (p.head_len >= 512 && p.head[510] == 0x55 && p.head[511] == 0xAA) return true;
  if (p.head_len >= 2 && p.head[0] == 'E' && p.head[1] == 'R') return true;
  return std::all_of(p.head, p.head + std::min<std::size_t>(p.head_len, cd_sector),
                     [](unsigned char b) { return b == 0; });
}

bool probe_cd(const probe_bytes& p) {
  if (p.size < first_descriptor + cd_sector) return false;
  if (!p.file) return may_be_system_area(p);
  return p.has(first_descriptor + 1, "CD001") || p.has(first_descriptor + 9, "CDROM");
}

constexpr std::string_view sync_pattern("\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00", 12);

bool probe_raw_sectors(const probe_bytes& p) {
  if (p.has(0, sync_pattern)) return true;
  if (!p.file) return false;
  return p.has(16 * 2352, sync_pattern) || p.has(16 * 2448, sync_pattern);
}

using volume_opener = std::unique_ptr<volume> (*)(const source_ptr& src, const probe_bytes& p,
                                                 const medium_options& o, std::uint64_t* held);

std::unique_ptr<volume> fat_open(const source_ptr& src, const probe_bytes&, const medium_options& o,
                                 std::uint64_t*) {
  return open_fat_volume(src, o.short_names, o.names, may_begin_medium);
}

std::unique_ptr<volume> cd_open(const source_ptr& src, const probe_bytes&, const medium_options& o,
                                std::uint64_t*) {
  return open_cd_volume(src, o.short_names, o.names, may_begin_medium);
}

std::unique_ptr<volume> raw_cd_open(const source_ptr& src, const probe_bytes&, const medium_options& o,
                                    std::uint64_t*) {
  source_ptr raw = detect_raw_sectors(src);
  return raw ? open_cd_volume(std::move(raw), o.short_names, o.names, may_begin_medium)
             : nullptr;
}

std::unique_ptr<volume> archive_open(const source_ptr& src, const probe_bytes& p, const medium_options& o,
                                     std::uint64_t* held) {
  if (o.walk) return open_entered_archive(src, o.names, held, &p, may_begin_medium);
  return open_archive_volume(src, o.short_names, o.names, &p, may_begin_medium);
}

// The volumes, each told by its probe: an archive only when the source is
// no FAT volume or CD image (a ZIP's end record may lie at the end of any
// image).  A new kind of volume is a reader of its own and a row here.
struct volume_row {
  const char* name;
  bool (*probe)(const probe_bytes&);
  volume_opener open;
};
constexpr volume_row volume_rows[] = {
    {"FAT", probe_fat, fat_open},
    {"CD", probe_cd, cd_open},
    {"raw CD sectors", probe_raw_sectors, raw_cd_open},
    {"archive", may_be_archive, archive_open},
};

std::unique_ptr<volume> volume_at_start(const source_ptr& src, const probe_bytes& p, const medium_options& o,
                                        std::uint64_t* held) {
  for (const volume_row& row : volume_rows) {
    if (!row.probe(p)) continue;
    std::uint64_t h = 0;
    if (std::unique_ptr<volume> v = row.open(src, p, o, &h)) {
      *held += h;
      return v;
    }
  }
  return nullptr;
}

bool probe_partition_table(const probe_bytes& p) {
  return p.head_len >= 512 && p.head[510] == 0x55 && p.head[511] == 0xAA;
}

// A cue sheet: text of at most 64 KiB whose first word is a cue command.
bool probe_cue_sheet(const probe_bytes& p) {
  if (p.size > (std::uint64_t(64) << 10) || p.head_len == 0) return false;
  return begins_cue_sheet(std::string_view(reinterpret_cast<const char*>(p.head), p.head_len));
}

// --- A disk's several partitions, as folders "@N" ---------------------------

class partitions_volume final : public volume {
 public:
  struct part {
    int number;
    std::unique_ptr<volume> vol;
  };
  partitions_volume(std::vector<part> parts, code_page names) : parts_(std::move(parts)), names_(names) {
    for (const part& p : parts_) concurrent_ = concurrent_ && p.vol->concurrent();
  }

  dir_ptr open_path(std::string_view path, open_error* error, lookup_cache* lookups) const override {
    while (!path.empty() && (path.front() == '\\' || path.front() == '/')) path.remove_prefix(1);
    if (path.empty()) return std::make_unique<part_dir>(-1, nullptr);
    const std::size_t end = path.find_first_of("\\/");
    const std::string_view first = path.substr(0, end);
    const int i = index_of(first);
    if (i < 0) {
      *error = open_error::not_found;
      return nullptr;
    }
    dir_ptr inner = parts_[std::size_t(i)].vol->open_path(
        end == std::string_view::npos ? std::string_view() : path.substr(end + 1), error, lookups);
    if (!inner) return nullptr;
    return std::make_unique<part_dir>(i, std::move(inner));
  }

  dir_ptr open_child(const volume_dir& parent, std::string_view name, std::uint16_t* attr,
                     open_error* error) const override {
    const part_dir& d = static_cast<const part_dir&>(parent);
    if (d.part < 0) {
      const int i = index_of(name);
      if (i < 0) {
        *error = open_error::not_found;
        return nullptr;
      }
      dir_ptr inner = parts_[std::size_t(i)].vol->open_path("", error);
      if (!inner) return nullptr;
      *attr = FILE_DIRECTORY;
      return std::make_unique<part_dir>(i, std::move(inner));
    }
    dir_ptr inner = vol_of(d).open_child(*d.inner, name, attr, error);
    if (!inner) return nullptr;
    return std::make_unique<part_dir>(d.part, std::move(inner));
  }

  bool read(volume_dir& dir, listing& out) const override {
    part_dir& d = static_cast<part_dir&>(dir);
    if (d.part >= 0) return vol_of(d).read(*d.inner, out);
    for (const part& p : parts_) {
      entry_details details;
      details.attr = FILE_DIRECTORY;
      details.words_ready = true;
      out.add(folder_name(p.number), entry_kind::directory, {}, &details);
    }
    return true;
  }

  bool details(const volume_dir& dir, const listed_entry& e, detail_wants want,
               entry_details* out) const override {
    const part_dir& d = static_cast<const part_dir&>(dir);
    if (d.part >= 0) return vol_of(d).details(*d.inner, e, want, out);
    if (index_of(e.name) < 0) return false;
    *out = entry_details();
    out->attr = FILE_DIRECTORY;
    out->words_ready = true;
    return true;
  }

  void make_words(entry_details& d) const override { parts_.front().vol->make_words(d); }

  source_ptr file_bytes(const volume_dir& dir, std::string_view name, copy_budget* copies,
                        open_error* error) const override {
    return in_part(dir, error, [&](const volume& v, const volume_dir& d) {
      return v.file_bytes(d, name, copies, error);
    });
  }

  source_ptr named_file_bytes(const volume_dir& dir, std::string_view name, copy_budget* copies,
                              open_error* error) const override {
    return in_part(dir, error, [&](const volume& v, const volume_dir& d) {
      return v.named_file_bytes(d, name, copies, error);
    });
  }

  bool may_hold_archive(const volume_dir& dir, const listed_entry& e) const override {
    const part_dir& d = static_cast<const part_dir&>(dir);
    return d.part >= 0 && vol_of(d).may_hold_archive(*d.inner, e);
  }

  bool concurrent() const override { return concurrent_; }
  bool helpers_gain() const override {
    for (const part& p : parts_)
      if (p.vol->helpers_gain()) return true;
    return false;
  }
  code_page dos_names() const override { return names_; }

 private:
  struct part_dir final : volume_dir {
    part_dir(int p, dir_ptr d) : part(p), inner(std::move(d)) {}
    int part;  // -1: the root of "@N" folders
    dir_ptr inner;
  };

  // A file of a partition's directory (the root of "@N" folders holds none).
  template <class Bytes>
  source_ptr in_part(const volume_dir& dir, open_error* error, const Bytes& bytes) const {
    const part_dir& d = static_cast<const part_dir&>(dir);
    if (d.part < 0) {
      *error = open_error::failed;
      return nullptr;
    }
    return bytes(vol_of(d), *d.inner);
  }
  static std::string folder_name(int number) { return "@" + std::to_string(number); }
  const volume& vol_of(const part_dir& d) const { return *parts_[std::size_t(d.part)].vol; }
  int index_of(std::string_view name) const {
    for (std::size_t i = 0; i < parts_.size(); ++i)
      if (name == folder_name(parts_[i].number)) return int(i);
    return -1;
  }

  std::vector<part> parts_;
  code_page names_;
  bool concurrent_ = true;
};

// The volumes in the partitions of disk (a source with a partition table).
std::unique_ptr<volume> in_partitions(const source_ptr& disk, const medium_options& o, std::uint64_t* held,
                                      std::string* reason, medium_end* end) {
  std::vector<partitions_volume::part> found;
  bool listed = false;
  bool extended = false;
  const bool all = o.partition == 0 && o.partitions_as_folders;
  for_each_partition(*disk, [&](int number, std::uint64_t offset, std::uint64_t length) {
    if (o.partition != 0 && number != o.partition) return true;
    listed = true;
    // An extended partition holds the logical ones, not a volume.
    if ((extended = is_extended_partition(*disk, number))) return o.partition == 0;
    source_ptr slice = slice_source(disk, offset, length);
    probe_bytes p;
    if (!p.fill(*slice)) return o.partition == 0;
    if (std::unique_ptr<volume> v = volume_at_start(slice, p, o, held))
      found.push_back({number, std::move(v)});
    return o.partition == 0 && (all || found.empty());
  });
  if (found.size() == 1) {
    *end = medium_end::opened;
    return std::move(found.front().vol);
  }
  if (!found.empty()) {
    *end = medium_end::opened;
    return std::make_unique<partitions_volume>(std::move(found), o.names);
  }
  *end = medium_end::refused;
  const std::string number = std::to_string(o.partition);
  if (o.partition == 0)
    *reason = std::string("no partition holds ") + kinds;
  else if (!listed)
    *reason = "no partition " + number;
  else if (extended)
    *reason = "partition " + number + " is an extended partition";
  else
    *reason = "partition " + number + " is not " + kinds;
  return nullptr;
}

// The volume a disk holds (at its start, or in its partitions).  known: a
// medium already (a container or a cue sheet led here), so that holding
// none is a reason, not silence; start_tried: no volume is at its start
// (tried already).
std::unique_ptr<volume> in_disk(const source_ptr& disk, const probe_bytes& p, const medium_options& o,
                                bool known, bool start_tried, std::uint64_t* held, std::string* reason,
                                medium_end* end) {
  if (std::unique_ptr<volume> v = start_tried ? nullptr : volume_at_start(disk, p, o, held)) {
    if (o.partition == 0) {
      *end = medium_end::opened;
      return v;
    }
    // A volume at the start is not a partition table, whatever its last
    // bytes hold.
    *held = 0;
    *end = medium_end::refused;
    *reason = "no partition " + std::to_string(o.partition) + " (the image holds one volume)";
    return nullptr;
  }
  if (o.partition < 0) {
    *end = medium_end::refused;
    *reason = "no partition " + std::to_string(o.partition);
    return nullptr;
  }
  if (probe_partition_table(p) && has_partition_table(*disk))
    return in_partitions(disk, o, held, reason, end);
  if (o.partition != 0) {
    *end = medium_end::refused;
    *reason = "no partition " + std::to_string(o.partition);
    return nullptr;
  }
  const char* unread = unread_format(p, o.walk);
  *end = unread || known ? medium_end::refused : medium_end::none;
  *reason = unread ? unread : std::string("not ") + kinds;
  return nullptr;
}

}  // namespace

opened_medium open_medium(source_ptr file, const std::string& path, const file_opener& open,
                          const medium_options& o) {
  opened_medium m;
  probe_bytes p;
  if (!p.fill(*file)) {
    m.reason = std::string("not ") + kinds;
    return m;
  }
  // A cue sheet's data track, or a container's virtual disk, in place of
  // the file: a medium whatever it then holds.  Only the first bytes are
  // looked at before a volume at the start is tried, the last only after
  // (a member inflated as it is read has them once it is inflated whole;
  // a fixed VHD is its disk's bytes with a footer after them).
  source_ptr inner;
  const char* unreadable = nullptr;
  bool start_tried = false;  // (of the file itself)
  if (probe_cue_sheet(p) && looks_like_cue_sheet(*file)) {
    inner = open_cue_sheet(*file, path, &m.reason, open);
    unreadable = "the cue sheet's data track cannot be read";
  } else if (may_be_container(p, true)) {
    inner = open_disk(file, path, &m.reason, open, &p);
    unreadable = "its virtual disk cannot be read";
  } else if (o.partition == 0) {
    if ((m.vol = volume_at_start(file, p, o, &m.held))) {
      m.end = medium_end::opened;
      return m;
    }
    m.held = 0;
    start_tried = true;
  }
  if (!unreadable && may_be_container(p)) {
    inner = open_disk(file, path, &m.reason, open, &p);
    unreadable = "its virtual disk cannot be read";
  }
  if (unreadable && !inner) {
    m.end = medium_end::refused;
    return m;
  }
  const bool known = inner && inner != file;
  if (known) {
    file = std::move(inner);
    if (!p.fill(*file)) {
      m.end = medium_end::refused;
      m.reason = unreadable;
      return m;
    }
  }
  m.vol = in_disk(file, p, o, known, start_tried && !known, &m.held, &m.reason, &m.end);
  if (!m.vol) m.held = 0;
  return m;
}

bool may_begin_medium(const probe_bytes& p) {
  if (probe_cue_sheet(p) || may_be_container(p) || probe_partition_table(p)) return true;
  for (const volume_row& row : volume_rows)
    if (row.probe(p)) return true;
  // A medium of a kind not read, for the line that says so.
  return unread_format(p, true) != nullptr;
}

namespace {

// The last name of a path ("/" or "\" before it).
std::string_view last_name(std::string_view path) {
  const std::size_t at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

source_error source_error_of(open_error e) {
  switch (e) {
    case open_error::out_of_descriptors: return source_error::no_descriptors;
    case open_error::not_found: return source_error::not_found;
    default: return source_error::failed;
  }
}

bool is_cue_name(std::string_view name) {
  return name.size() > 4 && folded_equal(name.substr(name.size() - 4), ".cue");
}

}  // namespace

entered_medium enter_medium(const volume& on, const volume_dir& dir, std::string_view name, copy_budget* copies,
                            bool only_tell, bool by_name_rules) {
  entered_medium m;
  source_ptr bytes =
      by_name_rules ? on.named_file_bytes(dir, name, copies, &m.error) : on.file_bytes(dir, name, copies, &m.error);
  if (!bytes) {
    // A member that cannot be read is tried only by its name (a medium's).
    if (m.error == open_error::compressed) m.reason = "compressed by a method that is not read";
    if (m.error == open_error::encrypted) m.reason = "encrypted";
    if (m.error == open_error::failed || m.error == open_error::not_found || !m.reason.empty())
      m.error = open_error::not_a_directory;
    return m;
  }
  m.bytes = bytes->size();
  // The files it names: beside it, in the same directory, by their last
  // name whatever the path they were written with.
  open_error shortage = open_error::none;
  const file_opener beside = [&](const std::string& path, source_error* error) -> source_ptr {
    open_error e = open_error::none;
    source_ptr s = on.named_file_bytes(dir, last_name(path), copies, &e);
    if (!s) {
      *error = source_error_of(e);
      if (e == open_error::out_of_descriptors || e == open_error::out_of_memory) shortage = e;
    }
    return s;
  };
  medium_options o;
  o.names = on.dos_names();
  o.partitions_as_folders = true;
  o.walk = true;
  opened_medium opened = open_medium(std::move(bytes), std::string(name), beside, o);
  if (shortage != open_error::none && !opened.vol) {
    m.error = shortage;
    return m;
  }
  if (!opened.vol) {
    m.error = open_error::not_a_directory;
    if (opened.end == medium_end::refused) m.reason = std::move(opened.reason);
    return m;
  }
  if (only_tell) {
    m.error = open_error::not_a_directory;
    m.reason = "it lies deeper than " + std::to_string(max_medium_depth) + " media";
    return m;
  }
  m.vol = std::move(opened.vol);
  m.held = opened.held;
  return m;
}

std::vector<std::string> files_of_sheets(const volume& on, const volume_dir& dir, const listing& entries) {
  std::vector<std::string> named;
  std::size_t pos = 0;
  listed_entry e;
  while (entries.next(&pos, &e)) {
    if (e.kind == entry_kind::directory || !is_cue_name(e.name)) continue;
    open_error error = open_error::none;
    copy_budget room(std::uint64_t(64) << 10);  // a sheet in an archive, inflated (outlives it)
    source_ptr sheet = on.file_bytes(dir, e.name, &room, &error);
    if (!sheet || !looks_like_cue_sheet(*sheet)) continue;
    for (const std::string& file : cue_sheet_files(*sheet)) named.emplace_back(last_name(file));
  }
  return named;
}

bool way_through_media(const volume& on, std::string_view path, lookup_cache* lookups, copy_budget* copies,
                       media_way* out) {
  *out = media_way();
  out->vol = &on;
  open_error error = open_error::none;
  if (on.open_path(path, &error, lookups)) {
    out->path = std::string(path);
    return true;
  }
  const volume* vol = &on;
  std::string at;  // the path on vol so far
  while (!path.empty()) {
    const std::size_t end = path.find_first_of("\\/");
    const std::string_view name = path.substr(0, end);
    path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
    if (name.empty()) continue;
    const std::string next = at.empty() ? std::string(name) : at + "\\" + std::string(name);
    const bool inside = vol != &on;
    if (vol->open_path(next, &error, inside ? nullptr : lookups)) {
      at = next;
      out->steps.push_back({std::string(name), false});
      continue;
    }
    dir_ptr dir = vol->open_path(at, &error, inside ? nullptr : lookups);
    if (!dir || int(out->entered.size()) >= max_medium_depth) return false;
    entered_medium m = enter_medium(*vol, *dir, name, copies, false, true);
    if (!m.vol) return false;
    out->entered.push_back(std::move(m.vol));
    vol = out->entered.back().get();
    at.clear();
    out->steps.push_back({std::string(name), true});
  }
  out->vol = vol;
  out->path = at;
  return true;
}
