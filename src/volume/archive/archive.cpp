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

std::unique_ptr<volume> read_as(const byte_source& headers, const source_ptr& src, archive_format format,
                                code_page names, bool settle = false, bool* kept = nullptr) {
  archive::tree_builder tree(names);
  if (!reader_of(format)(headers, tree)) return nullptr;
  return tree.finish(src, settle, kept);
}

// The source, or a copy of it in memory when it is small; *copied says
// which.
source_ptr small_copied(source_ptr src, bool* copied) {
  *copied = false;
  if (src->size() > archive_copied_below || src->in_memory()) return src;
  const auto size = std::size_t(src->size());
  std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[size]);
  if (!copy || !src->read(0, size, copy.get())) return src;
  *copied = true;
  return owned_memory_source(std::move(copy), size);
}

// The archive the source holds, its formats tried in turn.  A small one is
// read from a copy, which its volume keeps in place of the source: its
// members' bytes need no more reads, and a host file is closed at once.
// With settle (an archive the walk enters) the copy stays only while a
// member may hold an archive; *held gives the bytes of a copy kept.
std::unique_ptr<volume> open_detected(source_ptr src, code_page names, bool settle, std::uint64_t* held) {
  bool copied;
  src = small_copied(std::move(src), &copied);
  for (archive_format f : {archive_format::rar, archive_format::arj, archive_format::lzh, archive_format::zip}) {
    bool kept = false;
    if (std::unique_ptr<volume> v = read_as(*src, src, f, names, settle && copied, &kept)) {
      *held = copied && kept ? src->size() : 0;
      return v;
    }
  }
  *held = 0;
  return nullptr;
}

}  // namespace

std::unique_ptr<volume> open_archive_volume_as(source_ptr src, archive_format format, code_page names) {
  return read_as(*src, src, format, names);
}

std::unique_ptr<volume> open_archive_volume(source_ptr src, bool short_names, code_page names) {
  (void)short_names;
  std::uint64_t held;
  return open_detected(std::move(src), names, false, &held);
}

std::unique_ptr<volume> open_entered_archive(source_ptr src, code_page names, std::uint64_t* held) {
  return open_detected(std::move(src), names, true, held);
}

std::unique_ptr<volume> open_entered_archive(const volume& on, const volume_dir& dir, std::string_view name,
                                             copy_budget* copies, std::uint64_t* held, open_error* error) {
  *held = 0;
  source_ptr bytes = on.file_bytes(dir, name, copies, error);
  if (!bytes) return nullptr;
  std::unique_ptr<volume> v = open_detected(std::move(bytes), on.dos_names(), true, held);
  if (!v) *error = open_error::not_a_directory;
  return v;
}
