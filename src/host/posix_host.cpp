// The host facade on a POSIX system: streams, terminals, signals, threads.

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "host/host.h"

namespace host {

// Thin wrappers over stdio and POSIX calls, with two parts that keep state. on_interrupt stores a
// callback that on_signal takes out, runs and follows with the signal's default action. A thread
// object owns a heap box from start to join, and the new thread reads its function and argument
// from that box.
std::FILE* create_output(const char* host_path) { return std::fopen(host_path, "w"); }

// True means the stream took the bytes; stdio may still hold them, so a full disk can show only at
// a later flush.
bool write_results(std::FILE* stream, const char* bytes, std::size_t len) {
  return std::fwrite(bytes, 1, len, stream) == len;
}

// The broken-pipe signal ends the process before a write can fail for it.
bool reader_gone() { return false; }

void start() { signal(SIGPIPE, SIG_DFL); }

char** arguments(int argc, char** argv, int* count) {
  *count = argc;
  return argv;
}

bool stream_is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

int terminal_columns(std::FILE* stream) {
  struct winsize ws;
  if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

namespace {

// The handler of on_interrupt: signal state is the process's own.
void (*volatile interrupt_handler)() = nullptr;

extern "C" void on_signal(int sig) {
  if (void (*h)() = interrupt_handler) {
    // Cleared before the call, so the callback cannot run a second time.
    interrupt_handler = nullptr;
    h();
  }
  signal(sig, SIG_DFL);
  // sig is blocked while this handler runs, so the raised signal stays pending and ends the
  // process on return.
  raise(sig);
}

}  // namespace

void on_interrupt(void (*handler)()) {
  // Stored before sigaction, so a signal that comes at once finds it.
  interrupt_handler = handler;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction old;
    // A signal the parent chose to ignore stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

void write_stderr_raw(const char* bytes, std::size_t len) {
  while (len > 0) {
    // Straight to descriptor 2, because stdio is not async-signal-safe.
    ssize_t n = ::write(2, bytes, len);
    if (n <= 0) return;
    bytes += n;
    len -= std::size_t(n);
  }
}

bool reading_helpers() { return true; }

int processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  // Counts the affinity mask: a process pinned to 4 of 16 processors gets 4.
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

long open_file_limit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return -1;
  // A soft limit of 1024 returns 1024; one above 2^30 counts as no limit.
  return rl.rlim_cur > 1L << 30 ? -1 : long(rl.rlim_cur);
}

bool folder_names(const char* path, const std::function<void(std::string_view)>& each) {
  struct closer {
    void operator()(DIR* d) const { closedir(d); }
  };
  const std::unique_ptr<DIR, closer> dir(opendir(path));
  if (!dir) return false;
  while (const dirent* e = readdir(dir.get())) {
    const std::string_view name(e->d_name);
    // The view points into readdir's entry, so `each` must copy a name it wants to keep.
    if (name != "." && name != "..") each(name);
  }
  return true;
}

namespace {

struct thread_box {
  pthread_t id;
  void (*fn)(void*);
  void* arg;
};

extern "C" void* thread_main(void* p) {
  auto* box = static_cast<thread_box*>(p);
  box->fn(box->arg);
  return nullptr;
}

}  // namespace

bool thread::start(void (*fn)(void*), void* arg, std::size_t stack_bytes) {
  if (handle_) return false;
  // On the heap because the thread may read it after start has returned; join frees it.
  auto* box = new (std::nothrow) thread_box{{}, fn, arg};
  if (!box) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete box;
    return false;
  }
  std::size_t stack =
      stack_bytes < std::size_t(PTHREAD_STACK_MIN) ? std::size_t(PTHREAD_STACK_MIN) : stack_bytes;
  pthread_attr_setstacksize(&attr, stack);
  // The thread takes no signals: they go to the thread that writes.
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so signals are blocked before the create and
  // restored after it.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int rc = pthread_create(&box->id, &attr, thread_main, box);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete box;
    return false;
  }
  handle_ = box;
  return true;
}

void thread::join() {
  if (!handle_) return;
  auto* box = static_cast<thread_box*>(handle_);
  // The box may be freed only once the thread has ended.
  pthread_join(box->id, nullptr);
  delete box;
  handle_ = nullptr;
}

}  // namespace host
