// The host facade on Windows: console and file output, the wide command
// line, the console's interrupt, threads.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/win32_convert.h"
#include "host/win32_streams.h"
#include "host/win32_wide.h"

namespace {


HANDLE handle_of(std::FILE* stream) {
  int fd = _fileno(stream);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool is_console(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

bool oem_output() {
  const char* v = std::getenv("TRAWLEX_CODEPAGE");
  return v != nullptr && std::strcmp(v, "oem") == 0;
}

// A results stream as write_results keeps it between calls: whether it is
// a console, and the end of a UTF-8 sequence cut by the last call.
struct results_stream {
  std::FILE* stream = nullptr;
  bool console = false;
  bool oem = false;  // a file or pipe written in the OEM code page
  char carry[4] = {};
  std::size_t carry_len = 0;
};

// Standard output and the -O file, with room to spare.
results_stream streams[4];

results_stream* stream_state(std::FILE* stream) {
  for (auto& s : streams)
    if (s.stream == stream) return &s;
  for (auto& s : streams)
    if (s.stream == nullptr) {
      s.stream = stream;
      s.console = is_console(handle_of(stream));
      s.oem = !s.console && oem_output();
      return &s;
    }
  return nullptr;
}

// The text of this call with the carry of the last in front, cut where a
// sequence is still incomplete; the rest becomes the new carry.
std::wstring take_complete(results_stream& s, const char* bytes, std::size_t len) {
  std::string text(s.carry, s.carry_len);
  text.append(bytes, len);
  std::size_t complete = win32::complete_prefix(text);
  s.carry_len = text.size() - complete;
  std::memcpy(s.carry, text.data() + complete, s.carry_len);
  return win32::to_utf16(std::string_view(text).substr(0, complete));
}

bool write_console(HANDLE h, const std::wstring& wide) {
  // Large writes go in pieces: consoles refuse very long ones.
  constexpr std::size_t piece = 8192;
  for (std::size_t at = 0; at < wide.size();) {
    DWORD n = DWORD(std::min(piece, wide.size() - at));
    DWORD written = 0;
    if (!WriteConsoleW(h, wide.data() + at, n, &written, nullptr) || written == 0) return false;
    at += written;
  }
  return true;
}

void (*interrupt_handler)() = nullptr;
std::atomic<bool> interrupted{false};

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    default: return FALSE;
  }
  // A second event while the first is ending the process changes nothing.
  if (interrupted.exchange(true)) return TRUE;
  if (interrupt_handler) interrupt_handler();
  // The status the console's own handler ends a process with.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

struct thread_box {
  HANDLE handle = nullptr;
  void (*fn)(void*) = nullptr;
  void* arg = nullptr;
};

DWORD WINAPI thread_entry(void* p) {
  auto* box = static_cast<thread_box*>(p);
  box->fn(box->arg);
  return 0;
}

}  // namespace

namespace win32 {

void forget_results_stream(std::FILE* stream) {
  for (auto& s : streams)
    if (s.stream == stream) s = results_stream{};
}

}  // namespace win32

namespace host {

std::FILE* create_output(const char* host_path) {
  // Binary: write_results itself ends each line with CR LF.
  return _wfopen(win32::to_utf16(host_path).c_str(), L"wb");
}

namespace {

// Set by the thread that writes the results, read by it too.
bool pipe_reader_gone = false;

// A failed write: notes whether it failed because the pipe's reader went.
bool failed_write() {
  const DWORD error = GetLastError();
  if (errno == EPIPE || error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ||
      error == ERROR_PIPE_NOT_CONNECTED)
    pipe_reader_gone = true;
  return false;
}

bool put_bytes(std::FILE* stream, const char* bytes, std::size_t len) {
  return std::fwrite(bytes, 1, len, stream) == len || failed_write();
}

// Results as text, the way DOS and OS/2 wrote a text file: each line ends
// in CR LF.  (A Windows name holds no line end, so with TRAWLEX_PATHS=host0
// the list has none to change.)
bool put_text(std::FILE* stream, const char* bytes, std::size_t len) {
  std::string text;
  text.reserve(len + len / 16 + 2);
  for (std::size_t at = 0; at < len;) {
    const void* end = std::memchr(bytes + at, '\n', len - at);
    const std::size_t stop = end ? std::size_t(static_cast<const char*>(end) - bytes) : len;
    text.append(bytes + at, stop - at);
    if (!end) break;
    text += "\r\n";
    at = stop + 1;
  }
  return put_bytes(stream, text.data(), text.size());
}

}  // namespace

// A write the C runtime buffered fails only when the stream is flushed:
// the flush's error is looked at here too.
bool reader_gone() { return pipe_reader_gone || (failed_write(), pipe_reader_gone); }

bool write_results(std::FILE* stream, const char* bytes, std::size_t len) {
  results_stream* s = stream_state(stream);
  if (s == nullptr || (!s->console && !s->oem)) return put_text(stream, bytes, len);
  std::wstring wide = take_complete(*s, bytes, len);
  if (s->console) {
    // Anything the stream buffered goes first.
    if (std::fflush(stream) != 0) return false;
    return write_console(handle_of(stream), wide);
  }
  if (wide.empty()) return true;
  int n = WideCharToMultiByte(GetOEMCP(), 0, wide.data(), int(wide.size()), nullptr, 0, "?", nullptr);
  if (n <= 0) return false;
  std::string oem(std::size_t(n), '\0');
  WideCharToMultiByte(GetOEMCP(), 0, wide.data(), int(wide.size()), oem.data(), n, "?", nullptr);
  return put_text(stream, oem.data(), oem.size());
}

void start() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The progress line's "\r\033[K" needs virtual-terminal processing
  // (Windows 10 and later).  Where the console refuses it, the line is
  // still written; the console then shows the sequence as it is.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  if (is_console(err) && GetConsoleMode(err, &mode))
    SetConsoleMode(err, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

char** arguments(int argc, char** argv, int* count) {
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  const wchar_t* line = GetCommandLineW();
  if (line == nullptr) {
    *count = argc;
    return argv;
  }
  texts.clear();
  for (const auto& arg : win32::split_command_line(line)) texts.push_back(win32::to_utf8(arg));
  pointers.clear();
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  *count = int(texts.size());
  return pointers.data();
}

bool stream_is_terminal(std::FILE* stream) { return is_console(handle_of(stream)); }

int terminal_columns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle_of(stream), &info)) return 80;
  int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 80;
}

