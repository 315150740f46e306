// The width in terminal columns of a name.
#pragma once

#include <cstddef>
#include <string_view>

// A valid UTF-8 name counts by character width (wide characters two,
// combining marks none), whatever the locale; a name that is not valid
// UTF-8 counts one a byte.
std::size_t display_columns(std::string_view name);
