// The helper threads of a walk: they take queued jobs first in the owner's
// order, run them through the client and leave them done for the owner.

#include "search/pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "host/host.h"

namespace {

// A job waiting for a helper, with the head of its place.
struct waiting_entry {
  place_head head;
  job_ptr job;
};

// Orders the queue so that the job first in the owner's order is on top.
struct later_in_order {
  bool operator()(const waiting_entry& a, const waiting_entry& b) const {
    return later_place(a.head, a.job->place, b.head, b.job->place);
  }
};

// A pause in a spin loop.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

bool host_start(host::thread& t, void (*fn)(void*), void* arg, std::size_t stack_bytes) {
  return t.start(fn, arg, stack_bytes);
}

}  // namespace

class work_pool {
 public:
  work_pool(const pool_config& c, pool_client& cl) : config(c), client(cl) {}

  const pool_config config;
  pool_client& client;

  mutable std::mutex lock;
  std::condition_variable wake;      // helpers wait here for work
  std::condition_variable read_wake; // helpers past busy_threads wait here
  std::condition_variable slow_wake; // and those past wait_threads here
  std::condition_variable quiet;     // pause waits here for running == 0
  std::condition_variable finished;  // the owner waits here for awaited
  std::atomic<const pool_job*> awaited{nullptr};  // the job the owner sleeps on
  // Under lock: a heap (later_in_order) of the jobs submitted and not yet
  // taken from it, and of jobs the owner claimed or dropped meanwhile
  // (whoever pops one of those drops it).
  std::vector<waiting_entry> queue;
  // Entries of the queue whose job the owner claimed: swept out once there
  // are enough of them, as each holds its job's memory.
  std::atomic<std::size_t> claimed{0};
  std::atomic<std::size_t> queued_count{0};  // queue.size(), for pool_usage_of
  std::vector<help_task*> tasks;  // shared work open to idle helpers
  int idle = 0;                   // helpers waiting for work (on wake)
  int running = 0;                // helpers running a job
  bool paused = false;
  bool stopping = false;

  std::atomic<std::size_t> ahead{0};   // jobs run ahead of the owner, not released
  std::atomic<std::size_t> bytes{0};   // held by jobs not released
  std::atomic<bool> bytes_held{false}; // offering stopped at half the bytes, until a quarter
  // How much recent reads waited (pool_note_read), and whether the threads
  // past busy_threads take jobs now (set under lock); the same for slow
  // reads and the threads past wait_threads.
  std::atomic<int> read_score{0};
  std::atomic<bool> reads_wait{false};
  std::atomic<int> slow_score{0};
  std::atomic<bool> reads_slow{false};

  // Under lock: the threads below this worker were started (or are being
  // started); the reading helpers start when they are first wanted.
  int started_to = 0;

  // Guards threads, args and next_worker once the pool runs: the reading
  // helpers are started under it, not under lock, so that the helpers go
  // on taking jobs while threads start.
  mutable std::mutex start_lock;
  int next_worker = 0;  // the next reading helper to start

  int busy() const {
    return config.busy_threads > 0 ? std::min(config.busy_threads, config.threads) : config.threads;
  }
  // The threads below this worker take jobs while reads wait; the rest
  // only while reads are slow.
  int waiting() const {
    return config.wait_threads > 0 ? std::clamp(config.wait_threads, busy(), config.threads) : config.threads;
  }
  bool reading_helper(int worker) const { return worker >= busy(); }
  bool slow_helper(int worker) const { return worker >= waiting(); }
  // Whether a reading helper takes jobs now, and where it waits until then.
  bool wanted(int worker) const {
    return (slow_helper(worker) ? reads_slow : reads_wait).load(std::memory_order_relaxed);
  }
  std::condition_variable& wake_of(int worker) { return slow_helper(worker) ? slow_wake : read_wake; }
  // Wakes the reading helpers that take jobs now.
  void wake_readers() {
    if (reads_wait.load(std::memory_order_relaxed)) read_wake.notify_all();
    if (reads_slow.load(std::memory_order_relaxed)) slow_wake.notify_all();
  }

  std::vector<std::unique_ptr<host::thread>> threads;

