// The scheduler of the walk: the writer's depth-first visit in walk order,
// the window of nodes offered to the helpers ahead of it, and the descriptor
// cache its directories are opened through.  Its per-level state is a stack
// of nodes on the heap, so that the depth of a tree never reaches the
// thread's stack.

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <queue>
#include <utility>

#include "base/names.h"
#include "base/paths.h"
#include "output/output.h"
#include "search/dir_cache.h"
#include "search/node.h"
#include "search/search.h"
#include "volume/media.h"
#include "host/host.h"

namespace {

// Of a directory's subdirectories, at most this many are made nodes at a
// time, so that a directory of many subdirectories costs no more than its
// listing; the writer makes the next batch when half are taken.
constexpr std::size_t children_ahead = 64;
// A directory of more entries than this is left by a helper to the writer,
// whose results go out as they are made rather than all held at once.
constexpr std::size_t big_directory = 16384;
// Descriptors left out of the cache: the standard streams, the output file,
// the volume's own (an image drive's file, the few its disk chain's files
// share), and what a thread holds while it opens a path.
constexpr long descriptor_reserve = 16;
// The window ahead of the writer: nodes the helpers ran and the writer has
// not yet taken, and the bytes that every node offered to the helpers and
// not yet taken holds (whether queued, running or done).  A window of a
// thousand directories keeps the helpers at work past a slow one that the
// writer waits for.
constexpr std::size_t window_nodes = 1024;
constexpr std::size_t window_bytes = std::size_t(2) << 20;
constexpr std::size_t helper_stack_bytes = std::size_t(256) << 10;
// While reads wait on the disk, twice as many threads as the helpers read
// at once (helpers and the reading helpers that join them), at least 8
// whatever the processors, at most 16.  While reads are slow (a share, a
// disk that seeks), slow_read_threads do: a walk keeps as many reads in
// flight as the directories it goes through in the time one read takes, so
// that at a millisecond a read and some microseconds of work a directory
// it wants all it may have; the bound keeps the threads, their descriptors
// and their listings few whatever the latency.
constexpr int fewest_read_threads = 8;
constexpr int most_read_threads = 16;
constexpr int slow_read_threads = 64;
// Where the descriptor cache would hold fewer than this, the threads that
// read only while reads are slow are fewer, so that they leave the cache
// as it would be without them (under descriptor pressure none starts).
constexpr long slow_room = 256;
// A directory's open and read that take longer than this (plus a little
// for each entry) waited on the disk: from the cache they take some
// microseconds.  Longer than read_slow_ns they were slow: a read from a
// local disk that does not seek takes a tenth of that.
constexpr std::int64_t read_wait_ns = 100000;
constexpr std::int64_t read_slow_ns = 1000000;
constexpr std::int64_t read_wait_ns_per_entry = 500;
// Media inside media are entered max_medium_depth deep (media.h), the outermost
// counted; deeper ones are listed only.
// (A medium stored compressed in an archive is entered when its copy
// inflated, or the room of its source that inflates as it is read, fits in
// the run's copy budget, settings::inflate_limit: the copies held at once,
// and the bytes inflated over the run, a bound in proportion to the media
// read.  Only the writer makes copies and such sources, in walk order, so
// that what is entered does not depend on the helpers; the reads of such a
// source that would pass the run's bound fail, and the writer stops the
// walk when it takes a node after that.)

// A helper runs the directories of a medium below the one it ran, to this
// depth (its stack bounds it).
constexpr int max_inline_depth = 16;
// A helper takes the directories below one inside a medium at once, as
// long as their results and its own take at most this much.
constexpr std::size_t flat_bytes = std::size_t(64) << 10;
// A directory of a drive takes the media it holds at once when they are
// all its subdirectories and at most this many: more are left to run on
// many threads.
constexpr std::size_t flat_media = 32;
// A directory of a drive takes at once at most this many of its first
// subdirectories that hold none of their own.
constexpr std::size_t flat_leaves = 64;

// Where the host path of a directory stands among the media entered: a
// directory that is a medium's root (or in one), `depth` media in, itself
// counted.
path_place host_place_of(bool medium, int depth) {
  if (depth == 0) return path_place::host_folder;
  if (!medium) return path_place::in_medium;
  return depth == 1 ? path_place::medium : path_place::inner_medium;
}

// The DOS text and the host path ("" when results do not name them) of
// the subdirectory `name` of a directory whose texts are shown and host,
// host standing at place.
void child_texts(std::string_view shown, std::string_view host, path_place place, std::string_view name,
                 std::string& child_shown, std::string& child_host) {
  child_shown.reserve(shown.size() + 1 + name.size());
  child_shown = shown;
  if (!is_root_text(shown)) child_shown += '\\';
  child_shown += name;
  if (host.empty()) return;
  child_host.clear();
  append_path(child_host, host, place, name);
}

// The memory a node holds beside itself.
std::size_t node_bytes(const dir_node& n) {
  return sizeof(dir_node) + n.name.capacity() + n.shown.capacity() + n.host.capacity() + n.place.capacity() +
         (n.ready ? sizeof(step_results) + n.ready->bytes() : 0);
}

}  // namespace

class walk_run;

