// One drive of the Windows host as a volume.  Private to src/volume/win32
// (and its tests); the rest of the program gets these volumes from
// host::make_drive_table.
//
// A directory is held open by a handle and listed through it
// (GetFileInformationByHandleEx), which gives every entry's attributes,
// size and write time at once, so every listed entry carries its details.
// A subdirectory is opened relative to its parent's handle, as the entry
// itself (FILE_OPEN_REPARSE_POINT), and refused when that is a reparse
// point: a folder swapped for a junction or a link after it was listed is
// never entered.  Paths are looked up by the program's own rule, not by
// Windows' case-insensitive open, so that a drive gives the same results
// as a host folder on Linux: the exact name first (one look at that name),
// the listing only when the name must be found otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "volume/volume.h"

namespace win32 {

// An open directory: its handle, and its full wide path with the
// long-path prefix ("\\?\C:\" for a root, "\\?\C:\dir\sub" below it), by
// which the details of a link inside it are looked up.
class win32_dir : public volume_dir {
 public:
  win32_dir(void* handle, std::wstring path) : handle_(handle), path_(std::move(path)) {}
  ~win32_dir() override;
  win32_dir(const win32_dir&) = delete;
  win32_dir& operator=(const win32_dir&) = delete;
  void* handle() const { return handle_; }
  const std::wstring& path() const { return path_; }

 private:
  void* handle_;
  std::wstring path_;
};

class win32_volume : public volume {
 public:
  // The drive of that letter (A-Z); names: the code page of the archives
  // found on it.
  win32_volume(char letter, code_page names);

  code_page dos_names() const override { return names_; }

  using volume::open_path;
  using volume::host_path;
  dir_ptr open_path(std::string_view path, open_error* error, lookup_cache* lookups) const override;
  dir_ptr open_child(const volume_dir& parent, std::string_view name, std::uint16_t* attr,
                     open_error* error) const override;
  // A plain file opened below its directory's handle as the entry itself
  // (a reparse point in its place is refused, never followed), shared
  // for reading, writing and deleting so that no other program waits on
  // the walk, and read where it is.
  source_ptr file_bytes(const volume_dir& dir, std::string_view name, copy_budget* copies,
                        open_error* error) const override;
  bool read(volume_dir& dir, listing& out) const override;
  bool details(const volume_dir& dir, const listed_entry& e, detail_wants want,
               entry_details* out) const override;
  void make_words(entry_details& d) const override;
  // "C:\dir\file" form, UTF-8, the names as found on the drive.
  bool host_path(std::string_view path, char* out, std::size_t cap, lookup_cache* lookups) const override;

 private:
  // Finds the directory at path, giving its wide path and the names as
  // found joined with "\".  False on failure, with the reason in *error.
  bool find_dir(std::string_view path, std::wstring* wide, std::string* found, lookup_cache* lookups,
                open_error* error) const;

  char letter_;
  code_page names_;
};

// The details of a FindFirstFileExW entry: attributes reduced, the 64-bit
// size, the write time as local date and time words.
entry_details details_of(std::uint32_t attributes, std::uint32_t size_high, std::uint32_t size_low,
                         std::uint64_t write_ticks);

}  // namespace win32
