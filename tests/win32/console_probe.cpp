// Writes its arguments to standard output through the host facade, one
// byte at a time so that every UTF-8 sequence is cut, and then what it
// sees of the terminal; with --interrupt, sends itself the console's
// Ctrl+C instead.  tests/wine/console_test.sh runs it on a Wine console.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "host/host.h"

namespace {

void on_interrupt() { host::write_stderr_raw("interrupted\n", 12); }

}  // namespace

int main(int argc, char** argv) {
  host::start();
  int count = 0;
  char** args = host::arguments(argc, argv, &count);
  if (count == 2 && std::strcmp(args[1], "--interrupt") == 0) {
    host::on_interrupt(on_interrupt);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    Sleep(10000);  // the handler ends the process long before
    host::write_results(stdout, "not ended\n", 10);
    return 0;
  }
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
