/* The walk shared by the two limit programs: the least work a single-threaded,
 * depth-first finder must do on Linux.  Every directory is read once with
 * getdents64 into a large buffer, d_type tells files from directories, names
 * are tested against a list of suffixes without regard to ASCII case, and
 * directories whose name begins with "." are not entered.  In each directory
 * the files come first, then the subdirectories, as trawlex does it.
 *
 * A program sets `limit` and calls limit_run().  stat_mode chooses which
 * entries get one fstatat: none, every entry, every non-directory, or the
 * matches only.  The size and time tests (min_size, min_mtime) need the stat
 * of the entries they look at. */
#ifndef LIMIT_WALK_H
#define LIMIT_WALK_H

#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum stat_mode { STAT_NONE, STAT_ALL, STAT_FILES, STAT_MATCHES };

struct limit_config {
  enum stat_mode stat_mode;
  int report;  /* print "size mtime path" instead of "path" */
  int nsuffix; /* 0: every name matches */
  char** suffix;
  size_t* suffix_len;
  long long min_size;  /* -1: no size test */
  long long min_mtime; /* used when has_mtime_test is set */
  int has_mtime_test;
};

static struct limit_config limit = {STAT_NONE, 0, 0, NULL, NULL, -1, 0, 0};

struct dirent64_rec {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

struct level_buffer {
  char* data;
  size_t cap;
};

static struct level_buffer* levels;
static size_t level_count;
static char path[1 << 16];
static unsigned char fold[256];

enum { read_chunk = 256 * 1024 };

static void* xrealloc(void* p, size_t n) {
  void* q = realloc(p, n);
  if (!q) {
    perror("realloc");
    exit(2);
  }
  return q;
}

/* Reads the whole directory into the buffer of its level; returns its size. */
static size_t read_directory(int fd, size_t level) {
  if (level >= level_count) {
    size_t n = level_count ? 2 * level_count : 32;
    levels = xrealloc(levels, n * sizeof *levels);
    memset(levels + level_count, 0, (n - level_count) * sizeof *levels);
    level_count = n;
  }
  struct level_buffer* b = &levels[level];
  size_t used = 0;
  for (;;) {
    if (b->cap - used < read_chunk) {
      b->cap = b->cap ? 2 * b->cap : 2 * read_chunk;
      b->data = xrealloc(b->data, b->cap);
    }
    long got = syscall(SYS_getdents64, fd, b->data + used, b->cap - used);
    if (got <= 0) break;
    used += (size_t)got;
  }
  return used;
}

static int name_matches(const char* name, size_t len) {
  if (limit.nsuffix == 0) return 1;
  for (int i = 0; i < limit.nsuffix; ++i) {
    size_t k = limit.suffix_len[i];
    if (k > len) continue;
    const unsigned char* a = (const unsigned char*)name + len - k;
    const unsigned char* s = (const unsigned char*)limit.suffix[i];
    size_t j = 0;
    while (j < k && fold[a[j]] == fold[s[j]]) ++j;
    if (j == k) return 1;
  }
  return 0;
}

static int is_dot_or_dotdot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

static void put_path(size_t len, const struct stat* st) {
  if (limit.report) printf("%lld %lld ", (long long)st->st_size, (long long)st->st_mtime);
  path[len] = '\n';
  fwrite_unlocked(path, 1, len + 1, stdout);
}

static void walk(int fd, size_t path_len, size_t level) {
  size_t size = read_directory(fd, level);
  char* data = levels[level].data; /* stable: deeper levels use other buffers */
  struct stat st;

  for (size_t pos = 0; pos < size;) {
    struct dirent64_rec* d = (struct dirent64_rec*)(data + pos);
    pos += d->d_reclen;
    const char* name = d->d_name;
    if (is_dot_or_dotdot(name)) continue;
    unsigned char type = d->d_type;
    int have_stat = 0;
    if (type == DT_UNKNOWN) {
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      d->d_type = type;
      have_stat = 1;
    }
    if (type == DT_DIR) continue;
    size_t len = strlen(name);
    int matched = name_matches(name, len);
    int want_stat = limit.stat_mode == STAT_ALL || limit.stat_mode == STAT_FILES ||
                    (limit.stat_mode == STAT_MATCHES && matched);
    if (want_stat && !have_stat) {
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = 1;
    }
    if (!matched) continue;
    if ((limit.min_size >= 0 || limit.has_mtime_test || limit.report) && !have_stat) continue;
    if (limit.min_size >= 0 && st.st_size < limit.min_size) continue;
    if (limit.has_mtime_test && st.st_mtime < limit.min_mtime) continue;
    if (path_len + 1 + len + 1 >= sizeof path) continue;
    path[path_len] = '/';
    memcpy(path + path_len + 1, name, len);
    put_path(path_len + 1 + len, &st);
  }

  for (size_t pos = 0; pos < size;) {
    struct dirent64_rec* d = (struct dirent64_rec*)(data + pos);
    pos += d->d_reclen;
    if (d->d_type != DT_DIR || is_dot_or_dotdot(d->d_name)) continue;
    if (limit.stat_mode == STAT_ALL) fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW);
    if (d->d_name[0] == '.') continue;
    size_t len = strlen(d->d_name);
    if (path_len + 1 + len + 1 >= sizeof path) continue;
    int child = openat(fd, d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    path[path_len] = '/';
    memcpy(path + path_len + 1, d->d_name, len);
    walk(child, path_len + 1 + len, level + 1);
    close(child);
  }
}

/* Walks root; suffixes as given (argv slice). Returns the exit status. */
static int limit_run(const char* root, int nsuffix, char** suffix) {
  static char outbuf[1 << 20];
  setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
  for (int c = 0; c < 256; ++c) fold[c] = (unsigned char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
  limit.nsuffix = nsuffix;
  limit.suffix = suffix;
  limit.suffix_len = xrealloc(NULL, (size_t)(nsuffix ? nsuffix : 1) * sizeof(size_t));
  for (int i = 0; i < nsuffix; ++i) limit.suffix_len[i] = strlen(suffix[i]);
  size_t len = strlen(root);
  while (len > 1 && root[len - 1] == '/') --len;
  if (len >= sizeof path / 2) {
    fprintf(stderr, "root path too long\n");
    return 2;
  }
  memcpy(path, root, len);
  int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    perror(root);
    return 2;
  }
  walk(fd, len, 0);
  close(fd);
  return fflush(stdout) == 0 ? 0 : 2;
}

#endif