// What a walker keeps across its searches: the pool, the listing buffer of
// each helper, and the search being run.
class walk_engine final : public pool_client, public piece_runner {
 public:
  walk_engine(int helpers, int read_helpers, const walk_options& o, std::uint64_t inflate_limit)
      : copies(inflate_limit) {
    const int waiting = walk_waiting_helpers(helpers, read_helpers);
    int slow = helpers > 0 ? std::max(read_helpers, 0) - waiting : 0;
    const long limit = o.open_file_limit;
    long room = limit < 0 ? 4096 : limit - descriptor_reserve - 2 * (long(helpers + waiting) + 1);
    // The reading helpers that join only while reads are slow take two
    // descriptors each from what the cache would hold past slow_room.
    if (limit >= 0) slow = int(std::clamp((room - slow_room) / 2, 0L, long(slow)));
    room -= 2 * long(slow);
    cache_capacity = std::size_t(std::clamp(room, 4L, 4096L));
    const int threads = helpers > 0 ? helpers + waiting + slow : 0;
    if (threads <= 0) return;
    config_.threads = threads;
    config_.busy_threads = helpers;
    config_.wait_threads = helpers + waiting;
    time_reads = threads > helpers;
    config_.window_jobs = window_nodes;
    config_.window_bytes = o.window_bytes ? o.window_bytes : window_bytes;
    config_.stack_bytes = helper_stack_bytes;
    config_.start = o.start_thread;
  }

  void run(const job_ptr& job, int worker, std::vector<job_ptr>& more) override;
  void run_all(const piece_work& w) override {
    help_task t;
    t.run = w.run;
    t.context = w.context;
    t.pieces = w.pieces;
    pool_share(*pool_, t);
  }

  // The pool, its threads started by the first search that wants them
  // (null: the walk has no helpers).
  work_pool* pool() {
    if (!pool_ && config_.threads > 0) {
      listings_.resize(std::size_t(config_.threads));
      pool_ = pool_create(config_, *this);
      // None started: no search tries again.
      if (!pool_) config_.threads = 0;
    }
    return pool_.get();
  }

  std::size_t cache_capacity = 0;
  // The pool has reading helpers: each directory's read is timed for them.
  bool time_reads = false;
  walk_run* current = nullptr;  // the search being run
  walk_stats stats;
  // The run's copies of media inflated into memory, and the volumes credited to it
  // (each drive once over the searches).
  copy_budget copies;
  std::vector<const volume*> credited;
  // A line for each medium the copies kept the walk out of, in walk order.
  std::string notes;

 private:
  pool_config config_;             // threads 0: no helpers
  std::vector<listing> listings_;  // one per helper
  pool_ptr pool_;                  // last: its threads are joined first
};

class walk_run {
 public:
  walk_run(const settings& s, results_writer& out, progress_line& progress, walk_engine& engine,
           const search_target& top, std::span<const char* const> patterns);
  ~walk_run();

  walk_end run(const search_target& top);
  // A helper's run of a node (worker -1: the writer helping, entries null).
  void run_ahead(const std::shared_ptr<dir_node>& node, int worker, listing* entries, std::vector<job_ptr>& more);

 private:
  void run_node(dir_node& n, results_writer* stream, listing& entries);
  void take_listing(dir_node& n, dir_ptr dir, results_writer* stream, const listing& entries,
                    listing* spare = nullptr);
  void settle(dir_node& n, dir_ptr dir, results_writer* stream, listing* spare);
  void run_inline(dir_node& n, const volume_dir& dir, listing& entries, results_writer* stream,
                  std::unique_ptr<step_results>* ready, dir_ptr* ready_dir);
  void medium_opened(const results_writer* stream);
  void note_read(std::chrono::steady_clock::time_point started, std::size_t entries);
  void taken(dir_node& n);
  void make_children(dir_node& n, std::size_t most);
  bool offer(dir_node& n, std::size_t taking = 0);
  void refill();
  walk_end acquire(dir_node& n);
  bool emit(dir_node& n);
  void note_usage();

  const settings& s_;
  results_writer& out_;
  progress_line& progress_;
  walk_engine& engine_;
  work_pool* pool_;
  walk_setup w_;
  dir_cache cache_;
  std::vector<std::shared_ptr<dir_node>> stack_;
  // The node the writer has in hand (the root, then each child it takes),
  // also when the walk ends or memory runs out while it has it: it may
  // keep a directory in the cache, which it must forget before it goes.
  std::shared_ptr<dir_node> current_;
  listing entries_;                // the writer's own listing buffer
  std::vector<job_ptr> offering_;  // the writer's jobs being submitted

  // Nodes a helper ran while the window's bytes were spent, whose children are yet
  // to be offered: the writer offers them, first in walk order first, as
  // places come free.
  struct pending_node {
    place_head head;
    std::shared_ptr<dir_node> node;
  };
  struct later_pending {
    bool operator()(const pending_node& a, const pending_node& b) const {
      return later_place(a.head, a.node->place, b.head, b.node->place);
    }
  };
  std::mutex pending_lock_;
  std::priority_queue<pending_node, std::vector<pending_node>, later_pending> pending_;
  std::atomic<std::size_t> pending_count_{0};
  // The media files of the drive are credited to the run's copies (not
  // those inside an archive drive, whose own bytes are).
  bool credit_media_ = true;
};

void walk_engine::run(const job_ptr& job, int worker, std::vector<job_ptr>& more) {
  current->run_ahead(std::static_pointer_cast<dir_node>(job), worker,
                     worker >= 0 ? &listings_[std::size_t(worker)] : nullptr, more);
}

walk_run::walk_run(const settings& s, results_writer& out, progress_line& progress, walk_engine& engine,
                   const search_target& top, std::span<const char* const> patterns)
    : s_(s),
      out_(out),
      progress_(progress),
      engine_(engine),
      // An archive drive's tree is in memory, a CD image's in a few cached
      // sectors: unless the walk enters the media among its files, its
      // walk is the writer's formatting alone, which the helpers'
      // hand-offs only slow, so they are not started for it.
      pool_(!top.vol->helpers_gain() && !s.archives ? nullptr : engine.pool()),
      cache_(*top.vol, top.on_volume, top.lookups, engine.cache_capacity) {
  w_.s = &s_;
  for (const char* text : patterns)
    w_.patterns.push_back({text, uses_own_matcher(text), prepare_name_pattern(text)});
  w_.want.stat = !s_.list_mode || !s_.date_bounds_open() || !s_.size_bounds_open();
  w_.want.dosattrib = s_.hidden_only || s_.archive_only;
  w_.need_date = !s_.list_mode || !s_.date_bounds_open();
  w_.host_style = s_.paths != path_style::dos;
  w_.list_end = s_.paths == path_style::host_zero ? '\0' : '\n';
  engine_.current = this;
  if (const std::uint64_t bytes = top.vol->archive_bytes(); bytes > 0) {
    credit_media_ = false;
    auto& credited = engine_.credited;
    if (std::find(credited.begin(), credited.end(), top.vol) == credited.end()) {
      credited.push_back(top.vol);
      engine_.copies.credit(bytes);
    }
  }
}

