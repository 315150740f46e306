/* The walk shared by the two parallel limit programs: the least work a
 * finder on N threads must do on Linux when it keeps no order.  The threads
 * share one stack of directories.  A thread pops a directory, opens it
 * relative to its parent's descriptor (openat), reads it whole with
 * getdents64, prints the files whose names end in one of the suffixes (ASCII
 * case ignored, as limit_walk.h does), and pushes the subdirectories (those
 * whose name begins with "." are not entered) in one batch.  A directory's
 * descriptor stays open until its last subdirectory has been opened.
 * Output is kept per thread and written in blocks of whole lines.
 *
 * A program sets `par` and calls par_run().  With stat_matches set, every
 * name-matching file gets one statx, which the size and time tests
 * (min_size, min_mtime) and the report form need.  With probe set, every
 * file, whatever its name, is opened relative to its directory, its first
 * and last probe_bytes are read (once when they overlap) and it is closed,
 * as a finder must that tells by content which files hold media. */
#ifndef LIMIT_PARALLEL_H
#define LIMIT_PARALLEL_H

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

struct par_config {
  int threads;        /* 0: from LIMIT_THREADS, else the processors we may use */
  int stat_matches;   /* one statx per name-matching file */
  int report;         /* print "size mtime path" instead of "path" */
  long long min_size; /* -1: no size test */
  long long min_mtime;
  int has_mtime_test;
  int nsuffix; /* 0: every name matches */
  char** suffix;
  size_t* suffix_len;
  int probe; /* open, read the head and tail, close every file */
};

static struct par_config par = {0, 0, 0, -1, 0, 0, 0, NULL, NULL, 0};

struct par_dirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

/* An open directory that subdirectories are opened from: its reader holds
 * one use, each subdirectory not yet opened another. */
struct par_dir {
  int fd;
  atomic_int users;
};

/* A directory waiting on the stack. */
struct par_item {
  struct par_dir* parent; /* NULL for the root */
  size_t len;             /* length of path */
  size_t name_at;         /* where the directory's own name begins in path */
  char path[];            /* the full path, with a terminating zero */
};

static struct {
  pthread_mutex_t lock;
  pthread_cond_t wake;
  struct par_item** items;
  size_t count, cap;
  size_t pending; /* directories on the stack or being read */
} par_stack = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, 0, 0, 0};

static pthread_mutex_t par_out_lock = PTHREAD_MUTEX_INITIALIZER;
static unsigned char par_fold[256];
static atomic_int par_write_failed;
static int par_root_failed;

enum { par_read_chunk = 256 * 1024, par_out_cap = 256 * 1024, par_line_max = 64 * 1024, probe_bytes = 4096 };

static void* par_xrealloc(void* p, size_t n) {
  void* q = realloc(p, n);
  if (!q) {
    perror("realloc");
    exit(2);
  }
  return q;
}

static int par_name_matches(const char* name, size_t len) {
  if (par.nsuffix == 0) return 1;
  for (int i = 0; i < par.nsuffix; ++i) {
    size_t k = par.suffix_len[i];
    if (k > len) continue;
    const unsigned char* a = (const unsigned char*)name + len - k;
    const unsigned char* s = (const unsigned char*)par.suffix[i];
    size_t j = 0;
    while (j < k && par_fold[a[j]] == par_fold[s[j]]) ++j;
    if (j == k) return 1;
  }
  return 0;
}

static int par_is_dot_or_dotdot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

/* One thread's output, written when it could not take another line. */
struct par_out {
  char data[par_out_cap];
  size_t used;
};

static void par_flush(struct par_out* o) {
  if (o->used == 0) return;
  pthread_mutex_lock(&par_out_lock);
  for (size_t done = 0; done < o->used;) {
    ssize_t n = write(1, o->data + done, o->used - done);
    if (n <= 0) {
      atomic_store(&par_write_failed, 1);
      break;
    }
    done += (size_t)n;
  }
  pthread_mutex_unlock(&par_out_lock);
  o->used = 0;
}

static void par_release(struct par_dir* d) {
  if (atomic_fetch_sub(&d->users, 1) == 1) {
    close(d->fd);
    free(d);
  }
}

/* Takes a directory off the stack; NULL when the walk is over. */
static struct par_item* par_pop(void) {
  pthread_mutex_lock(&par_stack.lock);
  while (par_stack.count == 0 && par_stack.pending > 0) pthread_cond_wait(&par_stack.wake, &par_stack.lock);
  struct par_item* it = par_stack.count ? par_stack.items[--par_stack.count] : NULL;
  pthread_mutex_unlock(&par_stack.lock);
  return it;
}

