// A FAT12, FAT16 or FAT32 volume as a drive, read through a byte source
// without writing anything to it (volume/image.h finds it in an image).
//
// The listing of a directory gives each entry's long name (or its 8.3 name
// when it has none) with the 8.3 name as its short name, the attribute
// byte (read-only, hidden, system, directory, archive), the size and the
// date and time words exactly as stored.  Deleted entries, the volume
// label, long-name slots, "." and ".." are left out.  A damaged image ends
// the listing of what is damaged; it never makes a read leave the image.
#pragma once

#include <memory>

#include "base/codepage.h"
#include "source/source.h"
#include "volume/volume.h"

// The FAT volume at the start of src (a floppy or partition image, or a
// partition's slice of a disk); null when its first sector is no sane FAT
// boot sector.  With short_names the listings show the 8.3 names only, as
// stored (upper case), and long names are not used.  The 8.3 names read in
// the code page `names`.
// medium_test: how a file that may hold a medium is told, by its first
// bytes, when the walk enters media (null: every file may).
std::unique_ptr<volume> open_fat_volume(source_ptr src, bool short_names, code_page names,
                                        bool (*medium_test)(const probe_bytes&) = nullptr);
