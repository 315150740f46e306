// The DOS attributes Samba stores in the extended attribute user.DOSATTRIB.
// Host-free: the value's bytes are read by the host volume.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the attribute word out of a user.DOSATTRIB value; false when the
// value is unparseable or of an unknown version.
bool parse_dosattrib(const unsigned char* value, std::size_t len, std::uint32_t* attr);
