/*
 * Measures a name by its byte count, without decoding it.
 */
#include "output/display_width.h"

std::size_t display_columns(std::string_view name) { return name.size(); }
