// The descriptor cache of a walk (dir_cache.h).

#include "search/dir_cache.h"

#include <cassert>
#include <vector>

#include "volume/media.h"

dir_cache::dir_cache(const volume& vol, std::string_view top_path, lookup_cache* lookups, std::size_t capacity)
    : vol_(vol), top_(top_path), lookups_(lookups), capacity_(capacity) {}

std::unique_lock<std::mutex> dir_cache::take() const {
  // Held for a few pointer moves: spinning a little first spares a thread
  // that finds it taken a sleep, and the one that lets it go a wake-up.
  for (int i = 0; i < 64; ++i) {
    if (lock_.try_lock()) return std::unique_lock<std::mutex>(lock_, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock<std::mutex>(lock_);
}

dir_cache::~dir_cache() {
  // Every node forgets its directory before it goes.
  assert(count_ == 0 && !oldest_);
}

std::size_t dir_cache::kept() const { return count_.load(std::memory_order_relaxed); }

void dir_cache::link_newest(dir_node& n) {
  n.older = newest_;
  n.newer = nullptr;
  if (newest_)
    newest_->newer = &n;
  else
    oldest_ = &n;
  newest_ = &n;
  count_.fetch_add(1, std::memory_order_relaxed);
}

void dir_cache::unlink(dir_node& n) {
  if (n.older)
    n.older->newer = n.newer;
  else
    oldest_ = n.newer;
  if (n.newer)
    n.newer->older = n.older;
  else
    newest_ = n.older;
  n.older = n.newer = nullptr;
  assert(count_ > 0);
  count_.fetch_sub(1, std::memory_order_relaxed);
}

void dir_cache::unpin(dir_node& n, dir_ptr& closing) {
  assert(n.pins > 0);
  if (--n.pins == 0 && n.dir && n.unopened.load(std::memory_order_acquire) == 0) {
    unlink(n);
    closing = std::move(n.dir);
  }
}

bool dir_cache::evict(dir_ptr& closing) {
  dir_node* n = oldest_;
  while (n && n->pins > 0) n = n->newer;
  if (!n) return false;
  unlink(*n);
  closing = std::move(n->dir);
  return true;
}

bool dir_cache::shed() {
  dir_ptr closing;  // closed after the lock is let go
  std::unique_lock<std::mutex> hold = take();
  return evict(closing);
}

dir_ptr dir_cache::open_level(const volume_dir& parent, dir_node& m, copy_budget* copies, std::uint16_t* attr,
                              open_error* error) {
  const volume& on = m.vol ? *m.vol : vol_;
  if (!m.medium) {
    for (;;) {
      dir_ptr d = on.open_child(parent, m.name, attr, error);
      if (d || *error != open_error::out_of_descriptors || !shed()) return d;
    }
  }
  if (!m.own_vol) {
    // A small archive is held in memory while a member may be entered in
    // turn (counted against the window); a medium deeper than the walk
    // enters is only told.
    entered_medium e;
    for (;;) {
      e = enter_medium(on, parent, m.name, copies, m.media_depth > max_medium_depth);
      if (e.vol || e.error != open_error::out_of_descriptors || !shed()) break;
    }
    if (!e.vol) {
      *error = e.error;
      if (!e.reason.empty()) m.not_entered = std::move(e.reason);
      return nullptr;
    }
    m.own_vol = std::move(e.vol);
    m.own_bytes = e.held;
    m.media = e.bytes;
  }
  *attr = FILE_DIRECTORY;
  return m.own_vol->open_path("", error);
}

dir_ptr dir_cache::open(dir_node& n, copy_budget* copies, std::uint16_t* attr, open_error* error) {
  assert(n.parent);
  // The level pinned while the open goes on, unpinned when it ends however
  // it ends (memory may run out in an open, or in the way's making).
  struct pin_held {
    dir_cache& cache;
    dir_node* node = nullptr;
    ~pin_held() {
      if (!node) return;
      dir_ptr closing;  // closed after the lock is let go
      std::unique_lock<std::mutex> hold = cache.take();
      cache.unpin(*node, closing);
    }
  } pinned{*this};
  dir_node* base = nullptr;  // the nearest open ancestor, pinned
  {
    std::unique_lock<std::mutex> hold = take();
    for (dir_node* p = n.parent; p; p = p->parent) {
      if (!p->dir) continue;
      base = p;
      ++p->pins;
      pinned.node = p;
      // The most recently used goes last.
      unlink(*p);
      link_newest(*p);
      break;
    }
  }
  if (base == n.parent) return open_level(*base->dir, n, copies, attr, error);
  dir_ptr closing;
  // The levels between the open ancestor (or, when none is open, the top
  // directory opened from the volume's root) and n, from the top down.
  std::vector<dir_node*> way;
  for (dir_node* p = n.parent; p != base; p = p->parent) way.push_back(p);
  dir_ptr own;  // the level last opened, when it was not kept
  const volume_dir* at = base ? base->dir.get() : nullptr;
  for (auto level = way.rbegin(); level != way.rend(); ++level) {
    dir_node& m = **level;
    dir_ptr d;
    if (at) {
      std::uint16_t a = 0;
      d = open_level(*at, m, copies, &a, error);
    } else {
      for (;;) {
        d = vol_.open_path(top_, error, lookups_);
        if (d || *error != open_error::out_of_descriptors || !shed()) break;
      }
    }
    if (!d) {
      if (*error != open_error::out_of_descriptors && *error != open_error::out_of_memory &&
          *error != open_error::too_large)
        *error = open_error::not_found;
      at = nullptr;
      break;
    }
    dir_ptr drop = std::move(own);  // closed after the lock is let go
    dir_ptr evicted;
    std::unique_lock<std::mutex> hold = take();
    // Each level kept pushes out the least recently used, so that the
    // deepest levels of the way, those the next opens need, stay.
    if (!m.dir && m.unopened.load(std::memory_order_acquire) > 0 && (count_ < capacity_ || evict(evicted))) {
      m.dir = std::move(d);
      link_newest(m);
    }
    if (m.dir) {
      // Kept (by this thread or another): the next level opens below it.
      ++m.pins;
      if (pinned.node) unpin(*pinned.node, closing);
      pinned.node = &m;
      at = m.dir.get();
    } else {
      own = std::move(d);
      at = own.get();
    }
  }
  dir_ptr result;
  if (at) result = open_level(*at, n, copies, attr, error);
  own.reset();
  return result;
}

void dir_cache::keep(dir_node& n, dir_ptr dir, std::size_t subdirs) {
  n.unopened.store(subdirs, std::memory_order_release);
  if (subdirs == 0) return;
  dir_ptr closing;
  std::unique_lock<std::mutex> hold = take();
  if (count_ >= capacity_ && !evict(closing)) return;  // dir closes as it goes
  n.dir = std::move(dir);
  link_newest(n);
}

dir_ptr dir_cache::take_back(dir_node& n) {
  std::unique_lock<std::mutex> hold = take();
  assert(n.pins == 0);
  if (!n.dir) return nullptr;
  unlink(n);
  return std::move(n.dir);
}

void dir_cache::done(dir_node& n) {
  dir_node* p = n.parent;
  if (!p) return;
  const std::size_t before = p->unopened.fetch_sub(1, std::memory_order_acq_rel);
  assert(before > 0);
  if (before != 1) return;
  dir_ptr closing;
  std::unique_lock<std::mutex> hold = take();
  if (p->dir && p->pins == 0) {
    unlink(*p);
    closing = std::move(p->dir);
  }
}

void dir_cache::forget(dir_node& n) {
  dir_ptr closing;
  std::unique_lock<std::mutex> hold = take();
  assert(n.pins == 0);
  if (!n.dir) return;
  unlink(n);
  closing = std::move(n.dir);
}
