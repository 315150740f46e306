// The tree of an archive's members and the volume over it.
//
// Nodes live in one vector and their names in one string: the root is
// node 0, each directory keeps its children as a list in the order the
// headers gave them, and an index finds a directory by its parent and
// exact name while the tree is built and when the walk opens a child.

#include "volume/archive/archive_tree.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <utility>

#include "volume/archive/formats.h"

#include "base/codepage.h"
#include "base/unicode.h"
#include "host/local_time.h"

namespace archive {

const unsigned char* header_reader::at(std::uint64_t pos, std::size_t len) {
  if (len > max_request || pos > size_ || size_ - pos < len) return nullptr;
  if (memory_) return memory_ + pos;
  if (pos >= start_ && pos - start_ <= buf_.size() && buf_.size() - (pos - start_) >= len)
    return buf_.data() + (pos - start_);
  const std::size_t want = std::size_t(std::min<std::uint64_t>(std::max(len, window_), size_ - pos));
  buf_.resize(want);
  start_ = pos;
  if (src_.read(pos, want, buf_.data())) return buf_.data();
  // The stretch beyond the request may be what cannot be read.
  buf_.resize(len);
  if (src_.read(pos, len, buf_.data())) return buf_.data();
  buf_.clear();
  return nullptr;
}

namespace {

// An FNV-1a hash with the parent mixed into the start value, so equal names in different
// directories spread out. The last step folds high bits down because the index uses the low bits
// as its slot number. Insertion, growth and lookup must all hash alike.
std::uint64_t name_hash(std::uint32_t parent, std::string_view name) {
  std::uint64_t h = 14695981039346656037ull ^ parent;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h ^ (h >> 29);
}

constexpr std::uint16_t stored_bits = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED;

}  // namespace

tree_builder::tree_builder(code_page names) : dos_names_(names) {
  nodes_.emplace_back();
  nodes_[0].kind = entry_kind::directory;
  nodes_[0].details.attr = FILE_DIRECTORY;
  nodes_[0].details.words_ready = true;
  nodes_[0].details.date = fdate_1980;
  index_.assign(64, 0);
}

// Appends the node at the tail of its parent's list without looking for duplicates; entering
// directories in the index is left to child_dir.
std::uint32_t tree_builder::add_node(std::uint32_t parent, std::string_view name, entry_kind kind) {
  node n;
  n.name_at = std::uint32_t(names_.size());
  n.name_len = std::uint32_t(name.size());
  n.parent = parent;
  n.kind = kind;
  names_.append(name);
  const auto id = std::uint32_t(nodes_.size());
  nodes_.push_back(n);
  // Taken after the push_back, which may move the nodes and would leave an earlier reference
  // dangling.
  node& p = nodes_[parent];
  if (p.first_child == 0)
    p.first_child = id;
  else
    nodes_[p.last_child].next = id;
  p.last_child = id;
  return id;
}

void tree_builder::grow_index() {
  std::vector<std::uint32_t> old(index_.size() * 2, 0);
  old.swap(index_);
  const std::size_t mask = index_.size() - 1;
  for (std::uint32_t id : old) {
    if (id == 0) continue;
    const node& n = nodes_[id];
    // No hashes are stored, so each one is worked out again from the node's parent and name.
    std::size_t at = name_hash(n.parent, std::string_view(names_).substr(n.name_at, n.name_len)) & mask;
    while (index_[at] != 0) at = (at + 1) & mask;
    index_[at] = id;
  }
}

// Finds or makes the directory of exactly this name. The probe stops at a free slot, which is also
// where a new directory goes.
std::uint32_t tree_builder::child_dir(std::uint32_t parent, std::string_view name, bool* made) {
  const std::size_t mask = index_.size() - 1;
  std::size_t at = name_hash(parent, name) & mask;
  for (; index_[at] != 0; at = (at + 1) & mask) {
    const node& n = nodes_[index_[at]];
    if (n.parent == parent && std::string_view(names_).substr(n.name_at, n.name_len) == name) {
      *made = false;
      return index_[at];
    }
  }
  const std::uint32_t id = add_node(parent, name, entry_kind::directory);
  nodes_[id].details = nodes_[0].details;
  index_[at] = id;
  // At least half the slots stay free, so every probe meets a free one and ends. With 64 slots the
  // 33rd directory (66 > 64) doubles the index to 128.
  if (++dirs_ * 2 > index_.size()) grow_index();
  *made = true;
  return id;
}

namespace {

// Where the first "/" or "\\" of s is (npos: none), and whether s is
// nothing but them.  By hand: find_first_of looks each character up in
// the set with a call of its own.
std::size_t separator_at(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '/' || s[i] == '\\') return i;
  return std::string_view::npos;
}
bool only_separators(std::string_view s) {
  for (char c : s)
    if (c != '/' && c != '\\') return false;
  return true;
}

}  // namespace

