// The descriptor cache of a walk: the open directories that still have
// subdirectories to open below them, in order of last use, with pins for
// those a thread is opening through.  Under pressure (the cache full, or an
// open that finds no descriptor left) the least recently used unpinned
// directory is closed first; a directory whose parent was closed is opened
// from its nearest open ancestor, one level at a time, and the levels
// opened on the way that still have subdirectories to open are kept.
// Private to src/search.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "search/node.h"

class dir_cache {
 public:
  // capacity: the directories kept open at most.  top_path: the path on
  // the volume of the walk's top directory, opened again from the volume's
  // root when every ancestor of a node is closed (lookups: the run's lookup
  // listings, may be null).
  dir_cache(const volume& vol, std::string_view top_path, lookup_cache* lookups, std::size_t capacity);
  ~dir_cache();
  dir_cache(const dir_cache&) = delete;
  dir_cache& operator=(const dir_cache&) = delete;

  // Opens node n (a child of another node) below its parent and gives its
  // attribute word (a medium's root: the directory bit alone); null on failure, with the reason in *error.  Runs out of
  // descriptors only once nothing it could close is left.  A medium
  // whose bytes would have to be copied into memory is opened when copies
  // gives room for them (too_large otherwise; null copies gives none).  A
  // level above it that cannot be opened gives not_found, unless
  // descriptors or memory ran out (out_of_descriptors, out_of_memory) or it
  // was too_large.  A medium node keeps the medium's size in its media.
  dir_ptr open(dir_node& n, copy_budget* copies, std::uint16_t* attr, open_error* error);

  // n was read and has `subdirs` subdirectories to open: keeps dir for them
  // when there is room (closing the least recently used unpinned one if the
  // cache is full), else lets it go.
  void keep(dir_node& n, dir_ptr dir, std::size_t subdirs);

  // Takes n's directory, kept for its subdirectories while none of them
  // has been made, back out of the cache for the thread that runs n, which
  // keeps it again; null when the cache closed it meanwhile.
  dir_ptr take_back(dir_node& n);

  // n has opened or failed for good: counts it off its parent's subdirectories
  // to open, and closes the parent's directory after the last.
  void done(dir_node& n);

  // Closes the least recently used unpinned directory; false when none is.
  bool shed();

  // Closes n's directory if it is kept (before n goes).
  void forget(dir_node& n);

  std::size_t kept() const;

 private:
  // Opens level m below the open directory of its parent: a subdirectory,
  // or a medium's root (its volume made on the first open).
  dir_ptr open_level(const volume_dir& parent, dir_node& m, copy_budget* copies, std::uint16_t* attr,
                     open_error* error);
  std::unique_lock<std::mutex> take() const;
  void link_newest(dir_node& n);
  void unlink(dir_node& n);
  void unpin(dir_node& n, dir_ptr& closing);
  // Takes the least recently used unpinned directory out into closing (the
  // lock held); false when every one is pinned.
  bool evict(dir_ptr& closing);

  const volume& vol_;
  std::string_view top_;
  lookup_cache* lookups_;
  const std::size_t capacity_;
  mutable std::mutex lock_;
  dir_node* oldest_ = nullptr;  // the recency list, oldest to newest
  dir_node* newest_ = nullptr;
  // Written under the lock; read without it by kept(), for the walk's
  // figures, so that asking costs the threads opening nothing.
  std::atomic<std::size_t> count_{0};
};
