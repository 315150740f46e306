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

#include "volume/fat/fat_volume.h"
#include "volume/host.h"
#include "volume/posix/posix_volume.h"

namespace {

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
  for (int d = 1; d <= 26; ++d) {
    char name[] = "TRAWLEX_DRIVE_?";
    name[sizeof name - 2] = char('A' + d - 1);
    const char* value = std::getenv(name);
    if ((!value || !*value) && d == 3) value = "/";
    if (!value || !*value) continue;
    char resolved[PATH_MAX];
    struct stat st;
    if (realpath(value, resolved) && stat(resolved, &st) == 0 && S_ISDIR(st.st_mode)) {
      roots[std::size_t(d)] = resolved;
      t->volumes[std::size_t(d)] = make_posix_volume(resolved);
    } else {
      t->volumes[std::size_t(d)] = open_fat_image(value, short_names);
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
