// The walk's directories, and the helper threads that read them ahead of
// the walker.
//
// A recursive walk visits directories depth first, in the order of their
// listings.  When helper threads are at hand, every directory the walk may
// enter (down to node_depth_limit levels) becomes a node once its parent
// has been read and the walker comes within children_ahead subdirectories
// of it.  A helper takes the waiting node that comes first in walk order,
// opens the directory, reads its entries, fetches the details of the
// entries the walk will ask for and makes the node's own subdirectories
// nodes.  The helpers thus run the walk just ahead of the
// walker, in its order.  The walker takes each node's results when it gets
// there, waiting for a node being read, and runs a node no helper has
// started itself; what it sees is what a walk of its own would have read.
//
// Memory and descriptors stay bounded: the helpers pause while ahead_limit
// of the nodes they read, or ahead_bytes_limit bytes of what they read, wait
// for the walker, and go on once the walker has taken half of them.  A node
// the walker passes by (a path too long, a walk cut short) is cancelled with
// everything below it.

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <queue>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"

using namespace host_io;

namespace {

// The details fetched ahead for one entry of a node.
struct cached_details {
  std::size_t offset;  // of the entry's record in the node's entries
  bool found;          // what entry_details returned
  std::uint16_t attr;
  std::uint64_t size;
  std::int64_t mtime;
};

enum node_state : int { node_queued, node_running, node_done, node_cancelled };

// Directories deeper than this are walked without nodes, on the walker.
constexpr int node_depth_limit = 128;
// Of a directory's subdirectories, at most this many are nodes ahead of the
// walker, so that a directory of many subdirectories costs no more than
// its listing.
constexpr std::size_t children_ahead = 64;
constexpr std::size_t ahead_bytes_limit = std::size_t(2) << 20;
// A helper fetches the details of at most this many entries of one
// directory; the walker fetches the rest when it gets there, so that the
// details of a huge directory never cost more than its listing.
constexpr std::size_t details_ahead = 16384;

}  // namespace

struct dir_node {
  dir_node* parent = nullptr;  // open while any child of it runs
  int depth = 0;
  // The place in walk order: the index of each directory on the way down
  // among its parent's subdirectories.  Compared as a sequence, an
  // ancestor comes before its descendants and a subtree before its later
  // siblings.
  std::vector<std::uint32_t> place;
  char name[256];
  std::atomic<int> state{node_queued};
  bool by_helper = false;  // read by a helper, and counted as ahead
  std::size_t bytes = 0;   // of what the helper read, while counted

  // What reading the node found.
  unique_fd fd;
  int open_errno = 0;
  bool opened = false;
  std::uint16_t attr = 0;
  bool listed = false;
  bool list_ok = false;
  std::vector<char> entries;
  bool want_stat = false;  // with which the details were fetched
  bool want_dosattrib = false;
  std::vector<cached_details> details;  // in the order of the entries
  // The subdirectories the walk may enter, in order, made children_ahead
  // at a time: the walker's place among them, and how far the entries were
  // looked through for them.
  std::vector<std::shared_ptr<dir_node>> children;
  std::size_t next_child = 0;
  std::size_t scanned = 0;
};

namespace {

// Orders the waiting nodes so that the one first in walk order is on top.
struct later_in_walk {
  bool operator()(const std::shared_ptr<dir_node>& a, const std::shared_ptr<dir_node>& b) const {
    return a->place > b->place;
  }
};

using node_queue =
    std::priority_queue<std::shared_ptr<dir_node>, std::vector<std::shared_ptr<dir_node>>, later_in_walk>;

struct prefetch_pool {
  std::mutex lock;
  std::condition_variable wake;
  node_queue waiting;
  int idle = 0;  // helpers waiting for a node
  walk_plan plan{};
  bool active = false;  // the current walk uses nodes
  bool started = false;
  int helpers = 0;
  int ahead_limit = 0;
  std::atomic<int> ahead{0};
  std::atomic<std::size_t> ahead_bytes{0};
};

// Never destroyed: the helpers live as long as the process.
prefetch_pool& pool() {
  static prefetch_pool& p = *new prefetch_pool;
  return p;
}

bool ahead_full(const prefetch_pool& p) {
  return p.ahead.load(std::memory_order_relaxed) >= p.ahead_limit ||
         p.ahead_bytes.load(std::memory_order_relaxed) >= ahead_bytes_limit;
}

// Makes nodes of the next subdirectories of n (up to children_ahead) and
// queues them for the helpers.
void make_children(dir_node& n) {
  const entry_view view{n.entries.data(), n.entries.size()};
  const std::size_t first = n.children.size();
  listed_entry e;
  while (n.children.size() - first < children_ahead && view.next(&n.scanned, &e)) {
    if (!may_be_subdirectory(e)) continue;
    auto c = std::make_shared<dir_node>();
    c->parent = &n;
    c->depth = n.depth + 1;
    std::memcpy(c->name, e.name, e.length + 1);
    c->place.reserve(n.place.size() + 1);
    c->place = n.place;
    c->place.push_back(std::uint32_t(n.children.size()));
    n.children.push_back(std::move(c));
  }
  const std::size_t made = n.children.size() - first;
  if (made == 0) return;
  prefetch_pool& p = pool();
  std::size_t wake = 0;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    for (std::size_t i = first; i < n.children.size(); ++i) p.waiting.push(n.children[i]);
    // Helpers held back by the walker are woken by the walker.
    if (!ahead_full(p)) wake = std::min(std::size_t(p.idle), made);
  }
  while (wake-- > 0) p.wake.notify_one();
}