walk_run::~walk_run() {
  // A walk cut short leaves nothing running or queued behind it: no helper
  // runs a node once the pool is cancelled, and every node still held gives
  // back what it counts against the window and its directory before any goes.
  if (pool_) pool_cancel(*pool_);
  pending_ = {};
  std::vector<dir_node*> work;
  try {
    for (auto& n : stack_) work.push_back(n.get());
    if (current_) work.push_back(current_.get());
    while (!work.empty()) {
      dir_node* n = work.back();
      work.pop_back();
      cache_.forget(*n);
      if (pool_) pool_release(*pool_, *n);
      for (std::size_t i = n->next_child; i < n->children.size(); ++i)
        if (n->children[i]) work.push_back(n->children[i].get());
    }
  } catch (const std::bad_alloc&) {
    // Cannot happen past the first push: work only shrinks below the stack.
  }
  stack_.clear();
  current_.reset();
  engine_.current = nullptr;
  assert(!pool_ || pool_usage_of(*pool_).jobs == 0);
  assert(!pool_ || pool_usage_of(*pool_).bytes == 0);
}

void walk_run::note_usage() {
  walk_stats& st = engine_.stats;
  st.most_kept = std::max(st.most_kept, cache_.kept());
  if (!pool_) return;
  const pool_usage u = pool_usage_of(*pool_);
  st.most_window_nodes = std::max(st.most_window_nodes, u.jobs);
  st.most_window_bytes = std::max(st.most_window_bytes, u.bytes);
  st.most_queued = std::max(st.most_queued, u.queued);
}

void walk_run::make_children(dir_node& n, std::size_t most) {
  const std::size_t first = n.children.size();
  most = std::min(most, n.r.subdir_count - first);
  try {
    n.children.reserve(first + most);
    while (n.children.size() - first < most && n.scanned < n.r.subdirs.size()) {
      const char kind = n.r.subdirs[n.scanned];
      std::string_view name(n.r.subdirs.c_str() + n.scanned + 1);
      auto c = std::make_shared<dir_node>();
      c->parent = &n;
      c->vol = n.inner();
      c->medium = kind == subdir_medium;
      c->media_depth = n.media_depth + (c->medium ? 1 : 0);
      c->name = name;
      child_texts(n.shown, n.host, host_place_of(n.medium, n.media_depth), name, c->shown, c->host);
      if (pool_) {
        c->place.reserve(n.place.size() + 5);
        c->place = n.place;
        append_place(c->place, std::uint32_t(n.children.size()));
      }
      n.children.push_back(std::move(c));  // within the reserve: cannot fail
      n.scanned += name.size() + 2;
    }
  } catch (const std::bad_alloc&) {
    // The nodes made so far are sound; the rest are made later.
  }
}

// Offers the children of n not yet offered, unless the window's bytes are
// spent; false when some are left for want of room.  taking: children the
// writer takes next itself, which are not offered either.
bool walk_run::offer(dir_node& n, std::size_t taking) {
  // Children the writer took already are not offered.
  n.offered = std::max(n.offered, std::min(n.next_child + taking, n.children.size()));
  if (!pool_ || n.offered >= n.children.size()) return true;
  const std::size_t want = n.children.size() - n.offered;
  const std::size_t k = pool_reserve(*pool_, want, true);
  if (k == 0) return false;
  try {
    offering_.assign(n.children.begin() + std::ptrdiff_t(n.offered),
                     n.children.begin() + std::ptrdiff_t(n.offered + k));
  } catch (const std::bad_alloc&) {
    return false;  // they stay unoffered: the writer runs them itself
  }
  for (std::size_t i = n.offered; i < n.offered + k; ++i) {
    dir_node& c = *n.children[i];
    c.counted = true;
    pool_charge(*pool_, c, node_bytes(c));
  }
  n.offered += k;
  pool_submit(*pool_, offering_.data(), offering_.size());
  offering_.clear();
  return k == want;
}