  bool bytes_full() const { return bytes.load(std::memory_order_relaxed) >= config.window_bytes; }
  bool ahead_full() const { return ahead.load(std::memory_order_relaxed) >= config.window_jobs || bytes_full(); }

  // Takes the lock, spinning a little first: it is held only for a short
  // queue operation, and a thread that sleeps on it costs the one that lets
  // it go a wake-up.
  std::unique_lock<std::mutex> take_lock() {
    for (int i = 0; i < 64; ++i) {
      if (lock.try_lock()) return std::unique_lock<std::mutex>(lock, std::adopt_lock);
      relax();
    }
    return std::unique_lock<std::mutex>(lock);
  }

  // Pushes jobs onto the queue (the lock held).  Entries the owner took
  // meanwhile are swept out once they outnumber the window.
  void push(const job_ptr* jobs, std::size_t count) {
    if (claimed.load(std::memory_order_relaxed) > 64) {
      std::erase_if(queue, [](const waiting_entry& e) { return !e.job->is(job_state::queued); });
      std::make_heap(queue.begin(), queue.end(), later_in_order{});
      claimed.store(0, std::memory_order_relaxed);
    }
    for (std::size_t i = 0; i < count; ++i) {
      queue.push_back({place_head::of(jobs[i]->place), jobs[i]});
      std::push_heap(queue.begin(), queue.end(), later_in_order{});
    }
    queued_count.store(queue.size(), std::memory_order_relaxed);
  }

  // Pops the first job still queued and moves it to running, counted as
  // ahead (the lock held); null when none is.
  job_ptr pop_runnable() {
    while (!queue.empty()) {
      std::pop_heap(queue.begin(), queue.end(), later_in_order{});
      job_ptr j = std::move(queue.back().job);
      queue.pop_back();
      queued_count.store(queue.size(), std::memory_order_relaxed);
      if (j->move(job_state::queued, job_state::running)) {
        j->ran_ahead = true;
        ahead.fetch_add(1, std::memory_order_relaxed);
        return j;
      }
      if (claimed.load(std::memory_order_relaxed) > 0) claimed.fetch_sub(1, std::memory_order_relaxed);
    }
    return nullptr;
  }

  // Wakes up to `wakes` idle helpers: all of them with one call when that
  // many are wanted.
  void wake_helpers(std::size_t wakes, int idle_now) {
    // Jobs came: the reading helpers look too, while they are wanted.
    wake_readers();
    if (wakes == 0) return;
    if (wakes >= std::size_t(idle_now)) {
      wake.notify_all();
      return;
    }
    while (wakes-- > 0) wake.notify_one();
  }

  // Runs a job taken from the queue; leaves it done.
  void run_job(const job_ptr& jp, int worker, std::vector<job_ptr>& more) {
    pool_job& j = *jp;
    const std::size_t before = j.bytes;
    client.run(jp, worker, more);
    assert(j.bytes >= before);
    bytes.fetch_add(j.bytes - before, std::memory_order_relaxed);
    j.move(job_state::running, job_state::done);
    // The job is done (a sequentially consistent store) before awaited is
    // read here, and pool_wait writes awaited before it reads the state:
    // either the owner sees the job done or this sees it waiting.
    if (awaited.load(std::memory_order_seq_cst) == &j) {
      std::lock_guard<std::mutex> hold(lock);
      finished.notify_all();
    }
  }

  static void run_pieces(help_task& t) {
    for (std::size_t i; (i = t.next.fetch_add(1, std::memory_order_relaxed)) < t.pieces;) t.run(t.context, i);
  }

