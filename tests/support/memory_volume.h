// A volume held in memory for the engine's tests: a tree stated in a few
// lines, with faults to inject (no descriptor left past a number of open
// directories, memory running out on a helper, slow directories, entries
// that vanish between their listing and their use) and counts of what the
// walk asked of it.  Directories may be entered twice (an endless tree).
// A file may hold bytes (an archive for the walk to enter), given in place.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "volume/volume.h"

struct mem_node;

// One entry of a directory: a name and what it leads to.
struct mem_entry {
  std::string name;
  mem_node* node;
};

struct mem_node {
  bool dir = false;
  std::uint64_t size = 0;
  FDATE date = 0x2021;
  FTIME time = 0;
  std::uint16_t attr = 0;
  bool has_bytes = false;  // a file whose bytes the volume gives
  std::vector<unsigned char> bytes;
  std::vector<mem_entry> entries;
  std::unordered_map<std::string, std::size_t> index;  // of entries, by name
};

class memory_volume : public volume {
 public:
  using volume::open_path;
  memory_volume() { root_ = make(true); }

  code_page dos_names() const override { return code_page(); }
  std::uint64_t archive_bytes() const override { return archive_size; }
  bool helpers_gain() const override { return archive_size == 0; }

  mem_node* root() { return root_; }
  mem_node* dir(mem_node* parent, std::string name) {
    mem_node* n = make(true);
    add(parent, std::move(name), n);
    return n;
  }
  mem_node* file(mem_node* parent, std::string name, std::uint64_t size = 0, FDATE date = 0x2021) {
    mem_node* n = make(false);
    n->size = size;
    n->date = date;
    add(parent, std::move(name), n);
    return n;
  }
  // A file that holds these bytes, listed as a file (the others are of
  // unknown kind until looked at, as on a host that does not tell).
  mem_node* file(mem_node* parent, std::string name, std::vector<unsigned char> bytes, FDATE date = 0x2021) {
    mem_node* n = file(parent, std::move(name), bytes.size(), date);
    n->has_bytes = true;
    n->bytes = std::move(bytes);
    return n;
  }
  // Enters an existing directory again under another name.
  void link(mem_node* parent, std::string name, mem_node* target) { add(parent, std::move(name), target); }

  // Faults.  Opens fail for want of descriptors while this many directories
  // are open (0: never).
  std::atomic<long> max_open{0};
  // Reads on a thread other than `writer` throw bad_alloc while this is
  // above zero (each throw takes one); reads on any thread, while
  // writer_throws is.
  mutable std::atomic<int> helper_throws{0};
  mutable std::atomic<int> writer_throws{0};
  std::thread::id writer = std::this_thread::get_id();
  // A directory whose name begins with "slow" takes this long to read.
  std::chrono::microseconds slow{0};
  // Every read takes this long, as on a disk whose reads all wait.
  std::chrono::microseconds every_read{0};
  // Above 0: the volume stands for an archive of this many bytes, its
  // tree in memory.
  std::uint64_t archive_size = 0;
  // After this many reads, every directory has vanished (0: never).
  std::atomic<long> reads_until_gone{0};
  // Entries whose names begin with "gone" are listed but vanish before
  // they are opened or looked at.

  // Counts.
  mutable std::atomic<long> opens{0};      // open_path and open_child calls
  mutable std::atomic<long> open_now{0};   // directories open
  mutable std::atomic<long> most_open{0};  // the most open at once
  mutable std::atomic<long> reads{0};
  mutable std::atomic<long> reading_now{0};  // reads under way
  mutable std::atomic<long> most_reading{0}; // the most under way at once
  mutable std::atomic<long> byte_opens{0};   // file_bytes calls

  dir_ptr open_path(std::string_view path, open_error* error, lookup_cache*) const override {
    opens.fetch_add(1);
    const mem_node* at = root_;
    while (!path.empty()) {
      const std::size_t cut = path.find_first_of("\\/");
      std::string_view part = path.substr(0, cut);
      path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
      if (part.empty()) continue;
      const mem_entry* e = find(*at, part);
      if (!e || !e->node->dir) {
        *error = e ? open_error::not_a_directory : open_error::not_found;
        return nullptr;
      }
      at = e->node;
    }
    return open_dir(*at, error);
  }