// Reads an open node's entries, on a helper the details the plan asks for
// (the walker fetches its own as it goes), and makes its subdirectories
// nodes.
void list_node(dir_node& n, const walk_plan& plan, bool on_helper) {
  n.listed = true;
  n.list_ok = read_directory(n.fd.get(), n.entries);
  if (!n.list_ok) return;
  const entry_view view{n.entries.data(), n.entries.size()};
  const bool always = plan.want_stat || plan.want_dosattrib;
  n.want_stat = plan.want_stat;
  n.want_dosattrib = plan.want_dosattrib;
  listed_entry e;
  for (std::size_t pos = 0; on_helper && n.details.size() < details_ahead && view.next(&pos, &e);) {
    if (e.kind == entry_kind::directory) continue;
    // Without a test that needs them, only links and entries of unknown
    // kind cost a system call.
    if (!always && e.kind != entry_kind::link && e.kind != entry_kind::unknown) continue;
    if (!plan.asks_details(plan.context, {e.name, e.length})) continue;
    FILEFINDBUF f;
    cached_details c{};
    c.offset = e.offset;
    c.found = entry_details(n.fd.get(), e, plan.want_stat, plan.want_dosattrib, &f);
    if (c.found) {
      c.attr = f.attrFile;
      c.size = f.cbFile;
      c.mtime = f.mtime;
    }
    n.details.push_back(c);
  }
  if (plan.recurse && n.depth + 1 < node_depth_limit) make_children(n);
}

// Opens the subdirectory `name` of the open directory parent, never through
// a link, with its attribute word and its stat; not valid when it is not a
// directory that can be opened, and then *open_error is the error of the
// open itself (0 when that succeeded).
unique_fd open_subdirectory(int parent, const char* name, std::uint16_t* attr, struct stat* st,
                            int* open_error) {
  unique_fd fd(openat(parent, name, dir_open_flags | O_NOFOLLOW));
  *open_error = fd.valid() ? 0 : errno;
  if (!fd.valid() || fstat(fd.get(), st) != 0 || !S_ISDIR(st->st_mode)) return {};
  std::uint16_t a = dosattrib_of_fd(attributes_of_mode(st->st_mode), fd.get());
  if (name[0] == '.') a |= FILE_HIDDEN;
  *attr = a;
  return fd;
}

// Opens a node below its parent, and reads it when it is a plain directory
// the walk will enter.
void run_node(dir_node& n, const walk_plan& plan, bool on_helper) {
  struct stat st;
  n.fd = open_subdirectory(n.parent->fd.get(), n.name, &n.attr, &st, &n.open_errno);
  if (!n.fd.valid()) return;
  n.opened = true;
  if (n.attr != FILE_DIRECTORY) {
    n.fd.reset();  // the walk does not enter it
    return;
  }
  list_node(n, plan, on_helper);
}

std::size_t bytes_of(const dir_node& n) {
  return sizeof n + n.entries.capacity() + n.details.capacity() * sizeof(cached_details) +
         n.children.size() * (sizeof(dir_node) + 2 * sizeof(void*));
}

