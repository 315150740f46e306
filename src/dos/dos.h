// DOS path services over the drive table: the current directory of a
// drive, full path forming, the directory test and the host name of an
// output file.  Host-free: drives are reached through their volumes.
#pragma once

#include <cstddef>
#include <string_view>

#include "volume/drives.h"

// The drive number (1 = A) of a letter; 0 for anything else.
int drive_number(char letter);

// "D:\" and the drive's current directory (drive 1 = A) into out (cap
// bytes); false when the drive does not exist, has no current directory,
// or the text would not fit.
bool current_directory(const drive_table& drives, int drive, char* out, std::size_t cap);

// The absolute DOS form of a path text, resolved against the current
// directory of the drive it names or of the current drive; "." and ".."
// parts are resolved, "/" becomes "\".  False when the result would not fit
// in cap - 1 characters, a ".." climbs above a root, or a relative form
// needs a current directory that there is none of.
bool full_path(const drive_table& drives, const char* text, char* out, std::size_t cap);

// True for an existing directory (hidden and system ones included) and for
// the root of an existing drive; false otherwise and for any text holding
// "?" or "*".  An entry of exactly the typed name decides, found without
// reading its directory; otherwise the volume's lookup by the DOS rules,
// through `lookups` (may be null), the listings the run keeps.
// With through_media, a path that goes through a file holding a medium (a
// disk image, a CD image, an archive) to a directory inside it is one (a
// path that names the file itself is not).
bool is_directory(const drive_table& drives, const char* path, lookup_cache* lookups = nullptr,
                  bool through_media = false);

// The capital letter of the current drive; '\0' when there is none.
char current_drive_letter(const drive_table& drives);

// The host path for a file to be created under a DOS-form name (a drive
// letter and colon, or backslashes): its directory is resolved through the
// drive map and the file's own name is kept as typed.  Any other text is
// copied unchanged.  False when it cannot be resolved, the drive is not a
// host folder, or the result does not fit.  Lookups as for is_directory.
bool host_output_path(const drive_table& drives, const char* text, char* out, std::size_t cap,
                      lookup_cache* lookups = nullptr);

// Splits an absolute DOS path ("D:\DIR\SUB") into its drive's volume and
// the path on it, everything after the colon ("\DIR\SUB"; "\" for the
// root), as volume::open_path takes it; null when the drive does not exist.
const volume* volume_of(const drive_table& drives, std::string_view dos_path, std::string_view* on_volume);
