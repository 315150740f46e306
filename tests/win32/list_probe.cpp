// Lists one directory of a drive through the host's drive table and the
// Windows volume: list_probe D:\path prints the host path, then one line
// per entry, "name kind attr size date time" (attr, date and time in
// hex), in listing order.  tests/wine/drive_test.sh runs it on a drive
// mapped to a folder of the build machine.  Two more fields tell whether
// open_child enters the entry (a directory: "entered" or "refused"; a file:
// "-") and whether details() gives its details ("details" or "none").
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "volume/host.h"

int main(int argc, char** argv) {
  host::start();
  int count = 0;
  char** args = host::arguments(argc, argv, &count);
  if (count != 2 || std::strlen(args[1]) < 2 || args[1][1] != ':') {
    std::fprintf(stderr, "usage: list_probe D:\\path\n");
    return 2;
  }
  auto table = host::make_drive_table();
  int d = ascii_upper(args[1][0]) - 'A' + 1;
  const volume* v = table->drive(d);
  if (v == nullptr) {
    std::fprintf(stderr, "no drive %c\n", args[1][0]);
    return 1;
  }
  const char* path = args[1] + 2;
  char host_path[4096];
  if (!v->host_path(path, host_path, sizeof host_path)) std::strcpy(host_path, "(none)");
  std::printf("host path %s\n", host_path);
  open_error error;
  dir_ptr dir = v->open_path(path, &error);
  if (!dir) {
    std::printf("open error %d\n", int(error));
    return 1;
  }
  listing entries;
  if (!v->read(*dir, entries)) {
    std::printf("read failed\n");
    return 1;
  }
  static const char* kinds[] = {"unknown", "file", "directory", "link", "other"};
  std::size_t pos = 0;
  listed_entry e;
  while (entries.next(&pos, &e)) {
    const char* entered = "-";
    if (e.kind == entry_kind::directory || e.kind == entry_kind::link) {
      std::uint16_t attr = 0;
      entered = v->open_child(*dir, e.name, &attr, &error) ? "entered" : "refused";
    }
    entry_details details;
    bool has = v->details(*dir, e, {true, true}, &details);
    std::printf("%.*s %s %04x %llu %04x %04x %s %s\n", int(e.name.size()), e.name.data(), kinds[int(e.kind)],
                e.details.attr, static_cast<unsigned long long>(e.details.size), e.details.date,
                e.details.time, entered, has ? "details" : "none");
  }
  return 0;
}
