// A DOS disk image as a drive: a FAT12, FAT16 or FAT32 volume in an image
// file, read without writing anything to it.
//
// The image is a volume by itself (a floppy or partition image) or a disk
// with an MBR partition table, of which one partition is the drive.  The
// listing of a directory gives each entry's long name (or its 8.3 name
// when it has none) with the 8.3 name as its short name, the attribute
// byte (read-only, hidden, system, directory, archive), the size and the
// date and time words exactly as stored.  Deleted entries, the volume
// label, long-name slots, "." and ".." are left out.  A damaged image ends
// the listing of what is damaged; it never makes a read leave the image.
#pragma once

#include <memory>
#include <span>

#include "volume/volume.h"

// Opens the FAT volume in the image file named by spec: "file.img" (the
// volume at sector 0, or the first partition that holds one) or
// "file.img@N" (partition N: 1-4 primary, 5 and up logical along the
// extended chain, numbered as Linux numbers them).  With short_names the
// listings show the 8.3 names only, as stored (upper case), and long names
// are not used.  Null when the file cannot be read or holds no such FAT
// volume (empty, too short, not FAT, no such partition).  The file is
// mapped read-only for the life of the volume.
std::unique_ptr<volume> open_fat_image(const char* spec, bool short_names);

// The same over image bytes in memory, which must outlive the volume;
// partition 0 behaves as a spec without "@N".
std::unique_ptr<volume> open_fat_memory(std::span<const unsigned char> bytes, int partition,
                                        bool short_names);
