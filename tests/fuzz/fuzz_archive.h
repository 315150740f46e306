// The archive volume of one format on arbitrary bytes, shared by
// fuzz_zip, fuzz_arj, fuzz_lzh and fuzz_rar.  Input: the archive.
//
// Checked: opening and every call on the volume stay inside the bytes (the
// sanitizers watch) and end; every directory reachable (up to a depth and
// a count) lists entries whose name is not empty and has no "\", "/" or
// zero byte, with details, only stored attribute bits and a kind that
// agrees with the directory bit; every directory listed opens as a child
// with the directory bit; details looked up by name are those of the
// first entry of that name; make_words leaves words ready; whether a
// member may hold an archive, and the bytes of a few members, as the walk
// would enter them, stay inside theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "volume/archive/archive.h"
#include "volume_walk.h"

namespace fuzz {

// The checks of each entry, of a lookup by name and of a child opened.
inline volume_walk::hooks archive_checks(const volume& v) {
  volume_walk::hooks h;
  h.entry = [&v](const volume_dir& dir, const std::string&, const listed_entry& e) {
    check(!e.name.empty(), "empty name", e.name);
    check(e.name.find_first_of(std::string_view("\0\\/", 3)) == std::string_view::npos,
          "zero byte or separator in a name", e.name);
    check(e.has_details, "details missing", e.name);
    const std::uint16_t stored = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED;
    check((e.details.attr & ~stored) == 0, "attribute bits", e.name);
    const bool is_dir = e.kind == entry_kind::directory;
    check(is_dir == ((e.details.attr & FILE_DIRECTORY) != 0), "kind and directory bit", e.name);
    check(e.kind == entry_kind::file || is_dir, "kind", e.name);
    entry_details words = e.details;
    v.make_words(words);
    check(words.words_ready, "words not made", e.name);
    if (e.kind == entry_kind::file) (void)v.may_hold_archive(dir, e);
  };
  h.looked_up = [](const listed_entry& e, bool found, const entry_details& d) {
    check(found, "details of a listed name", e.name);
    check(d.attr == e.details.attr && d.size == e.details.size, "details differ from the listing", e.name);
  };
  h.opened = [](const std::string&, const listed_entry& e, const volume_dir* child, std::uint16_t attr,
                open_error) {
    check(child != nullptr, "a listed directory does not open", e.name);
    check((attr & FILE_DIRECTORY) != 0, "open_child attribute word", e.name);
  };
  return h;
}

inline int fuzz_archive(archive_format format, const std::uint8_t* data, std::size_t size) {
  source_ptr src = memory_source(std::span<const unsigned char>(data, size));
  std::unique_ptr<volume> v = open_archive_volume_as(src, format);
  if (!v) return 0;
  // A member's bytes as the walk would enter them: in place, or inflated
  // within a small budget (a self-extractor's header read first).
  volume_walk::options o;
  o.depth = 8;
  o.directories = 256;
  o.look_up_first = true;
  o.files = 16;
  check(volume_walk::walk(*v, o, archive_checks(*v)).root, "the root does not open");
  volume_walk::open_odd_paths(*v);
  return 0;
}

}  // namespace fuzz
