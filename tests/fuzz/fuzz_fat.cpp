// The FAT image volume on arbitrary bytes.  Input: one byte of options
// (bits 0-2 the partition number, bit 7 short names only), then the image.
//
// Checked: the factory and every call on the volume stay inside the bytes
// (the sanitizers watch); every directory reachable (up to a depth and a
// count) lists entries with a name of 1..name_max bytes that holds no "\", "/"
// or zero byte, their details, words ready and only stored
// attribute bits, a kind that agrees with the directory bit; a directory
// listed opens as a child (or says why not);
// details looked up by name agree with the listing for the first entry of
// that name.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/names.h"
#include "fuzz_support.h"
#include "source/partitions.h"
#include "volume/fat/fat_volume.h"
#include "volume_walk.h"

namespace {

// The checks of each entry, of a lookup by name and of a child opened.
volume_walk::hooks checks() {
  volume_walk::hooks h;
  h.entry = [](const volume_dir&, const std::string&, const listed_entry& e) {
    fuzz::check(!e.name.empty() && e.name.size() <= name_max, "name length", e.name);
    fuzz::check(e.name.find_first_of(std::string_view("\0\\/", 3)) == std::string_view::npos,
                "zero byte or separator in a name", e.name);
    fuzz::check(e.has_details && e.details.words_ready, "details missing", e.name);
    const std::uint16_t stored = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED;
    fuzz::check((e.details.attr & ~stored) == 0, "attribute bits", e.name);
    const bool is_dir = e.kind == entry_kind::directory;
    fuzz::check(is_dir == ((e.details.attr & FILE_DIRECTORY) != 0), "kind and directory bit", e.name);
    fuzz::check(e.kind == entry_kind::file || is_dir, "kind", e.name);
    fuzz::check(e.short_name != e.name, "short name repeats the name", e.name);
  };
  // The first entry is the first of its name: a lookup finds it.
  h.looked_up = [](const listed_entry& e, bool found, const entry_details& d) {
    fuzz::check(found, "details of a listed name", e.name);
    fuzz::check(d.attr == e.details.attr && d.size == e.details.size && d.date == e.details.date &&
                    d.time == e.details.time,
                "details differ from the listing", e.name);
  };
  h.opened = [](const std::string&, const listed_entry& e, const volume_dir* child, std::uint16_t attr,
                open_error err) {
    if (!child) {
      fuzz::check(err != open_error::none, "failed open without a reason", e.name);
      return;
    }
    // (The attribute word is of the first directory of that name.)
    fuzz::check((attr & FILE_DIRECTORY) != 0, "open_child attribute word", e.name);
  };
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int partition = data[0] & 7;
  const bool short_names = (data[0] & 0x80) != 0;
  std::span<const unsigned char> image(data + 1, size - 1);
  // The FAT volume at the start, or in partition N, as image drives find
  // it; other kinds of volume (a CD image, an archive) have fuzzers of
  // their own.
  const source_ptr src = memory_source(image);
  std::unique_ptr<volume> v = partition == 0 ? open_fat_volume(src, short_names, code_page()) : nullptr;
  if (!v)
    for_each_partition(*src, [&](int number, std::uint64_t offset, std::uint64_t length) {
      if (partition != 0 && number != partition) return true;
      v = open_fat_volume(slice_source(src, offset, length), short_names, code_page());
      return partition == 0 && !v;
    });
  if (!v) return 0;
  volume_walk::options o;
  o.depth = 6;
  o.directories = 64;
  o.look_up_first = true;
  o.reopen_by_path = true;
  if (!volume_walk::walk(*v, o, checks()).root) return 0;
  volume_walk::open_odd_paths(*v);
  return 0;
}
