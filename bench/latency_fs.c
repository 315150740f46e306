/* A read-only FUSE passthrough of a host directory that answers each lookup,
 * getattr, open (of a directory or a file) and readdir request only after a
 * fixed delay, as a share answers after a round trip: the stand-in for a
 * NAS in the latency bench (bench/latency.sh).
 *
 *   latency_fs [-d MS] [-t SECONDS] [-j THREADS] SOURCE MOUNTPOINT
 *
 *   -d  the delay of each such request in milliseconds (default 1; 0 and
 *       fractions allowed)
 *   -t  how long the kernel may keep a name and its attributes (the entry
 *       and attribute timeouts; default 0: every lookup and getattr reaches
 *       this program)
 *   -j  requests served at once, at most (threads of the loop; default 128)
 *
 * It runs in the foreground until the mount is taken away (fusermount3 -u
 * MOUNTPOINT) or it gets SIGINT or SIGTERM; then it says how many requests
 * it delayed and the most it delayed at once.  Every request is served on a
 * thread of libfuse's multi-threaded loop, which starts threads as requests
 * wait, up to -j, so that that many delays run at once.  Plain readdir (no
 * readdirplus): the kernel learns of a name only by its lookup.  A node the
 * kernel knows is kept as an O_PATH descriptor of the host file, found again
 * by its device and inode numbers, and dropped when the kernel forgets it;
 * the node's address is its FUSE node id.  The kernel may know every name
 * of the tree at once, so the limit on descriptors is raised first.
 */
#define FUSE_USE_VERSION 312
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

struct node {
  struct node* next; /* in its slot of the table */
  dev_t dev;
  ino_t ino;
  int fd; /* O_PATH */
  uint64_t lookups; /* not yet forgotten by the kernel */
};

enum { table_slots = 1 << 16 };

static struct {
  pthread_mutex_t lock;
  struct node* slots[table_slots];
  struct node root; /* never in the table, never forgotten */
} nodes = {PTHREAD_MUTEX_INITIALIZER, {NULL}, {NULL, 0, 0, -1, 0}};

static struct timespec delay;
static double timeout;
/* Requests delayed, those under way now and the most at once. */
static atomic_llong delayed;
static atomic_int waiting, most_waiting;

