// The host facade: the services of the host system that are not a volume
// (streams, terminals, signals, threads, processors, the open-file limit,
// the names of a folder).
// One implementation per host (posix_host.cpp, win32_host.cpp); nothing
// above the host layer calls the host system for these.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string_view>

namespace host {

// Opens the host file at host_path (UTF-8) for writing as text, creating
// or emptying it; null on failure (errno ENOMEM when memory ran out).
std::FILE* create_output(const char* host_path);

// Writes len bytes of UTF-8 text to a results stream (standard output or
// the -O file) and tells whether every byte went.  On Linux the bytes go
// as they are; on a Windows console they are shown through the console's
// wide-character output, to a file or pipe as UTF-8 (or in the OEM code
// page when TRAWLEX_CODEPAGE=oem) with each line ended by CR LF.
bool write_results(std::FILE* stream, const char* bytes, std::size_t len);

// True once write_results, or the flush of the results stream just
// before, has failed because the reader of a pipe has gone, on a host that
// does not end the process for it (Windows; on Linux the broken-pipe
// signal ends it first).  The run then ends at once and quietly, as on
// Linux.
bool reader_gone();

// Prepares the process before anything else runs: on Linux the broken-pipe
// signal gets its default action (a run whose reader has gone ends
// quietly, even when the parent ignored that signal); on Windows the
// console is made to take the progress line's control sequences.
void start();

// The command line as UTF-8 arguments: on Linux argv itself; on Windows the
// wide command line split by the usual rules (double quotes group), held
// for the life of the process.  *count receives the number of arguments.
char** arguments(int argc, char** argv, int* count);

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

// Whether a walk starts reading helpers, threads that read directories
// only while reads wait on the disk.  Not on Windows: there each thread
// costs far more to start under Wine, where every read looks like a wait,
// and the helpers' worth on a cold Windows disk was not measured.
bool reading_helpers();

// The process's limit on open descriptors (or handles); -1 when there is
// none worth counting.
long open_file_limit();

// Calls each(name) for every entry of the host folder at path (UTF-8),
// "." and ".." aside, in the folder's own order; false when the folder
// cannot be read.  It serves to find a file named in another case: on
// Windows, where opening a name already ignores its case, it lists nothing
// and returns false.
bool folder_names(const char* path, const std::function<void(std::string_view)>& each);

// A thread of the host with a small stack, taking no signals: started by
// start, joined by join or by the destructor.
class thread {
 public:
  thread() = default;
  ~thread() { join(); }
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;

  // Runs fn(arg) on a new thread whose stack holds stack_bytes; false
  // when the host cannot start one (then nothing runs).
  bool start(void (*fn)(void*), void* arg, std::size_t stack_bytes);
  // Waits for the thread's end; nothing when none was started.
  void join();

 private:
  void* handle_ = nullptr;  // the host's thread handle, boxed
};

}  // namespace host
