// The step the walk runs for each directory: test and format its entries
// and list the subdirectories to enter.  A function of the directory's
// listing and of the details it asks for, knowing nothing of threads, so
// that whichever thread runs it gives the same results.  Private to
// src/search.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/names.h"
#include "output/output.h"
#include "search/search.h"
#include "volume/volume.h"

// One pattern of a search, prepared once.
struct pattern_info {
  std::string_view text;
  bool own_matcher;
  name_pattern prepared;  // for the own matcher
};

// One search's plan: read-only from the search's start to its end, and
// shared by every directory of the search.
struct walk_setup {
  const settings* s = nullptr;
  std::vector<pattern_info> patterns;
  detail_wants want;        // what the file passes ask of an entry
  bool need_date = false;   // the date bounds or the report need the date words
  bool host_style = false;  // results name host paths
  char list_end = '\n';
};

// What the step makes of one directory.
struct step_results {
  std::string out;           // its results, formatted (what is not yet put out)
  std::size_t files = 0;     // entries selected
  std::size_t streamed = 0;  // of them, those put out already
  // The subdirectories to try, each its kind (subdir_plain, or
  // subdir_medium for a file to try as a medium), its name, a zero.
  std::string subdirs;
  std::size_t subdir_count = 0;

  std::size_t bytes() const { return out.capacity() + subdirs.capacity(); }
};

inline constexpr char subdir_plain = 'd';
inline constexpr char subdir_medium = 'm';

// Work the step may spread: `pieces` pieces, each run once by
// run(context, piece), on whatever threads the runner has.
struct piece_work {
  void (*run)(void* context, std::size_t piece) = nullptr;
  void* context = nullptr;
  std::size_t pieces = 0;
};
class piece_runner {
 public:
  virtual ~piece_runner() = default;
  // Runs every piece; returns once all have run.
  virtual void run_all(const piece_work& work) = 0;
};

// The directory a step reads: its DOS text, when results name host paths
// its host path ("" otherwise), the volume it is on, whether its files
// are tried as media to enter, and where its host path stands among the
// media entered.
struct step_place {
  std::string_view shown;
  std::string_view host;
  const volume* vol = nullptr;
  bool media = false;
  path_place host_place = path_place::host_folder;
};

// A directory this large has the details of its entries fetched through
// the piece runner, when the step is given one.
inline constexpr std::size_t shared_details_from = 2048;

// The step: the file pass of each pattern over the listing (in listing
// order, pattern by pattern), then, when the walk recurses, the
// subdirectories to enter (with media on, the files too, in listing
// order among them).  With stream (the results writer, when this
// directory's results are the next to go out) the results go out in pieces
// as they grow; otherwise they are held in r.out.  share spreads the
// detail lookups of a large directory; null runs them here.  Throws
// bad_alloc when memory runs out (r is then partial).
void run_step(const walk_setup& w, step_place at, const volume_dir& dir, const listing& entries,
              step_results& r, results_writer* stream, piece_runner* share);

// Puts what r holds of its results out.
void stream_results(const walk_setup& w, step_results& r, results_writer& out);