static void wait_delay(void) {
  atomic_fetch_add(&delayed, 1);
  int now = atomic_fetch_add(&waiting, 1) + 1;
  for (int most = atomic_load(&most_waiting); now > most && !atomic_compare_exchange_weak(&most_waiting, &most, now);) {
  }
  struct timespec left = delay;
  while ((left.tv_sec != 0 || left.tv_nsec != 0) && nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  atomic_fetch_sub(&waiting, 1);
}

static struct node* node_of(fuse_ino_t ino) {
  return ino == FUSE_ROOT_ID ? &nodes.root : (struct node*)(uintptr_t)ino;
}

static size_t slot_of(dev_t dev, ino_t ino) {
  return (size_t)((ino * 0x9E3779B97F4A7C15ull) ^ dev) % table_slots;
}

/* An open directory: the host stream, where the next request is expected
 * to start, and an entry read but not yet given (it did not fit). */
struct dir_handle {
  DIR* dir;
  off_t offset;
  struct dirent* held;
};

static void op_init(void* data, struct fuse_conn_info* conn) {
  (void)data;
  conn->want &= ~(unsigned)(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
}

static void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  wait_delay();
  int fd = openat(node_of(parent)->fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  struct fuse_entry_param e;
  memset(&e, 0, sizeof e);
  if (fstatat(fd, "", &e.attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    int err = errno;
    close(fd);
    fuse_reply_err(req, err);
    return;
  }
  e.attr_timeout = timeout;
  e.entry_timeout = timeout;
  if (e.attr.st_dev == nodes.root.dev && e.attr.st_ino == nodes.root.ino) {
    close(fd);
    e.ino = FUSE_ROOT_ID;
    fuse_reply_entry(req, &e);
    return;
  }
  size_t slot = slot_of(e.attr.st_dev, e.attr.st_ino);
  pthread_mutex_lock(&nodes.lock);
  struct node* n = nodes.slots[slot];
  while (n && (n->dev != e.attr.st_dev || n->ino != e.attr.st_ino)) n = n->next;
  if (n) {
    close(fd);
  } else if ((n = malloc(sizeof *n)) != NULL) {
    n->dev = e.attr.st_dev;
    n->ino = e.attr.st_ino;
    n->fd = fd;
    n->lookups = 0;
    n->next = nodes.slots[slot];
    nodes.slots[slot] = n;
  }
  if (n) ++n->lookups;
  pthread_mutex_unlock(&nodes.lock);
  if (!n) {
    close(fd);
    fuse_reply_err(req, ENOMEM);
    return;
  }
  e.ino = (fuse_ino_t)(uintptr_t)n;
  fuse_reply_entry(req, &e);
}

static void forget_one(fuse_ino_t ino, uint64_t count) {
  if (ino == FUSE_ROOT_ID) return;
  struct node* n = node_of(ino);
  pthread_mutex_lock(&nodes.lock);
  n->lookups -= count < n->lookups ? count : n->lookups;
  int gone = n->lookups == 0;
  if (gone) {
    struct node** at = &nodes.slots[slot_of(n->dev, n->ino)];
    while (*at != n) at = &(*at)->next;
    *at = n->next;
  }
  pthread_mutex_unlock(&nodes.lock);
  if (gone) {
    close(n->fd);
    free(n);
  }
}

static void op_forget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
  forget_one(ino, count);
  fuse_reply_none(req);
}

static void op_forget_multi(fuse_req_t req, size_t count, struct fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) forget_one(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

static void op_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)fi;
  wait_delay();
  struct stat st;
  if (fstatat(node_of(ino)->fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_attr(req, &st, timeout);
}

static void op_readlink(fuse_req_t req, fuse_ino_t ino) {
  char target[PATH_MAX + 1];
  ssize_t n = readlinkat(node_of(ino)->fd, "", target, sizeof target - 1);
  if (n < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  target[n] = '\0';
  fuse_reply_readlink(req, target);
}

static void op_opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  wait_delay();
  struct dir_handle* h = calloc(1, sizeof *h);
  if (!h) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  int fd = openat(node_of(ino)->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || (h->dir = fdopendir(fd)) == NULL) {
    int err = errno;
    if (fd >= 0) close(fd);
    free(h);
    fuse_reply_err(req, err);
    return;
  }
  fi->fh = (uint64_t)(uintptr_t)h;
  if (fuse_reply_open(req, fi) != 0) {
    closedir(h->dir);
    free(h);
  }
}

static void op_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)ino;
  wait_delay();
  struct dir_handle* h = (struct dir_handle*)(uintptr_t)fi->fh;
  char* buf = malloc(size);
  if (!buf) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  if (offset != h->offset) {
    seekdir(h->dir, offset);
    h->offset = offset;
    h->held = NULL;
  }
  size_t used = 0;
  for (;;) {
    struct dirent* d = h->held;
    h->held = NULL;
    if (!d) {
      errno = 0;
      d = readdir(h->dir);
      if (!d) {
        if (errno != 0 && used == 0) {
          int err = errno;
          free(buf);
          fuse_reply_err(req, err);
          return;
        }
        break;
      }
    }
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = d->d_ino;
    st.st_mode = (mode_t)d->d_type << 12;
    off_t next = telldir(h->dir);
    size_t need = fuse_add_direntry(req, buf + used, size - used, d->d_name, &st, next);
    if (need > size - used) {
      h->held = d;
      break;
    }
    used += need;
    h->offset = next;
  }
  fuse_reply_buf(req, buf, used);
  free(buf);
}

static void op_releasedir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)ino;
  struct dir_handle* h = (struct dir_handle*)(uintptr_t)fi->fh;
  closedir(h->dir);
  free(h);
  fuse_reply_err(req, 0);
}

static void op_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  wait_delay();
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", node_of(ino)->fd);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = (uint64_t)fd;
  if (fuse_reply_open(req, fi) != 0) close(fd);
}

