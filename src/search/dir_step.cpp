// The step the walk runs for each directory: open it, read it, test and
// format its entries, and list the subdirectories to enter.  A function of
// the directory's listing and of the details it asks for, so that helpers
// and the writer give the same results.

#include <algorithm>
#include <cstring>
#include <new>

#include "base/names.h"
#include "base/paths.h"
#include "output/output.h"
#include "search/node.h"
#include "select/select.h"

namespace {

bool name_matches(const listed_entry& e, const pattern_info& p) {
  if (p.own_matcher) return name_test(e.name, p.prepared);
  return fat_name_match(e.name, p.text) || (!e.short_name.empty() && fat_name_match(e.short_name, p.text));
}

// Whether the walk tries an entry as a subdirectory to enter: a name not
// beginning with "." that the listing gives as a directory or of unknown
// kind.
bool may_be_subdirectory(const listed_entry& e) {
  return e.name[0] != '.' && (e.kind == entry_kind::directory || e.kind == entry_kind::unknown);
}

// What the writer's own node gathers of its results before they go out.
constexpr std::size_t stream_chunk = std::size_t(64) << 10;
// A directory of more entries than this is left by a helper to the writer,
// whose results go out as they are made rather than all held at once.
constexpr std::size_t big_directory = 16384;

// The directory text the results name.
std::string_view results_dir(const dir_node& n) { return n.host.empty() ? n.shown : n.host; }

// Whether the file pass of pattern p tries an entry: not listed as a
// directory, its name passing the pattern, its path within the limit.
bool candidate(const dir_node& n, const listed_entry& e, const pattern_info& p) {
  return e.kind != entry_kind::directory && name_matches(e, p) && joined_length(n.shown, e.name) < path_max;
}

// The selection test of a candidate whose details are d; a selected one
// is written into the node's results, and the writer's own node puts them
// out in pieces as they grow.
void consider(dir_node& n, const walk_setup& w, const listed_entry& e, entry_details& d,
              results_writer* stream) {
  if ((d.attr & FILE_DIRECTORY) || !selected(*w.s, *w.vol, d, w.need_date)) return;
  if (w.s->list_mode) {
    append_list_entry(n.out, results_dir(n), e.name, !n.host.empty(), w.list_end);
  } else {
    if (n.files == 0) append_report_header(n.out, results_dir(n));
    w.vol->make_words(d);
    append_report_entry(n.out, e.name, d.size, d.date, d.time, n.files % 2 == 0);
  }
  ++n.files;
  if (stream && n.out.size() >= stream_chunk) stream_results(n, *stream);
}

// Entries of a large directory whose details are fetched at once by
// several threads: a window of the listing at a time, so that the memory
// it takes stays small whatever the directory's size.  The window holds
// where each candidate is in the listing rather than a copy of it, so
// that a window large enough to keep the helpers busy costs little.
struct detail_window : help_task {
  static constexpr std::size_t capacity = 4096;
  static constexpr std::size_t piece = 64;
  const volume* vol = nullptr;
  const volume_dir* dir = nullptr;
  const listing* entries = nullptr;
  detail_wants want;
  std::size_t count = 0;
  std::size_t at[capacity];  // each candidate's position in the listing
  entry_details details[capacity];
  bool found[capacity];

  // The candidate i of the window.
  listed_entry entry(std::size_t i) const {
    listed_entry e;
    std::size_t pos = at[i];
    entries->next(&pos, &e);
    return e;
  }