  void helper_main(int worker) {
    // The jobs the last one made, queued with the taking of the next, so
    // that a helper takes the lock once a job.
    std::vector<job_ptr> more;
    bool was_running = false;
    for (;;) {
      job_ptr j;
      std::size_t wakes = 0;
      int idle_now = 0;
      {
        std::unique_lock<std::mutex> hold = take_lock();
        if (was_running) {
          was_running = false;
          if (--running == 0 && paused) quiet.notify_all();
        }
        if (!more.empty()) {
          try {
            push(more.data(), more.size());
          } catch (const std::bad_alloc&) {
            // Those not queued stay queued in state: the owner runs them.
          }
          // This helper takes one of them itself.
          if (!ahead_full() && !paused) wakes = std::min(std::size_t(idle), more.size() - 1);
          idle_now = idle;
          more.clear();
        }
        for (;;) {
          if (reading_helper(worker)) {
            while (!stopping && (!wanted(worker) || (tasks.empty() && (paused || queue.empty() || ahead_full()))))
              wake_of(worker).wait(hold);
          }
          while (!stopping && tasks.empty() && (paused || queue.empty() || ahead_full())) {
            ++idle;
            wake.wait(hold);
            --idle;
          }
          if (stopping) return;
          if (!tasks.empty()) break;
          if ((j = pop_runnable())) break;
        }
        if (!j) {
          // Shared work first: it holds up a job being run now.
          help_task& t = *tasks.back();
          t.joined.fetch_add(1, std::memory_order_relaxed);
          hold.unlock();
          wake_helpers(wakes, idle_now);
          run_pieces(t);
          t.joined.fetch_sub(1, std::memory_order_release);
          continue;
        }
        ++running;
        was_running = true;
      }
      wake_helpers(wakes, idle_now);
      run_job(j, worker, more);
    }
  }

  struct start_arg {
    work_pool* pool;
    int worker;
  };
  std::vector<start_arg> args;

  static void thread_main(void* a) {
    auto* s = static_cast<start_arg*>(a);
    s->pool->helper_main(s->worker);
  }

  // Starts the reading helpers below worker `to` not yet started (to was
  // set in started_to under lock), unless the pool is stopping: a thread
  // that does not start leaves the rest unstarted.  args and threads were
  // reserved for every thread, so that nothing moves under the threads
  // running.
  void start_readers(int to) {
    std::lock_guard<std::mutex> starting(start_lock);
    {
      std::lock_guard<std::mutex> hold(lock);
      if (stopping) return;
    }
    thread_starter start = config.start ? config.start : host_start;
    for (; next_worker < to && args.size() < args.capacity() && threads.size() < threads.capacity(); ++next_worker) {
      std::unique_ptr<host::thread> t(new (std::nothrow) host::thread());
      if (t) args.push_back({this, next_worker});
      if (!t || !start(*t, thread_main, &args.back(), config.stack_bytes)) {
        if (t) args.pop_back();
        next_worker = config.threads;
        return;
      }
      threads.push_back(std::move(t));
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
      for (waiting_entry& e : queue) e.job->move(job_state::queued, job_state::cancelled);
      queue.clear();
    }
    wake.notify_all();
    read_wake.notify_all();
    slow_wake.notify_all();
    // A thread starting reading helpers finishes first; they see stopping.
    std::lock_guard<std::mutex> starting(start_lock);
    for (auto& t : threads) t->join();
    threads.clear();
  }
};

void pool_deleter::operator()(work_pool* p) const {
  p->stop();
  delete p;
}

pool_ptr pool_create(const pool_config& config, pool_client& client) {
  if (config.threads <= 0) return nullptr;
  pool_ptr p(new work_pool(config, client));
  thread_starter start = config.start ? config.start : host_start;
  try {
    p->args.reserve(std::size_t(config.threads));
    p->threads.reserve(std::size_t(config.threads));
    // The reading helpers start when they are first wanted (start_readers).
    p->started_to = p->next_worker = p->busy();
    for (int i = 0; i < p->busy(); ++i) {
      p->args.push_back({p.get(), i});
      auto t = std::make_unique<host::thread>();
      if (!start(*t, work_pool::thread_main, &p->args.back(), config.stack_bytes)) break;
      p->threads.push_back(std::move(t));
    }
  } catch (...) {
    // The deleter stops and joins the threads started so far.
    p.reset();
    throw;
  }
  if (p->threads.empty()) return nullptr;
  return p;
}

int pool_threads(const work_pool& p) {
  std::lock_guard<std::mutex> starting(p.start_lock);
  return int(p.threads.size());
}