// Offers the children of the nodes helpers ran while the window's bytes were spent,
// first in walk order first, while it has room.
void walk_run::refill() {
  if (!pool_ || pending_count_.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> hold(pending_lock_);
  while (!pending_.empty()) {
    dir_node& p = *pending_.top().node;
    if (!p.is(job_state::done)) return;  // its helper is finishing it
    // The writer took it: it offers its children itself.  Nodes taken come
    // first in walk order, so they are always on top.
    if (p.taken || p.offered >= p.children.size()) {
      if (p.taken || p.scanned >= p.r.subdirs.size()) {
        pending_.pop();
        pending_count_.fetch_sub(1, std::memory_order_relaxed);
        continue;
      }
      make_children(p, children_ahead);
      if (p.offered >= p.children.size()) return;  // no memory: later
    }
    if (!offer(p)) return;
  }
}

// spare: a listing buffer for run_inline, when n may take the directories
// below it at once (it may be entries itself, no longer needed by then).
void walk_run::take_listing(dir_node& n, dir_ptr dir, results_writer* stream, const listing& entries,
                            listing* spare) {
  n.move_to(node_stage::listed);
  run_step(w_,
           {n.shown, n.host, n.inner(), s_.archives && n.media_depth <= max_medium_depth,
            host_place_of(n.medium, n.media_depth)},
           *dir, entries, n.r, stream, pool_ && entries.size() >= shared_details_from ? &engine_ : nullptr);
  settle(n, std::move(dir), stream, spare);
}

// After n's step: the directories below it that it takes at once, and its
// directory kept open for the subdirectories left to open below it.
void walk_run::settle(dir_node& n, dir_ptr dir, results_writer* stream, listing* spare) {
  if (n.r.subdir_count == 0) return;
  // (Not once some of its results went out: those below would follow them.)
  std::unique_ptr<step_results> ready;
  dir_ptr ready_dir;
  if (spare && n.r.streamed == 0) {
    run_inline(n, *dir, *spare, stream, &ready, &ready_dir);
    if (n.r.subdir_count == 0) return;
  }
  cache_.keep(n, std::move(dir), n.r.subdir_count);
  if (!ready) return;
  // The subdirectory that ended the leaves is made a node now, its
  // directory kept as if it had run; unless that fails, when it is read
  // again as any other.
  assert(n.children.empty());
  make_children(n, 1);
  if (n.children.empty()) return;
  dir_node& c = *n.children[0];
  const std::size_t below = ready->subdir_count;
  c.ready = std::move(ready);
  c.counted_off = true;
  cache_.done(c);
  cache_.keep(c, std::move(ready_dir), below);
}

namespace {

// How many of a step's subdirectories are files to try as media.
std::size_t media_among(const step_results& r) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < r.subdirs.size(); at += std::strlen(r.subdirs.c_str() + at + 1) + 2)
    n += r.subdirs[at] == subdir_medium;
  return n;
}

// What the runner of a node runs below it at once (walk_run::run_inline).
struct inline_rules {
  // The node's whole subtree or none of it: a stop anywhere undoes the
  // run.  Otherwise its first subdirectories, those run before the stop.
  bool all_or_none = false;
  // The node's subdirectories that are media are entered; otherwise the
  // first of them stops the run.
  bool media = false;
  // The levels below the node run: a directory on the last of them that
  // holds subdirectories of its own stops the run.
  std::size_t levels = 0;
  // The node's subdirectories run at most.
  std::size_t most = 0;
  // A directory of this many entries or more stops the run.
  std::size_t large = 0;
  // The run stops once reads are slow.
  bool fast_reads = false;
};

// The rules for node n once its step has run; false when nothing below it
// is run at once, its results taking more than flat_bytes already.
//   - Inside a medium, when no file of n is a medium to enter: the whole
//     subtree.  Its folders are read through the medium's volume, with no
//     host directory to open (from an archive's tree in memory, or from a
//     few sectors of an image's file, open already): too little work each
//     to pass through the queue.
//   - On a drive, when its subdirectories are all media to enter, at most
//     flat_media of them (more are left to run on many threads): the whole
//     subtree, each medium opened in turn with the folders inside it.
//   - Otherwise on a drive: its first subdirectories that hold none of
//     their own, at most flat_leaves.  Most directories of a tree are such
//     leaves, and each would otherwise cost a node, a pass through the
//     queue and the writer's turn.  The first that holds subdirectories of
//     its own stays a node, and so do those after it, in walk order behind
//     its tree.  So too while reads wait on the disk: the other threads
//     read the nodes meanwhile, and on few processors a cold walk is short
//     of processor time, not of reads at once.  But not while reads are
//     slow (pool_reads_slow): one thread reading leaves one after another
//     then holds up the walk by a round trip each, where as nodes they are
//     read at once; the run stops once they are.
bool inline_rules_of(const dir_node& n, bool media_on, bool reads_slow, inline_rules* rules) {
  if (n.r.out.size() > flat_bytes) return false;
  constexpr std::size_t any = std::size_t(-1);
  if (n.media_depth > 0) {
    if (media_among(n.r) > 0) return false;
    *rules = {true, false, any, any, big_directory + 1};
  } else if (media_on && n.r.subdir_count <= flat_media && media_among(n.r) == n.r.subdir_count) {
    *rules = {true, true, any, flat_media, big_directory + 1};
  } else {
    if (reads_slow) return false;
    // (A large leaf is left to a node, whose results go out as they are
    // made and whose details several threads may fetch.)
    *rules = {false, false, 1, flat_leaves, shared_details_from, true};
  }
  return true;
}

// Where a run below a node stands: the ends of the node's results, of its
// lines and of its parts (flat), the directories entered, and of the
// node's own subdirectories those passed (at: their end in r.subdirs),
// with the bytes of the media among them.
struct inline_mark {
  std::size_t out = 0;
  std::size_t lines = 0;
  std::size_t flat = 0;
  std::size_t flat_dirs = 0;
  std::size_t at = 0;
  std::size_t taken = 0;
  std::uint64_t media = 0;
};

}  // namespace

