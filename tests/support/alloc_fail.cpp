// A preloaded library for the end-to-end tests of memory shortage: it
// counts the calls of malloc, calloc, realloc, aligned_alloc,
// posix_memalign and memalign (operator new among their callers) and makes
// one of them fail, so that a test can fail every allocation point of a run
// in turn.  Linux (glibc) only; no use under a sanitizer, whose runtime
// replaces these functions itself.
//
//   TRAWLEX_FAIL_ALLOC=N         the Nth call (counted from 1) returns null
//                                with ENOMEM; unset or 0: none fails
//   TRAWLEX_ALLOC_COUNT_FILE=f   at exit, the number of calls is written to f
//
// The calls go on to glibc's own allocator (__libc_malloc and its kin), so
// that nothing here allocates or needs dlsym.

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

unsigned long calls = 0;
unsigned long fail_at = 0;  // 0: none
bool read_setting = false;

// Counts one call; true when it is the one to fail.
bool failing() {
  if (!__atomic_load_n(&read_setting, __ATOMIC_ACQUIRE)) {
    // getenv allocates nothing.
    unsigned long n = 0;
    if (const char* v = getenv("TRAWLEX_FAIL_ALLOC"))
      for (; *v >= '0' && *v <= '9'; ++v) n = n * 10 + unsigned(*v - '0');
    __atomic_store_n(&fail_at, n, __ATOMIC_RELAXED);
    __atomic_store_n(&read_setting, true, __ATOMIC_RELEASE);
  }
  const unsigned long n = __atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED);
  if (n != __atomic_load_n(&fail_at, __ATOMIC_RELAXED)) return false;
  errno = ENOMEM;
  return true;
}

__attribute__((destructor)) void report_count() {
  const char* path = getenv("TRAWLEX_ALLOC_COUNT_FILE");
  if (!path) return;
  char text[24];
  size_t at = sizeof text;
  text[--at] = '\n';
  unsigned long n = __atomic_load_n(&calls, __ATOMIC_RELAXED);
  do {
    text[--at] = char('0' + n % 10);
    n /= 10;
  } while (n > 0);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, text + at, sizeof text - at) < 0) {
    // The test sees no count and fails.
  }
  close(fd);
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return failing() ? nullptr : __libc_malloc(size); }

void* calloc(size_t count, size_t size) { return failing() ? nullptr : __libc_calloc(count, size); }

void* realloc(void* p, size_t size) { return failing() ? nullptr : __libc_realloc(p, size); }

void* memalign(size_t alignment, size_t size) { return failing() ? nullptr : __libc_memalign(alignment, size); }

void* aligned_alloc(size_t alignment, size_t size) {
  return failing() ? nullptr : __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (failing()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
