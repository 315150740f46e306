// Image drives: a drive variable that names a file instead of a folder.
// The file is opened as a byte source and its kind is told by its content,
// never by its name: a FAT volume at its start, or a disk whose partition
// table holds one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "source/source.h"
#include "volume/volume.h"

// Opens the drive named by spec: "file" (the volume at the start of the
// file, or the first partition that holds one) or, when no file has the
// name spec, "file@N" (partition N: 1-4 primary, 5 and up logical,
// numbered as Linux numbers them).  With short_names the listings show 8.3
// names only; 8.3 names, and names stored in a code page in archives, read
// in `names`.  Null when it cannot be used, with the reason for the user
// in *reason ("no such file or directory", "not a FAT volume, CD image or
// archive", "no partition 3", "@x is not a partition number", ...).
// The parents and backing files of a disk chain are read through
// chain_files (the four-argument form: a set of its own).
std::unique_ptr<volume> open_image_volume(const char* spec, bool short_names, code_page names,
                                          std::string* reason);
std::unique_ptr<volume> open_image_volume(const char* spec, bool short_names, code_page names,
                                          std::string* reason, const reopened_files& chain_files);

// The same over a source already open; partition 0 behaves as a spec
// without "@N".
std::unique_ptr<volume> open_image_source(source_ptr src, int partition, bool short_names, code_page names,
                                          std::string* reason);

// The code page that TRAWLEX_DOS_CODEPAGE's value names (null or empty:
// 437); a value not understood gives 437 and a line in *notes.
code_page dos_code_page_setting(const char* value, std::vector<std::string>* notes);