void* helper_main(void*) {
  prefetch_pool& p = pool();
  for (;;) {
    std::shared_ptr<dir_node> n;
    walk_plan plan;
    {
      std::unique_lock<std::mutex> hold(p.lock);
      while (p.waiting.empty() || ahead_full(p)) {
        ++p.idle;
        p.wake.wait(hold);
        --p.idle;
      }
      n = p.waiting.top();
      p.waiting.pop();
      plan = p.plan;
    }
    int expected = node_queued;
    if (!n->state.compare_exchange_strong(expected, node_running, std::memory_order_acq_rel)) continue;
    n->by_helper = true;
    p.ahead.fetch_add(1, std::memory_order_relaxed);
    run_node(*n, plan, true);
    n->bytes = bytes_of(*n);
    p.ahead_bytes.fetch_add(n->bytes, std::memory_order_relaxed);
    n->state.store(node_done, std::memory_order_release);
    n->state.notify_all();
  }
  return nullptr;
}

// Starts the helpers once; false when there are none.
bool start_helpers(prefetch_pool& p) {
  if (p.started) return p.helpers > 0;
  p.started = true;
  int wanted = walk_helpers();
  // Every node read ahead holds a descriptor until the walker takes it;
  // leave room for the walker's own path of held directories and output.
  struct rlimit rl;
  rlim_t files = getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_cur : 1024;
  long room = files == RLIM_INFINITY ? 4096 : long(files) - 256 - 64 - wanted;
  p.ahead_limit = int(std::clamp(room / 2, 0L, 256L));
  if (p.ahead_limit < 16) return false;
  // The helpers take no signals; those go to the walker.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  for (int i = 0; i < wanted; ++i) {
    pthread_t t;
    if (pthread_create(&t, &attr, helper_main, nullptr) != 0) break;
    ++p.helpers;
  }
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return p.helpers > 0;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A helper reads a directory in some microseconds: the walker spins that
// long before it sleeps, since sleeping and waking cost as much again.
void wait_done(dir_node& n) {
  for (int spin = 0; spin < 4096; ++spin) {
    if (n.state.load(std::memory_order_acquire) != node_running) return;
    relax();
  }
  while (n.state.load(std::memory_order_acquire) == node_running)
    n.state.wait(node_running, std::memory_order_acquire);
}

// The walker has taken a node a helper read: it no longer counts as ahead.
void give_back(dir_node& n) {
  if (!n.by_helper) return;
  n.by_helper = false;
  prefetch_pool& p = pool();
  const int half = p.ahead_limit / 2;
  const std::size_t half_bytes = ahead_bytes_limit / 2;
  int before = p.ahead.fetch_sub(1, std::memory_order_relaxed);
  std::size_t bytes_before = p.ahead_bytes.fetch_sub(n.bytes, std::memory_order_relaxed);
  if ((before > half && before - 1 <= half) ||
      (bytes_before >= half_bytes && bytes_before - n.bytes < half_bytes)) {
    // Taking the lock orders this with a helper about to wait.
    { std::lock_guard<std::mutex> hold(p.lock); }
    p.wake.notify_all();
  }
}

// Makes a node's results the walker's: runs it when no helper has started
// it, otherwise waits for the helper to finish.
void acquire(dir_node& n) {
  int expected = node_queued;
  if (n.state.compare_exchange_strong(expected, node_running, std::memory_order_acq_rel)) {
    run_node(n, pool().plan, false);
    n.state.store(node_done, std::memory_order_relaxed);
    return;
  }
  wait_done(n);
  give_back(n);
  if (!n.opened && (n.open_errno == EMFILE || n.open_errno == ENFILE)) {
    // The helper ran out of descriptors; the walker's turn may not.
    n.open_errno = 0;
    run_node(n, pool().plan, false);
  }
}

void release(dir_node& n) {
  n.fd.reset();
  std::vector<char>().swap(n.entries);
  std::vector<cached_details>().swap(n.details);
  std::vector<std::shared_ptr<dir_node>>().swap(n.children);
}

void dispose(std::shared_ptr<dir_node>& n);

void dispose_children(dir_node& n) {
  for (std::size_t i = n.next_child; i < n.children.size(); ++i)
    if (n.children[i]) dispose(n.children[i]);
  n.next_child = n.children.size();
}

// Cancels a node the walker will not enter, with everything read below it.
void dispose(std::shared_ptr<dir_node>& n) {
  int expected = node_queued;
  if (!n->state.compare_exchange_strong(expected, node_cancelled, std::memory_order_acq_rel)) {
    wait_done(*n);
    give_back(*n);
    dispose_children(*n);
  }
  release(*n);
  n.reset();
}

// The entries of the directories open on the walk without a node,
// innermost last.
std::vector<char> walk_entries;

}  // namespace

