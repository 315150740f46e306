// The directories of a walk, and the pool of helper threads that read them
// ahead of the thread that writes.  Private to src/search.
//
// A directory the walk may enter becomes a node once its parent has been
// read.  Helpers take waiting nodes first in walk order and run each one:
// open it below its parent, read it, test and format its entries, list the
// subdirectories to enter and make the first of them nodes.  The writer
// visits the nodes depth first in walk order, takes each one's finished
// results (running it itself when no helper has started it) and passes
// them to the results writer.  While the node it needs is still running,
// the writer takes waiting nodes from the queue and runs them as a helper
// would.
//
// States of a node, and who moves it:
//
//   from      to         by                                  how
//   queued    running    a thread that popped it (a helper   compare-and-swap: the
//                        or the writer helping), or the      winner runs the node
//                        writer that reached it first
//   queued    cancelled  the writer, passing it by           compare-and-swap
//   running   done       the thread that ran it              sequentially consistent
//                                                            store; a writer waiting
//                                                            on it is woken
//
// No other move exists; move_state asserts each one.  A node given back
// by a helper is done with gave_back set: the writer runs it again itself
// when the helper ran out of descriptors or memory, and goes on from the
// listing the helper read (held, with dir open) when the directory was too
// large for its results to be held.
#pragma once

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/names.h"
#include "search/search.h"
#include "search/walk_order.h"
#include "volume/host.h"
#include "volume/volume.h"

// One pattern of a search, prepared once.
struct pattern_info {
  std::string_view text;
  bool own_matcher;
  name_pattern prepared;  // for the own matcher
};

// One search's plan: read-only from the search's start to its end, and
// shared by every node of the search.
struct walk_setup {
  const settings* s = nullptr;
  const volume* vol = nullptr;
  std::vector<pattern_info> patterns;
  detail_wants want;        // what the file passes ask of an entry
  bool need_date = false;   // the date bounds or the report need the date words
  bool host_style = false;  // results name host paths
  // The top directory: its path on the volume as typed, and the length of
  // its shown text.  A node's path on the volume is the first followed by
  // what its shown text holds past the second.
  std::string top_on_volume;
  std::size_t top_shown = 0;
  // The run's lookup listings, for a path that must be looked up again.
  lookup_cache* lookups = nullptr;
  char list_end = '\n';
};

enum class node_state : int { queued, running, done, cancelled };

struct dir_node : std::enable_shared_from_this<dir_node> {
  // Set by the thread that makes the node, before it is queued; read-only
  // afterwards, except parent, which the thread that wins the node's first
  // move resets once the node no longer needs it.
  std::shared_ptr<const walk_setup> setup;
  std::shared_ptr<dir_node> parent;
  std::string name;              // as listed in the parent
  std::string shown;             // DOS text of the directory
  std::string host;              // host path, when results name them ("" otherwise)
  std::size_t parent_shown = 0;  // length of the parent's shown text
  std::size_t subdir_at = 0;     // offset of the name in the parent's subdirs
  // The place in walk order (walk_order.h); made only when there is a pool.
  std::string place;

  std::atomic<node_state> state{node_state::queued};

  // Written by the thread that runs the node; read by the writer once the
  // node is done.
  bool opened = false;     // it was opened
  bool listed = false;     // it is a plain directory and was read
  bool gave_back = false;  // a helper could not finish it
  open_error error = open_error::none;
  std::uint16_t attr = 0;
  std::string out;           // its results, formatted
  std::size_t files = 0;     // entries selected
  std::size_t streamed = 0;  // of them, those the writer has put out already
  std::string subdirs;       // names of the subdirectories to try, each ended by a zero
  std::size_t subdir_count = 0;
  listing held;            // the listing of a large directory a helper read, for the writer
  bool by_helper = false;  // run by a helper and counted as ahead
  std::size_t bytes = 0;   // what it holds, while counted

  // The open directory, kept while subdirectories remain to be opened
  // below it: set by the runner before any child is queued; used by the
  // children's runners under the shared lock; closed under the exclusive
  // lock by the last child to open, by the writer giving descriptors back,
  // or with the node.
  std::shared_mutex dir_lock;
  dir_ptr dir;
  std::atomic<std::size_t> unopened{0};

  // The children made so far, in order: the first batch by the runner,
  // later ones by the writer once the node is done.  next_child and the
  // taking of children are the writer's alone.
  std::vector<std::shared_ptr<dir_node>> children;
  std::size_t scanned = 0;  // offset in subdirs of the next child to make
  std::size_t next_child = 0;

  // The one way a node's state moves; asserts that the move is allowed.
  bool move_state(node_state from, node_state to) {
    assert((from == node_state::queued && (to == node_state::running || to == node_state::cancelled)) ||
           (from == node_state::running && to == node_state::done));
    if (from == node_state::running) {
      // Sequentially consistent: walk_pool::finish reads awaited after
      // it, and walk_pool::await the state after writing awaited.
      [[maybe_unused]] node_state was = state.exchange(to, std::memory_order_seq_cst);
      assert(was == node_state::running);
      return true;
    }
    return state.compare_exchange_strong(from, to, std::memory_order_acq_rel);
  }
};

// A node waiting for a helper, with the head of its place.
struct waiting_node {
  place_head head;
  std::shared_ptr<dir_node> node;
};

