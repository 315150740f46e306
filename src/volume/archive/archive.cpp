// Which archive a source holds: the formats with a signature at the start
// first, then ZIP, found by its end record at the end.

#include "volume/archive/archive.h"

#include <utility>
#include <memory>
#include <new>

#include "volume/archive/formats.h"

namespace {

using reader = bool (*)(const byte_source&, archive::tree_builder&);

reader reader_of(archive_format f) {
  switch (f) {
    case archive_format::zip: return archive::read_zip;
    case archive_format::arj: return archive::read_arj;
    case archive_format::lzh: return archive::read_lzh;
    case archive_format::rar: return archive::read_rar;
  }
  return archive::read_zip;
}

std::unique_ptr<volume> read_as(const byte_source& headers, const source_ptr& src, archive_format format) {
  archive::tree_builder tree;
  if (!reader_of(format)(headers, tree)) return nullptr;
  return tree.finish(src);
}

}  // namespace

std::unique_ptr<volume> open_archive_volume_as(source_ptr src, archive_format format) {
  return read_as(*src, src, format);
}

std::unique_ptr<volume> open_archive_volume(source_ptr src, bool short_names) {
  (void)short_names;
  // A small archive is read from a copy, which its volume keeps in place
  // of the source: its members' bytes need no more reads, and a host
  // file is closed at once.
  if (src->size() <= archive_copied_below) {
    const auto size = std::size_t(src->size());
    std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[size]);
    if (copy && src->read(0, size, copy.get())) src = owned_memory_source(std::move(copy), size);
  }
  for (archive_format f : {archive_format::rar, archive_format::arj, archive_format::lzh, archive_format::zip})
    if (std::unique_ptr<volume> v = read_as(*src, src, f)) return v;
  return nullptr;
}
