// Image drives: the file, its partition, and the kind of volume in it.

#include "volume/image.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "source/cd_sectors.h"
#include "volume/media.h"

namespace {

#ifdef _WIN32
constexpr const char* separators = "/\\";
#else
constexpr const char* separators = "/";
#endif

}  // namespace

// *reason is written only when no volume results, so it means nothing after a success.
std::unique_ptr<volume> open_image_source(source_ptr src, int partition, bool short_names, code_page names,
                                          std::string* reason) {
  medium_options o;
  o.short_names = short_names;
  o.names = names;
  o.partition = partition;
  // The source comes without a path, so any other file it names is answered with not_found.
  const file_opener none = [](const std::string&, source_error* error) {
    *error = source_error::not_found;
    return source_ptr();
  };
  opened_medium m = open_medium(std::move(src), std::string(), none, o);
  if (!m.vol) *reason = std::move(m.reason);
  return std::move(m.vol);
}

std::unique_ptr<volume> open_image_volume(const char* spec, bool short_names, code_page names,
                                          std::string* reason) {
  return open_image_volume(spec, short_names, names, reason, reopened_files());
}

std::unique_ptr<volume> open_image_volume(const char* spec, bool short_names, code_page names,
                                          std::string* reason, const reopened_files& chain_files) {
  // The file of that name when there is one; otherwise "file@N", with a
  // partition number after the last "@" (a name in a folder whose name
  // holds "@" is not split).
  std::string path(spec);
  int partition = 0;
  source_error error = source_error::none;
  source_ptr src = chain_files.open_held(path, &error);
  const std::size_t at = path.rfind('@');
  // Only not_found leads to the split: a file that exists but fails to open for another reason
  // keeps its own error.
  if (!src && error == source_error::not_found && at != std::string::npos &&
      path.find_first_of(separators, at) == std::string::npos) {
    // Taken before the cut; path then names the real file, which is what open_medium is given
    // below.
    const std::string number = path.substr(at + 1);
    path.resize(at);
    if (!(src = chain_files.open_held(path, &error))) {
      *reason = source_error_text(error);
      return nullptr;
    }
    // Refuses "disk@" as well as signs, so the number is never negative.
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      *reason = "@" + number + " is not a partition number";
      return nullptr;
    }
    // Leading zeros do not count: "007" has its first other digit at 2, giving 3 - 2 = 1. For
    // "000" the search gives npos, which min turns into the size, so 0 digits pass on to the test
    // for partition 0.
    const std::size_t digits = number.size() - std::min(number.find_first_not_of('0'), number.size());
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow.
    if (digits > 9) {  // more than any table holds
      *reason = "no partition " + number.substr(number.size() - digits);
      return nullptr;
    }
    for (char c : number) partition = partition * 10 + (c - '0');
    // To open_medium 0 means that no partition was asked for, so "@0" would otherwise act like a
    // spec without a number.
    if (partition == 0) {
      *reason = "no partition 0 (partitions count from 1)";
      return nullptr;
    }
  }
  if (!src) {
    *reason = source_error_text(error);
    return nullptr;
  }
  medium_options o;
  o.short_names = short_names;
  o.names = names;
  o.partition = partition;
  const file_opener chain = [&](const std::string& p, source_error* e) {
    source_ptr file = chain_files.open(p, e);
    // Another case is tried only after not_found; the second open then reports through the same e.
    if (!file && *e == source_error::not_found) {
      const std::string other = in_another_case(p);
      if (!other.empty()) file = chain_files.open(other, e);
    }
    return file;
  };
  opened_medium m = open_medium(std::move(src), path, chain, o);
  if (!m.vol) *reason = std::move(m.reason);
  return std::move(m.vol);
}

code_page dos_code_page_setting(const char* value, std::vector<std::string>* notes) {
  // Unset and empty both choose the default without a note.
  if (!value || !*value) return code_page();
  if (std::optional<code_page> named = code_page_named(value)) return *named;
  notes->push_back(std::string("TRAWLEX_DOS_CODEPAGE=") + value +
                   ": not understood (437, 737, 775, 850, 852, 857, 858, 860 to 866 or 869); 437 is used");
  return code_page();
}
