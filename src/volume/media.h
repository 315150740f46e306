// Media: a file's bytes told by their content as a volume to search.  The
// one detection behind both the drive variables (image.h) and the walk,
// which enters every file that holds a medium as if it were a folder.
//
// A file is tried as, in turn: a cue sheet (its first data track), a
// container (source/disk.h: VHD, qcow2, ImageDisk) whose virtual disk is
// then told in the same way, a volume at its start (the table in
// media.cpp: FAT, ISO 9660 or High Sierra, raw CD sectors, an archive),
// and a partition table whose partitions are told so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "source/probe.h"
#include "source/source.h"
#include "volume/volume.h"

struct medium_options {
  bool short_names = false;
  code_page names;
  // 0: the volume at the start, else the first partition that holds one
  // (a drive), or (partitions_as_folders) every partition that holds one,
  // each a folder "@N" of the medium's root when there are several; N>0:
  // partition N alone.
  int partition = 0;
  bool partitions_as_folders = false;
  // A medium entered by the walk: an archive's small copy kept only while
  // a member may hold a medium in turn, and a file that is only compressed
  // (or an ar or cpio archive) no medium to tell of (unread_formats.h).
  bool walk = false;
};

// How a medium's open ended.
enum class medium_end : std::uint8_t {
  opened,
  none,     // the file holds no medium read here (nor one known by its signature)
  refused,  // it is a medium that cannot be read: reason says why
};

struct opened_medium {
  std::unique_ptr<volume> vol;
  medium_end end = medium_end::none;
  std::string reason;  // for the user, when vol is null ("not a FAT volume, CD image or archive", ...)
  std::uint64_t held = 0;  // the bytes of the file that vol keeps a copy of in memory
};

// The medium in `file` (the file at `path`; the files it names are opened
// by `open`, relative to it).
opened_medium open_medium(source_ptr file, const std::string& path, const file_opener& open,
                          const medium_options& o);

// Whether a file whose first bytes these are may hold a medium (from the
// head alone when p.file is null).
bool may_begin_medium(const probe_bytes& p);

// What the walk found when it tried a file as a medium.
struct entered_medium {
  std::unique_ptr<volume> vol;
  std::uint64_t held = 0;   // bytes of it the volume keeps in memory
  std::uint64_t bytes = 0;  // the file's size: the medium read
  open_error error = open_error::none;
  // Why a medium was not entered, for the line the walk writes ("" when
  // the file is no medium, or when error tells of a shortage).
  std::string reason;
};

// The file `name` (as listed) of an open directory of `on`, entered as a
// medium: its bytes through file_bytes with `copies`, the files it names
// (a disk's parents, a cue sheet's files) looked for in the same directory
// only, by their last name, in any case.  vol null with error:
// not_a_directory when it holds no medium to enter (reason set when it is
// one that cannot be entered), out_of_descriptors, out_of_memory or
// too_large as file_bytes gives them.  With only_tell, a medium is not
// opened past telling what it is (one deeper than the walk enters): reason
// then says so.
entered_medium enter_medium(const volume& on, const volume_dir& dir, std::string_view name, copy_budget* copies,
                            bool only_tell = false, bool by_name_rules = false);

// A directory reached along a typed path that goes through media: each
// component that names a file (by the DOS rules) holding a medium enters
// it, and the rest of the path is looked up inside.
struct media_way {
  std::vector<std::unique_ptr<volume>> entered;  // the media entered, outermost first
  const volume* vol = nullptr;  // the volume the directory is on
  std::string path;             // its path there
  // Each component of the path as looked up, with whether it entered a
  // medium (the host path of the directory is made from them).
  struct step {
    std::string name;
    bool medium;
  };
  std::vector<step> steps;
};
// Resolves `path` on `on` so; false when it leads to no directory (a
// component that is neither a directory nor a medium, or one deeper than
// max_medium_depth).  A path that needs no medium gives an empty way with
// vol `on`.
bool way_through_media(const volume& on, std::string_view path, lookup_cache* lookups, copy_budget* copies,
                       media_way* out);

// The names (their last parts) of the files that the cue sheets among
// `entries` of dir name: files the walk does not enter by themselves, as
// their sheet enters them.  Empty when no entry is named as a sheet is
// (".cue", in any case).
std::vector<std::string> files_of_sheets(const volume& on, const volume_dir& dir, const listing& entries);

// The walk enters media this many deep, the outermost counting 1.
inline constexpr int max_medium_depth = 8;