  static void fetch(help_task& t, std::size_t piece_index) {
    auto& w = static_cast<detail_window&>(t);
    const std::size_t end = std::min(w.count, (piece_index + 1) * piece);
    for (std::size_t i = piece_index * piece; i < end; ++i) {
      const listed_entry e = w.entry(i);
      if (e.has_details) {
        w.details[i] = e.details;
        w.found[i] = true;
      } else {
        w.found[i] = w.vol->details(*w.dir, e, w.want, &w.details[i]);
      }
    }
  }
};

// A directory this large has the details of its entries fetched by the
// helpers together.
constexpr std::size_t shared_details_from = 2048;

// The file pass of one pattern over a large directory, with the details
// of each window of candidates fetched by several threads; the entries go
// out in listing order as in file_pass.
void shared_file_pass(dir_node& n, const walk_setup& w, const volume_dir& dir, const listing& entries,
                      const pattern_info& p, walk_pool& pool, std::unique_ptr<detail_window>& window,
                      results_writer* stream) {
  if (!window) window = std::make_unique<detail_window>();
  detail_window& win = *window;
  win.vol = w.vol;
  win.dir = &dir;
  win.want = w.want;
  win.entries = &entries;
  listed_entry e;
  std::size_t pos = 0;
  for (bool more = true; more && !(stream && stream->failed());) {
    win.count = 0;
    for (std::size_t here = pos; win.count < detail_window::capacity && (more = entries.next(&pos, &e));
         here = pos)
      if (candidate(n, e, p)) win.at[win.count++] = here;
    if (win.count == 0) continue;
    win.run = detail_window::fetch;
    win.pieces = (win.count + detail_window::piece - 1) / detail_window::piece;
    win.next.store(0, std::memory_order_relaxed);
    pool.share(win);
    for (std::size_t i = 0; i < win.count; ++i)
      if (win.found[i]) consider(n, w, win.entry(i), win.details[i], stream);
  }
}

// The file pass of one pattern over a directory's listing.
void file_pass(dir_node& n, const walk_setup& w, const volume_dir& dir, const listing& entries,
               const pattern_info& p, results_writer* stream) {
  listed_entry e;
  for (std::size_t pos = 0; entries.next(&pos, &e);) {
    if (!candidate(n, e, p)) continue;
    entry_details d;
    if (e.has_details)
      d = e.details;
    else if (!w.vol->details(dir, e, w.want, &d))
      continue;
    consider(n, w, e, d, stream);
    if (stream && stream->failed()) return;
  }
}

// Opens the node below its parent: through the parent's open directory
// while it has one, otherwise from the volume's root.
dir_ptr open_node(dir_node& n, const volume& vol) {
  if (std::shared_ptr<dir_node> p = n.parent) {
    std::shared_lock<std::shared_mutex> hold(p->dir_lock);
    if (p->dir) return vol.open_child(*p->dir, n.name, &n.attr, &n.error);
  }
  const walk_setup& w = *n.setup;
  std::string path = w.top_on_volume;
  path += '\\';
  path.append(n.shown, w.top_shown, n.parent_shown - std::min(n.parent_shown, w.top_shown));
  dir_ptr parent = vol.open_path(path, &n.error, w.lookups);
  if (!parent) return nullptr;
  return vol.open_child(*parent, n.name, &n.attr, &n.error);
}

}  // namespace

void stream_results(dir_node& n, results_writer& out) {
  if (n.out.empty()) return;
  if (n.setup->s->list_mode)
    out.put_list(n.out);
  else if (n.streamed == 0)
    out.put_report(n.out, n.files);
  else
    out.put_report_more(n.out, n.files);
  n.streamed = n.files;
  n.out.clear();
}

void release_parent(dir_node& n) {
  if (!n.parent) return;
  if (n.parent->unopened.fetch_sub(1, std::memory_order_acq_rel) == 1) close_dir(*n.parent);
  n.parent.reset();
}

void close_dir(dir_node& n) {
  std::unique_lock<std::shared_mutex> hold(n.dir_lock);
  n.dir.reset();
}

