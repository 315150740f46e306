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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "volume/archive/archive.h"

namespace fuzz {

class archive_walker {
 public:
  explicit archive_walker(const volume& v) : v_(v) {}

  void walk(const volume_dir& dir, int depth) {
    if (++directories_ > 256) return;
    listing l;
    v_.read(const_cast<volume_dir&>(dir), l);
    std::size_t pos = 0;
    listed_entry e;
    bool first = true;
    while (l.next(&pos, &e)) {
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
      v_.make_words(words);
      check(words.words_ready, "words not made", e.name);
      if (first) {
        first = false;
        const std::string name(e.name);
        listed_entry bare;
        bare.name = name;
        entry_details d;
        check(v_.details(dir, bare, {true, false}, &d), "details of a listed name", e.name);
        check(d.attr == e.details.attr && d.size == e.details.size, "details differ from the listing", e.name);
      }
      if (!is_dir) {
        // A member's bytes as the walk would enter them: in place, or
        // inflated within a small budget (a self-extractor's header read
        // first); a few bytes read from each end.
        if (++members_ > 16) continue;
        (void)v_.may_hold_archive(dir, e);
        copy_budget copies(std::uint64_t(1) << 20);
        open_error err = open_error::none;
        if (source_ptr bytes = v_.file_bytes(dir, e.name, &copies, &err)) {
          unsigned char b[16];
          const std::uint64_t n = std::min<std::uint64_t>(bytes->size(), sizeof b);
          (void)bytes->read(0, std::size_t(n), b);
          (void)bytes->read(bytes->size() - n, std::size_t(n), b);
        }
        continue;
      }
      std::uint16_t attr = 0;
      open_error err = open_error::none;
      dir_ptr child = v_.open_child(dir, e.name, &attr, &err);
      check(child != nullptr, "a listed directory does not open", e.name);
      check((attr & FILE_DIRECTORY) != 0, "open_child attribute word", e.name);
      if (depth < 8) walk(*child, depth + 1);
    }
  }

 private:
  const volume& v_;
  int directories_ = 0;
  int members_ = 0;
};

inline int fuzz_archive(archive_format format, const std::uint8_t* data, std::size_t size) {
  source_ptr src = memory_source(std::span<const unsigned char>(data, size));
  std::unique_ptr<volume> v = open_archive_volume_as(src, format);
  if (!v) return 0;
  open_error err;
  dir_ptr root = v->open_path("", &err);
  check(root != nullptr, "the root does not open");
  archive_walker w(*v);
  w.walk(*root, 0);
  for (const char* p : {"\\", "A\\B", "//x//", "..", "a\\..\\b", "DIR"}) {
    dir_ptr d = v->open_path(p, &err);
    (void)d;
  }
  return 0;
}

}  // namespace fuzz
