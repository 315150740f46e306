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

void helper_main(void* arg) {
  walk_pool& p = *static_cast<walk_pool*>(arg);
  listing entries;
  for (;;) {
    std::shared_ptr<dir_node> n;
    {
      std::unique_lock<std::mutex> hold(p.lock);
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
        run_pieces(t);
        t.joined.fetch_sub(1, std::memory_order_release);
        continue;
      }
      n = p.waiting.top();
      p.waiting.pop();
      ++p.running;
    }
    if (n->move_state(node_state::queued, node_state::running)) {
      n->by_helper = true;
      p.ahead.fetch_add(1, std::memory_order_relaxed);
      try {
        run_node(*n, &p, nullptr, entries);
      } catch (const std::bad_alloc&) {
        // What was made is dropped; the writer runs the node again.
        std::string().swap(n->out);
        std::string().swap(n->subdirs);
        n->files = n->subdir_count = 0;
        n->listed = false;
        n->gave_back = true;
      }
      n->bytes = sizeof(dir_node) + n->out.capacity() + n->subdirs.capacity() + n->shown.capacity() +
                 n->host.capacity() + n->held.bytes();
      p.ahead_bytes.fetch_add(n->bytes, std::memory_order_relaxed);
      n->move_state(node_state::running, node_state::done);
    }
    const dir_node* finished = n.get();
    n.reset();
    std::lock_guard<std::mutex> hold(p.lock);
    // Under the lock, so that a writer about to sleep on the node either
    // sees it done or is woken.
    if (p.awaited == finished) p.finished.notify_all();
    if (--p.running == 0 && p.paused) p.quiet.notify_all();
  }
}

}  // namespace

walk_pool::walk_pool(int helpers, long file_limit) {
  // Every node run ahead may hold a descriptor until the writer takes it.
  long room = file_limit < 0 ? 4096 : file_limit - descriptor_reserve - helpers;
  ahead_limit = int(std::clamp(room / 4, 0L, 256L));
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
  {
    std::lock_guard<std::mutex> hold(lock);
    for (std::size_t i = 0; i < count; ++i) waiting.push(nodes[i]);
    // Helpers held back by the writer are woken by the writer.
    if (!ahead_full() && !paused) wakes = std::min(std::size_t(idle), count);
  }
  while (wakes-- > 0) wake.notify_one();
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
  awaited = &n;
  while (n.state.load(std::memory_order_acquire) == node_state::running) finished.wait(hold);
  awaited = nullptr;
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