/* Pushes the subdirectories of a directory that has been read, which is
 * then done with. */
static void par_push_and_finish(struct par_item** subdirs, size_t n) {
  pthread_mutex_lock(&par_stack.lock);
  if (par_stack.count + n > par_stack.cap) {
    size_t cap = par_stack.cap ? par_stack.cap : 1024;
    while (cap < par_stack.count + n) cap *= 2;
    par_stack.items = par_xrealloc(par_stack.items, cap * sizeof *par_stack.items);
    par_stack.cap = cap;
  }
  memcpy(par_stack.items + par_stack.count, subdirs, n * sizeof *subdirs);
  par_stack.count += n;
  par_stack.pending += n;
  par_stack.pending -= 1;
  if (n > 1 || par_stack.pending == 0)
    pthread_cond_broadcast(&par_stack.wake);
  else if (n == 1)
    pthread_cond_signal(&par_stack.wake);
  pthread_mutex_unlock(&par_stack.lock);
}

struct par_thread {
  pthread_t id;
  char* buf; /* the directory being read */
  size_t cap;
  struct par_item** subdirs;
  size_t subdirs_cap;
  struct par_out out;
};

/* Reads the whole directory into the thread's buffer; returns its size. */
static size_t par_read(struct par_thread* t, int fd) {
  size_t used = 0;
  for (;;) {
    if (t->cap - used < par_read_chunk) {
      t->cap = t->cap ? 2 * t->cap : 2 * par_read_chunk;
      t->buf = par_xrealloc(t->buf, t->cap);
    }
    long got = syscall(SYS_getdents64, fd, t->buf + used, t->cap - used);
    if (got <= 0) break;
    used += (size_t)got;
  }
  return used;
}

static void par_put_file(struct par_thread* t, const struct par_item* dir, const char* name, size_t len,
                         const struct statx* st) {
  struct par_out* o = &t->out;
  if (par_out_cap - o->used < par_line_max) par_flush(o);
  if (dir->len + 1 + len + 64 > par_line_max) return; /* no such path in the trees timed */
  char* p = o->data + o->used;
  if (par.report) p += sprintf(p, "%lld %lld ", (long long)st->stx_size, (long long)st->stx_mtime.tv_sec);
  memcpy(p, dir->path, dir->len);
  p += dir->len;
  *p++ = '/';
  memcpy(p, name, len);
  p += len;
  *p++ = '\n';
  o->used = (size_t)(p - o->data);
}

/* Opens a file of the directory, reads its first and last probe_bytes and
 * closes it; 0 when it could not be opened or read. */
static int par_probe(int dirfd, const char* name) {
  int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st;
  char block[2 * probe_bytes];
  ssize_t got = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (st.st_size <= 2 * probe_bytes) {
      got = pread(fd, block, (size_t)st.st_size, 0);
    } else {
      got = pread(fd, block, probe_bytes, 0);
      if (got >= 0) got = pread(fd, block + probe_bytes, probe_bytes, st.st_size - probe_bytes);
    }
  }
  close(fd);
  return got >= 0;
}

static void par_walk_one(struct par_thread* t, struct par_item* it) {
  int fd = it->parent ? openat(it->parent->fd, it->path + it->name_at,
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                      : open(it->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (it->parent) par_release(it->parent);
  size_t nsub = 0;
  if (fd < 0) {
    if (!it->parent) {
      perror(it->path);
      par_root_failed = 1;
    }
    free(it);
    par_push_and_finish(t->subdirs, 0);
    return;
  }
  struct par_dir* self = par_xrealloc(NULL, sizeof *self);
  self->fd = fd;
  atomic_init(&self->users, 1);
  size_t size = par_read(t, fd);
  struct statx st;
  memset(&st, 0, sizeof st);
  for (size_t pos = 0; pos < size;) {
    struct par_dirent64* d = (struct par_dirent64*)(t->buf + pos);
    pos += d->d_reclen;
    const char* name = d->d_name;
    if (par_is_dot_or_dotdot(name)) continue;
    unsigned char type = d->d_type;
    int have_stat = 0;
    if (type == DT_UNKNOWN) {
      if (statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME, &st) != 0) continue;
      type = S_ISDIR(st.stx_mode) ? DT_DIR : DT_REG;
      have_stat = 1;
    }
    size_t len = strlen(name);
    if (type == DT_DIR) {
      if (name[0] == '.') continue;
      struct par_item* sub = par_xrealloc(NULL, sizeof *sub + it->len + 1 + len + 1);
      sub->parent = self;
      sub->name_at = it->len + 1;
      sub->len = it->len + 1 + len;
      memcpy(sub->path, it->path, it->len);
      sub->path[it->len] = '/';
      memcpy(sub->path + it->len + 1, name, len + 1);
      atomic_fetch_add(&self->users, 1);
      if (nsub == t->subdirs_cap) {
        t->subdirs_cap = t->subdirs_cap ? 2 * t->subdirs_cap : 256;
        t->subdirs = par_xrealloc(t->subdirs, t->subdirs_cap * sizeof *t->subdirs);
      }
      t->subdirs[nsub++] = sub;
      continue;
    }
    if (par.probe) par_probe(fd, name);
    if (!par_name_matches(name, len)) continue;
    if (par.stat_matches && !have_stat) {
      if (statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_MTIME, &st) != 0) continue;
      have_stat = 1;
    }
    if ((par.min_size >= 0 || par.has_mtime_test || par.report) && !have_stat) continue;
    if (par.min_size >= 0 && (long long)st.stx_size < par.min_size) continue;
    if (par.has_mtime_test && st.stx_mtime.tv_sec < par.min_mtime) continue;
    par_put_file(t, it, name, len, &st);
  }
  free(it);
  par_push_and_finish(t->subdirs, nsub);
  par_release(self);
}

