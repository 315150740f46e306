// The writer's side of the walk: visits the nodes depth first in walk
// order, takes each one's results and hands them to the results writer.
// Its per-level state is a stack of nodes on the heap, so that the depth
// of a tree never reaches the thread's stack.

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/names.h"
#include "base/paths.h"
#include "output/output.h"
#include "search/node.h"
#include "search/search.h"

namespace {

// Waits until a node a helper runs is done.  With entries (the writer's
// listing buffer) the writer first runs waiting nodes itself, as a helper
// would, for as long as there are some: the walk needs them all.  Then,
// since a helper runs a directory in some microseconds, it spins that
// long before it sleeps, as sleeping and waking cost as much again.  Only
// a helper can hold a node running, so without a pool nothing waits.
void wait_done(dir_node& n, walk_pool* pool, listing* entries) {
  auto running = [&n] { return n.state.load(std::memory_order_acquire) == node_state::running; };
  if (!pool || !running()) return;
  if (entries)
    while (running() && pool->help(*entries)) {
    }
  for (int spin = 0; spin < 4096; ++spin) {
    if (!running()) return;
    relax();
  }
  pool->await(n);
}

// Cancels a node the writer will not take, with everything made below it.
void cancel(std::shared_ptr<dir_node> root, walk_pool* pool) {
  std::vector<std::shared_ptr<dir_node>> work;
  work.push_back(std::move(root));
  while (!work.empty()) {
    std::shared_ptr<dir_node> n = std::move(work.back());
    work.pop_back();
    if (!n) continue;
    if (n->move_state(node_state::queued, node_state::cancelled)) {
      release_parent(*n);
      continue;
    }
    wait_done(*n, pool, nullptr);
    if (pool) pool->give_back(*n);
    close_dir(*n);
    for (auto& c : n->children) work.push_back(std::move(c));
    n->children.clear();
  }
}

// Cancels the children of n that were made ahead of the writer, so that
// they are made again when the writer gets there.
void drop_ahead(dir_node& n, walk_pool* pool) {
  if (n.next_child >= n.children.size()) return;
  n.scanned = n.children[n.next_child]->subdir_at;
  for (std::size_t i = n.next_child; i < n.children.size(); ++i) cancel(std::move(n.children[i]), pool);
  n.children.resize(n.next_child);
}

}  // namespace

int walk_helpers(const char* value, int processors) {
  if (value && *value) {
    char* end;
    errno = 0;
    long n = std::strtol(value, &end, 10);
    if (*end == '\0' && errno == 0 && n >= 0 && value[0] >= '0' && value[0] <= '9')
      return int(std::min(n, 64L));
  }
  // The writer runs waiting directories itself while it waits, so that even
  // one helper beside it keeps two processors at work.
  return std::clamp(processors - 1, 0, 8);
}

walker::walker(const settings& s, results_writer& out, progress_line& progress)
    : settings_(s), out_(out), progress_(progress) {
  if (s.helpers > 0 && s.recurse) {
    pool_ = std::make_unique<walk_pool>(s.helpers, host::open_file_limit());
    if (!pool_->active()) pool_.reset();
  }
}

walker::~walker() = default;

namespace {

class walk_run {
 public:
  walk_run(const settings& s, results_writer& out, progress_line& progress, walk_pool* pool)
      : s_(s), out_(out), progress_(progress), pool_(pool) {}
  ~walk_run() {
    // A walk cut short leaves nothing running or queued behind it.
    try {
      for (auto& n : stack_) drop_ahead(*n, pool_);
    } catch (const std::bad_alloc&) {
    }
  }

  walk_end run(const search_target& top, std::span<const char* const> patterns);

 private:
  bool emit(dir_node& n);
  walk_end acquire(dir_node& n);
  void give_back_descriptors();

