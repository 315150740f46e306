// A host folder of a POSIX system as a volume.  Private to src/volume/posix.
#pragma once

#include <memory>
#include <string>

#include "volume/volume.h"

// The folder at `root` (a real path, links resolved) as a volume; names:
// the code page of the archives found in it.
std::unique_ptr<volume> make_posix_volume(std::string root, code_page names);