// The thread that ran n runs the directories below it that inline_rules_of
// allows, depth first as the writer would; their results join n's (n.flat)
// and those it took leave n's subdirectories, so that the writer takes
// them with n as one node.  A medium's volume is held only while the
// folders inside it are run; a medium it does not enter has its line in
// n.lines.  The run stops at a directory on the last
// level allowed that holds subdirectories, at a medium the rules do not
// enter, below n at a directory that holds a medium to enter, at a
// directory of rules.large entries or more, at an open that runs short
// (descriptors, memory, or room to copy a medium into memory) and once
// the results pass flat_bytes.  Then what was run past the last point
// kept goes (all of it, under all_or_none); the same happens when memory
// runs out.  When the run stops at a subdirectory of n itself that holds
// subdirectories, what its read found goes with it (ready, ready_dir), so
// that it is read once, unless its results pass flat_bytes.  stream: the
// results writer when the writer runs n (null on a helper), which alone
// copies media into memory.
void walk_run::run_inline(dir_node& n, const volume_dir& dir, listing& entries, results_writer* stream,
                          std::unique_ptr<step_results>* ready, dir_ptr* ready_dir) {
  inline_rules rules;
  if (!inline_rules_of(n, s_.archives, pool_ && pool_reads_slow(*pool_), &rules)) return;
  assert(n.flat.empty());
  struct level {
    const volume* vol;
    const volume_dir* dir;
    std::unique_ptr<volume> own_vol;  // a medium's, for it and the levels inside it
    dir_ptr own;                      // (closed before own_vol goes)
    step_results r;
    std::size_t scanned = 0;
    std::string shown, host;
    int media_depth = 0;
    path_place host_place = path_place::host_folder;
  };
  std::vector<level> stack;
  stack.reserve(8);  // the depth most media's folders reach
  n.flat.push_back({n.r.out.size(), n.r.files});
  std::uint64_t media = 0;
  std::size_t taken = 0;
  inline_mark kept{n.r.out.size(), n.lines.size(), n.flat.size(), n.flat_dirs, 0, 0, 0};
  // (n's own subdirectories are passed to stack.front().scanned, or all of
  // them once the stack is empty.)
  const auto keep_here = [&] {
    kept = {n.r.out.size(), n.lines.size(), n.flat.size(), n.flat_dirs,
            stack.empty() ? n.r.subdirs.size() : stack.front().scanned, taken, media};
  };
  {
    // The one undo: however the run ends, at a stop or with memory running
    // out, what was run past kept goes.  (Memory running out leaves the
    // node to be run again from its start, or ends the walk.)
    struct cut_back {
      dir_node& n;
      const inline_mark& to;
      ~cut_back() {
        n.r.out.resize(to.out);
        n.lines.resize(to.lines);
        n.flat.resize(to.flat);
        n.flat_dirs = to.flat_dirs;
      }
    } undo{n, kept};
    stack.push_back({n.inner(), &dir, nullptr, nullptr, {}, 0, n.shown, n.host, n.media_depth,
                     host_place_of(n.medium, n.media_depth)});
    while (!stack.empty()) {
      level& f = stack.back();
      const bool top = stack.size() == 1;
      const std::string& subdirs = top ? n.r.subdirs : f.r.subdirs;
      if (f.scanned >= subdirs.size()) {
        stack.pop_back();
        if (stack.size() == 1) {
          // A subdirectory of n is done, with everything below it.
          ++taken;
          if (!rules.all_or_none) keep_here();
        }
        continue;
      }
      const bool medium = subdirs[f.scanned] == subdir_medium;
      if ((top && taken >= rules.most) || (medium && !rules.media)) break;
      if (top && rules.fast_reads && pool_ && pool_reads_slow(*pool_)) break;
      const std::string_view name(subdirs.c_str() + f.scanned + 1);
      f.scanned += name.size() + 2;
      level c{f.vol, nullptr, nullptr, nullptr, {}, 0, {}, {}, f.media_depth};
      bool timed = false;
      std::chrono::steady_clock::time_point started;
      // The run of c: passed (not entered, or not read), read (its step
      // ran, its results joined n's), or the run stops at it.
      enum class end { passed, read, stop };
      const end e = [&] {
        open_error error = open_error::none;
        if (medium) {
          ++c.media_depth;
          entered_medium m = enter_medium(*f.vol, *f.dir, name, stream ? &engine_.copies : nullptr,
                                          c.media_depth > max_medium_depth);
          if (!m.vol) {
            if (m.error == open_error::out_of_descriptors || m.error == open_error::out_of_memory ||
                m.error == open_error::too_large)
              return end::stop;
            if (!m.reason.empty()) {
              child_texts(f.shown, {}, f.host_place, name, c.shown, c.host);
              n.lines += c.shown;
              n.lines += ": not entered: ";
              n.lines += m.reason;
              n.lines += '\n';
            }
            return end::passed;  // no medium, or one not entered
          }
          c.own_vol = std::move(m.vol);
          medium_opened(stream);
          c.vol = c.own_vol.get();
          if (c.media_depth == 1) media += m.bytes;
          c.own = c.vol->open_path("", &error);
        } else {
          // Timed as a node's read is, so that a walk that reads leaves
          // on every thread learns soon that reads are slow.
          timed = pool_ && engine_.time_reads && c.media_depth == 0;
          if (timed) started = std::chrono::steady_clock::now();
          std::uint16_t attr = 0;
          c.own = f.vol->open_child(*f.dir, name, &attr, &error);
          if (c.own && !entered_directory(attr, s_.all_folders)) return end::passed;
        }
        if (!c.own)
          return error == open_error::out_of_descriptors || error == open_error::out_of_memory ? end::stop
                                                                                                : end::passed;
        c.dir = c.own.get();
        c.host_place = host_place_of(medium, c.media_depth);
        child_texts(f.shown, f.host, f.host_place, name, c.shown, c.host);
        ++n.flat_dirs;
        entries.clear();
        if (!c.vol->read(*c.own, entries)) return end::passed;
        if (timed) note_read(started, entries.size());
        if (entries.size() >= rules.large) return end::stop;
        // The step writes its results after those gathered so far.
        const std::size_t before = n.r.out.size();
        c.r.out.swap(n.r.out);
        run_step(w_, {c.shown, c.host, c.vol, s_.archives && c.media_depth <= max_medium_depth, c.host_place},
                 *c.own, entries, c.r, nullptr, nullptr);
        c.r.out.swap(n.r.out);
        if (c.r.subdir_count > 0 && stack.size() >= rules.levels) {
          // It stays a node, what its read found with it.
          if (top && n.r.out.size() - before <= flat_bytes) {
            c.r.out.assign(n.r.out, before);
            *ready = std::make_unique<step_results>(std::move(c.r));
            *ready_dir = std::move(c.own);
          }
          return end::stop;
        }
        if (media_among(c.r) > 0) return end::stop;
        if (c.r.files > 0) n.flat.push_back({n.r.out.size(), c.r.files});
        return end::read;
      }();
      if (e == end::stop) break;
      const bool below = e == end::read && c.r.subdir_count > 0;
      if (top && !below) {
        ++taken;
        if (!rules.all_or_none) keep_here();
      }
      if (n.r.out.size() > flat_bytes) break;
      if (below) stack.push_back(std::move(c));  // f is not used past this
    }
    if (stack.empty()) keep_here();
  }
  if (kept.taken == 0) {
    n.flat.clear();
    return;
  }
  if (kept.taken == n.r.subdir_count)
    std::string().swap(n.r.subdirs);
  else
    n.r.subdirs.erase(0, kept.at);
  n.r.subdir_count -= kept.taken;
  n.media += kept.media;
}