// Orders the waiting nodes so that the one first in walk order is on top.
struct later_in_walk {
  bool operator()(const waiting_node& a, const waiting_node& b) const {
    if (int c = compare_heads(a.head, b.head)) return c > 0;
    return a.node->place > b.node->place;
  }
};

// Work that one thread shares with idle helpers: `pieces` pieces, each run
// once by whichever thread takes it.  The owner posts it with
// walk_pool::share, which returns once every piece has been run.
struct help_task {
  void (*run)(help_task& task, std::size_t piece) = nullptr;
  std::size_t pieces = 0;
  std::atomic<std::size_t> next{0};  // the next piece to take
  std::atomic<int> joined{0};        // helpers inside the task
};

// A pause in a spin loop.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Every descriptor the walk may hold is counted against the process's
// limit less this reserve, which is left for the standard streams, the
// output file and the opens of a path from the root.
inline constexpr long descriptor_reserve = 64;

// The helper threads of a walker, made with it and joined when it goes.
struct walk_pool {
  explicit walk_pool(int helpers, long file_limit);
  ~walk_pool();
  walk_pool(const walk_pool&) = delete;
  walk_pool& operator=(const walk_pool&) = delete;

  bool active() const { return started > 0; }
  // Queues nodes for the helpers; wakes idle ones unless ahead is full.
  void queue(std::shared_ptr<dir_node>* nodes, std::size_t count);
  // Run by the writer while a node it needs is still running: runs the
  // first waiting node as a helper would, if there is one and ahead is not
  // full.  entries is the writer's listing buffer.  False when there was
  // nothing to run.
  bool help(listing& entries);
  // A helper has finished a node: wakes the writer if it sleeps on it.
  void finish(const dir_node& n);
  // The writer has taken a node a helper ran: it no longer counts as ahead.
  void give_back(dir_node& n);
  // Runs every piece of the task, on the calling thread and on helpers that
  // are idle; returns when all have run.
  void share(help_task& task);
  // Sleeps until a node a helper runs is done (the helper wakes the
  // writer under the lock once it has moved the node to done).
  void await(const dir_node& n);
  // Stops the helpers from taking nodes and waits until none runs one;
  // resume lets them go on.
  void pause();
  void resume();

  bool ahead_full() const {
    return ahead.load(std::memory_order_relaxed) >= ahead_limit ||
           ahead_bytes.load(std::memory_order_relaxed) >= ahead_bytes_limit;
  }

  static constexpr std::size_t ahead_bytes_limit = std::size_t(2) << 20;
  static constexpr std::size_t stack_bytes = std::size_t(256) << 10;

  std::mutex lock;
  std::condition_variable wake;                   // helpers wait here for work
  std::condition_variable quiet;                  // pause waits here for running == 0
  std::condition_variable finished;               // the writer waits here for awaited
  std::atomic<const dir_node*> awaited{nullptr};  // the node the writer sleeps on
  std::priority_queue<waiting_node, std::vector<waiting_node>, later_in_walk> waiting;
  std::vector<help_task*> tasks;  // shared work open to idle helpers
  int idle = 0;                   // helpers waiting for a node
  int running = 0;                // helpers running a node
  bool paused = false;
  bool stopping = false;
  int ahead_limit = 0;  // nodes helpers may run ahead of the writer
  std::atomic<int> ahead{0};
  std::atomic<std::size_t> ahead_bytes{0};
  int started = 0;
  std::vector<std::unique_ptr<host::thread>> threads;
};

// Runs a node: opens it below its parent, and when it is a plain directory
// reads, tests and formats it and makes its first children.  A helper
// gives the node back rather than fail on a shortage that the writer may
// get past, and gives back a directory so large that its results are better
// written as they are made.  entries is the running thread's
// own listing buffer, kept between directories so that it grows to the
// largest directory read and is not allocated again.
// stream: the results writer when the writer runs the node itself (it is
// then the next directory in walk order, and its results go out as they
// are made); null on a helper.
void run_node(dir_node& n, walk_pool* pool, results_writer* stream, listing& entries);

// Reads an open plain directory into the node: its results, its
// subdirectories and (with a pool) its first children.
void read_node(dir_node& n, dir_ptr dir, walk_pool* pool, results_writer* stream, listing& entries);

// Puts what the node holds of its results out, when the writer runs it.
void stream_results(dir_node& n, results_writer& out);

// Goes on with a node a helper has read and left to the writer (it was too
// large to hold its results): from its listing and its open directory.
void resume_node(dir_node& n, walk_pool* pool, results_writer* stream);

// The node has opened, or never will: its parent no longer keeps its
// directory for it.  Called by the thread that won the node's first move.
void release_parent(dir_node& n);

// Of a directory's subdirectories, at most this many are nodes ahead of the
// writer, so that a directory of many subdirectories costs no more than
// its listing.
inline constexpr std::size_t children_ahead = 64;

// Makes nodes of the next subdirectories of n (a batch at most) and, with
// queue_now, queues them when there is a pool (a helper queues the nodes it
// made together with taking its next one).  Stops quietly when memory runs
// out.
void make_children(dir_node& n, walk_pool* pool, bool queue_now);

// Closes a node's directory (its subdirectories will be opened from the
// volume's root).
void close_dir(dir_node& n);
