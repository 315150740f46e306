// A walk over a whole volume from its root, for the tests and the fuzz
// targets of the volume readers: every directory reachable is listed, each
// directory listed is opened through open_child and walked in turn, and,
// when asked, the first entry of each directory is looked up again by
// name, each directory opened is opened again by its path, and the bytes
// of some files are opened and read at both ends.  Bounds on the depth,
// the directories listed and the entries seen end it on any tree, a
// damaged one that loops or fans out included.  What the caller checks it
// does in the hooks, which are told what the walk met; the sanitizers
// watch the rest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "volume/volume.h"

namespace volume_walk {

struct options {
  // Directories listed at a depth below this (the root's is 0) are opened
  // but not walked.
  int depth = 16;
  // At most so many directories are listed, and so many entries seen.
  std::size_t directories = ~std::size_t(0);
  std::size_t entries = ~std::size_t(0);
  // What joins the names of a path ("A\B\NAME"; the root's path is "").
  char separator = '\\';
  // The first entry of each directory looked up again (details, by name).
  bool look_up_first = false;
  // Each directory opened is opened again by its path, "\" before it.
  bool reopen_by_path = false;
  // The bytes of the first `files` plain files (file_bytes, each within a
  // copy budget of copy_bytes), 16 bytes read at each end.
  std::size_t files = 0;
  std::uint64_t copy_bytes = std::uint64_t(1) << 20;
};

struct hooks {
  // Each entry seen, with its path, in the listing of `dir`.
  std::function<void(const volume_dir& dir, const std::string& path, const listed_entry& e)> entry;
  // The first entry of a directory, looked up again by name: found says
  // whether details gave true, d what it gave.
  std::function<void(const listed_entry& e, bool found, const entry_details& d)> looked_up;
  // A directory listed, given to open_child: the child (null when it did
  // not open), the attribute word and the error open_child gave.
  std::function<void(const std::string& path, const listed_entry& e, const volume_dir* child, std::uint16_t attr,
                     open_error err)>
      opened;
  // A directory whose read gave false (its listing, empty, is walked all
  // the same).
  std::function<void(const std::string& path)> unreadable;
};

// What the walk came to.
struct result {
  bool root = false;  // the root opened
  std::size_t directories = 0;
  std::size_t entries = 0;
};

namespace detail {

struct walker {
  const volume& v;
  const options& o;
  const hooks& h;
  result r;
  std::size_t files = 0;

  void walk(volume_dir& dir, const std::string& path, int depth) {
    if (r.directories >= o.directories) return;
    ++r.directories;
    listing l;
    if (!v.read(dir, l) && h.unreadable) h.unreadable(path);
    listed_entry e;
    bool first = true;
    for (std::size_t pos = 0; r.entries < o.entries && l.next(&pos, &e);) {
      ++r.entries;
      const std::string at = path.empty() ? std::string(e.name) : path + o.separator + std::string(e.name);
      if (h.entry) h.entry(dir, at, e);
      if (first && o.look_up_first) {
        const std::string name(e.name);
        listed_entry bare;
        bare.name = name;
        entry_details d;
        const bool found = v.details(dir, bare, {true, false}, &d);
        if (h.looked_up) h.looked_up(e, found, d);
      }
      first = false;
      if (e.kind != entry_kind::directory) {
        if (files < o.files) {
          ++files;
          read_ends(dir, e.name);
        }
        continue;
      }
      std::uint16_t attr = 0;
      open_error err = open_error::none;
      dir_ptr child = v.open_child(dir, e.name, &attr, &err);
      if (h.opened) h.opened(at, e, child.get(), attr, err);
      if (!child) continue;
      if (o.reopen_by_path) {
        open_error again_err = open_error::none;
        dir_ptr again = v.open_path("\\" + at, &again_err);
        (void)again;  // may name an earlier entry of the same name
      }
      if (depth < o.depth) walk(*child, at, depth + 1);
    }
  }

  // A file's bytes as the walk would enter them: in place, or copied
  // within a small budget.
  void read_ends(const volume_dir& dir, std::string_view name) {
    copy_budget copies(o.copy_bytes);
    open_error err = open_error::none;
    if (source_ptr bytes = v.file_bytes(dir, name, &copies, &err)) {
      unsigned char b[16];
      const std::uint64_t n = std::min<std::uint64_t>(bytes->size(), sizeof b);
      (void)bytes->read(0, std::size_t(n), b);
      (void)bytes->read(bytes->size() - n, std::size_t(n), b);
    }
  }
};

}  // namespace detail

// Walks v from its root as the options say, calling the hooks.
inline result walk(const volume& v, const options& o = {}, const hooks& h = {}) {
  detail::walker w{v, o, h, {}};
  open_error err = open_error::none;
  dir_ptr root = v.open_path("", &err);
  if (!root) return w.r;
  w.r.root = true;
  w.walk(*root, "", 0);
  return w.r;
}

// Opens paths that name nothing, or name it oddly (separators doubled,
// "..", a trailing dot, a short name's form), for the lookups' sake; what
// they give is not checked.
inline void open_odd_paths(const volume& v) {
  for (const char* p : {"\\", "A\\B", "//x//", "..", "a\\..\\b", "DIR", "DIR.", "PROGRA~1"}) {
    open_error err = open_error::none;
    dir_ptr d = v.open_path(p, &err);
    (void)d;
  }
}

}  // namespace volume_walk