  const settings& s_;
  results_writer& out_;
  progress_line& progress_;
  walk_pool* pool_;
  std::vector<std::shared_ptr<dir_node>> stack_;
  listing entries_;  // the writer's own listing buffer
};

bool walk_run::emit(dir_node& n) {
  progress_.directory(n.shown);
  if (!n.listed || n.files == 0) return true;
  stream_results(n, out_);
  progress_.files(n.files);
  std::string().swap(n.out);
  return !out_.failed() && out_.end_directory();
}

// Gives back every descriptor the walk holds: the directories on the way
// down and everything run ahead.  Their subdirectories are then opened
// from the volume's root.
void walk_run::give_back_descriptors() {
  if (pool_) pool_->pause();
  for (auto& n : stack_) {
    drop_ahead(*n, pool_);
    close_dir(*n);
  }
  if (pool_) pool_->resume();
}

walk_end walk_run::acquire(dir_node& n) {
  if (n.move_state(node_state::queued, node_state::running)) {
    run_node(n, pool_, &out_, entries_);
    n.move_state(node_state::running, node_state::done);
  } else {
    wait_done(n, pool_, &entries_);
    if (pool_) pool_->give_back(n);
  }
  if (n.gave_back) {
    n.gave_back = false;
    if (n.held.size() > 0) {
      resume_node(n, pool_, &out_);
    } else {
      n.error = open_error::none;
      run_node(n, pool_, &out_, entries_);
    }
  }
  if (!n.opened && n.error == open_error::out_of_descriptors) {
    give_back_descriptors();
    n.error = open_error::none;
    run_node(n, pool_, &out_, entries_);
    if (!n.opened && n.error == open_error::out_of_descriptors) return walk_end::no_descriptors;
  }
  return walk_end::done;
}

walk_end walk_run::run(const search_target& top, std::span<const char* const> patterns) {
  auto w = std::make_shared<walk_setup>();
  w->s = &s_;
  w->vol = top.vol;
  for (const char* text : patterns)
    w->patterns.push_back({text, uses_own_matcher(text), prepare_name_pattern(text)});
  w->want.stat = !s_.list_mode || !s_.date_bounds_open() || !s_.size_bounds_open();
  w->want.dosattrib = s_.hidden_only || s_.archive_only;
  w->need_date = !s_.list_mode || !s_.date_bounds_open();
  w->host_style = s_.paths != path_style::dos;
  w->list_end = s_.paths == path_style::host_zero ? '\0' : '\n';
  w->top_on_volume = top.on_volume;
  w->lookups = top.lookups;
  w->top_shown = top.shown.size();

  auto root = std::make_shared<dir_node>();
  root->setup = w;
  root->shown = top.shown;
  if (w->host_style) {
    char host[path_max];
    if (top.vol->host_path(top.on_volume, host, sizeof host, top.lookups)) root->host = host;
  }
  root->move_state(node_state::queued, node_state::running);
  dir_ptr dir = top.vol->open_path(top.on_volume, &root->error, top.lookups);
  if (dir) {
    root->opened = true;
    root->attr = FILE_DIRECTORY;
    read_node(*root, std::move(dir), pool_, &out_, entries_);
  }
  root->move_state(node_state::running, node_state::done);
  if (!root->opened)
    return root->error == open_error::out_of_descriptors ? walk_end::no_descriptors : walk_end::done;
  if (!emit(*root)) return walk_end::write_failed;
  if (root->subdir_count > 0) stack_.push_back(std::move(root));

  while (!stack_.empty()) {
    dir_node& n = *stack_.back();
    if (n.next_child >= n.subdir_count) {
      stack_.pop_back();
      continue;
    }
    if (n.children.size() - n.next_child <= children_ahead / 2 && n.scanned < n.subdirs.size())
      make_children(n, pool_, true);
    if (n.next_child >= n.children.size()) return walk_end::no_memory;
    std::shared_ptr<dir_node> c = std::move(n.children[n.next_child++]);
    if (walk_end e = acquire(*c); e != walk_end::done) return e;
    if (!c->opened || c->attr != FILE_DIRECTORY) continue;
    if (!emit(*c)) return walk_end::write_failed;
    if (c->subdir_count > 0) stack_.push_back(std::move(c));
  }
  return walk_end::done;
}

}  // namespace

walk_end walker::search(const search_target& top, std::span<const char* const> patterns) {
  if (top.shown.size() >= path_max) return walk_end::done;
  try {
    walk_run run(settings_, out_, progress_, pool_.get());
    return run.run(top, patterns);
  } catch (const std::bad_alloc&) {
    return walk_end::no_memory;
  }
}
