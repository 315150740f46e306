// Image drives: the file, its partition, and the kind of volume in it.

#include "volume/image.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "source/cd_sectors.h"
#include "source/disk.h"
#include "source/partitions.h"
#include "volume/archive/archive.h"
#include "volume/cd/cd_volume.h"
#include "volume/fat/fat_volume.h"

namespace {

// The volume that the source holds at its start, of any kind known: an
// archive only when it is no FAT volume or CD image (a ZIP's end record
// may lie at the end of any image).
std::unique_ptr<volume> open_volume_at_start(const source_ptr& src, bool short_names, code_page names) {
  if (std::unique_ptr<volume> v = open_fat_volume(src, short_names, names)) return v;
  if (std::unique_ptr<volume> v = open_cd_volume(src, short_names, names)) return v;
  if (source_ptr raw = detect_raw_sectors(src)) return open_cd_volume(std::move(raw), short_names, names);
  return open_archive_volume(src, short_names, names);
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
  for_each_partition(*src, [&](int number, std::uint64_t offset, std::uint64_t length) {
    if (partition != 0 && number != partition) return true;
    listed = true;
    found = open_volume_at_start(slice_source(src, offset, length), short_names, names);
    return partition == 0 && !found;
  });
  if (found) return found;
  static constexpr const char* kinds = "a FAT volume, CD image or archive";
  if (partition == 0)
    *reason = has_partition_table(*src) ? std::string("no partition holds ") + kinds : std::string("not ") + kinds;
  else if (!listed)
    *reason = "no partition " + std::to_string(partition);
  else
    *reason = "partition " + std::to_string(partition) + " is not " + kinds;
  return nullptr;
}

std::unique_ptr<volume> open_image_volume(const char* spec, bool short_names, code_page names,
                                          std::string* reason) {
  // "file@N": a partition number after the last "@".
  std::string path(spec);
  int partition = 0;
  const std::size_t at = path.rfind('@');
  if (at != std::string::npos && at + 1 < path.size() && path.size() - at - 1 <= 4 &&
      std::all_of(path.begin() + std::ptrdiff_t(at) + 1, path.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    for (std::size_t i = at + 1; i < path.size(); ++i) partition = partition * 10 + (path[i] - '0');
    path.resize(at);
    if (partition == 0) {
      *reason = "no partition 0 (partitions count from 1)";
      return nullptr;
    }
  }
  source_error error = source_error::none;
  source_ptr src = host_file_source(path.c_str(), &error);
  if (!src) {
    *reason = source_error_text(error);
    return nullptr;
  }
  if (looks_like_cue_sheet(*src) && !(src = open_cue_sheet(*src, path, reason))) return nullptr;
  // A container's virtual disk, or the file's bytes as they are.
  src = open_disk(std::move(src), path, reason);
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
