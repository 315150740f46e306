// The directory walker.
//
// Each directory is read from the host once; its file pass runs once per
// pattern over what was read, and its subdirectory pass follows, so the
// output is that of listing the directory once per pattern and once more for
// its subdirectories.  An entry's details (type behind a link, dates, size,
// stored DOS attributes) are fetched only when a test or the report needs
// them, and the cheap name test runs first.

#include <cstdint>
#include <cstring>
#include <vector>

#include "output/output.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "search/search.h"
#include "settings.h"

namespace {

// Levels deeper than this close their descriptor while a subdirectory is
// walked, so that deep trees never run into the open-file limit.
constexpr int held_levels = 256;

struct pattern_info {
  const char* text;
  std::size_t length;
  bool own_matcher;
  name_pattern prepared;  // for the own matcher
};

struct walk_state {
  // The run's patterns, prepared once for the whole walk.
  std::vector<pattern_info> patterns;
  // The current directory's DOS text; every level appends its name and
  // restores the length when it returns.
  char dir[path_max];
  std::size_t dir_len;
  bool need_stat;       // dates, sizes or the report need the entry's stat
  bool need_dosattrib;  // -H or -A need the stored DOS attributes
  bool need_date;       // the date bounds or the report need the local date
};

// The selection test.  Every condition is pure, so the cheap ones run
// first: the local date is worked out only for entries that pass the rest
// and need it.
bool selected(FILEFINDBUF& f, bool need_date) {
  const settings& s = search_settings;
  if (s.hidden_only && !(f.attrFile & (FILE_HIDDEN | FILE_SYSTEM))) return false;
  if (s.archive_only && !(f.attrFile & FILE_ARCHIVED)) return false;
  if (f.cbFile < std::uint64_t(s.min_size)) return false;
  if (s.max_size != size_no_limit && f.cbFile > std::uint64_t(s.max_size)) return false;
  if (need_date) {
    fill_write_time(&f);
    if (f.fdateLastWrite < s.min_date || f.fdateLastWrite > s.max_date) return false;
  }
  return true;
}

bool name_matches(std::string_view name, const pattern_info& p) {
  return p.own_matcher ? name_test(name, p.prepared) : platform_name_match(name, {p.text, p.length});
}

// Whether any file pass will ask for the details of an entry of this name.
// Runs on the threads that read ahead, over patterns that stay unchanged
// while the walk lasts.
bool asks_details(const void* context, std::string_view name) {
  for (const pattern_info& p : *static_cast<const std::vector<pattern_info>*>(context))
    if (name_matches(name, p)) return true;
  return false;
}

void file_pass(walk_state& w, const walk_dir& dir, const pattern_info& p, bool* header_written) {
  std::string_view dir_text(w.dir, w.dir_len);
  const entry_view entries = dir.entries();
  listed_entry e;
  for (std::size_t pos = 0; entries.next(&pos, &e);) {
    if (e.kind == entry_kind::directory) continue;
    std::string_view name(e.name, e.length);
    if (!name_matches(name, p)) continue;
    if (joined_length(dir_text, name) >= path_max) continue;
    FILEFINDBUF f;
    if (!dir.details(e, w.need_stat, w.need_dosattrib, &f)) continue;
    if ((f.attrFile & FILE_DIRECTORY) || !selected(f, w.need_date)) continue;
    if (search_settings.list_mode) {
      write_list_entry(dir_text, name);
    } else {
      std::memcpy(f.achName, e.name, e.length + 1);
      f.cchName = std::uint8_t(e.length);
      write_report_entry(dir_text, f, header_written);
    }
    progress_file();
  }
}

void walk(walk_state& w, walk_dir& dir, int depth) {
  progress_directory({w.dir, w.dir_len});
  if (!dir.read_entries()) return;
  bool header_written = false;
  for (const pattern_info& p : w.patterns) file_pass(w, dir, p, &header_written);
  if (!search_settings.recurse) return;

  listed_entry e;
  // The view is taken afresh for every entry: a subdirectory's walk may have
  // moved the entries, though not their positions.
  for (std::size_t pos = 0; dir.entries().next(&pos, &e);) {
    if (!may_be_subdirectory(e)) continue;
    std::size_t saved_len = w.dir_len;
    std::size_t len = joined_length({w.dir, w.dir_len}, {e.name, e.length});
    if (len >= path_max) continue;
    walk_dir child;
    std::uint16_t attr;
    if (!child.open_child(dir, e.name, &attr) || attr != FILE_DIRECTORY) continue;
    join_path(w.dir, sizeof w.dir, {w.dir, w.dir_len}, {e.name, e.length});
    w.dir_len = len;
    bool suspended = depth >= held_levels;
    if (suspended) dir.suspend();
    walk(w, child, depth + 1);
    w.dir_len = saved_len;
    w.dir[saved_len] = '\0';
    if (suspended && !dir.resume(child)) return;
  }
}

}  // namespace

void search_directory(char** argv, int first, int last, const char* dir) {
  // Kept for the life of the process: the threads reading ahead look at the
  // patterns.
  static walk_state& w = *new walk_state;
  std::size_t len = std::strlen(dir);
  if (len >= path_max) return;
  w.patterns.clear();
  for (int i = first; i <= last; ++i) {
    const char* text = argv[i];
    w.patterns.push_back({text, std::strlen(text), uses_own_matcher(text), prepare_name_pattern(text)});
  }
  std::memcpy(w.dir, dir, len + 1);
  w.dir_len = len;
  w.need_stat = !search_settings.list_mode || !date_bounds_open() || !size_bounds_open();
  w.need_dosattrib = search_settings.hidden_only || search_settings.archive_only;
  w.need_date = !search_settings.list_mode || !date_bounds_open();
  plan_walk({search_settings.recurse, w.need_stat, w.need_dosattrib, asks_details, &w.patterns});
  walk_dir top;
  if (!top.open_top(dir)) return;
  walk(w, top, 0);
}