void tree_builder::add(std::string_view path, bool directory, const entry_details& d, const member_data* data) {
  // The tree stops growing where its counts would pass what a node holds.
  if (nodes_.size() + path.size() / 2 + 2 >= std::numeric_limits<std::uint32_t>::max() ||
      names_.size() + path.size() >= std::numeric_limits<std::uint32_t>::max())
    return;
  std::uint32_t parent = 0;
  std::string_view last;
  for (;;) {
    const std::size_t end = separator_at(path);
    const std::string_view part = path.substr(0, end);
    path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
    const bool final_part = end == std::string_view::npos || only_separators(path);
    if (!part.empty() && part != ".") {
      if (final_part) {
        last = part;
        break;
      }
      bool made;
      parent = child_dir(parent, part, &made);
    }
    if (final_part) break;
  }
  if (last.empty()) return;  // the root itself, or no name at all
  entry_details details = d;
  if (directory) {
    bool made;
    const std::uint32_t id = child_dir(parent, last, &made);
    details.attr = std::uint16_t((details.attr & stored_bits) | FILE_DIRECTORY);
    details.size = 0;
    nodes_[id].details = details;
  } else {
    details.attr &= stored_bits & ~FILE_DIRECTORY;
    node& file = nodes_[add_node(parent, last, entry_kind::file)];
    file.details = details;
    if (data && access_ && data_.size() < std::numeric_limits<std::uint32_t>::max() - 1) {
      data_.push_back(*data);
      file.data = std::uint32_t(data_.size());
    }
  }
}

namespace {

// An open directory is just a node number, so it has meaning only together with the volume that
// made it.
class archive_dir final : public volume_dir {
 public:
  explicit archive_dir(std::uint32_t node) : node_(node) {}
  std::uint32_t node() const { return node_; }
  // Where the last file asked for by name was found: files are asked for
  // in listing order, so the next one is found from there at once.  A
  // hint only, shared by threads without order.
  std::atomic<std::uint32_t>& last_found() const { return last_found_; }

 private:
  std::uint32_t node_;
  mutable std::atomic<std::uint32_t> last_found_{0};
};

}  // namespace

// The volume: the builder's tree, kept as it was made.
class tree_volume final : public volume {
 public:
  tree_volume(tree_builder&& t, source_ptr src, bool settled)
      : dos_names_(t.dos_names_),
        names_(std::move(t.names_)),
        nodes_(std::move(t.nodes_)),
        index_(std::move(t.index_)),
        data_(std::move(t.data_)),
        access_(t.access_),
        test_(t.test_),
        bytes_(src ? src->size() : 0),
        src_(data_.empty() ? nullptr : std::move(src)),
        settled_(settled) {}

  bool holds_bytes() const { return src_ != nullptr; }

  code_page dos_names() const override { return dos_names_; }

  // The tree is in memory: lookups need no listing kept for them.
  dir_ptr open_path(std::string_view path, open_error* error, lookup_cache* lookups) const override {
    (void)lookups;
    std::uint32_t at = 0;
    while (!path.empty()) {
      const std::size_t end = separator_at(path);
      const std::string_view part = path.substr(0, end);
      path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
      if (part.empty()) continue;
      if (!find_dir(at, part, &at, error)) return nullptr;
    }
    *error = open_error::none;
    return std::make_unique<archive_dir>(at);
  }

  dir_ptr open_child(const volume_dir& parent, std::string_view name, std::uint16_t* attr,
                     open_error* error) const override {
    std::uint32_t at;
    if (!find_dir(static_cast<const archive_dir&>(parent).node(), name, &at, error)) return nullptr;
    *attr = nodes_[at].details.attr;
    *error = open_error::none;
    return std::make_unique<archive_dir>(at);
  }

  bool read(volume_dir& dir, listing& out) const override {
    for (std::uint32_t c = nodes_[static_cast<archive_dir&>(dir).node()].first_child; c != 0; c = nodes_[c].next)
      out.add(name(c), nodes_[c].kind, {}, &nodes_[c].details);
    return true;
  }

  bool details(const volume_dir& dir, const listed_entry& e, detail_wants want,
               entry_details* out) const override {
    (void)want;
    if (e.has_details) {
      *out = e.details;
      return true;
    }
    // Without details in the entry, the first child of exactly that name answers, even when
    // several share it.
    for (std::uint32_t c = nodes_[static_cast<const archive_dir&>(dir).node()].first_child; c != 0;
         c = nodes_[c].next)
      if (name(c) == e.name) {
        *out = nodes_[c].details;
        return true;
      }
    return false;
  }

  source_ptr file_bytes(const volume_dir& dir, std::string_view file, copy_budget* copies,
                        open_error* error) const override {
    *error = open_error::failed;
    const std::uint32_t c = member_with_data(dir, file);
    if (c == 0) return nullptr;
    return access_->bytes(src_, data_[nodes_[c].data - 1], nodes_[c].details.size, copies, error, test_);
  }

