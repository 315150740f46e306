// Which archive a source holds: the formats with a signature at the start
// first, then ZIP, found by its end record at the end.

#include "volume/archive/archive.h"

#include <utility>
#include <memory>
#include <new>

#include "source/probe.h"
#include "volume/archive/formats.h"

namespace {

using reader = bool (*)(const byte_source&, archive::tree_builder&);

// The archives, each told by its probe and read by its reader; the formats
// with a signature at the start first, ZIP (told by its end record too)
// last.  A new archive format is a reader of its own and a row here.
struct archive_row {
  const char* name;
  archive_format format;
  bool (*probe)(const probe_bytes&);
  reader read;
};
constexpr archive_row archive_rows[] = {
    {"RAR", archive_format::rar, archive::probe_rar, archive::read_rar},
    {"ARJ", archive_format::arj, archive::probe_arj, archive::read_arj},
    {"LZH", archive_format::lzh, archive::probe_lzh, archive::read_lzh},
    {"ZIP", archive_format::zip, archive::probe_zip, archive::read_zip},
};

reader reader_of(archive_format f) {
  for (const archive_row& row : archive_rows)
    if (row.format == f) return row.read;
  return archive::read_zip;
}

std::unique_ptr<volume> read_as(const byte_source& headers, const source_ptr& src, reader read, code_page names,
                                bool settle = false, bool* kept = nullptr, archive::medium_test test = nullptr) {
  archive::tree_builder tree(names);
  tree.set_medium_test(test);
  if (!read(headers, tree)) return nullptr;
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

// The archive the source holds, its formats tried in turn (those whose
// probe takes its first and last bytes, `known` when read already).  A
// small one is read from a copy, which its volume keeps in place of the
// source: its members' bytes need no more reads, and a host file is closed
// at once.  With settle (an archive the walk enters) the copy stays only
// while a member may hold an archive; *held gives the bytes of a copy kept.
std::unique_ptr<volume> open_detected(source_ptr src, code_page names, bool settle, std::uint64_t* held,
                                      const probe_bytes* known, archive::medium_test test) {
  *held = 0;
  probe_bytes read;
  if (!known) {
    if (!read.fill(*src)) return nullptr;
    known = &read;
  }
  if (!may_be_archive(*known)) return nullptr;
  bool copied;
  src = small_copied(std::move(src), &copied);
  for (const archive_row& row : archive_rows) {
    if (!row.probe(*known)) continue;
    bool kept = false;
    if (std::unique_ptr<volume> v = read_as(*src, src, row.read, names, settle && copied, &kept, test)) {
      *held = copied && kept ? src->size() : 0;
      return v;
    }
  }
  return nullptr;
}

}  // namespace

bool may_be_archive(const probe_bytes& p) {
  for (const archive_row& row : archive_rows)
    if (row.probe(p)) return true;
  return false;
}

std::unique_ptr<volume> open_archive_volume_as(source_ptr src, archive_format format, code_page names) {
  return read_as(*src, src, reader_of(format), names);
}

std::unique_ptr<volume> open_archive_volume(source_ptr src, bool short_names, code_page names,
                                            const probe_bytes* known, archive::medium_test test) {
  (void)short_names;
  std::uint64_t held;
  return open_detected(std::move(src), names, false, &held, known, test);
}

std::unique_ptr<volume> open_entered_archive(source_ptr src, code_page names, std::uint64_t* held,
                                             const probe_bytes* known, archive::medium_test test) {
  return open_detected(std::move(src), names, true, held, known, test);
}