void make_children(dir_node& n, walk_pool* pool, bool queue_now) {
  const std::size_t first = n.children.size();
  try {
    n.children.reserve(first + std::min(children_ahead, n.subdir_count - first));
    while (n.children.size() - first < children_ahead && n.scanned < n.subdirs.size()) {
      std::string_view name(n.subdirs.c_str() + n.scanned);
      auto c = std::make_shared<dir_node>();
      c->setup = n.setup;
      c->parent = n.shared_from_this();
      c->name = name;
      c->subdir_at = n.scanned;
      c->shown.reserve(n.shown.size() + 1 + name.size());
      c->shown = n.shown;
      if (!is_root_text(n.shown)) c->shown += '\\';
      c->shown += name;
      c->parent_shown = n.shown.size();
      if (!n.host.empty()) {
        c->host = n.host;
        if (c->host.back() != '/') c->host += '/';
        c->host += name;
      }
      if (pool && pool->active()) {
        c->place.reserve(n.place.size() + 5);
        c->place = n.place;
        append_place(c->place, std::uint32_t(n.children.size()));
      }
      n.children.push_back(std::move(c));  // within the reserve: cannot fail
      n.scanned += name.size() + 1;
    }
  } catch (const std::bad_alloc&) {
    // The nodes made so far are sound; the rest are made later.
  }
  if (queue_now && pool && pool->active() && n.children.size() > first) {
    try {
      pool->queue(n.children.data() + first, n.children.size() - first);
    } catch (const std::bad_alloc&) {
      // Those not queued are run by the writer when it gets there.
    }
  }
}

namespace {

// Everything a node holds once it has been read: its results, its
// subdirectories and (with a pool) its first children.
void take_listing(dir_node& n, dir_ptr dir, walk_pool* pool, results_writer* stream, const listing& entries) {
  const walk_setup& w = *n.setup;
  n.listed = true;
  const bool shared =
      pool && pool->active() && (w.want.stat || w.want.dosattrib) && entries.size() >= shared_details_from;
  std::unique_ptr<detail_window> window;
  for (const pattern_info& p : w.patterns) {
    if (shared)
      shared_file_pass(n, w, *dir, entries, p, *pool, window, stream);
    else
      file_pass(n, w, *dir, entries, p, stream);
  }
  if (!w.s->recurse) return;
  listed_entry e;
  for (std::size_t pos = 0; entries.next(&pos, &e);) {
    if (!may_be_subdirectory(e) || joined_length(n.shown, e.name) >= path_max) continue;
    n.subdirs += e.name;
    n.subdirs += '\0';
    ++n.subdir_count;
  }
  if (n.subdir_count == 0) return;
  n.unopened.store(n.subdir_count, std::memory_order_relaxed);
  n.dir = std::move(dir);
  if (pool && pool->active()) make_children(n, pool, stream != nullptr);
}

}  // namespace

void run_node(dir_node& n, walk_pool* pool, results_writer* stream, listing& entries) {
  const bool on_helper = stream == nullptr;
  const walk_setup& w = *n.setup;
  const volume& vol = *w.vol;
  dir_ptr dir = open_node(n, vol);
  if (!dir && on_helper && n.error == open_error::out_of_descriptors) {
    n.gave_back = true;  // the writer tries again after giving some back
    return;
  }
  if (!dir && n.error == open_error::out_of_descriptors) return;  // the writer decides
  release_parent(n);
  if (!dir) return;
  n.opened = true;
  if (n.attr != FILE_DIRECTORY) return;  // the walk does not enter it
  read_node(n, std::move(dir), pool, stream, entries);
}

void read_node(dir_node& n, dir_ptr dir, walk_pool* pool, results_writer* stream, listing& entries) {
  const volume& vol = *n.setup->vol;
  if (entries.bytes() > (std::size_t(1) << 20)) entries = listing();
  entries.clear();
  if (!vol.read(*dir, entries)) return;
  if (!stream && pool && entries.size() > big_directory) {
    // The writer goes on from what was read.
    n.held = std::move(entries);
    n.dir = std::move(dir);
    n.gave_back = true;
    return;
  }
  take_listing(n, std::move(dir), pool, stream, entries);
}

void resume_node(dir_node& n, walk_pool* pool, results_writer* stream) {
  listing entries = std::move(n.held);
  dir_ptr dir = std::move(n.dir);
  take_listing(n, std::move(dir), pool, stream, entries);
}
