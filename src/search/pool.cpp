// The helper threads of a walk.

#include <algorithm>
#include <new>
#include <thread>

#include "search/node.h"

namespace {

// Runs pieces of a task until none is left.
void run_pieces(help_task& t) {
  for (std::size_t i; (i = t.next.fetch_add(1, std::memory_order_relaxed)) < t.pieces;) t.run(t, i);
}

// Takes the pool's lock, spinning a little first: it is held only for a
// short queue operation, and a thread that sleeps on it costs the one that
// lets it go a wake-up.
std::unique_lock<std::mutex> take_lock(std::mutex& m) {
  for (int i = 0; i < 64; ++i) {
    if (m.try_lock()) return std::unique_lock<std::mutex>(m, std::adopt_lock);
    relax();
  }
  return std::unique_lock<std::mutex>(m);
}

// Pushes nodes onto the queue (the pool's lock held).
void push_waiting(walk_pool& p, std::shared_ptr<dir_node>* nodes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) p.waiting.push({place_head::of(nodes[i]->place), nodes[i]});
}

// Wakes up to `wakes` idle helpers: all of them with one call when that
// many are wanted.
void wake_helpers(walk_pool& p, std::size_t wakes, int idle) {
  if (wakes == 0) return;
  if (wakes >= std::size_t(idle)) {
    p.wake.notify_all();
    return;
  }
  while (wakes-- > 0) p.wake.notify_one();
}

// Runs a node taken from the queue ahead of the writer, its results held
// for it, unless the writer has taken or cancelled it already.  Copies the
// children it made to made, for the caller to queue.
bool run_ahead(walk_pool& p, dir_node& n, listing& entries, std::vector<std::shared_ptr<dir_node>>& made) {
  if (!n.move_state(node_state::queued, node_state::running)) return false;
  n.by_helper = true;
  p.ahead.fetch_add(1, std::memory_order_relaxed);
  try {
    run_node(n, &p, nullptr, entries);
  } catch (const std::bad_alloc&) {
    // What was made is dropped; the writer runs the node again.
    std::string().swap(n.out);
    std::string().swap(n.subdirs);
    n.files = n.subdir_count = 0;
    n.listed = false;
    n.gave_back = true;
  }
  n.bytes = sizeof(dir_node) + n.out.capacity() + n.subdirs.capacity() + n.shown.capacity() +
            n.host.capacity() + n.held.bytes();
  p.ahead_bytes.fetch_add(n.bytes, std::memory_order_relaxed);
  // Once the node is done its children are the writer's: copy them first.
  try {
    made.assign(n.children.begin(), n.children.end());
  } catch (const std::bad_alloc&) {
    made.clear();
  }
  n.move_state(node_state::running, node_state::done);
  return true;
}

void helper_main(void* arg) {
  walk_pool& p = *static_cast<walk_pool*>(arg);
  listing entries;
  // The children of the node last run, queued with the taking of the next
  // node, so that a helper takes the pool's lock once a directory.
  std::vector<std::shared_ptr<dir_node>> made;
  bool was_running = false;
  for (;;) {
    std::shared_ptr<dir_node> n;
    std::size_t wakes = 0;
    int idle = 0;
    {
      std::unique_lock<std::mutex> hold = take_lock(p.lock);
      if (was_running) {
        was_running = false;
        if (--p.running == 0 && p.paused) p.quiet.notify_all();
      }
      if (!made.empty()) {
        try {
          push_waiting(p, made.data(), made.size());
        } catch (const std::bad_alloc&) {
          // Those not queued are run by the writer when it gets there.
        }
        // This helper takes one of them itself.
        if (!p.ahead_full() && !p.paused) wakes = std::min(std::size_t(p.idle), made.size() - 1);
        idle = p.idle;
        made.clear();
      }
      while (!p.stopping && p.tasks.empty() && (p.paused || p.waiting.empty() || p.ahead_full())) {
        ++p.idle;
        p.wake.wait(hold);
        --p.idle;
      }
      if (p.stopping) return;
      if (!p.tasks.empty()) {
        // Shared work first: it holds up a directory being run now.
        help_task& t = *p.tasks.back();
        t.joined.fetch_add(1, std::memory_order_relaxed);
        hold.unlock();
        wake_helpers(p, wakes, idle);
        run_pieces(t);
        t.joined.fetch_sub(1, std::memory_order_release);
        continue;
      }
      n = p.waiting.top().node;
      p.waiting.pop();
      ++p.running;
      was_running = true;
    }
    wake_helpers(p, wakes, idle);
    if (run_ahead(p, *n, entries, made)) p.finish(*n);
  }
}

}  // namespace

