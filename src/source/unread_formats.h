// Formats known by their signature that are not read: disk images of other
// virtual machines, archives and compressed files of other kinds, and a
// ZIP archive too short to hold its first member.  Told by content (the
// magic numbers their format documents give), never by name, so that the
// reason a file is no drive can name what it is.
#pragma once

#include "source/source.h"

// What the file is when its bytes carry the signature of a format that is
// not read ("a VMDK disk, which is not read", "a ZIP archive cut short",
// ...); null when they carry none.  Reads at most the first and the last
// 512 bytes.  Meant for a file no reader took: a ZIP archive whose members
// can be read is no "ZIP archive cut short".
const char* unread_format(const byte_source& file);
// The same from the file's first and last bytes, read already; with
// media_only, null also for a file that is only compressed (gzip, xz,
// bzip2, zstd, lzip) or an ar or cpio archive: the files of a Unix tree
// that a walk entering media passes over without a word.
struct probe_bytes;
const char* unread_format(const probe_bytes& p, bool media_only = false);
