// The virtual disk in a disk image file, told by its content: a VHD disk
// (fixed, dynamic or differencing), a qcow2 image (versions 2 and 3), a
// VDI image (fixed or dynamic), an ImageDisk or CopyQM floppy, or the
// file's bytes as they are.  Containers that
// stand on another file (a VHD parent, a qcow2 backing file) open it
// themselves, relative to the file that names it.
#pragma once

#include <functional>
#include <string>

#include "source/source.h"

// The disk held in `file`, the host file at `path` (UTF-8; parents and
// backing files are looked for relative to it).  `file` itself when it is
// no container.  Null with the reason for the user in *reason when the
// container cannot be read ("a qcow2 image with zstd-compressed clusters",
// "VHD parent disk 'base.vhd' not found", ...).
// Parent and backing files are read through `chain_files` (the three-argument
// form: a set of its own).
source_ptr open_disk(source_ptr file, const std::string& path, std::string* reason);
source_ptr open_disk(source_ptr file, const std::string& path, std::string* reason,
                     const reopened_files& chain_files);
// The same with the files of the chain opened by `open`; known: the file's
// first and last bytes when read already.
struct probe_bytes;
source_ptr open_disk(source_ptr file, const std::string& path, std::string* reason, const file_opener& open,
                     const probe_bytes* known = nullptr);

// Whether a file's first and last bytes (at_start: its first alone) may be
// a container read here.
bool may_be_container(const probe_bytes& p, bool at_start = false);
