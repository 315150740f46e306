// Checks shared by the fuzzers of image volumes (fuzz_fat, fuzz_cd).
#pragma once

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "volume/volume.h"
#include "volume_walk.h"

namespace fuzz {

// The checks of a lookup by name (it finds the entry, with the details of
// the listing) and of a child opened (it opens with the directory bit, or
// says why not) into h.
inline void image_lookup_and_open_checks(volume_walk::hooks& h) {
  h.looked_up = [](const listed_entry& e, bool found, const entry_details& d) {
    check(found, "details of a listed name", e.name);
    check(d.attr == e.details.attr && d.size == e.details.size && d.date == e.details.date &&
              d.time == e.details.time,
          "details differ from the listing", e.name);
  };
  h.opened = [](const std::string&, const listed_entry& e, const volume_dir* child, std::uint16_t attr,
                open_error err) {
    if (!child) {
      check(err != open_error::none, "failed open without a reason", e.name);
      return;
    }
    check((attr & FILE_DIRECTORY) != 0, "open_child attribute word", e.name);
  };
}

// The walk of an image volume to `depth` with the checks h, each directory
// opened again by its path; then, when the root opened, paths that name
// nothing in it.
inline void walk_image(const volume& v, int depth, const volume_walk::hooks& h) {
  volume_walk::options o;
  o.depth = depth;
  o.directories = 64;
  o.look_up_first = true;
  o.reopen_by_path = true;
  if (volume_walk::walk(v, o, h).root) volume_walk::open_odd_paths(v);
}

}  // namespace fuzz
