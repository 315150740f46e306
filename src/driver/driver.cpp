// The run of one command line: banner, settings, the flag scan from the
// right, the grouping of directories and names, and the searches.

#include "driver/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/unicode.h"
#include "dos/dos.h"
#include "output/output.h"
#include "search/search.h"
#include "select/select.h"
#include "settings.h"
#include "host/host.h"
#include "volume/lookup_cache.h"

namespace {

// The -O files a run opened, closed when the run ends.  The results have
// been flushed and checked by then (results_writer::finish); a file that a
// flag further left replaced has received nothing and is left empty.
// Closing them here rather than at the process's end lets run_trawlex be
// called again in one process without holding descriptors.
class output_files {
 public:
  output_files() = default;
  ~output_files() {
    for (std::FILE* f : files_) std::fclose(f);
  }
  output_files(const output_files&) = delete;
  output_files& operator=(const output_files&) = delete;

  void add(std::FILE* f) { files_.push_back(f); }

 private:
  std::vector<std::FILE*> files_;
};

// Handles one flag; false when its -O file cannot be opened (for want of
// memory: "Insufficient memory").
bool handle_flag(const drive_table& drives, const char* arg, settings& s, output_files& opened,
                 lookup_cache& lookups) {
  char letter = ascii_upper(arg[1]);
  if (letter == '\0') return true;
  const char* value = arg + 2;
  switch (letter) {
    case 'A': s.archive_only = true; break;
    case 'D': apply_date_option(value, s); break;
    case 'F': s.list_mode = true; break;
    case 'H': s.hidden_only = true; break;
    case 'R': s.recurse = value[0] == '+'; break;
    case 'S': apply_size_option(value, s); break;
    case 'O': {
      char host_path[path_max];
      const bool named = host_output_path(drives, value, host_path, sizeof host_path, &lookups);
      errno = 0;
      std::FILE* f = named ? host::create_output(host_path) : nullptr;
      if (!f && errno == ENOMEM) {
        std::fputs("Insufficient memory\n", stderr);
        return false;
      }
      if (!f) {
        std::fprintf(stderr, "Unable to Open %s\n", value);
        return false;
      }
      // A file opened by a flag further right stays open and empty.
      opened.add(f);
      s.out_stream = f;
      s.out_name = value;
      break;
    }
    default: break;
  }
  return true;
}

// Steps shared by the directory test and the directory text: a drive letter
// and colon alone mean the drive's root; then the full path.
bool argument_full_path(const drive_table& drives, const char* arg, char* full) {
  if (arg[0] != '\0' && arg[1] == ':' && arg[2] == '\0') {
    char root[4] = {arg[0], ':', '\\', '\0'};
    return full_path(drives, root, full, path_max);
  }
  return full_path(drives, arg, full, path_max);
}

bool argument_is_directory(const drive_table& drives, const char* arg, lookup_cache& lookups, bool through_media) {
  char full[path_max];
  return argument_full_path(drives, arg, full) && is_directory(drives, full, &lookups, through_media);
}

path_style paths_of(const char* value) {
  if (value && std::strcmp(value, "host") == 0) return path_style::host;
  if (value && std::strcmp(value, "host0") == 0) return path_style::host_zero;
  return path_style::dos;
}

// TRAWLEX_INFLATE_LIMIT in bytes: a decimal number of MiB, 0 to
// most_inflate_mib; false when it is set to anything else (unset: the
// default, true).
constexpr std::uint64_t most_inflate_mib = std::uint64_t(1) << 20;
bool inflate_limit_of(const char* value, std::uint64_t* bytes) {
  *bytes = std::uint64_t(64) << 20;
  if (!value || !*value) return true;
  std::uint64_t mib = 0;
  for (const char* p = value; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    mib = mib * 10 + std::uint64_t(*p - '0');
    if (mib > most_inflate_mib) return false;
  }
  *bytes = mib << 20;
  return true;
}

// A setting of 1 or 0: on for "1"; not understood for any other value set
// (unset and empty are off).
bool flag_on(const char* value) { return value && std::strcmp(value, "1") == 0; }
bool not_a_flag(const char* value) {
  return value && *value && std::strcmp(value, "1") != 0 && std::strcmp(value, "0") != 0;
}

// Writes one line for each setting of the environment that could not be
// used: the drive table's, then the run's own variables.
void report_environment(const drive_table& drives) {
  for (const std::string& note : drives.notes) std::fprintf(stderr, "%s\n", note.c_str());
  const char* paths = std::getenv("TRAWLEX_PATHS");
  if (paths && *paths && std::strcmp(paths, "dos") != 0 && paths_of(paths) == path_style::dos)
    std::fprintf(stderr, "TRAWLEX_PATHS=%s: not understood (host or host0); DOS paths are shown\n", paths);
  for (const auto& [name, then] : {std::pair{"TRAWLEX_ARCHIVES", "archives and images are not entered"},
                                   std::pair{"TRAWLEX_ALL_FOLDERS", "hidden and system folders are not entered"}})
    if (const char* value = std::getenv(name); not_a_flag(value))
      std::fprintf(stderr, "%s=%s: not understood (1 or 0); %s\n", name, value, then);
  const char* threads = std::getenv("TRAWLEX_THREADS");
  if (threads && *threads && std::strspn(threads, "0123456789") != std::strlen(threads))
    std::fprintf(stderr, "TRAWLEX_THREADS=%s: not understood (0 to 64); the default is used\n", threads);
  const char* inflate = std::getenv("TRAWLEX_INFLATE_LIMIT");
  std::uint64_t bytes;
  if (!inflate_limit_of(inflate, &bytes))
    std::fprintf(stderr, "TRAWLEX_INFLATE_LIMIT=%s: not understood (MiB, 0 to %llu); 64 is used\n", inflate,
                 static_cast<unsigned long long>(most_inflate_mib));
}

// True when arg begins with a letter and a colon whose drive variable is
// set but cannot be used: it names that drive, never a file.
bool names_unusable_drive(const drive_table& drives, const char* arg) {
  if (arg[0] == '\0' || arg[1] != ':') return false;
  const char letter = ascii_upper(arg[0]);
  return letter >= 'A' && letter <= 'Z' && drives.unusable[std::size_t(letter - 'A' + 1)];
}

class run {
 public:
  run(const drive_table& drives, const settings& s, results_writer& out, progress_line& progress,
      lookup_cache& lookups)
      : drives_(drives), lookups_(lookups), walker_(s, out, progress) {}

