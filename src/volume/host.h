// The drive table's making from the host's state.  It builds volumes, so it
// sits above the host layer (host/host.h), beside the volumes it makes.
#pragma once

#include <memory>

#include "volume/drives.h"

namespace host {

// Builds the drive table from the host's state (on Linux, TRAWLEX_DRIVE_<x>
// and the working directory; on Windows, the real drives).
std::unique_ptr<drive_table> make_drive_table();

}  // namespace host
