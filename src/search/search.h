// Directory search: the walk engine.  Host-free: directories are reached through the volume seam.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "settings.h"

class volume;
class lookup_cache;
class results_writer;
class progress_line;

// The top directory of one search.
struct search_target {
  const volume* vol;
  // The directory's DOS text as shown in results ("D:\" for a root,
  // "D:\DIR" otherwise, at most path_max - 1 characters).
  std::string_view shown;
  // Its path on the volume as typed, looked up by the DOS rules.
  std::string_view on_volume;
  // The run's lookup listings (may be null).
  lookup_cache* lookups = nullptr;
};

// How a walk ended: every directory visited; or cut short because a write
// failed (the writer reports it), because descriptors ran out even after
// the walk gave its own back, or because memory ran out.
enum class walk_end { done, write_failed, no_descriptors, no_memory };

struct walk_pool;

// The walk of a run.  Searches each directory for a run of patterns and,
// when recurse is on, every plain subdirectory below it, depth first in
// the volume's listing order; each directory's selected files go to the
// writer in output order: pattern by pattern, each in listing order.
// Helper threads (settings::helpers) read, test and format directories the
// walk will reach ahead of the thread that writes, which only puts their
// finished results together in walk order; the bytes written are those of
// a walk on one thread.  The helpers live as long as the walker.
class walker {
 public:
  walker(const settings& s, results_writer& out, progress_line& progress);
  ~walker();
  walker(const walker&) = delete;
  walker& operator=(const walker&) = delete;

  // One search; patterns are the run's names (none: only the walk).  A
  // directory that does not exist or cannot be read yields nothing.
  walk_end search(const search_target& top, std::span<const char* const> patterns);

 private:
  const settings& settings_;
  results_writer& out_;
  progress_line& progress_;
  std::unique_ptr<walk_pool> pool_;
};

// The number of helper threads for a walk: TRAWLEX_THREADS when it is a
// decimal number 0-64 (0 walks on the writing thread alone; more is 64),
// otherwise one fewer than the processors this process may run on, at
// most 8.  `value` is the variable's text (null when unset).
int walk_helpers(const char* value, int processors);