static void op_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info* fi) {
  (void)ino;
  struct fuse_bufvec data = FUSE_BUFVEC_INIT(size);
  data.buf[0].flags = FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK;
  data.buf[0].fd = (int)fi->fh;
  data.buf[0].pos = offset;
  fuse_reply_data(req, &data, FUSE_BUF_SPLICE_MOVE);
}

static void op_release(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)ino;
  close((int)fi->fh);
  fuse_reply_err(req, 0);
}

static void op_statfs(fuse_req_t req, fuse_ino_t ino) {
  struct statvfs st;
  if (fstatvfs(node_of(ino)->fd, &st) != 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_statfs(req, &st);
}

static const struct fuse_lowlevel_ops ops = {
    .init = op_init,
    .lookup = op_lookup,
    .forget = op_forget,
    .forget_multi = op_forget_multi,
    .getattr = op_getattr,
    .readlink = op_readlink,
    .opendir = op_opendir,
    .readdir = op_readdir,
    .releasedir = op_releasedir,
    .open = op_open,
    .read = op_read,
    .release = op_release,
    .statfs = op_statfs,
};

static int usage(void) {
  fprintf(stderr, "usage: latency_fs [-d MS] [-t SECONDS] [-j THREADS] SOURCE MOUNTPOINT\n");
  return 2;
}

int main(int argc, char** argv) {
  double ms = 1;
  long threads = 128;
  int opt;
  while ((opt = getopt(argc, argv, "d:t:j:")) != -1) {
    char* end = NULL;
    switch (opt) {
      case 'd':
        ms = strtod(optarg, &end);
        if (*end || !(ms >= 0 && ms <= 10000)) return usage();
        break;
      case 't':
        timeout = strtod(optarg, &end);
        if (*end || !(timeout >= 0 && timeout <= 86400)) return usage();
        break;
      case 'j':
        threads = strtol(optarg, &end, 10);
        if (*end || threads < 1 || threads > 4096) return usage();
        break;
      default:
        return usage();
    }
  }
  if (argc - optind != 2) return usage();
  const char* source = argv[optind];
  const char* mountpoint = argv[optind + 1];
  long long ns = (long long)(ms * 1e6 + 0.5);
  delay.tv_sec = (time_t)(ns / 1000000000);
  delay.tv_nsec = (long)(ns % 1000000000);

  /* A descriptor for every name the kernel knows: as many as the system
   * lets a process hold (root may pass the hard limit). */
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    rlim_t hard = files.rlim_max;
    files.rlim_cur = files.rlim_max = 1 << 20;
    if (files.rlim_max < hard || setrlimit(RLIMIT_NOFILE, &files) != 0) {
      files.rlim_cur = files.rlim_max = hard;
      setrlimit(RLIMIT_NOFILE, &files);
    }
  }
  nodes.root.fd = open(source, O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (nodes.root.fd < 0 || fstat(nodes.root.fd, &st) != 0) {
    perror(source);
    return 1;
  }
  nodes.root.dev = st.st_dev;
  nodes.root.ino = st.st_ino;

  char* fuse_argv[] = {argv[0], "-o", "ro,fsname=latency_fs,subtype=latency", NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  struct fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, NULL);
  if (!se) return 1;
  int status = 1;
  if (fuse_set_signal_handlers(se) == 0) {
    if (fuse_session_mount(se, mountpoint) == 0) {
      struct fuse_loop_config* cfg = fuse_loop_cfg_create();
      if (cfg) {
        fuse_loop_cfg_set_clone_fd(cfg, 1);
        fuse_loop_cfg_set_max_threads(cfg, (unsigned)threads);
        /* Threads that went idle stay for the next burst of requests. */
        fuse_loop_cfg_set_idle_threads(cfg, (unsigned)threads);
        status = fuse_session_loop_mt(se, cfg) != 0;
        fuse_loop_cfg_destroy(cfg);
      }
      fuse_session_unmount(se);
    }
    fuse_remove_signal_handlers(se);
  }
  fuse_session_destroy(se);
  fprintf(stderr, "latency_fs: %lld requests delayed, at most %d at once\n", (long long)atomic_load(&delayed),
          atomic_load(&most_waiting));
  return status;
}