  const std::string& notes() const { return walker_.notes(); }
  std::uint64_t inflate_bound() const { return walker_.inflate_bound(); }

  // Searches one directory, given as its DOS text as typed (after
  // full_path, shorter than path_max): it is looked up as typed and shown
  // upper-cased by the name rules' case mapping.
  walk_end search(const char* full, std::span<const char* const> names) {
    std::string_view on_volume;
    const volume* vol = volume_of(drives_, full, &on_volume);
    if (!vol) return walk_end::done;
    char shown[path_max];
    const std::size_t len = upper_text(full, shown, sizeof shown);
    search_target top;
    top.vol = vol;
    top.shown = {shown, len};
    top.on_volume = on_volume;
    top.lookups = &lookups_;
    return walker_.search(top, names);
  }

 private:
  const drive_table& drives_;
  lookup_cache& lookups_;
  walker walker_;
};

}  // namespace

int threads_asked(const char* value) {
  if (!value || !*value) return -1;
  char* end;
  errno = 0;
  const long n = std::strtol(value, &end, 10);
  if (*end == '\0' && errno == 0 && n >= 0 && value[0] >= '0' && value[0] <= '9')
    return int(std::min(n, long(most_helpers_asked)));
  return -1;
}

std::vector<argument_group> group_arguments(int last, const std::function<bool(int)>& is_dir) {
  std::vector<argument_group> groups;
  for (int first = 1; first <= last;) {
    int j = first;
    while (j <= last && is_dir(j)) ++j;
    int k = last;
    if (j <= last) {
      k = j;
      while (k < last) {
        int m = k + 1;
        if (m < last && is_dir(m)) break;
        k = m;
      }
    }
    groups.push_back({first, j, k});
    first = k + 1;
  }
  return groups;
}