void on_interrupt(void (*handler)()) {
  interrupt_handler = handler;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void write_stderr_raw(const char* bytes, std::size_t len) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written;
  while (len > 0) {
    if (!WriteFile(err, bytes, DWORD(len), &written, nullptr) || written == 0) return;
    bytes += written;
    len -= written;
  }
}

// Handles on Windows are limited only by memory: nothing worth counting.
long open_file_limit() { return -1; }

bool reading_helpers() { return false; }

// A name opens whatever its case on Windows.
bool folder_names(const char*, const std::function<void(std::string_view)>&) { return false; }

int processors() {
  DWORD_PTR process_mask, system_mask;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
    int n = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++n;
    if (n > 0) return n;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? int(info.dwNumberOfProcessors) : 1;
}

bool thread::start(void (*fn)(void*), void* arg, std::size_t stack_bytes) {
  if (handle_ != nullptr) return false;
  auto* box = new (std::nothrow) thread_box;
  if (box == nullptr) return false;
  box->fn = fn;
  box->arg = arg;
  // The size is the stack's reservation, not its first commit.
  box->handle =
      CreateThread(nullptr, stack_bytes, thread_entry, box, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (box->handle == nullptr) {
    delete box;
    return false;
  }
  handle_ = box;
  return true;
}

void thread::join() {
  if (handle_ == nullptr) return;
  auto* box = static_cast<thread_box*>(handle_);
  WaitForSingleObject(box->handle, INFINITE);
  CloseHandle(box->handle);
  delete box;
  handle_ = nullptr;
}

}  // namespace host
