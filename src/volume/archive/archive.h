// Archives as volumes: ZIP, ARJ, LZH and RAR (1.5 to 4, and 5), read from
// their headers alone, never decompressed, through a byte source (a host
// file, a slice of a disk, a member of another volume).
//
// A member's name, size, DOS attribute byte and date and time come from its
// header; directories come from explicit entries or are implied by member
// paths.  The tree is built once when the volume is opened and never
// changes, so every call may run on any thread.  Damaged headers end the
// reading where they are; what was read before stays.
#pragma once

#include <cstdint>
#include <memory>

#include "source/source.h"
#include "volume/volume.h"

// The archive the source holds, told by its content (a signature at the
// start, or a ZIP end record at the end); null when it holds none.  The
// archives have no 8.3 aliases: short_names changes nothing.  Names stored
// in a DOS code page read in `names`.  An archive of at most
// archive_copied_below bytes is read into memory at once and its volume
// holds that copy rather than the source.
inline constexpr std::uint64_t archive_copied_below = std::uint64_t(64) << 10;
// known: the source's first and last bytes, when read already; test: how
// a member that may hold a medium is told (archive_tree.h's medium_test;
// null: by the signatures of archives alone).
struct probe_bytes;
std::unique_ptr<volume> open_archive_volume(source_ptr src, bool short_names, code_page names,
                                            const probe_bytes* known = nullptr,
                                            bool (*test)(const probe_bytes&) = nullptr);

// The same for an archive the walk enters: a small one's copy is kept only
// while a member may hold an archive in turn (whose bytes would be read
// from it); *held gives the bytes of the copy kept (0: none).
std::unique_ptr<volume> open_entered_archive(source_ptr src, code_page names, std::uint64_t* held,
                                             const probe_bytes* known = nullptr,
                                             bool (*test)(const probe_bytes&) = nullptr);

// Whether a file's first and last bytes may be an archive of a format read.
bool may_be_archive(const probe_bytes& p);

// One format only, for the fuzz targets and the tests; null when the
// source is not of that format.
enum class archive_format { zip, arj, lzh, rar };
std::unique_ptr<volume> open_archive_volume_as(source_ptr src, archive_format format,
                                               code_page names = code_page());
