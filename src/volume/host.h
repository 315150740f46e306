// The host facade: the services of the host system that are not a volume
// (the drive table's making, streams, terminals, signals, threads).  One
// implementation per host, under src/volume/<host>/.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

#include "volume/drives.h"

namespace host {

// Builds the drive table from the host's state (on Linux, TRAWLEX_DRIVE_<x>
// and the working directory; on Windows, the real drives).
std::unique_ptr<drive_table> make_drive_table();

// Opens the host file at host_path (UTF-8) for writing as text, creating
// or emptying it; null on failure.
std::FILE* create_output(const char* host_path);

// Writes len bytes of UTF-8 text to a results stream (standard output or
// the -O file) and tells whether every byte went.  On Linux the bytes go
// as they are; on a Windows console they are shown through the console's
// wide-character output, to a file or pipe as UTF-8 (or in the OEM code
// page when TRAWLEX_CODEPAGE=oem).
bool write_results(std::FILE* stream, const char* bytes, std::size_t len);

// Gives the broken-pipe signal its default action, so that a run whose
// reader has gone ends quietly, even when the parent ignored that signal.
void default_broken_pipe_action();

// True when the stream is connected to a terminal (a console).
bool stream_is_terminal(std::FILE* stream);
// The width in columns of the terminal behind the stream (80 if unknown).
int terminal_columns(std::FILE* stream);

// Sets `handler` to run once on an interrupt or a termination request (it
// must only do async-signal-safe work, such as write_stderr_raw); after it
// returns, the process ends as that signal ends it.
void on_interrupt(void (*handler)());

// Writes bytes to standard error from a signal handler (async-signal-safe).
void write_stderr_raw(const char* bytes, std::size_t len);

// The number of processors this process may run on (1 if unknown).
int processors();

}  // namespace host