int run_trawlex(int argc, char** argv, const drive_table& drives) {
  std::fputs("TRAWLEX  Disk file finder\n\n", stderr);
  report_environment(drives);
  if (argc < 2) {
    show_help_screens();
    return 1;
  }
  settings s;
  output_files opened;
  // The listings read to look up typed paths, shared by the directory test
  // and the walks of this run.
  lookup_cache lookups;
  int last = argc - 1;
  while (last >= 1 && argv[last][0] == '-') --last;
  // A drive that its variable could not make (its line is written) ends
  // the run before any -O file is made: searching for "A:" as a name would
  // answer another question.
  for (int i = 1; i <= last; ++i)
    if (names_unusable_drive(drives, argv[i])) return 1;
  for (int i = argc - 1; i > last; --i)
    if (!handle_flag(drives, argv[i], s, opened, lookups)) return 1;
  s.paths = paths_of(std::getenv("TRAWLEX_PATHS"));
  const int threads = threads_asked(std::getenv("TRAWLEX_THREADS"));
  s.helpers = walk_helpers(threads, host::processors());
  s.read_helpers = host::reading_helpers() ? walk_read_helpers(threads, s.helpers) : 0;
  s.archives = flag_on(std::getenv("TRAWLEX_ARCHIVES"));
  s.all_folders = flag_on(std::getenv("TRAWLEX_ALL_FOLDERS"));
  inflate_limit_of(std::getenv("TRAWLEX_INFLATE_LIMIT"), &s.inflate_limit);

  const bool out_terminal = host::stream_is_terminal(s.out_stream);
  results_writer out(s.out_stream, s.out_name, out_terminal);
  // A progress line on the terminal, unless the results go there too.
  const bool err_terminal = host::stream_is_terminal(stderr);
  progress_line progress(err_terminal && (s.out_stream != stdout || !out_terminal),
                         err_terminal ? host::terminal_columns(stderr) : 80);
  walk_end end = walk_end::done;
  std::optional<run> made;
  if (last >= 1) {
    // Making the walker (whose first search starts the helper threads)
    // takes memory too.
    try {
      made.emplace(drives, s, out, progress, lookups);
    } catch (const std::bad_alloc&) {
      end = walk_end::no_memory;
    }
  }
  if (made) {
    run& r = *made;
    std::vector<argument_group> groups =
        group_arguments(last, [&](int i) { return argument_is_directory(drives, argv[i], lookups, s.archives); });
    for (const argument_group& g : groups) {
      std::span<const char* const> names(argv + g.names, std::size_t(g.last_name - g.names + 1));
      if (g.first_dir == g.names) {
        // Names before every directory: the root of the current drive.
        char root[4] = {current_drive_letter(drives), ':', '\\', '\0'};
        if (root[0] != '\0') end = r.search(root, names);
      }
      for (int d = g.first_dir; d < g.names && end == walk_end::done; ++d) {
        char full[path_max];
        if (argument_full_path(drives, argv[d], full)) end = r.search(full, names);
      }
      if (end != walk_end::done) break;
    }
  }
  progress.finish();
  bool written = out.finish();
  // A disk chain's file that could not be opened again has kept its bytes
  // from the search.
  if (end == walk_end::done && drives.chain_files.ran_short()) end = walk_end::no_descriptors;
  // The archives left unentered, after the results, which they would cut
  // into on a terminal.
  if (made) std::fputs(made->notes().c_str(), stderr);
  if (end == walk_end::no_descriptors) std::fputs("Too many open files\n", stderr);
  if (end == walk_end::no_memory) std::fputs("Insufficient memory\n", stderr);
  if (end == walk_end::inflate_bound) {
    const std::uint64_t bound = made->inflate_bound(), mib = std::uint64_t(1) << 20;
    std::fprintf(stderr, "The archives inflated in this run would pass %llu MiB; the search was stopped\n",
                 static_cast<unsigned long long>(bound / mib + (bound % mib != 0)));
  }
  return written && end == walk_end::done ? 0 : 1;
}
