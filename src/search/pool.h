// A pool of helper threads that run jobs ahead of the thread that owns
// them, first the job first in the owner's order.  The pool knows nothing of
// what a job does: its owner gives it the thread count, the budget of work
// it may hold ahead, and a client that runs a job.  Private to src/search.
//
// A job moves through these states, always by pool_job::move:
//
//   from      to         by
//   queued    running    a helper that took it, or its owner (pool_claim)
//   queued    cancelled  the pool, dropping its queue (pool_cancel)
//   running   done       the thread that ran it
//
// The owner takes the result of a job once it is done (pool_wait), and then
// gives its place in the budget back (pool_release).
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "search/walk_order.h"

namespace host {
class thread;
}

enum class job_state : int { queued, running, done, cancelled };

// The part of a job the pool reads and writes; the owner derives its own
// records from it.
struct pool_job {
  virtual ~pool_job() = default;

  // The job's place in the owner's order (walk_order.h): jobs of earlier
  // places are taken first.  Set before the job is submitted.
  std::string place;
  // What the job holds, in bytes, counted against the window until it is
  // released: charged by its owner when it is offered (pool_charge), and
  // grown by the thread that runs it before it is done.
  std::size_t bytes = 0;
  std::atomic<job_state> state{job_state::queued};
  // Set by the owner when it submits the job; cleared by pool_release.
  bool counted = false;
  // Run ahead of the owner by a helper (or by the owner helping), and so
  // counted among the jobs ahead until it is released: set by the pool
  // when it takes the job, read by pool_release after the job is done.
  bool ran_ahead = false;
  // The one way the state moves; asserts that the move is allowed.  A move
  // from queued may lose to another thread's (then false); running to done
  // always succeeds.
  bool move(job_state from, job_state to) {
    assert((from == job_state::queued && (to == job_state::running || to == job_state::cancelled)) ||
           (from == job_state::running && to == job_state::done));
    if (from == job_state::running) {
      // Sequentially consistent: pool_wait reads the state after it writes
      // the job it waits on, a helper reads that after this store.
      [[maybe_unused]] job_state was = state.exchange(to, std::memory_order_seq_cst);
      assert(was == job_state::running);
      return true;
    }
    return state.compare_exchange_strong(from, to, std::memory_order_acq_rel);
  }
  bool is(job_state s) const { return state.load(std::memory_order_acquire) == s; }
};

using job_ptr = std::shared_ptr<pool_job>;

// Work that one thread shares with idle helpers: `pieces` pieces, each run
// once by whichever thread takes it, by run(context, piece).
struct help_task {
  void (*run)(void* context, std::size_t piece) = nullptr;
  void* context = nullptr;
  std::size_t pieces = 0;
  std::atomic<std::size_t> next{0};  // the next piece to take
  std::atomic<int> joined{0};        // helpers inside the task
};

// What runs the jobs.  Called on a helper (worker 0 .. threads - 1) or, by
// pool_help, on the owner's thread (worker -1).
class pool_client {
 public:
  virtual ~pool_client() = default;
  // Runs a job that is running (the caller moved it); adds what the job
  // now holds to job.bytes, and may append jobs to submit, which the pool submits when it next takes
  // its lock (the client reserves their places first).
  virtual void run(const job_ptr& job, int worker, std::vector<job_ptr>& more) = 0;
};

// Starts one helper thread: the host's by default; tests inject failures.
using thread_starter = bool (*)(host::thread& t, void (*fn)(void*), void* arg, std::size_t stack_bytes);

struct pool_config {
  int threads = 0;
  // Of the threads, those past the first busy_threads (all of them when
  // 0 or more) take jobs only while reads wait (pool_note_read); of those,
  // the ones past the first wait_threads (all of them when 0 or more) only
  // while reads are slow.
  int busy_threads = 0;
  int wait_threads = 0;
  // Jobs run ahead and not yet released, at most (helpers take no more);
  // and bytes held by the jobs submitted and not released, beyond which
  // the owner submits nothing and helpers take no job.
  std::size_t window_jobs = 0;
  std::size_t window_bytes = 0;
  std::size_t stack_bytes = std::size_t(256) << 10;
  thread_starter start = nullptr;  // null: host::thread::start
};