void walk_run::medium_opened(const results_writer* stream) {
  // A helper's open of a medium counts as a read that waited: the helpers
  // are as many as a listing's work in the kernel rewards, and the reading
  // of a medium's headers (an archive's directory, an image's first
  // sectors) is work that more threads share, so the reading helpers join
  // while media are opened.
  if (engine_.time_reads && !stream) pool_note_read(*pool_, read_wait::waited);
}

// A directory's open and read began at started and found this many
// entries: the pool learns whether it waited or was slow.
void walk_run::note_read(std::chrono::steady_clock::time_point started, std::size_t entries) {
  const std::int64_t took =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
  const std::int64_t per_entries = read_wait_ns_per_entry * std::int64_t(entries);
  pool_note_read(*pool_, took > read_slow_ns + per_entries   ? read_wait::slow
                         : took > read_wait_ns + per_entries ? read_wait::waited
                                                             : read_wait::none);
}

// The writer takes n, in walk order: the media it read from the drive
// are credited to the run's copies, and one that the copies kept out is
// noted.
void walk_run::taken(dir_node& n) {
  // Once a read has failed for the run's bound, a medium that n could not
  // enter may owe it to that: the walk stops at n and says only why.
  if (engine_.copies.passed()) return;
  if (credit_media_ && n.media_depth <= 1) engine_.copies.credit(std::exchange(n.media, 0));
  if (!n.not_entered.empty()) {
    engine_.notes += n.shown;
    engine_.notes += ": not entered: ";
    engine_.notes += n.not_entered;
    engine_.notes += '\n';
    std::string().swap(n.not_entered);
  }
  if (!n.lines.empty()) {
    engine_.notes += n.lines;
    std::string().swap(n.lines);
  }
  const copy_budget::refusal why = std::exchange(n.refused, copy_budget::refusal::none);
  if (why == copy_budget::refusal::none) return;
  const std::uint64_t mib = std::uint64_t(1) << 20;
  char line[80];
  if (why == copy_budget::refusal::held)
    std::snprintf(line, sizeof line, ": not entered: the archives inflated in memory would pass %llu MiB\n",
                  static_cast<unsigned long long>(engine_.copies.held_limit() / mib));
  else
    std::snprintf(line, sizeof line, ": not entered: the archives inflated in this run would pass %llu MiB\n",
                  static_cast<unsigned long long>(engine_.copies.run_limit() / mib +
                                                  (engine_.copies.run_limit() % mib != 0)));
  engine_.notes += n.shown;
  engine_.notes += line;
}

void walk_run::run_node(dir_node& n, results_writer* stream, listing& entries) {
  if (n.ready) {
    // Its parent's runner read it and kept its directory, which this thread
    // takes back to take the leaves below it, unless the cache closed it
    // meanwhile (those below then open from an ancestor).
    n.r = std::move(*n.ready);
    n.ready.reset();
    n.move_to(node_stage::listed);
    n.attr = FILE_DIRECTORY;
    if (dir_ptr dir = cache_.take_back(n)) settle(n, std::move(dir), stream, &entries);
    return;
  }
  // A medium inflated into memory is opened by the writer alone, so that
  // what the walk holds of such copies is bounded by the depth they nest
  // to.  Only host directories are timed: a medium's open is the work of
  // reading its headers (medium_opened).  Nor is a thread's first read (its listing buffer
  // still empty), which takes the thread's first memory.
  const bool timed = pool_ && engine_.time_reads && n.media_depth == 0 && entries.bytes() > 0;
  const auto started = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  if (stream) engine_.copies.take_refusal();
  dir_ptr dir = cache_.open(n, stream ? &engine_.copies : nullptr, &n.attr, &n.error);
  if (!dir) n.move_to(node_stage::not_opened);
  if (!dir && stream && n.error == open_error::too_large) n.refused = engine_.copies.take_refusal();
  if (!dir && n.error == open_error::out_of_descriptors) return;  // the writer decides
  if (!dir && (n.error == open_error::out_of_memory || n.error == open_error::too_large) && !stream)
    return;  // the writer runs it
  if (!std::exchange(n.counted_off, true)) cache_.done(n);
  if (!dir) return;
  n.move_to(node_stage::opened);
  if (!entered_directory(n.attr, s_.all_folders)) return;  // the walk does not enter it
  if (entries.bytes() > (std::size_t(1) << 20)) entries = listing();
  entries.clear();
  if (!n.inner()->read(*dir, entries)) return;
  if (timed) {
    note_read(started, entries.size());
  } else if (n.medium) {
    medium_opened(stream);
  }
  if (!stream && pool_ && entries.size() > big_directory) {
    // The writer goes on from what was read.
    n.held = std::move(entries);
    n.held_dir = std::move(dir);
    n.move_to(node_stage::large_dir);
    return;
  }
  // It may take directories below it at once (entries is free again once
  // its step has run).
  take_listing(n, std::move(dir), stream, entries, &entries);
}