std::size_t pool_reserve(work_pool& p, std::size_t want, bool owner) {
  const std::size_t b = p.bytes.load(std::memory_order_relaxed);
  // The owner offers the jobs next in its order, earlier than any a helper
  // made.  Held back with the helpers' own, they would wait for room that
  // only jobs later in the order hold, and the owner would run them alone
  // until it reached those: so a quarter of the window is the owner's
  // alone, and the last quarter the room of the results of the jobs run.
  if (owner) return b < p.config.window_bytes / 4 * 3 ? want : 0;
  // Jobs waiting take at most half the window's bytes, so that the helpers
  // always have room to run them.  Once held back, helpers offer again only
  // when a quarter is spent: offering at every release that falls below
  // half would wake the helpers for a job or two each time.
  if (b >= p.config.window_bytes / 2) {
    p.bytes_held.store(true, std::memory_order_relaxed);
    return 0;
  }
  if (p.bytes_held.load(std::memory_order_relaxed)) {
    if (b >= p.config.window_bytes / 4) return 0;
    p.bytes_held.store(false, std::memory_order_relaxed);
  }
  return want;
}

bool pool_run_made(work_pool& p, const job_ptr& j, int worker, std::vector<job_ptr>& more) {
  if (p.ahead_full() || !j->move(job_state::queued, job_state::running)) return false;
  j->ran_ahead = true;
  p.ahead.fetch_add(1, std::memory_order_relaxed);
  p.run_job(j, worker, more);
  return true;
}

bool pool_claim(work_pool& p, pool_job& j) {
  if (!j.move(job_state::queued, job_state::running)) return false;
  if (j.counted) p.claimed.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void pool_charge(work_pool& p, pool_job& j, std::size_t bytes) {
  j.bytes += bytes;
  p.bytes.fetch_add(bytes, std::memory_order_relaxed);
}

void pool_submit(work_pool& p, const job_ptr* jobs, std::size_t count) {
  if (count == 0) return;
  std::size_t wakes = 0;
  int idle_now = 0;
  {
    std::unique_lock<std::mutex> hold = p.take_lock();
    p.push(jobs, count);
    // Helpers held back by the bytes are woken by the owner's release.
    if (!p.ahead_full() && !p.paused) wakes = std::min(std::size_t(p.idle), count);
    idle_now = p.idle;
  }
  p.wake_helpers(wakes, idle_now);
}

namespace {

// Runs the first queued job on the owner's thread, as a helper would;
// false when there is none to run.
bool help_once(work_pool& p) {
  job_ptr j;
  {
    std::unique_lock<std::mutex> hold = p.take_lock();
    if (p.paused || p.ahead_full()) return false;
    j = p.pop_runnable();
    if (!j) return false;
  }
  std::vector<job_ptr> more;
  p.run_job(j, -1, more);
  pool_submit(p, more.data(), more.size());
  return true;
}

}  // namespace

void pool_wait(work_pool& p, pool_job& j, bool help) {
  auto running = [&j] { return j.is(job_state::running); };
  if (!running()) return;
  // The walk needs every queued job; since a helper runs a job in some
  // microseconds, the owner spins that long before it sleeps, as sleeping
  // and waking cost as much again.
  if (help)
    while (running() && help_once(p)) {
    }
  // While reads wait on the disk the job takes far longer than a spin, and
  // the processor is better left to the threads reading.
  const int spins = p.reads_wait.load(std::memory_order_relaxed) ? 0 : 4096;
  for (int spin = 0; spin < spins; ++spin) {
    if (!running()) return;
    relax();
  }
  std::unique_lock<std::mutex> hold(p.lock);
  p.awaited.store(&j, std::memory_order_seq_cst);
  while (j.state.load(std::memory_order_seq_cst) == job_state::running) p.finished.wait(hold);
  p.awaited.store(nullptr, std::memory_order_relaxed);
}

void pool_release(work_pool& p, pool_job& j) {
  j.counted = false;
  bool woke = false;
  if (j.ran_ahead) {
    j.ran_ahead = false;
    const std::size_t before = p.ahead.fetch_sub(1, std::memory_order_relaxed);
    assert(before > 0);
    // Helpers held back by a full window are woken once half of it is
    // free, not at every release: each wake-up costs a switch per helper.
    const std::size_t half = p.config.window_jobs / 2;
    woke = before > half && before - 1 <= half;
  }
  if (j.bytes > 0) {
    const std::size_t held = std::exchange(j.bytes, 0);
    const std::size_t before = p.bytes.fetch_sub(held, std::memory_order_relaxed);
    assert(before >= held);
    const std::size_t quarter = p.config.window_bytes / 4;
    woke = woke || (before >= quarter && before - held < quarter);
  }
  if (woke) {
    // Taking the lock orders this with a helper about to wait.
    { std::lock_guard<std::mutex> hold(p.lock); }
    p.wake.notify_all();
    p.wake_readers();
  }
}

void pool_cancel(work_pool& p) {
  std::unique_lock<std::mutex> hold(p.lock);
  // A helper queues what its job made before it counts itself off running:
  // the queue is dropped once none runs.
  p.paused = true;
  while (p.running > 0) p.quiet.wait(hold);
  for (waiting_entry& e : p.queue) e.job->move(job_state::queued, job_state::cancelled);
  p.queue.clear();
  p.queued_count.store(0, std::memory_order_relaxed);
  p.claimed.store(0, std::memory_order_relaxed);
  p.paused = false;
}

void pool_pause(work_pool& p) {
  std::unique_lock<std::mutex> hold(p.lock);
  p.paused = true;
  while (p.running > 0) p.quiet.wait(hold);
}

void pool_resume(work_pool& p) {
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.paused = false;
  }
  p.wake.notify_all();
  p.read_wake.notify_all();
  p.slow_wake.notify_all();
}

