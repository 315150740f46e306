// CD images of raw sectors: a .bin of 2,352-byte sectors (sync pattern,
// header, user data, error codes), or of 2,448 with the 96 bytes of
// subchannel data after each (as .mdf files and some CloneCD dumps hold
// them), and the .cue sheet that names its files and tracks.  Either
// becomes a source of the 2,048-byte user data of the first data track, on
// which the CD volume is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "source/source.h"

// The user data of `sectors` sectors of `stride` bytes from byte `offset`
// of base, each holding 2,048 bytes after a `header` of that many bytes
// (stride 2,352 or 2,448: 16 for mode 1, 24 for mode 2 form 1).
source_ptr raw_sector_source(source_ptr base, std::uint64_t offset, std::uint64_t sectors, unsigned stride,
                             unsigned header);

// base as raw sectors when it holds the sync pattern at sector 16 or
// sector 0 (the mode byte of that sector telling mode 1 or mode 2), of
// 2,352 bytes or of 2,448 (where sector 16 lies, or sector 1 when sector 0
// tells); null when it holds neither.
source_ptr detect_raw_sectors(source_ptr base);

// Whether the source's text reads as a cue sheet: at most 64 KiB with no
// zero byte, its first word a cue command (FILE, REM, CATALOG, TITLE, ...).
bool looks_like_cue_sheet(const byte_source& sheet);
// Whether a text (a sheet's, or its first bytes) begins as a cue sheet
// does: no zero byte, its first word a cue command.
bool begins_cue_sheet(std::string_view text);

// The first data track of the sheet (MODE1/2048, MODE1/2352, MODE2/2352,
// MODE2/2336, or MODE1/2448 and MODE2/2448 of sectors with subchannel data)
// as 2,048-byte sectors; sheet_path is where the sheet was found, and the
// names of its FILEs are relative to the folder that holds it.  A FILE
// that names no file is looked for in its folder whatever its case (the
// first of several such names in byte order).  A FILE is always read as
// sector data, never as another sheet.  Null when the sheet names no data
// track or its file cannot be opened, with the reason in *reason.
source_ptr open_cue_sheet(const byte_source& sheet, const std::string& sheet_path, std::string* reason);
// The same with the sheet's files opened by `open` (a name in another case
// is its to find).
source_ptr open_cue_sheet(const byte_source& sheet, const std::string& sheet_path, std::string* reason,
                          const file_opener& open);
// For a host path that names no file: the first in byte order of the
// names in its folder that equal its last part but for case (sheets made
// on Windows say GAME.BIN for game.bin), with the folder; empty when none
// does.
std::string in_another_case(const std::string& path);

// The names the sheet's FILE commands give, as written.
std::vector<std::string> cue_sheet_files(const byte_source& sheet);