void walk_run::run_ahead(const std::shared_ptr<dir_node>& node, int worker, listing* entries,
                         std::vector<job_ptr>& more) {
  dir_node& n = *node;
  try {
    run_node(n, nullptr, entries ? *entries : entries_);
  } catch (const std::bad_alloc&) {
    // What was made is dropped; the writer runs the node again.
    n.r = step_results();
    n.flat.clear();
    n.flat_dirs = 0;
    // (A child it made keeps a directory open.)
    for (auto& c : n.children) cache_.forget(*c);
    n.children.clear();
    n.scanned = 0;
    n.move_to(node_stage::shortage);
  }
  if (n.stage == node_stage::not_opened &&
      (n.error == open_error::out_of_descriptors || n.error == open_error::out_of_memory ||
       n.error == open_error::too_large))
    n.move_to(node_stage::shortage);
  // A medium with no folder left to enter needs its volume no more: it
  // goes here, on the thread whose memory it took.
  if (!n.left() && n.r.subdir_count == 0 && n.own_vol) {
    n.own_vol.reset();
    n.own_bytes = 0;
  }
  // What it holds now beside itself (charged when it was offered).
  n.bytes += n.r.bytes() + n.flat.capacity() * sizeof(flat_part) + n.held.bytes() + std::size_t(n.own_bytes);
  if (n.left() || n.r.subdir_count == 0) return;
  // The first children, as many as the window takes; the writer offers the
  // rest when places come free.
  const std::size_t want = std::min(children_ahead, n.r.subdir_count);
  const std::size_t k = pool_reserve(*pool_, want, false);
  if (k < want) {
    try {
      std::lock_guard<std::mutex> hold(pending_lock_);
      pending_.push({place_head::of(n.place), node});
      pending_count_.fetch_add(1, std::memory_order_relaxed);
    } catch (const std::bad_alloc&) {
      // The writer makes them when it gets there.
    }
  }
  if (k == 0) return;
  make_children(n, k);
  n.offered = n.children.size();
  for (auto& c : n.children) pool_charge(*pool_, *c, node_bytes(*c));
  for (auto& c : n.children) {
    // A directory inside a medium is read through the medium's volume,
    // with no host directory to open (from an archive's tree in memory, or
    // a few sectors of an image's file, open already): too little work to
    // pass through the queue, so this thread runs it now, as the window
    // allows.
    if (n.media_depth > 0 && !c->medium && n.inline_depth < max_inline_depth) {
      c->inline_depth = n.inline_depth + 1;
      if (pool_run_made(*pool_, c, worker, more)) continue;
    }
    c->counted = true;
    try {
      more.push_back(c);
    } catch (const std::bad_alloc&) {
      // It stays queued in state: the writer runs it itself.
    }
  }
}

bool walk_run::emit(dir_node& n) {
  progress_.directory(n.shown);
  if (!n.flat.empty()) {
    // Its results and those of the directories below it, each as its own.
    progress_.more_directories(n.flat_dirs);
    std::size_t at = 0;
    for (const flat_part& part : n.flat) {
      const std::string_view body(n.r.out.data() + at, part.end - at);
      at = part.end;
      if (part.files == 0) continue;
      if (s_.list_mode)
        out_.put_list(body);
      else
        out_.put_report(body, part.files);
      progress_.files(part.files);
    }
    std::string().swap(n.r.out);
    std::vector<flat_part>().swap(n.flat);
    return !out_.failed() && out_.end_directory();
  }
  if (n.stage != node_stage::listed || n.r.files == 0) return true;
  stream_results(w_, n.r, out_);
  progress_.files(n.r.files);
  std::string().swap(n.r.out);
  return !out_.failed() && out_.end_directory();
}

walk_end walk_run::acquire(dir_node& n) {
  if (pool_ ? pool_claim(*pool_, n) : n.move(job_state::queued, job_state::running)) {
    run_node(n, &out_, entries_);
    n.move(job_state::running, job_state::done);
  } else {
    pool_wait(*pool_, n, true);
  }
  if (pool_) pool_release(*pool_, n);
  if (n.stage == node_stage::large_dir) {
    listing entries = std::move(n.held);
    take_listing(n, std::move(n.held_dir), &out_, entries);
  } else if (n.stage == node_stage::shortage) {
    n.move_to(node_stage::made);
    n.error = open_error::none;
    n.r = step_results();
    n.flat.clear();
    n.flat_dirs = 0;
    run_node(n, &out_, entries_);
  }
  if (!n.opened() && n.error == open_error::out_of_descriptors) {
    // Every directory the cache may close is closed, the helpers' own
    // included once they stop; then one more try.
    if (pool_) pool_pause(*pool_);
    while (cache_.shed()) {
    }
    n.move_to(node_stage::made);
    n.error = open_error::none;
    run_node(n, &out_, entries_);
    if (pool_) pool_resume(*pool_);
    if (!n.opened() && n.error == open_error::out_of_descriptors) return walk_end::no_descriptors;
  }
  // The writer's own open found no memory: what it would hold is unknown.
  if (!n.opened() && n.error == open_error::out_of_memory) return walk_end::no_memory;
  return walk_end::done;
}

