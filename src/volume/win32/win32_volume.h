// One drive of the Windows host as a volume.  Private to src/volume/win32
// (and its tests); the rest of the program gets these volumes from
// host::make_drive_table.
//
// A directory is listed with FindFirstFileExW (basic information, large
// fetch), which gives every entry's attributes, size and write time at
// once, so every listed entry carries its details.  Paths are looked up
// by the program's own rule, not by Windows' case-insensitive open, so
// that a drive gives the same results as a host folder on Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "volume/volume.h"

namespace win32 {

// An open directory: its full wide path with the long-path prefix
// ("\\?\C:\" for a root, "\\?\C:\dir\sub" below it), so that any path up
// to the program's limit works whatever MAX_PATH says.  Nothing is held
// open between calls.
class win32_dir : public volume_dir {
 public:
  explicit win32_dir(std::wstring path) : path_(std::move(path)) {}
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

class win32_volume : public volume {
 public:
  // The drive of that letter (A-Z).
  explicit win32_volume(char letter);

  dir_ptr open_path(std::string_view path, open_error* error) const override;
  dir_ptr open_child(const volume_dir& parent, std::string_view name, std::uint16_t* attr,
                     open_error* error) const override;
  bool read(volume_dir& dir, listing& out) const override;
  bool details(const volume_dir& dir, const listed_entry& e, detail_wants want,
               entry_details* out) const override;
  void make_words(entry_details& d) const override;
  // "C:\dir\file" form, UTF-8, the names as found on the drive.
  bool host_path(std::string_view path, char* out, std::size_t cap) const override;

 private:
  // Finds the directory at path, giving its wide path and the names as
  // found joined with "\".  False on failure, with the reason in *error.
  bool find_dir(std::string_view path, std::wstring* wide, std::string* found, open_error* error) const;

  char letter_;
};

// The details of a FindFirstFileExW entry: attributes reduced, the 64-bit
// size, the write time as local date and time words.
entry_details details_of(std::uint32_t attributes, std::uint32_t size_high, std::uint32_t size_low,
                         std::uint64_t write_ticks);

// The date and time words of a FILETIME (UTC) in local time, by the time
// zone's rules for that date.
void local_words(std::uint64_t utc_ticks, FDATE* date, FTIME* time);

}  // namespace win32
