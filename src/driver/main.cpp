// trawlex: finds files by name, attributes, date and size on DOS-style
// drives mapped onto the host's directories.
//
// Code map
//   src/driver/   main, the flag scan and argument grouping (driver.h), help
//   src/select/   -D dates and -S sizes into the bounds (select.h)
//   src/search/   the walker, the name test and wild_match (search.h)
//   src/output/   the path list and the report (output.h)
//   src/platform/ drives, DOS paths, directory search (platform.h)
//   src/settings.h the process-wide search_settings; src/paths.h path texts
//
// Road of one run: run_trawlex writes the banner, sets the defaults and
// handles the flags from the right (select fills the date and size bounds),
// then splits the remaining arguments into runs of directories and names
// and calls search_directory for each directory; the walker reads each
// directory once, tests its entries and hands those selected to the
// output, then descends into plain subdirectories.

#include <cstdlib>

#include "driver/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  default_broken_pipe_action();
  std::exit(run_trawlex(argc, argv));
}
