// Image drives: the file, its partition, and the kind of volume in it.

#include "volume/image.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "source/cd_sectors.h"
#include "source/disk.h"
#include "source/partitions.h"
#include "source/unread_formats.h"
#include "volume/archive/archive.h"
#include "volume/cd/cd_volume.h"
#include "volume/fat/fat_volume.h"

namespace {

#ifdef _WIN32
constexpr const char* separators = "/\\";
#else
constexpr const char* separators = "/";
#endif

// The volume that the source holds at its start, of any kind known: an
// archive only when it is no FAT volume or CD image (a ZIP's end record
// may lie at the end of any image).
std::unique_ptr<volume> open_volume_at_start(const source_ptr& src, bool short_names, code_page names) {
  if (std::unique_ptr<volume> v = open_fat_volume(src, short_names, names)) return v;
  if (std::unique_ptr<volume> v = open_cd_volume(src, short_names, names)) return v;
  if (source_ptr raw = detect_raw_sectors(src)) return open_cd_volume(std::move(raw), short_names, names);
  return open_archive_volume(src, short_names, names);
}

constexpr const char* kinds = "a FAT volume, CD image or archive";

// Why a file that holds no volume and no partition table is no drive: the
// format it is, when it is one known but not read.
std::string not_read(const byte_source& file) {
  const char* unread = unread_format(file);
  return unread ? unread : std::string("not ") + kinds;
}

}  // namespace

std::unique_ptr<volume> open_image_source(source_ptr src, int partition, bool short_names, code_page names,
                                          std::string* reason) {
  if (partition < 0) {
    *reason = "no partition " + std::to_string(partition);
    return nullptr;
  }
  if (std::unique_ptr<volume> v = open_volume_at_start(src, short_names, names)) {
    if (partition == 0) return v;
    // A volume at the start is not a partition table, whatever its last
    // bytes hold.
    *reason = "no partition " + std::to_string(partition) + " (the image holds one volume)";
    return nullptr;
  }
  std::unique_ptr<volume> found;
  bool listed = false;
  bool extended = false;
  for_each_partition(*src, [&](int number, std::uint64_t offset, std::uint64_t length) {
    if (partition != 0 && number != partition) return true;
    listed = true;
    // An extended partition holds the logical ones, not a volume.
    if ((extended = is_extended_partition(*src, number))) return partition == 0;
    found = open_volume_at_start(slice_source(src, offset, length), short_names, names);
    return partition == 0 && !found;
  });
  if (found) return found;
  if (partition == 0)
    *reason = has_partition_table(*src) ? std::string("no partition holds ") + kinds : not_read(*src);
  else if (!listed)
    *reason = "no partition " + std::to_string(partition);
  else if (extended)
    *reason = "partition " + std::to_string(partition) + " is an extended partition";
  else
    *reason = "partition " + std::to_string(partition) + " is not " + kinds;
  return nullptr;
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
  if (!src && error == source_error::not_found && at != std::string::npos &&
      path.find_first_of(separators, at) == std::string::npos) {
    const std::string number = path.substr(at + 1);
    path.resize(at);
    if (!(src = chain_files.open_held(path, &error))) {
      *reason = source_error_text(error);
      return nullptr;
    }
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      *reason = "@" + number + " is not a partition number";
      return nullptr;
    }
    const std::size_t digits = number.size() - std::min(number.find_first_not_of('0'), number.size());
    if (digits > 9) {  // more than any table holds
      *reason = "no partition " + number.substr(number.size() - digits);
      return nullptr;
    }
    for (char c : number) partition = partition * 10 + (c - '0');
    if (partition == 0) {
      *reason = "no partition 0 (partitions count from 1)";
      return nullptr;
    }
  }
  if (!src) {
    *reason = source_error_text(error);
    return nullptr;
  }
  if (looks_like_cue_sheet(*src) && !(src = open_cue_sheet(*src, path, reason))) return nullptr;
  // A container's virtual disk, or the file's bytes as they are.
  src = open_disk(std::move(src), path, reason, chain_files);
  if (!src) return nullptr;
  return open_image_source(std::move(src), partition, short_names, names, reason);
}

code_page dos_code_page_setting(const char* value, std::vector<std::string>* notes) {
  if (!value || !*value) return code_page();
  if (std::optional<code_page> named = code_page_named(value)) return *named;
  notes->push_back(std::string("TRAWLEX_DOS_CODEPAGE=") + value +
                   ": not understood (437, 737, 775, 850, 852, 857, 858, 860 to 866 or 869); 437 is used");
  return code_page();
}
