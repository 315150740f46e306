// Writes results to standard output through the host facade, one byte at
// a time so that every UTF-8 sequence is cut, and then what it sees of
// the terminal.  tests/wine/console_test.sh runs it on a Wine console.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "volume/host.h"

int main(int argc, char** argv) {
  host::start();
  int count = 0;
  char** args = host::arguments(argc, argv, &count);
  for (int i = 1; i < count; ++i) {
    for (const char* p = args[i]; *p; ++p) host::write_results(stdout, p, 1);
    host::write_results(stdout, "|", 1);
  }
  DWORD mode = 0;
  GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
  char line[128];
  int n =
      std::snprintf(line, sizeof line, "\nterminal=%d columns=%d vt=%d\n", host::stream_is_terminal(stdout),
                    host::terminal_columns(stdout), (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0);
  host::write_results(stdout, line, std::size_t(n));
  return 0;
}
