// The name rules of FAT and HPFS volumes, as OS/2 and Windows match names
// in a search pattern without "*" or "[".  Host-free.
#pragma once

#include <string_view>

// ASCII case-insensitive; "?" matches one character, or nothing where the
// name reaches a "." or its end; a "." followed only by "?"s (or ending the
// pattern) also matches the end of a name without an extension; "*" matches
// any run of characters, so "*.*" matches every name.  Names longer than
// 255 bytes match nothing.
bool fat_name_match(std::string_view name, std::string_view pattern);
