// trawlex: finds files by name, attributes, date and size on DOS-style
// drives: the host's folders, DOS disk images, or the drives of Windows.
//
// Code map (each folder has one job, and includes flow downwards only)
//   src/driver/   the command line: flag scan, argument grouping, help (driver.h)
//   src/search/   the walk engine, its helper threads (search.h)
//   src/select/   -D dates and -S sizes into the bounds; the selection test (select.h)
//   src/output/   the list and report formats, the results writer, progress (output.h)
//   src/dos/      DOS paths over the drive table: full_path, the directory test (dos.h)
//   src/volume/   the seam to the kinds of drive (volume.h), the drive table
//                 (drives.h) and its making from the host's state (host.h),
//                 image drives told by content (image.h); below it one folder
//                 per kind: posix/ (host folders on Linux), fat/ (disk images),
//                 cd/ (CD images), archive/ (ZIP, ARJ, LZH, RAR), win32/ (the
//                 Windows host)
//   src/source/   byte sources under the image volumes: host files, slices,
//                 partition tables, containers, CD sectors (source.h)
//   src/host/     the host layer: the host facade (host.h) and host files
//                 (file.h), one implementation per host; it uses base/ alone
//   src/base/     the shared DOS vocabulary: dates, attributes, an entry's
//                 record (entry.h), case folding, path texts, the two name
//                 matchers (names.h), stored DOS attributes, UTF-16, the
//                 endian readers
//   src/settings.h the run's settings, built once and passed down read-only
//
// Road of one run: main starts the host and builds the drive table;
// run_trawlex writes the banner and handles the flags from the right into
// the run's settings, then splits the remaining arguments into runs of
// directories and names and searches each directory; the walker runs
// every directory through one step (open, read, test, format) on helper
// threads ahead of it and writes the finished results in walk order.

#include <cstdio>
#include <new>

#include "driver/driver.h"
#include "host/host.h"
#include "volume/host.h"

int main(int argc, char** argv) {
  // Memory that runs out outside the walk (the host's start, the arguments,
  // the drive table, the settings and the grouping of the arguments) ends
  // the run as the walk's own shortage does.
  try {
    host::start();
    int count = 0;
    char** args = host::arguments(argc, argv, &count);
    std::unique_ptr<drive_table> drives = host::make_drive_table();
    return run_trawlex(count, args, *drives);
  } catch (const std::bad_alloc&) {
    std::fputs("Insufficient memory\n", stderr);
    return 1;
  }
}
