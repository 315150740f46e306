// Reading the DOS attributes Samba keeps in the extended attribute
// user.DOSATTRIB.  Host-free: the caller fetches the value, this reads it.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest value read; a longer one is unusable.
inline constexpr std::size_t dosattrib_max_value = 256;

// Reads the attribute word out of the `len` bytes of a user.DOSATTRIB value
// at `value`, as Samba reads it, into *attr; false when the value is
// unusable, *attr then untouched.
//
// The value opens with a text.  When that text runs to the end of the value
// (its first zero byte is the value's last byte, or it has none), the value
// is the old text form, read as strtoul(text, NULL, 16) reads it on a 64-bit
// host: blanks, an optional sign, an optional "0x", hex digits, anything
// after them ignored; the low 32 bits are kept.  Text without a hex digit
// reads as 0, an attribute word with no bit set, as Samba takes it.
//
// Otherwise the zero-ended text is followed by the NDR form: a 16-bit
// version aligned to 2 bytes, the same number again, then, aligned to 4
// bytes, the structure of that version, which must be complete:
//   1  attrib, ea_size, size, alloc_size, create_time, change_time  40 bytes
//   2  flags, attrib, ea_size, size, alloc_size, create_time,
//      change_time, write_time, then a name of at least one byte    53 bytes
//   3  valid_flags, attrib, ea_size, size, alloc_size, create_time,
//      change_time                                                  44 bytes
//   4  valid_flags, attrib, itime, create_time                      24 bytes
//   5  valid_flags, attrib, create_time                             16 bytes
// (the 64-bit sizes and times are aligned to 4 bytes only).  The attribute
// word counts whatever valid_flags holds.  Any other version, an empty value
// and one over dosattrib_max_value bytes are unusable.
bool parse_dosattrib(const unsigned char* value, std::size_t len, std::uint32_t* attr);
