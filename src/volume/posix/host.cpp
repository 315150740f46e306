// The drive table on a POSIX system.
//
// Drives: C: is the host's root "/" unless TRAWLEX_DRIVE_C names another
// directory; any letter A-Z is a drive when TRAWLEX_DRIVE_<letter> names an
// existing directory, or a DOS disk image ("file.img", "file.img@N": see
// volume/fat/fat_volume.h; TRAWLEX_SHORT_NAMES=1 shows its 8.3 names
// only).  A directory of an image never becomes the current drive or
// directory.  The current drive is the one whose folder holds the
// working directory most closely (otherwise the lowest letter), and each
// drive's current directory is the working directory's part below its
// folder, or its root when the working directory lies outside it.  When the
// working directory cannot be determined there is no current drive or
// directory.

#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "volume/host.h"
#include "volume/image.h"
#include "volume/posix/posix_volume.h"

namespace {

// "NAME=value", for a line about a variable.
std::string describe_variable(const char* name, const char* value) { return std::string(name) + "=" + value; }

bool contains_path(const std::string& root, const std::string& path) {
  if (root == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

namespace host {

std::unique_ptr<drive_table> make_drive_table() {
  auto t = std::make_unique<drive_table>();
  std::array<std::string, 27> roots;
  const char* short_env = std::getenv("TRAWLEX_SHORT_NAMES");
  const bool short_names = short_env && std::strcmp(short_env, "1") == 0;
  if (short_env && *short_env && !short_names && std::strcmp(short_env, "0") != 0)
    t->notes.push_back(std::string("TRAWLEX_SHORT_NAMES=") + short_env + ": not understood (1 or 0); long names are shown");
  const code_page names = dos_code_page_setting(std::getenv("TRAWLEX_DOS_CODEPAGE"), &t->notes);
  for (int d = 1; d <= 26; ++d) {
    char name[] = "TRAWLEX_DRIVE_?";
    name[sizeof name - 2] = char('A' + d - 1);
    const char* value = std::getenv(name);
    // A lower-case letter names the same drive, when the upper-case one is
    // not set.
    char lower_name[] = "TRAWLEX_DRIVE_?";
    lower_name[sizeof lower_name - 2] = char('a' + d - 1);
    const char* lower = std::getenv(lower_name);
    if (lower && *lower) {
      if (value && *value)
        t->notes.push_back(describe_variable(lower_name, lower) + ": not used, " + name + " is set");
      else {
        std::strcpy(name, lower_name);
        value = lower;
      }
    }
    if ((!value || !*value) && d == 3) value = "/";
    if (!value || !*value) continue;
    char resolved[PATH_MAX];
    struct stat st;
    if (realpath(value, resolved) && stat(resolved, &st) == 0 && S_ISDIR(st.st_mode)) {
      roots[std::size_t(d)] = resolved;
      t->volumes[std::size_t(d)] = make_posix_volume(resolved, names);
      continue;
    }
    std::string reason;
    t->volumes[std::size_t(d)] = open_image_volume(value, short_names, names, &reason, t->chain_files);
    if (!t->volumes[std::size_t(d)]) {
      t->notes.push_back(describe_variable(name, value) + ": " + reason + "; " + char('A' + d - 1) +
                         ": is not a drive");
      t->unusable[std::size_t(d)] = true;
    }
  }
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf) || buf[0] != '/') {
    t->current = 0;
    return t;
  }
  std::string cwd = buf;
  int best = 0;
  std::size_t best_len = 0;
  for (int d = 1; d <= 26; ++d) {
    const std::string& root = roots[std::size_t(d)];
    if (root.empty()) continue;
    t->has_cwd[std::size_t(d)] = true;
    if (!contains_path(root, cwd)) continue;
    std::string rest = cwd.substr(root == "/" ? 1 : root.size());
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    for (char& c : rest)
      if (c == '/') c = '\\';
    t->cwd[std::size_t(d)] = rest;
    if (!best || root.size() > best_len) {
      best = d;
      best_len = root.size();
    }
  }
  for (int d = 1; d <= 26 && !best; ++d)
    if (!roots[std::size_t(d)].empty()) best = d;
  t->current = best;
  return t;
}

}  // namespace host