int walk_helpers() {
  if (const char* v = std::getenv("TRAWLEX_THREADS"); v && *v) {
    char* end;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (*end == '\0' && errno == 0 && n >= 0) return int(std::min(n, 64L));
  }
  // One or two helpers cost more in hand-overs than they save: the walk
  // only gains from three up.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  int helpers = std::min(CPU_COUNT(&set) - 1, 8);
  return helpers >= 3 ? helpers : 0;
}

void plan_walk(const walk_plan& plan) {
  prefetch_pool& p = pool();
  bool active = plan.recurse && start_helpers(p);
  std::lock_guard<std::mutex> hold(p.lock);
  p.plan = plan;
  p.active = active;
}

walk_dir::~walk_dir() {
  if (node_) {
    dispose_children(*node_);
    release(*node_);
  }
  if (fd_ >= 0) close(fd_);
  if (listed_) {
    if (begin_ <= walk_entries.size()) walk_entries.resize(begin_);
  }
}

int walk_dir::fd() const { return node_ ? node_->fd.get() : fd_; }

bool walk_dir::open_top(const char* dos_path) {
  unique_fd fd = open_dos_dir(dos_path);
  if (!fd.valid()) return false;
  if (pool().active) {
    node_ = std::make_shared<dir_node>();
    node_->state.store(node_running, std::memory_order_relaxed);  // the walker's own
    node_->fd = std::move(fd);
    node_->opened = true;
    return true;
  }
  // The identity lets resume() check that it reopened this directory.
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return false;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  fd_ = fd.release();
  return true;
}

bool walk_dir::take_child(const walk_dir& parent, const char* name, std::uint16_t* attr) {
  dir_node& p = *parent.node_;
  for (;;) {
    if (p.children.size() - p.next_child <= children_ahead / 2) make_children(p);
    if (p.next_child >= p.children.size()) return false;
    std::shared_ptr<dir_node>& c = p.children[p.next_child++];
    if (std::strcmp(c->name, name) != 0) {
      dispose(c);  // passed by
      continue;
    }
    std::shared_ptr<dir_node> n = std::move(c);
    acquire(*n);
    if (!n->opened) return false;
    *attr = n->attr;
    node_ = std::move(n);
    return true;
  }
}

bool walk_dir::open_child(const walk_dir& parent, const char* name, std::uint16_t* attr) {
  if (parent.node_ && parent.node_->depth + 1 < node_depth_limit) return take_child(parent, name, attr);
  struct stat st;
  int open_error;
  unique_fd fd = open_subdirectory(parent.fd(), name, attr, &st, &open_error);
  if (!fd.valid()) return false;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  fd_ = fd.release();
  return true;
}

bool walk_dir::read_entries() {
  if (node_) {
    if (!node_->listed) list_node(*node_, pool().plan, false);
    return node_->list_ok;
  }
  begin_ = walk_entries.size();
  listed_ = true;
  bool ok = read_directory(fd_, walk_entries);
  end_ = walk_entries.size();
  return ok;
}

entry_view walk_dir::entries() const {
  if (node_) return {node_->entries.data(), node_->entries.size()};
  return {walk_entries.data() + begin_, end_ - begin_};
}

bool walk_dir::details(const listed_entry& e, bool want_stat, bool want_dosattrib, FILEFINDBUF* out) const {
  if (node_ && want_stat == node_->want_stat && want_dosattrib == node_->want_dosattrib) {
    const auto& d = node_->details;
    auto it = std::lower_bound(d.begin(), d.end(), e.offset,
                               [](const cached_details& c, std::size_t off) { return c.offset < off; });
    if (it != d.end() && it->offset == e.offset) {
      if (!it->found) return false;
      out->attrFile = it->attr;
      out->cbFile = it->size;
      out->mtime = it->mtime;
      out->fdateLastWrite = 0;
      out->ftimeLastWrite = 0;
      return true;
    }
  }
  return entry_details(fd(), e, want_stat, want_dosattrib, out);
}

void walk_dir::suspend() {
  // A directory read ahead keeps its descriptor: nodes are never deeper
  // than node_depth_limit, well within the open-file limit.
  if (node_) return;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool walk_dir::resume(const walk_dir& child) {
  if (node_) return true;
  if (child.fd() < 0) return false;
  unique_fd fd(openat(child.fd(), "..", dir_open_flags));
  struct stat st;
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) return false;
  fd_ = fd.release();
  return true;
}
