// The directories of a walk.  Private to src/search.
//
// A directory the walk may enter becomes a node once its parent has been
// read.  The scheduler (walker.cpp) offers nodes to the pool (pool.h) as
// jobs while its window has room; a helper that takes one opens it through
// the descriptor cache (dir_cache.h), reads it, runs the step (step.h) and
// makes its first children.  The writer visits the nodes depth first in
// walk order, takes each one's finished results (running it itself when no
// helper has started it) and passes them to the results writer.
//
// Where a node lives (each container holds it by shared_ptr unless said):
//   - its parent's children: from its making until the writer takes it;
//   - the pool's queue: from its submission until a helper pops it or the
//     queue is swept (the writer may have taken it meanwhile);
//   - a helper's list of jobs to submit, between the run of its parent and
//     that helper's next taking of the pool's lock;
//   - the writer's stack: from its taking, while it has children to take;
//   - the scheduler's pending list: from the run of a helper that found the
//     window full until its children are offered or the writer takes it;
//   - the descriptor cache's list (a plain pointer): while its directory is
//     open there.
// A node's parent outlives it while it is queued or running: the parent is
// held by its own parent's children or by the writer's stack, and the
// writer leaves a node only once every child of it is done.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "search/pool.h"
#include "search/step.h"
#include "volume/volume.h"

// Where a node stands in its run.  It moves only as dir_node::move allows:
//   made -> not_opened | opened | listed (read by its parent's runner) | shortage
//   not_opened -> shortage (a helper's) | made (the writer runs it again)
//   opened -> large_dir | listed | shortage
//   large_dir -> listed (the writer goes on from held)
//   listed -> shortage
//   shortage -> made (the writer runs it again)
enum class node_stage : std::uint8_t {
  made,        // not run (or to run again)
  not_opened,  // it could not be opened (error says why)
  opened,      // opened; not entered, or its read failed
  large_dir,   // read, too large for its results to be held: left for the writer
  listed,      // read and its step run
  shortage,    // it ran out of descriptors or memory: left for the writer to run again
};

// A directory whose results went into those of a node above it, ahead of
// the writer: its results end at `end` in that node's r.out, `files` of
// them (none is listed for a directory that selected no file).
struct flat_part {
  std::size_t end = 0;
  std::size_t files = 0;
};

struct dir_node : pool_job {
  // Set by the thread that makes the node, before it is offered; read-only
  // afterwards.
  dir_node* parent = nullptr;    // null for the top directory
  std::string name;              // as listed in the parent
  std::string shown;             // DOS text of the directory
  std::string host;              // host path, when results name them ("" otherwise)
  const volume* vol = nullptr;   // the volume the node is listed on (its parent's inner volume)
  bool medium = false;           // a file of its parent, tried as a medium
  int media_depth = 0;           // the media it is in, itself included
  // For a directory the helper of its parent ran at once: the levels up to
  // the node that went through the queue (0 for that one).
  int inline_depth = 0;
  // (pool_job::place: its place in walk order, made only with a pool.)

  // Its step's results, when its parent's runner read it already (the
  // first subdirectory it left a node, walker.cpp run_inline), its
  // directory then kept in the descriptor cache: set by that thread as it
  // makes the node, taken by the thread that runs it.
  std::unique_ptr<step_results> ready;

  // Written by the thread that runs the node; read by the writer once the
  // node is done (pool_job::state orders the two).
  node_stage stage = node_stage::made;
  bool counted_off = false;  // it counted itself off its parent (once, whoever runs it again)
  open_error error = open_error::none;
  std::uint16_t attr = 0;
  // A medium node's volume, made by the thread that first opens it; the
  // node's own entries and those below it are on it.
  std::unique_ptr<volume> own_vol;
  std::uint64_t own_bytes = 0;  // the memory own_vol holds of the medium's bytes, at most
  // The bytes of the media it is, or opened below it at once (walker.cpp
  // run_inline), for the writer to credit to the run's copies as it takes it.
  std::uint64_t media = 0;
  // The bound that kept it from being entered, when the writer could not
  // copy it into memory.
  copy_budget::refusal refused = copy_budget::refusal::none;
  // Why it holds a medium that was not entered ("" when it was, or holds
  // none); and the lines for the media not entered below it that its
  // runner ran at once (run_inline), each "<DOS path>: not entered: ...\n".
  std::string not_entered;
  std::string lines;
  step_results r;
  // The directories below it that the thread running it ran at once (see
  // flat_part): the results of each, in walk order after its own, end in
  // r.out.
  std::vector<flat_part> flat;
  std::size_t flat_dirs = 0;  // how many of them were entered, for the progress line
  listing held;     // a large directory's listing, for the writer
  dir_ptr held_dir; // that directory, open, for the writer

  // The descriptor cache's (under its lock): the open directory, kept
  // while subdirectories remain to be opened below it; the pins of the
  // threads opening through it; its links in the cache's recency list.
  dir_ptr dir;
  int pins = 0;
  dir_node* newer = nullptr;
  dir_node* older = nullptr;
  // Subdirectories not yet opened (or given up): set by the runner before
  // any child is made; each child counts itself off once (dir_cache::done).
  std::atomic<std::size_t> unopened{0};

  // The children made so far, in order: the first batch by the runner,
  // later ones by the writer once the node is done.  From then on they and
  // the counters below are the writer's alone.
  std::vector<std::shared_ptr<dir_node>> children;
  std::size_t scanned = 0;     // offset in r.subdirs of the next child to make
  std::size_t offered = 0;     // children[0, offered) were offered to the pool
  std::size_t next_child = 0;  // the next child the writer takes
  bool taken = false;          // the writer took it from its parent

  // The volume the node's entries are on.
  const volume* inner() const { return own_vol ? own_vol.get() : vol; }

  // The one way the stage changes; asserts that the move is allowed.
  void move_to(node_stage to) {
    [[maybe_unused]] const node_stage from = stage;
    assert((from == node_stage::made && to != node_stage::made && to != node_stage::large_dir) ||
           (from == node_stage::not_opened && (to == node_stage::shortage || to == node_stage::made)) ||
           (from == node_stage::opened &&
            (to == node_stage::large_dir || to == node_stage::listed || to == node_stage::shortage)) ||
           (from == node_stage::large_dir && to == node_stage::listed) ||
           (from == node_stage::listed && to == node_stage::shortage) ||
           (from == node_stage::shortage && to == node_stage::made));
    stage = to;
  }
  // It was opened (and not since given up for want of descriptors or memory).
  bool opened() const {
    return stage == node_stage::opened || stage == node_stage::large_dir || stage == node_stage::listed;
  }
  // Left for the writer: to run again or to go on from held.
  bool left() const { return stage == node_stage::large_dir || stage == node_stage::shortage; }
};