namespace {

// One kind of read in a score: a read of the kind adds step, any other
// takes 1 off, up to a score of 64; the threads it brings in join at
// join_at and leave once the score is back to 0.  True when they are to
// join now.
bool note_kind(std::atomic<int>& score, std::atomic<bool>& on, bool of_kind, int step, int join_at) {
  constexpr int most = 64;
  if (!of_kind) {
    if (score.load(std::memory_order_relaxed) == 0) return false;
    if (score.fetch_sub(1, std::memory_order_relaxed) <= 1) {
      score.store(0, std::memory_order_relaxed);
      on.store(false, std::memory_order_relaxed);
    }
    return false;
  }
  const int now = score.load(std::memory_order_relaxed);
  if (now < most) score.fetch_add(step, std::memory_order_relaxed);
  return now + step >= join_at && !on.load(std::memory_order_relaxed);
}

}  // namespace

void pool_note_read(work_pool& p, read_wait w) {
  if (p.busy() >= p.config.threads) return;
  // The threads past busy_threads join while more than about one read in
  // nine waits (8 a read that waits, a score of 16): they cost little.  The
  // rest, many more, only while more than about one in three is slow (2 a
  // slow read, a score of 32): where reads are local, a few are slow
  // because their thread was put off a processor by others, never most.
  const bool join_waiting = note_kind(p.read_score, p.reads_wait, w != read_wait::none, 8, 16);
  const bool join_slow =
      p.waiting() < p.config.threads && note_kind(p.slow_score, p.reads_slow, w == read_wait::slow, 2, 32);
  if (!join_waiting && !join_slow) return;
  int start_to = 0;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    if (join_waiting) p.reads_wait.store(true, std::memory_order_relaxed);
    if (join_slow) p.reads_slow.store(true, std::memory_order_relaxed);
    const int want = p.reads_slow.load(std::memory_order_relaxed) ? p.config.threads : p.waiting();
    if (!p.stopping && p.started_to < want) start_to = p.started_to = want;
  }
  p.wake_readers();
  if (start_to > 0) p.start_readers(start_to);
}

bool pool_reads_slow(const work_pool& p) { return p.reads_slow.load(std::memory_order_relaxed); }

void pool_share(work_pool& p, help_task& t) {
  std::size_t wakes = 0;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.tasks.push_back(&t);
    wakes = std::min(std::size_t(p.idle), t.pieces);
  }
  while (wakes-- > 0) p.wake.notify_one();
  work_pool::run_pieces(t);
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.tasks.erase(std::find(p.tasks.begin(), p.tasks.end(), &t));
  }
  // No helper joins once the task is off the list; wait for those inside.
  while (t.joined.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

pool_usage pool_usage_of(const work_pool& p) {
  pool_usage u;
  u.jobs = p.ahead.load(std::memory_order_relaxed);
  u.bytes = p.bytes.load(std::memory_order_relaxed);
  u.queued = p.queued_count.load(std::memory_order_relaxed);
  return u;
}
