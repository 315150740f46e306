// full_path, is_directory, host_output_path, current_directory and
// volume_of on arbitrary path text, over the drive table of a small fixture
// drive D (the current drive, current directory D:\DIR1), a drive C and an
// empty drive O.  Input: the path text.
//
// Checked: every result fits the capacity it was given, in a buffer of
// exactly that size; a capacity that holds the full result gives the same
// result as a large one; a full path is absolute, uses "\", holds no empty,
// "." or ".." part and no trailing "\" but a root's, and resolving it again
// changes nothing; is_directory agrees with the fixture for paths of plain
// names; volume_of splits a full path into its drive's volume and the rest,
// and a directory that is_directory accepts opens on that volume and lists
// well-formed names; no descriptor is left open.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "dos/dos.h"
#include "fuzz_support.h"
#include "volume/volume.h"

namespace {

const drive_table* drives = nullptr;

// A buffer of exactly cap bytes on the heap: the sanitizer catches a write
// past its end.
std::unique_ptr<char[]> exact(std::size_t cap) { return std::make_unique<char[]>(cap); }

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// A drive-form full path: "X:\" and parts.
bool drive_form(const char* s) { return letter(s[0]) && s[1] == ':' && s[2] == '\\'; }

void check_shape(const char* text, const std::string& full) {
  fuzz::check(full.find('/') == std::string::npos, "full path holds /", full);
  if (full.starts_with("\\\\")) return;  // a network name keeps its own root
  fuzz::check(drive_form(full.c_str()), "full path is not absolute", full + " from " + text);
  if (full.size() == 3) return;
  fuzz::check(full.back() != '\\', "full path ends in \\", full);
  std::string_view rest = std::string_view(full).substr(3);
  for (std::size_t at = 0; at <= rest.size();) {
    std::size_t end = rest.find('\\', at);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(at, end - at);
    fuzz::check(!part.empty() && part != "." && part != "..", "full path has an empty, . or .. part", full);
    at = end + 1;
  }
}

// What is_directory must say for a drive-form path whose parts are plain
// names (letters, digits, "_"); -1 when the path is of another kind.
int expected_directory(const std::string& full) {
  if (!drive_form(full.c_str())) return -1;
  const char d = upper(full[0]);
  std::string rel;
  std::string_view rest = std::string_view(full).substr(3);
  for (std::size_t at = 0; at < rest.size();) {
    std::size_t end = rest.find('\\', at);
    if (end == std::string_view::npos) end = rest.size();
    std::string part = lower(rest.substr(at, end - at));
    at = end + 1;
    for (char c : part)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return -1;
    if (d == 'D' && rel.empty() && part == "loop") continue;  // D:\loop is a link to D:\ itself
    rel += (rel.empty() ? "" : "/") + part;
  }
  if (d != 'C' && d != 'D' && d != 'O') return 0;
  if (rel.empty()) return 1;
  if (d == 'C') return rel == "dos";
  if (d == 'O') return 0;
  static const std::set<std::string> dirs = [] {
    std::set<std::string> s;
    for (const char* dir : fuzz::fixture_directories) s.insert(lower(dir));
    return s;
  }();
  return dirs.count(rel) ? 1 : 0;
}

void check_full_path(const std::string& text) {
  char big[path_max];
  const bool ok = full_path(*drives, text.c_str(), big, sizeof big);
  const std::size_t len = ok ? std::strlen(big) : 0;
  if (ok) {
    fuzz::check(len < path_max, "full path too long");
    check_shape(text.c_str(), big);
    if (drive_form(big)) {
      char again[path_max];
      fuzz::check(full_path(*drives, big, again, sizeof again) && std::strcmp(big, again) == 0,
                  "resolving a full path again changes it", big);
    }
  }

  const std::size_t caps[] = {0, 1, 2, 3, 4, len, len + 1, len + 2, 260, path_max - 1};
  for (std::size_t cap : caps) {
    auto buf = exact(cap);
    const bool small_ok = full_path(*drives, text.c_str(), buf.get(), cap);
    if (small_ok) {
      fuzz::check(ok && std::strcmp(buf.get(), big) == 0, "full path differs with a smaller capacity", text);
      fuzz::check(std::strlen(buf.get()) < cap, "full path does not fit its capacity", text);
    } else if (ok) {
      fuzz::check(len + 1 > cap, "full path fails although the result fits",
                  text + " cap " + std::to_string(cap));
    }
  }

  const bool dir_text = is_directory(*drives, text.c_str());
  if (text.find_first_of("?*") != std::string::npos) fuzz::check(!dir_text, "is_directory with ? or *", text);
  if (ok) {
    const bool dir = is_directory(*drives, big);
    const int want = std::strpbrk(big, "?*") ? 0 : expected_directory(big);
    if (want >= 0) fuzz::check(dir == (want == 1), "is_directory disagrees with the fixture", big);
    std::string folded = big;
    for (char& c : folded) c = upper(c);
    fuzz::check(is_directory(*drives, folded.c_str()) == dir, "is_directory depends on case", big);
  }
}

void check_output_path(const std::string& text) {
  char big[path_max];
  const bool ok = host_output_path(*drives, text.c_str(), big, sizeof big);
  const std::size_t len = ok ? std::strlen(big) : 0;
  for (std::size_t cap : {len, len + 1}) {
    auto buf = exact(cap);
    const bool small_ok = host_output_path(*drives, text.c_str(), buf.get(), cap);
    if (small_ok)
      fuzz::check(ok && std::strcmp(buf.get(), big) == 0 && std::strlen(buf.get()) < cap,
                  "host_output_path with a smaller capacity", text);
  }
}

void check_current_directory(const std::string& text) {
  const int drive = text.empty() ? 4 : int(static_cast<unsigned char>(text[0]) % 30) - 1;
  char big[path_max];
  const bool ok = current_directory(*drives, drive, big, sizeof big);
  const std::size_t len = ok ? std::strlen(big) : 0;
  if (ok) fuzz::check(drive_form(big) && big[0] == char('A' + drive - 1), "current directory form", big);
  for (std::size_t cap : {len, len + 1, std::size_t(3)}) {
    auto buf = exact(cap);
    if (current_directory(*drives, drive, buf.get(), cap))
      fuzz::check(ok && std::strcmp(buf.get(), big) == 0, "current_directory with a smaller capacity");
  }
}

// A full path in drive form belongs to its drive's volume, with the rest
// after "X:" as the path on it; a directory the test accepts opens there
// and lists names that are not empty, fit 255 bytes and hold no "/" or zero
// byte.
void check_volume(const char* full) {
  std::string_view on_volume = "unset";
  const volume* v = volume_of(*drives, full, &on_volume);
  if (!drive_form(full)) return;
  fuzz::check(v == drives->drive(drive_number(full[0])), "volume_of names another drive", full);
  if (!v) return;
  fuzz::check(on_volume == std::string_view(full + 2), "volume_of path on the volume", full);
  if (!is_directory(*drives, full)) return;
  open_error error = open_error::none;
  dir_ptr dir = v->open_path(on_volume, &error);
  fuzz::check(dir != nullptr, "a directory that is_directory accepts does not open", full);
  listing entries;
  fuzz::check(v->read(*dir, entries), "a directory that opens cannot be read", full);
  listed_entry e;
  for (std::size_t pos = 0; entries.next(&pos, &e);)
    fuzz::check(!e.name.empty() && e.name.size() <= 255 &&
                    e.name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos,
                "malformed name in a listing", e.name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  drives = &fuzz::fixture_drives();
  fuzz::check(current_drive_letter(*drives) == 'D', "the fixture drive D is not current");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (std::size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);

  check_full_path(text);
  check_output_path(text);
  check_current_directory(text);
  char full[path_max];
  if (full_path(*drives, text.c_str(), full, sizeof full)) check_volume(full);
  const std::string left_open = fuzz::open_descriptors(fuzz::setup_fixture_drive().base);
  fuzz::check(left_open.empty(), "a descriptor was left open", left_open);
  return 0;
}
