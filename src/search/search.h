// Directory search: the walk engine.  Directories are reached only through
// the volume seam (volume/volume.h; a file that holds a medium is entered
// through volume/media.h, whatever its kind); of the host layer it takes
// threads and the open-file limit (host/host.h), which walk_options lets a
// test give its own.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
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
  // A directory inside media that a typed path went through (the walk
  // finds that itself): how many media in it is, whether it is a medium's
  // root, and its host path when results name them.
  int media_depth = 0;
  bool medium_root = false;
  std::string_view host = {};
};

// How a walk ended: every directory visited; or cut short because a write
// failed (the writer reports it), because descriptors ran out even after
// the walk gave its own back, because memory ran out, or because the
// archive members inflated as they were read passed the run's bound on
// inflated bytes (walker::inflate_bound), which failed their reads.
enum class walk_end { done, write_failed, no_descriptors, no_memory, inflate_bound };

class walk_engine;
namespace host {
class thread;
}

// What a walker takes of the host; tests give their own.
struct walk_options {
  // The process's limit on open descriptors (-1: none worth counting).
  long open_file_limit = -1;
  // Starts a helper thread (null: the host's way); false when it cannot.
  bool (*start_thread)(host::thread& t, void (*fn)(void*), void* arg, std::size_t stack_bytes) = nullptr;
  // The bytes the helpers may hold ahead of the writer (0: the default).
  std::size_t window_bytes = 0;
};

// The most a walker's searches have held at once, seen by the writer as it
// takes each directory: directories kept open, nodes offered ahead of it,
// bytes the helpers hold ahead, entries in the helpers' queue.
struct walk_stats {
  std::size_t most_kept = 0;
  std::size_t most_window_nodes = 0;
  std::size_t most_window_bytes = 0;
  std::size_t most_queued = 0;
};

// The walk of a run.  Searches each directory for a run of patterns and,
// when recurse is on, every plain subdirectory below it, depth first in
// the volume's listing order; each directory's selected files go to the
// writer in output order: pattern by pattern, each in listing order.
// Helper threads (settings::helpers) read, test and format directories the
// walk will reach ahead of the thread that writes, which only puts their
// finished results together in walk order; the bytes written are those of
// a walk on one thread.  The helpers live as long as the walker.  The
// constructor throws bad_alloc when memory runs out (no helper is left
// behind then).
class walker {
 public:
  walker(const settings& s, results_writer& out, progress_line& progress);
  walker(const settings& s, results_writer& out, progress_line& progress, const walk_options& o);
  ~walker();
  walker(const walker&) = delete;
  walker& operator=(const walker&) = delete;

  // One search; patterns are the run's names (none: only the walk).  A
  // directory that does not exist or cannot be read yields nothing.
  walk_end search(const search_target& top, std::span<const char* const> patterns);

  walk_stats stats() const;

  // One line each, in walk order, for the media its searches found and did
  // not enter (those the run's bound on inflated copies,
  // settings::inflate_limit, kept them out of among them):
  // "<the medium's DOS path>: not entered: ...".  The driver writes them
  // to standard error once the results are out.
  const std::string& notes() const;

  // The run's bound on inflated bytes as it stands: that of the walk that
  // ended with walk_end::inflate_bound.
  std::uint64_t inflate_bound() const;

 private:
  const settings& settings_;
  results_writer& out_;
  progress_line& progress_;
  std::unique_ptr<walk_engine> engine_;
};

// The most helper threads a walk is asked for (TRAWLEX_THREADS).
inline constexpr int most_helpers_asked = 64;
// The number of helper threads for a walk: `asked` when the run asks for a
// count (TRAWLEX_THREADS; 0 walks on the writing thread alone; more than
// most_helpers_asked is that many), otherwise (asked < 0) one fewer than
// the processors this process may run on, at most 8.
int walk_helpers(int asked, int processors);
// The reading helpers beside `helpers` helpers: threads that take
// directories only while reads wait or are slow, so that 64 directories
// in all are read at once while reads are slow (a millisecond or more)
// even on few processors; none when the run asks for a count (asked >= 0).
int walk_read_helpers(int asked, int helpers);
// Of `read_helpers` reading helpers, those that take directories while
// reads wait on the disk, so that twice as many are read at once as there
// are helpers (at least 8, at most 16); the others join only while reads
// are slow.
int walk_waiting_helpers(int helpers, int read_helpers);