walk_pool::walk_pool(int helpers, long file_limit) {
  // Every node run ahead may hold a descriptor until the writer takes it;
  // the other half of the room is for the directories on the writer's way
  // down.  A window of a thousand directories keeps the helpers at work
  // past a slow one that the writer waits for.
  long room = file_limit < 0 ? 4096 : file_limit - descriptor_reserve - helpers;
  ahead_limit = int(std::clamp(room / 2, 0L, 1024L));
  if (ahead_limit < 8 || helpers <= 0) return;
  threads.reserve(std::size_t(helpers));
  for (int i = 0; i < helpers; ++i) {
    auto t = std::make_unique<host::thread>();
    if (!t->start(helper_main, this, stack_bytes)) break;
    threads.push_back(std::move(t));
    ++started;
  }
}

walk_pool::~walk_pool() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
    while (!waiting.empty()) waiting.pop();
  }
  wake.notify_all();
  for (auto& t : threads) t->join();
}

void walk_pool::queue(std::shared_ptr<dir_node>* nodes, std::size_t count) {
  if (count == 0) return;
  std::size_t wakes = 0;
  int idle_now = 0;
  {
    std::unique_lock<std::mutex> hold = take_lock(lock);
    push_waiting(*this, nodes, count);
    // Helpers held back by the writer are woken by the writer.
    if (!ahead_full() && !paused) wakes = std::min(std::size_t(idle), count);
    idle_now = idle;
  }
  wake_helpers(*this, wakes, idle_now);
}

bool walk_pool::help(listing& entries) {
  std::shared_ptr<dir_node> n;
  {
    std::unique_lock<std::mutex> hold = take_lock(lock);
    if (paused || waiting.empty() || ahead_full()) return false;
    n = waiting.top().node;
    waiting.pop();
  }
  std::vector<std::shared_ptr<dir_node>> made;
  if (!run_ahead(*this, *n, entries, made)) return true;
  try {
    queue(made.data(), made.size());
  } catch (const std::bad_alloc&) {
    // Those not queued are run by the writer when it gets there.
  }
  return true;
}

void walk_pool::finish(const dir_node& n) {
  // The node is done (a sequentially consistent store) before awaited is
  // read here, and await writes awaited before it reads the state: either
  // the writer sees the node done or this sees it waiting.
  if (awaited.load(std::memory_order_seq_cst) != &n) return;
  std::lock_guard<std::mutex> hold(lock);
  finished.notify_all();
}

void walk_pool::give_back(dir_node& n) {
  if (!n.by_helper) return;
  n.by_helper = false;
  const int half = ahead_limit / 2;
  const std::size_t half_bytes = ahead_bytes_limit / 2;
  int before = ahead.fetch_sub(1, std::memory_order_relaxed);
  std::size_t bytes_before = ahead_bytes.fetch_sub(n.bytes, std::memory_order_relaxed);
  if ((before > half && before - 1 <= half) ||
      (bytes_before >= half_bytes && bytes_before - n.bytes < half_bytes)) {
    // Taking the lock orders this with a helper about to wait.
    { std::lock_guard<std::mutex> hold(lock); }
    wake.notify_all();
  }
}

void walk_pool::share(help_task& t) {
  std::size_t wakes = 0;
  {
    std::lock_guard<std::mutex> hold(lock);
    tasks.push_back(&t);
    wakes = std::min(std::size_t(idle), t.pieces);
  }
  while (wakes-- > 0) wake.notify_one();
  run_pieces(t);
  {
    std::lock_guard<std::mutex> hold(lock);
    tasks.erase(std::find(tasks.begin(), tasks.end(), &t));
  }
  // No helper joins once the task is off the list; wait for those inside.
  while (t.joined.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void walk_pool::await(const dir_node& n) {
  std::unique_lock<std::mutex> hold(lock);
  awaited.store(&n, std::memory_order_seq_cst);
  while (n.state.load(std::memory_order_seq_cst) == node_state::running) finished.wait(hold);
  awaited.store(nullptr, std::memory_order_relaxed);
}

void walk_pool::pause() {
  std::unique_lock<std::mutex> hold(lock);
  paused = true;
  while (running > 0) quiet.wait(hold);
}

void walk_pool::resume() {
  {
    std::lock_guard<std::mutex> hold(lock);
    paused = false;
  }
  wake.notify_all();
}
