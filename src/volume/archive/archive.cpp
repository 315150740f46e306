// Which archive a source holds: the formats with a signature at the start
// first, then ZIP, found by its end record at the end.

#include "volume/archive/archive.h"

#include <utility>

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

}  // namespace

std::unique_ptr<volume> open_archive_volume_as(source_ptr src, archive_format format) {
  archive::tree_builder tree;
  if (!reader_of(format)(*src, tree)) return nullptr;
  return tree.finish(std::move(src));
}

std::unique_ptr<volume> open_archive_volume(source_ptr src, bool short_names) {
  (void)short_names;
  for (archive_format f : {archive_format::rar, archive_format::arj, archive_format::lzh, archive_format::zip})
    if (std::unique_ptr<volume> v = open_archive_volume_as(src, f)) return v;
  return nullptr;
}
