// The step the walk runs for each directory (step.h).

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/names.h"
#include "base/paths.h"
#include "base/unicode.h"
#include "output/output.h"
#include "search/step.h"
#include "select/select.h"
#include "volume/media.h"

namespace {

bool name_matches(const listed_entry& e, const pattern_info& p) {
  if (p.own_matcher) return name_test(e.name, p.prepared);
  return fat_name_match(e.name, p.text) || (!e.short_name.empty() && fat_name_match(e.short_name, p.text));
}

// Whether the walk tries an entry as a subdirectory to enter: one that the
// listing gives as a directory or of unknown kind, its name not "." or
// "..", nor beginning with "." unless every folder is entered (a host
// volume calls such names hidden, and an open would only find that out).
bool may_be_subdirectory(const listed_entry& e, bool all_folders) {
  if (e.name[0] == '.' && (!all_folders || e.name == "." || e.name == "..")) return false;
  return e.kind == entry_kind::directory || e.kind == entry_kind::unknown;
}

// No medium the walk enters takes fewer bytes (an archive with a member,
// an image, a cue sheet with its track): a file that small (when its size
// came with the listing) is not tried as one.
constexpr std::uint64_t smallest_medium = 32;

// The room a step's results take at first.
constexpr std::size_t first_results = 256;
// What a streamed step gathers of its results before they go out.
constexpr std::size_t stream_chunk = std::size_t(64) << 10;

// The directory text the results name, and what it is.
std::string_view results_dir(step_place at) { return at.host.empty() ? at.shown : at.host; }
path_place results_place(step_place at) { return at.host.empty() ? path_place::dos : at.host_place; }

// Whether the file pass of pattern p tries an entry: not listed as a
// directory, its name passing the pattern, its path within the limit.
bool candidate(step_place at, const listed_entry& e, const pattern_info& p) {
  return e.kind != entry_kind::directory && name_matches(e, p) && joined_length(at.shown, e.name) < path_max;
}

struct detail_window;

// One directory's step in progress.
struct step_run {
  const walk_setup& w;
  step_place at;
  const volume_dir& dir;
  const listing& entries;
  step_results& r;
  results_writer* stream;

  // The selection test of a candidate whose details are d; a selected one
  // is written into the results, which a streamed step puts out in pieces
  // as they grow.
  void consider(const listed_entry& e, entry_details& d) {
    if ((d.attr & FILE_DIRECTORY) || !selected(*w.s, *at.vol, d, w.need_date)) return;
    // Room for some lines at once rather than a string grown from nothing.
    if (r.out.capacity() < first_results) r.out.reserve(first_results);
    if (w.s->list_mode) {
      append_list_entry(r.out, results_dir(at), results_place(at), e.name, w.list_end);
    } else {
      if (r.files == 0) append_report_header(r.out, results_dir(at), results_place(at));
      at.vol->make_words(d);
      append_report_entry(r.out, e.name, d.size, d.date, d.time, r.files % 2 == 0);
    }
    ++r.files;
    if (stream && r.out.size() >= stream_chunk) stream_results(w, r, *stream);
  }

  // The file pass of one pattern over the listing.
  void file_pass(const pattern_info& p) {
    listed_entry e;
    for (std::size_t pos = 0; entries.next(&pos, &e);) {
      if (!candidate(at, e, p)) continue;
      entry_details d;
      if (e.has_details)
        d = e.details;
      else if (!at.vol->details(dir, e, w.want, &d))
        continue;
      consider(e, d);
      if (stream && stream->failed()) return;
    }
  }

  void shared_file_pass(const pattern_info& p, piece_runner& share, detail_window& win);
};

// Entries of a large directory whose details are fetched at once, a window
// of the listing at a time, so that the memory it takes stays small
// whatever the directory's size.  The window holds where each candidate is
// in the listing rather than a copy of it, so that a window large enough to
// keep several threads busy costs little.
struct detail_window {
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

  static void fetch(void* context, std::size_t piece_index) {
    auto& w = *static_cast<detail_window*>(context);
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

// The file pass of one pattern with the details of each window of
// candidates fetched through the runner; the entries go out in listing
// order as in file_pass.
void step_run::shared_file_pass(const pattern_info& p, piece_runner& share, detail_window& win) {
  win.vol = at.vol;
  win.dir = &dir;
  win.want = w.want;
  win.entries = &entries;
  listed_entry e;
  std::size_t pos = 0;
  for (bool more = true; more && !(stream && stream->failed());) {
    win.count = 0;
    for (std::size_t here = pos; win.count < detail_window::capacity && (more = entries.next(&pos, &e));
         here = pos)
      if (candidate(at, e, p)) win.at[win.count++] = here;
    if (win.count == 0) continue;
    share.run_all({detail_window::fetch, &win, (win.count + detail_window::piece - 1) / detail_window::piece});
    for (std::size_t i = 0; i < win.count; ++i)
      if (win.found[i]) consider(win.entry(i), win.details[i]);
  }
}

}  // namespace

void stream_results(const walk_setup& w, step_results& r, results_writer& out) {
  if (r.out.empty()) return;
  if (w.s->list_mode)
    out.put_list(r.out);
  else if (r.streamed == 0)
    out.put_report(r.out, r.files);
  else
    out.put_report_more(r.out, r.files);
  r.streamed = r.files;
  r.out.clear();
}

void run_step(const walk_setup& w, step_place at, const volume_dir& dir, const listing& entries,
              step_results& r, results_writer* stream, piece_runner* share) {
  step_run run{w, at, dir, entries, r, stream};
  const bool shared = share && (w.want.stat || w.want.dosattrib) && entries.size() >= shared_details_from;
  std::unique_ptr<detail_window> window;
  if (shared) window = std::make_unique<detail_window>();
  for (const pattern_info& p : w.patterns) {
    if (shared)
      run.shared_file_pass(p, *share, *window);
    else
      run.file_pass(p);
  }
  if (!w.s->recurse) return;
  // The files that cue sheets here name are entered through their sheets.
  const std::vector<std::string> by_sheets =
      at.media ? files_of_sheets(*at.vol, dir, entries) : std::vector<std::string>();
  const auto named_by_sheet = [&](std::string_view name) {
    return std::any_of(by_sheets.begin(), by_sheets.end(),
                       [&](const std::string& file) { return folded_equal(file, name); });
  };
  listed_entry e;
  for (std::size_t pos = 0; entries.next(&pos, &e);) {
    const bool medium = at.media && e.kind == entry_kind::file &&
                         !(e.has_details && e.details.size < smallest_medium) &&
                         !(!by_sheets.empty() && named_by_sheet(e.name)) && at.vol->may_hold_archive(dir, e);
    if ((!medium && !may_be_subdirectory(e, w.s->all_folders)) || joined_length(at.shown, e.name) >= path_max)
      continue;
    r.subdirs += medium ? subdir_medium : subdir_plain;
    r.subdirs += e.name;
    r.subdirs += '\0';
    ++r.subdir_count;
  }
}
