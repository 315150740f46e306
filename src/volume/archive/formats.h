// The archive readers: each reads the headers of its format from a source
// into a tree.  False when the source is not of that format (nothing was
// added); true when it is, whatever part of it could be read.
#pragma once

#include "source/source.h"
#include "volume/archive/archive_tree.h"

namespace archive {

bool read_zip(const byte_source& src, tree_builder& tree);
bool read_arj(const byte_source& src, tree_builder& tree);
bool read_lzh(const byte_source& src, tree_builder& tree);
bool read_rar(const byte_source& src, tree_builder& tree);  // RAR 1.5 to 4, and RAR 5

}  // namespace archive
