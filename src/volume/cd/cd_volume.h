// A CD-ROM image (ISO 9660, with or without Joliet, or High Sierra) as a
// drive, read through a byte source of 2,048-byte sectors, as DOS showed
// such a disc through MSCDEX and Windows 95 and later.
//
// Names are the Joliet names when the disc has a Joliet volume, otherwise
// the primary names as recorded, each without its version ";1" and a
// trailing "."; with short_names they are the primary names in upper case.
// A directory has the attribute word 0x10 and a file 0x20; a record whose
// existence bit is set adds the hidden bit.  Associated files, "." and
// ".." are left out; a file of several extents is listed once with their
// sizes summed.  The date and time words are the recording date and time
// as stored, the disc's GMT offset not applied.
#pragma once

#include <memory>

#include "source/source.h"
#include "volume/volume.h"

// The CD volume whose descriptors are at sector 16 of src; null when there
// is none.  names: the code page of the archives found on it.
// medium_test: how a file that may hold a medium is told, by its first
// bytes, when the walk enters media (null: every file may).
std::unique_ptr<volume> open_cd_volume(source_ptr src, bool short_names, code_page names,
                                       bool (*medium_test)(const probe_bytes&) = nullptr);