walk_end walk_run::run(const search_target& top) {
  auto root = std::make_shared<dir_node>();
  current_ = root;
  root->shown = top.shown;
  root->vol = top.vol;
  root->medium = top.medium_root;
  root->media_depth = top.media_depth;
  if (top.media_depth > 0) {
    root->host = top.host;
  } else if (w_.host_style) {
    char host[path_max];
    if (top.vol->host_path(top.on_volume, host, sizeof host, top.lookups)) root->host = host;
  }
  root->move(job_state::queued, job_state::running);
  dir_ptr dir = top.vol->open_path(top.on_volume, &root->error, top.lookups);
  if (!dir) root->move_to(node_stage::not_opened);
  if (dir) {
    root->move_to(node_stage::opened);
    root->attr = FILE_DIRECTORY;
    entries_.clear();
    if (top.vol->read(*dir, entries_)) take_listing(*root, std::move(dir), &out_, entries_);
  }
  root->move(job_state::running, job_state::done);
  taken(*root);
  // A read of an archive inflated as it is read failed for the run's
  // bound: what it gave may lack bytes, so the walk stops before writing
  // it.
  if (engine_.copies.passed()) {
    stack_.push_back(std::move(root));
    return walk_end::inflate_bound;
  }
  if (!root->opened())
    return root->error == open_error::out_of_descriptors ? walk_end::no_descriptors
           : root->error == open_error::out_of_memory    ? walk_end::no_memory
                                                         : walk_end::done;
  // A node the walk stops at is left on the stack, so that the end of the
  // run gives back its directory and whatever was run ahead below it.
  if (!emit(*root)) {
    stack_.push_back(std::move(root));
    return walk_end::write_failed;
  }
  if (root->r.subdir_count > 0) stack_.push_back(std::move(root));
  current_.reset();

  while (!stack_.empty()) {
    dir_node& n = *stack_.back();
    if (n.next_child >= n.r.subdir_count) {
      assert(n.unopened.load() == 0);
      cache_.forget(n);
      // Its medium's copy goes now, in walk order.
      n.own_vol.reset();
      stack_.pop_back();
      continue;
    }
    if (n.children.size() - n.next_child <= children_ahead / 2 && n.scanned < n.r.subdirs.size())
      make_children(n, children_ahead);
    offer(n, 1);
    refill();
    note_usage();
    if (n.next_child >= n.children.size()) return walk_end::no_memory;
    std::shared_ptr<dir_node> c = std::move(n.children[n.next_child++]);
    current_ = c;
    c->taken = true;
    if (walk_end e = acquire(*c); e != walk_end::done) {
      stack_.push_back(std::move(c));
      return e;
    }
    taken(*c);
    if (engine_.copies.passed()) {
      stack_.push_back(std::move(c));
      return walk_end::inflate_bound;
    }
    if (!c->opened() || !entered_directory(c->attr, s_.all_folders)) {
      c->own_vol.reset();
      current_.reset();
      continue;
    }
    if (!emit(*c)) {
      stack_.push_back(std::move(c));
      return walk_end::write_failed;
    }
    if (c->r.subdir_count > 0)
      stack_.push_back(std::move(c));
    else
      c->own_vol.reset();
    current_.reset();
  }
  return engine_.copies.passed() ? walk_end::inflate_bound : walk_end::done;
}

int walk_read_helpers(int asked, int helpers) {
  if (asked >= 0 || helpers <= 0) return 0;
  return std::max(0, slow_read_threads - helpers);
}

int walk_waiting_helpers(int helpers, int read_helpers) {
  if (helpers <= 0) return 0;
  const int waiting = std::max(0, std::clamp(2 * helpers, fewest_read_threads, most_read_threads) - helpers);
  return std::clamp(read_helpers, 0, waiting);
}

int walk_helpers(int asked, int processors) {
  if (asked >= 0) return std::min(asked, most_helpers_asked);
  // The writer runs waiting directories itself while it waits, so that even
  // one helper beside it keeps two processors at work.
  return std::clamp(processors - 1, 0, 8);
}

namespace {

// The host path of the directory a way through media leads to: the host
// folder's path, then each step joined as the walk joins a child's.
std::string host_of_way(const volume& on, const media_way& way, lookup_cache* lookups) {
  std::string folder;
  std::size_t k = 0;
  while (k < way.steps.size() && !way.steps[k].medium) {
    if (!folder.empty()) folder += '\\';
    folder += way.steps[k++].name;
  }
  char text[path_max];
  if (!on.host_path(folder, text, sizeof text, lookups)) return {};
  std::string host = text;
  bool medium = false;
  int depth = 0;
  for (; k < way.steps.size(); ++k) {
    std::string child;
    append_path(child, host, host_place_of(medium, depth), way.steps[k].name);
    host = std::move(child);
    medium = way.steps[k].medium;
    depth += medium;
  }
  return host;
}

}  // namespace

walker::walker(const settings& s, results_writer& out, progress_line& progress)
    : walker(s, out, progress, walk_options{host::open_file_limit(), nullptr, 0}) {}

walker::walker(const settings& s, results_writer& out, progress_line& progress, const walk_options& o)
    : settings_(s), out_(out), progress_(progress) {
  engine_ = std::make_unique<walk_engine>(s.recurse ? s.helpers : 0, s.read_helpers, o, s.inflate_limit);
}

const std::string& walker::notes() const { return engine_->notes; }

std::uint64_t walker::inflate_bound() const { return engine_->copies.run_limit(); }

walker::~walker() = default;

walk_stats walker::stats() const { return engine_->stats; }

walk_end walker::search(const search_target& top, std::span<const char* const> patterns) {
  if (top.shown.size() >= path_max) return walk_end::done;
  try {
    // A typed path that goes through media: the walk starts inside them.
    // (A path that opens as it is needs no medium: the way is empty.)
    media_way way;
    search_target inside = top;
    std::string host;
    if (settings_.archives && way_through_media(*top.vol, top.on_volume, top.lookups, &engine_->copies, &way) &&
        !way.entered.empty()) {
      inside.vol = way.vol;
      inside.on_volume = way.path;
      inside.lookups = nullptr;
      inside.media_depth = int(way.entered.size());
      inside.medium_root = way.steps.back().medium;
      if (settings_.paths != path_style::dos) host = host_of_way(*top.vol, way, top.lookups);
      inside.host = host;
    }
    if (engine_->copies.passed()) return walk_end::inflate_bound;
    walk_run run(settings_, out_, progress_, *engine_, inside, patterns);
    return run.run(inside);
  } catch (const std::bad_alloc&) {
    return walk_end::no_memory;
  }
}