  source_ptr named_file_bytes(const volume_dir& dir, std::string_view file, copy_budget* copies,
                              open_error* error) const override {
    if (source_ptr s = file_bytes(dir, file, copies, error)) return s;
    for (std::uint32_t c = nodes_[static_cast<const archive_dir&>(dir).node()].first_child; c != 0; c = nodes_[c].next)
      if (nodes_[c].kind == entry_kind::file && name(c) != file && folded_equal(name(c), file))
        return file_bytes(dir, name(c), copies, error);
    return nullptr;
  }

  std::uint64_t archive_bytes() const override { return bytes_; }
  bool helpers_gain() const override { return false; }

  bool may_hold_archive(const volume_dir& dir, const listed_entry& e) const override {
    // Settled, the members still told were tried already.
    const std::uint32_t c = member_with_data(dir, e.name);
    if (c == 0) return false;
    if (settled_) return true;
    const member_data& where = data_[nodes_[c].data - 1];
    // One whose bytes cannot be read is tried by its name, so that the
    // walk says why a medium is not entered; so is every member of an
    // archive inflated as it is read (their headers lie all over it).
    if (!access_->readable(where) || src_->far_reads_cost()) return named_as_medium(e.name);
    member_probe probe(false, test_);
    return access_->may_hold(probe, src_, where, nodes_[c].details.size);
  }

  void make_words(entry_details& d) const override {
    if (d.words_ready) return;
    host::local_words(d.unix_time, &d.date, &d.time);
    d.words_ready = true;
  }

 private:
  // The member file `file` of dir whose bytes the archive tells where to
  // find; 0 when there is none.  Looked for from where the last one was
  // found, as a directory's files are asked for in listing order.
  std::uint32_t member_with_data(const volume_dir& dir, std::string_view file) const {
    if (!src_) return 0;
    // An archive that is a drive keeps its members apart when the walk
    // first asks for one, not when every drive is opened.
    if (!settled_)
      std::call_once(apart_, [this] { tree_builder::keep_apart(nodes_, data_, access_->lead, src_->size()); });
    const auto& d = static_cast<const archive_dir&>(dir);
    const std::uint32_t first = nodes_[d.node()].first_child;
    const std::uint32_t hint = d.last_found().load(std::memory_order_relaxed);
    const auto is_it = [&](std::uint32_t id) { return nodes_[id].kind == entry_kind::file && name(id) == file; };
    std::uint32_t c = hint != 0 ? hint : first;
    while (c != 0 && !is_it(c)) c = nodes_[c].next;
    for (c = c != 0 ? c : first; c != 0 && c != hint && !is_it(c);) c = nodes_[c].next;
    if (c == 0 || !is_it(c)) return 0;
    d.last_found().store(nodes_[c].next, std::memory_order_relaxed);
    return nodes_[c].data != 0 ? c : 0;
  }

  std::string_view name(std::uint32_t id) const {
    return std::string_view(names_).substr(nodes_[id].name_at, nodes_[id].name_len);
  }

  // The subdirectory `part` of directory `parent` by the DOS rules: the
  // directory of exactly that name, otherwise the first entry whose name
  // folds equal, which must then be a directory.
  bool find_dir(std::uint32_t parent, std::string_view part, std::uint32_t* out, open_error* error) const {
    // The index holds directories alone, so a hit here needs no check of the kind.
    const std::size_t mask = index_.size() - 1;
    for (std::size_t at = std::size_t(name_hash(parent, part)) & mask; index_[at] != 0; at = (at + 1) & mask) {
      const std::uint32_t id = index_[at];
      if (nodes_[id].parent == parent && name(id) == part) {
        *out = id;
        return true;
      }
    }
    std::uint32_t folded = 0;
    for (std::uint32_t c = nodes_[parent].first_child; c != 0; c = nodes_[c].next) {
      // A directory of this exact name would have been found through the index, so this is a file.
      // It wins over a folded match: with a directory "Docs" and a file "docs", asking for "docs"
      // fails while "DOCS" opens "Docs".
      if (name(c) == part) {
        *error = open_error::not_a_directory;
        return false;
      }
      if (folded == 0 && folded_equal(name(c), part)) folded = c;
    }
    if (folded == 0) {
      *error = open_error::not_found;
      return false;
    }
    if (nodes_[folded].kind != entry_kind::directory) {
      *error = open_error::not_a_directory;
      return false;
    }
    *out = folded;
    return true;
  }