static void* par_thread_main(void* arg) {
  struct par_thread* t = arg;
  for (struct par_item* it; (it = par_pop()) != NULL;) par_walk_one(t, it);
  par_flush(&t->out);
  return NULL;
}

/* The thread count: the configured one, else LIMIT_THREADS, else the
 * processors this process may run on. */
static int par_thread_count(void) {
  if (par.threads > 0) return par.threads;
  const char* v = getenv("LIMIT_THREADS");
  if (v && *v) {
    int n = atoi(v);
    if (n > 0) return n;
  }
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return 1;
}

/* Walks root on the threads; suffixes as given (argv slice).  Returns the
 * exit status. */
static int par_run(const char* root, int nsuffix, char** suffix) {
  for (int c = 0; c < 256; ++c) par_fold[c] = (unsigned char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
  par.nsuffix = nsuffix;
  par.suffix = suffix;
  par.suffix_len = par_xrealloc(NULL, (size_t)(nsuffix ? nsuffix : 1) * sizeof(size_t));
  for (int i = 0; i < nsuffix; ++i) par.suffix_len[i] = strlen(suffix[i]);
  /* Directories stay open while subdirectories wait: take every descriptor
   * the system allows. */
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }

  size_t len = strlen(root);
  while (len > 1 && root[len - 1] == '/') --len;
  if (len >= par_line_max / 2) {
    fprintf(stderr, "root path too long\n");
    return 2;
  }
  struct par_item* first = par_xrealloc(NULL, sizeof *first + len + 1);
  first->parent = NULL;
  first->len = len;
  first->name_at = 0;
  memcpy(first->path, root, len);
  first->path[len] = '\0';
  par_stack.items = par_xrealloc(NULL, 1024 * sizeof *par_stack.items);
  par_stack.cap = 1024;
  par_stack.items[0] = first;
  par_stack.count = 1;
  par_stack.pending = 1;

  int n = par_thread_count();
  struct par_thread* threads = calloc((size_t)n, sizeof *threads);
  if (!threads) {
    perror("calloc");
    return 2;
  }
  for (int i = 0; i < n; ++i) {
    if (pthread_create(&threads[i].id, NULL, par_thread_main, &threads[i]) != 0) {
      fprintf(stderr, "cannot start thread %d\n", i);
      return 2;
    }
  }
  for (int i = 0; i < n; ++i) pthread_join(threads[i].id, NULL);
  free(threads);
  return par_root_failed || atomic_load(&par_write_failed) ? 2 : 0;
}

/* The main of a floor that takes only -j N, ROOT and its suffixes; name
 * is the program's, for its usage line. */
static inline int par_usage(const char* name) {
  fprintf(stderr, "usage: %s [-j N] ROOT [SUFFIX...]\n", name);
  return 2;
}

static inline int par_main(int argc, char** argv, const char* name) {
  int opt;
  while ((opt = getopt(argc, argv, "+j:")) != -1) {
    if (opt != 'j') return par_usage(name);
    par.threads = atoi(optarg);
  }
  if (optind >= argc) return par_usage(name);
  return par_run(argv[optind], argc - optind - 1, argv + optind + 1);
}

#endif