  dir_ptr open_child(const volume_dir& parent, std::string_view name, std::uint16_t* attr,
                     open_error* error) const override {
    opens.fetch_add(1);
    const mem_entry* e = find(*static_cast<const mem_dir&>(parent).node, name);
    if (!e || vanished(name)) {
      *error = open_error::not_found;
      return nullptr;
    }
    if (!e->node->dir) {
      *error = open_error::not_a_directory;
      return nullptr;
    }
    dir_ptr d = open_dir(*e->node, error);
    if (d) *attr = std::uint16_t(FILE_DIRECTORY | e->node->attr);
    return d;
  }

  bool read(volume_dir& dir, listing& out) const override {
    reads.fetch_add(1);
    const mem_node& n = *static_cast<mem_dir&>(dir).node;
    const bool on_writer = std::this_thread::get_id() == writer;
    if (take(writer_throws) || (!on_writer && take(helper_throws))) throw std::bad_alloc();
    const long now = reading_now.fetch_add(1) + 1;
    for (long m = most_reading.load(); now > m && !most_reading.compare_exchange_weak(m, now);) {
    }
    if (every_read.count() > 0) std::this_thread::sleep_for(every_read);
    reading_now.fetch_sub(1);
    for (const mem_entry& e : n.entries) {
      if (e.name.starts_with("slow") && slow.count() > 0) std::this_thread::sleep_for(slow);
      const entry_kind kind = e.node->has_bytes ? entry_kind::file : entry_kind::unknown;
      out.add(e.name, e.node->dir ? entry_kind::directory : kind);
    }
    return true;
  }

  bool details(const volume_dir& dir, const listed_entry& e, detail_wants, entry_details* out) const override {
    const mem_entry* m = find(*static_cast<const mem_dir&>(dir).node, e.name);
    if (!m || vanished(e.name)) return false;
    out->attr = m->node->dir ? FILE_DIRECTORY : std::uint16_t(m->node->attr | FILE_ARCHIVED);
    out->size = m->node->size;
    out->words_ready = true;
    out->date = m->node->date;
    out->time = m->node->time;
    return true;
  }

  void make_words(entry_details&) const override {}

  // The bytes lie in memory as long as the volume: read in place, with
  // nothing copied, so nothing is taken from `copies`.
  source_ptr file_bytes(const volume_dir& dir, std::string_view name, copy_budget* copies,
                        open_error* error) const override {
    (void)copies;
    byte_opens.fetch_add(1);
    const mem_entry* e = find(*static_cast<const mem_dir&>(dir).node, name);
    if (!e || vanished(name) || e->node->dir || !e->node->has_bytes) {
      *error = open_error::failed;
      return nullptr;
    }
    *error = open_error::none;
    return memory_source(std::span<const unsigned char>(e->node->bytes.data(), e->node->bytes.size()));
  }

 private:
  struct mem_dir : volume_dir {
    mem_dir(const mem_node& n, std::atomic<long>& count) : node(&n), open(count) {}
    ~mem_dir() override { open.fetch_sub(1); }
    const mem_node* node;
    std::atomic<long>& open;
  };

  static bool take(std::atomic<int>& count) {
    for (int c = count.load(); c > 0;)
      if (count.compare_exchange_weak(c, c - 1)) return true;
    return false;
  }

  bool vanished(std::string_view name) const {
    const long until = reads_until_gone.load();
    return name.starts_with("gone") || (until > 0 && reads.load() >= until);
  }

  dir_ptr open_dir(const mem_node& n, open_error* error) const {
    const long now = open_now.fetch_add(1) + 1;
    const long most = max_open.load();
    if (most > 0 && now > most) {
      open_now.fetch_sub(1);
      *error = open_error::out_of_descriptors;
      return nullptr;
    }
    for (long m = most_open.load(); now > m && !most_open.compare_exchange_weak(m, now);) {
    }
    *error = open_error::none;
    try {
      return std::make_unique<mem_dir>(n, open_now);
    } catch (const std::bad_alloc&) {
      open_now.fetch_sub(1);  // (none was made)
      throw;
    }
  }

  static void add(mem_node* parent, std::string name, mem_node* n) {
    parent->index.emplace(name, parent->entries.size());
    parent->entries.push_back({std::move(name), n});
  }

  static const mem_entry* find(const mem_node& n, std::string_view name) {
    auto it = n.index.find(std::string(name));
    return it == n.index.end() ? nullptr : &n.entries[it->second];
  }

  mem_node* make(bool dir) {
    nodes_.emplace_back();
    nodes_.back().dir = dir;
    return &nodes_.back();
  }

  std::deque<mem_node> nodes_;  // stable addresses
  mem_node* root_;
};