  code_page dos_names_;
  std::string names_;
  // (Where the members' bytes are, nodes_[].data and data_, is settled
  // once, under apart_, before any member's bytes are asked for.)
  mutable std::vector<tree_builder::node> nodes_;
  std::vector<std::uint32_t> index_;
  mutable std::vector<member_data> data_;
  const member_access* access_;  // set whenever data_ holds any
  medium_test test_;
  mutable std::once_flag apart_;
  std::uint64_t bytes_;  // the archive's size
  source_ptr src_;
  const bool settled_;  // only members that may hold an archive keep their data
};

// Of members whose data overlap (many entries that name the same bytes, or
// a member inside another's data), only the first by place, the first
// listed among those of the same place, keeps where its bytes are: it
// alone may be entered, so that the same bytes are never entered twice.
// Each keeps the place of the next one's header, which its data must not
// pass (where a member's header lies at its place, as ZIP's local header,
// its length is told only there: lead bytes at least).  A member whose
// bytes would pass the end of the archive (size bytes) is never entered
// and hides no other.
void tree_builder::keep_apart(std::vector<node>& nodes, std::vector<member_data>& data, std::uint64_t lead,
                              std::uint64_t size) {
  if (data.empty()) return;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
  order.reserve(data.size());
  for (std::uint32_t id = 0; id < nodes.size(); ++id) {
    if (nodes[id].data == 0 || nodes[id].kind != entry_kind::file) continue;
    const member_data& d = data[nodes[id].data - 1];
    const std::uint64_t room = d.place <= size ? size - d.place : 0;
    if (room >= lead && d.packed <= room - lead)
      order.emplace_back(d.place, id);
    else
      nodes[id].data = 0;
  }
  std::sort(order.begin(), order.end());
  member_data* before = nullptr;
  std::uint64_t end = 0;
  for (const auto& [at, id] : order) {
    if (before && at < end) {
      nodes[id].data = 0;
      continue;
    }
    member_data& d = data[nodes[id].data - 1];
    if (before) before->next_header = at;
    before = &d;
    end = at + lead + d.packed;  // within size
  }
}

std::unique_ptr<volume> tree_builder::finish(source_ptr src, bool settle, bool* kept) {
  settle = settle && src;
  if (settle) {
    bool any = false;
    if (!data_.empty()) {
      keep_apart(nodes_, data_, access_->lead, src->size());
      member_probe probe(false, test_);
      for (node& n : nodes_) {
        if (n.data == 0) continue;
        const member_data& where = data_[n.data - 1];
        const bool tried = access_->readable(where) && !src->far_reads_cost()
                               ? access_->may_hold(probe, src, where, n.details.size)
                               : named_as_medium(std::string_view(names_.data() + n.name_at, n.name_len));
        if (n.kind == entry_kind::file && tried)
          any = true;
        else
          n.data = 0;
      }
    }
    if (!any) std::vector<member_data>().swap(data_);
  }
  std::unique_ptr<volume> v = std::make_unique<tree_volume>(std::move(*this), std::move(src), settle);
  if (kept) *kept = static_cast<tree_volume&>(*v).holds_bytes();
  return v;
}

namespace {

// The members of the formats whose place is the data itself, read when
// stored, in place, and never unpacked: ARJ, LZH and RAR.
source_ptr stored_member_bytes(const source_ptr& src, const member_data& where, std::uint64_t size,
                               copy_budget* copies, open_error* error, medium_test test) {
  (void)copies, (void)test;
  if (where.encrypted) {
    *error = open_error::encrypted;
    return nullptr;
  }
  if (where.method != 0) {
    *error = open_error::compressed;
    return nullptr;
  }
  *error = open_error::failed;
  if (where.packed != size || where.place > src->size() || src->size() - where.place < size) return nullptr;
  *error = open_error::none;
  return slice_source(src, where.place, size);
}

bool stored_member_may_hold(member_probe& probe, const source_ptr& src, const member_data& where,
                            std::uint64_t size) {
  return !where.encrypted && where.method == 0 && where.packed == size &&
         stored_may_hold_archive(src, where.place, size, probe.test());
}

bool stored_member_readable(const member_data& where) { return !where.encrypted && where.method == 0; }

}  // namespace

const member_access stored_members{0, stored_member_bytes, stored_member_may_hold, stored_member_readable};

std::string cp437_name(std::string_view bytes) {
  std::string s;
  append_cp437(bytes, s);
  return s;
}

std::string utf8_name(std::string_view bytes) {
  std::string s;
  append_utf8_checked(bytes, s);
  return s;
}

std::uint16_t dos_attributes(std::uint32_t stored) { return std::uint16_t(stored & stored_bits); }

std::uint16_t unix_attributes(std::uint32_t mode, bool directory) {
  if (directory) return FILE_DIRECTORY;
  // Mode 0644 gives the archive bit alone, 0444 adds read-only.
  return std::uint16_t(FILE_ARCHIVED | ((mode & 0200) ? 0 : FILE_READONLY));
}

}  // namespace archive