class work_pool;
struct pool_deleter {
  void operator()(work_pool* p) const;
};
using pool_ptr = std::unique_ptr<work_pool, pool_deleter>;

// Makes the pool and starts its threads.  Null when none starts (the owner
// then works alone); fewer threads than asked when only some start.  Throws
// bad_alloc only after the threads started so far are stopped and joined.
// The client must outlive the pool.
pool_ptr pool_create(const pool_config& config, pool_client& client);

// Destroying the pool (pool_ptr) drops every queued job, waits until none
// runs and joins the threads.

// The threads started (the reading helpers once started).
int pool_threads(const work_pool& p);

// How many of `want` jobs may be offered now.  A helper offering the jobs
// it made (owner false) gets all of them, or none while the bytes counted
// against the window are half of it or more and, once held back so, until
// they are less than a quarter.  The owner, offering the jobs next in its
// order, gets all of them while the bytes are less than three quarters of
// the window; the rest is the room of the results of the jobs run.  It
// takes nothing itself: the caller charges each job it offers
// (pool_charge) and marks those it submits counted.  Callers on several
// threads may each be told yes before any of them charges, so these are
// where offering stops, not a bound on the bytes.
std::size_t pool_reserve(work_pool& p, std::size_t want, bool owner);

// Called by the client on a helper (worker as given to it): runs a job the
// client has just made (queued, not submitted) at once through the client,
// counted ahead as if it had been queued and taken, what it makes going to
// more; false when the window has no room or the owner claimed it.
bool pool_run_made(work_pool& p, const job_ptr& j, int worker, std::vector<job_ptr>& more);
// Counts bytes a job holds against the window (before it is submitted).
void pool_charge(work_pool& p, pool_job& j, std::size_t bytes);

// Queues jobs (each with a reserved place) and wakes idle helpers.
void pool_submit(work_pool& p, const job_ptr* jobs, std::size_t count);

// The owner takes a queued job to run itself; false when a helper has it.
// Its entry in the queue is swept out later.
bool pool_claim(work_pool& p, pool_job& j);

// Waits until a job a helper runs is done.  With help, the owner runs other
// queued jobs meanwhile, as a helper would.
void pool_wait(work_pool& p, pool_job& j, bool help);

// The owner has taken the result of a job: it no longer counts as ahead,
// and the bytes it held are given back.
void pool_release(work_pool& p, pool_job& j);

// Drops every queued job (they become cancelled) and waits until no helper
// runs one.  The pool then takes new jobs again.
void pool_cancel(work_pool& p);

// Stops the helpers from taking jobs and waits until none runs one;
// pool_resume lets them go on.
void pool_pause(work_pool& p);
void pool_resume(work_pool& p);

// How long a job's read took: from the cache (some microseconds), waited
// (on a disk), or slow (a millisecond or more, as on a network share or a
// disk that seeks); a slow read waited too.
enum class read_wait { none, waited, slow };

// Tells the pool how long a job's read took.  While more than about one
// read in nine waits, the threads past busy_threads take jobs too, so that
// more reads are in flight than processors run; while more than about one
// in three is slow, so do those past wait_threads, as keeping a walk going
// takes reads in flight in proportion to how long each takes.  Threads
// start the first time they are wanted, and stop taking jobs once reads
// are fast again.  Any thread may call it while the pool runs.
void pool_note_read(work_pool& p, read_wait w);
// Whether the threads past wait_threads take jobs now: reads are slow.
bool pool_reads_slow(const work_pool& p);

// Runs every piece of the task, on the calling thread and on helpers that
// are idle; returns when all have run.
void pool_share(work_pool& p, help_task& task);

// The jobs run ahead and the bytes counted against the window (for tests).
struct pool_usage {
  std::size_t jobs = 0;
  std::size_t bytes = 0;
  std::size_t queued = 0;  // entries in the queue, cancelled or taken ones included
};
pool_usage pool_usage_of(const work_pool& p);
