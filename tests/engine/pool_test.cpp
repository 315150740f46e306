// The helper pool alone, under a client that records what it runs: every
// job runs once, first in the owner's order; the owner claims, waits and
// helps; the window holds the helpers back until the owner releases;
// cancelling and destroying drop what is queued once what runs is done;
// threads that do not start leave the pool smaller or absent; reads that
// wait or are slow bring in the reading helpers of their kind.

#include "search/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "search/walk_order.h"

namespace {

struct test_job : pool_job {
  int id = 0;
  std::atomic<int> runs{0};
  int worker = -2;                        // who ran it: a helper, -1 the owner, -2 none yet
  std::atomic<bool>* gate = nullptr;      // when set, the run waits until it is true
  const test_job* after = nullptr;        // when set, the run waits until that one ran
  int makes = 0;                          // jobs it makes, each with a place below its own
  bool run_made = false;                  // those run at once (pool_run_made) where the window has room
  std::size_t grows = 0;                  // bytes it holds once run
  std::vector<std::shared_ptr<test_job>> made;
  std::vector<bool> made_ran_at_once;
};
using test_ptr = std::shared_ptr<test_job>;

test_ptr make_job(int id, std::string place) {
  auto j = std::make_shared<test_job>();
  j->id = id;
  j->place = std::move(place);
  return j;
}

// Waits for what another thread does, for up to a minute (a slow
// sanitizer build on two processors); false when it never came.
template <class Ready>
bool eventually(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

class recorder : public pool_client {
 public:
  work_pool* pool = nullptr;  // for pool_run_made
  std::mutex lock;
  std::vector<int> order;  // ids, as the runs began

  void run(const job_ptr& jp, int worker, std::vector<job_ptr>& more) override { record(jp, worker, more, true); }

  // A run; grows: the bytes the job holds are added to it (a run by the
  // pool, not one the owner makes of a job it claimed).
  void record(const job_ptr& jp, int worker, std::vector<job_ptr>& more, bool grows) {
    auto& j = static_cast<test_job&>(*jp);
    j.runs.fetch_add(1);
    j.worker = worker;
    {
      std::lock_guard<std::mutex> hold(lock);
      order.push_back(j.id);
    }
    EXPECT_TRUE(!j.gate || eventually([&] { return j.gate->load(); })) << j.id;
    EXPECT_TRUE(!j.after || eventually([&] { return j.after->runs.load() > 0; })) << j.id;
    for (int i = 0; i < j.makes; ++i) {
      std::string place = j.place;
      append_place(place, std::uint32_t(i));
      test_ptr c = make_job(j.id * 1000 + 1 + i, std::move(place));
      c->counted = true;
      j.made.push_back(c);
      const bool at_once = j.run_made && pool_run_made(*pool, c, worker, more);
      j.made_ran_at_once.push_back(at_once);
      if (!at_once) more.push_back(c);
    }
    if (grows) j.bytes += j.grows;
  }
};

pool_config config(int threads, std::size_t window_jobs = 1000, std::size_t window_bytes = 1u << 20) {
  pool_config c;
  c.threads = threads;
  c.window_jobs = window_jobs;
  c.window_bytes = window_bytes;
  return c;
}

void submit(work_pool& p, const test_ptr& j) {
  j->counted = true;
  const job_ptr one = j;
  pool_submit(p, &one, 1);
}

// The owner's part, as the walk plays it: the job run on its own thread
// when no helper took it, otherwise waited for; then released.
void take(work_pool& p, recorder& c, const test_ptr& j, bool help = false) {
  if (pool_claim(p, *j)) {
    std::vector<job_ptr> more;
    c.record(j, -1, more, false);
    j->move(job_state::running, job_state::done);
    pool_submit(p, more.data(), more.size());
  } else {
    pool_wait(p, *j, help);
  }
  EXPECT_TRUE(j->is(job_state::done)) << j->id;
  pool_release(p, *j);
}

// n jobs, each of a place of one byte and holding `grows` bytes once run,
// submitted while p is paused: the helpers find them all queued.
std::vector<test_ptr> submit_paused(work_pool& p, int n, std::size_t grows = 0) {
  std::vector<test_ptr> j;
  for (int i = 0; i < n; ++i) {
    j.push_back(make_job(i, std::string(1, char(i + 1))));
    j.back()->grows = grows;
  }
  pool_pause(p);
  for (const test_ptr& x : j) submit(p, x);
  pool_resume(p);
  return j;
}

// Waits until a helper took the job, then until it is done.
void wait_taken(work_pool& p, const test_ptr& j) {
  ASSERT_TRUE(eventually([&] { return !j->is(job_state::queued); })) << j->id;
  pool_wait(p, *j, false);
  EXPECT_TRUE(j->is(job_state::done)) << j->id;
}

TEST(pool, every_job_runs_once_and_what_it_makes_runs_too) {
  recorder c;
  pool_ptr p = pool_create(config(4), c);
  ASSERT_TRUE(p);
  std::vector<test_ptr> top;
  for (int i = 0; i < 200; ++i) {
    std::string place;
    append_place(place, std::uint32_t(i));
    top.push_back(make_job(i + 1, place));
    top.back()->makes = 2;
    top.back()->grows = 10;
    pool_charge(*p, *top.back(), 5);
    submit(*p, top.back());
  }
  for (const test_ptr& j : top) {
    take(*p, c, j, true);
    for (const test_ptr& m : j->made) take(*p, c, m, true);
  }
  for (const test_ptr& j : top) {
    EXPECT_EQ(j->runs.load(), 1) << j->id;
    for (const test_ptr& m : j->made) EXPECT_EQ(m->runs.load(), 1) << m->id;
  }
  EXPECT_EQ(c.order.size(), 600u);
  // Everything given back.
  const pool_usage u = pool_usage_of(*p);
  EXPECT_EQ(u.jobs, 0u);
  EXPECT_EQ(u.bytes, 0u);
}

TEST(pool, helpers_take_jobs_first_in_the_owners_order) {
  // Places that differ in their first bytes, and places that share their
  // first 16 (which the queue orders by the whole place).
  recorder c;
  pool_ptr p = pool_create(config(1), c);
  ASSERT_TRUE(p);
  std::vector<test_ptr> jobs;
  const std::string long_prefix(16, '\x81');
  for (int i = 0; i < 12; ++i) {
    std::string place = i < 6 ? std::string() : long_prefix;
    append_place(place, std::uint32_t(i % 6 == 5 ? 200 : i % 6));  // 200: a code of two bytes
    jobs.push_back(make_job(i, place));
  }
  pool_pause(*p);
  for (int i : {7, 3, 11, 0, 9, 5, 1, 10, 6, 2, 8, 4}) submit(*p, jobs[std::size_t(i)]);
  pool_resume(*p);
  for (const test_ptr& j : jobs) wait_taken(*p, j);
  EXPECT_EQ(c.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  for (const test_ptr& j : jobs) pool_release(*p, *j);
}

TEST(pool, the_owner_claims_a_queued_job_and_helps_while_it_waits) {
  recorder c;
  pool_ptr p = pool_create(config(1), c);
  ASSERT_TRUE(p);
  // Claimed while the helper is paused: the owner runs it, the helper never.
  test_ptr claimed = make_job(1, "\x01");
  pool_pause(*p);
  submit(*p, claimed);
  ASSERT_TRUE(pool_claim(*p, *claimed));
  pool_resume(*p);
  EXPECT_FALSE(pool_claim(*p, *claimed));
  // A job the helper runs cannot be claimed; it waits for one only the
  // owner can run (the one helper is inside it), which the owner runs
  // while it waits.
  std::atomic<bool> open{false};
  test_ptr busy = make_job(2, "\x02"), second = make_job(3, "\x03");
  busy->gate = &open;
  submit(*p, busy);
  ASSERT_TRUE(eventually([&] { return busy->is(job_state::running); }));
  EXPECT_FALSE(pool_claim(*p, *busy));
  open = true;
  wait_taken(*p, busy);
  test_ptr waiting = make_job(4, "\x04"), helped = make_job(5, "\x05");
  waiting->after = helped.get();
  submit(*p, waiting);
  ASSERT_TRUE(eventually([&] { return waiting->is(job_state::running); }));
  submit(*p, helped);
  take(*p, c, waiting, true);
  EXPECT_EQ(helped->worker, -1);
  EXPECT_EQ(waiting->worker, 0);
  take(*p, c, helped);
  // The claimed job, run now by the owner.
  std::vector<job_ptr> more;
  c.record(claimed, -1, more, false);
  claimed->move(job_state::running, job_state::done);
  pool_release(*p, *claimed);
  EXPECT_EQ(claimed->runs.load(), 1);
  EXPECT_EQ(claimed->worker, -1);
  pool_release(*p, *busy);
  EXPECT_EQ(pool_usage_of(*p).jobs, 0u);
}

TEST(pool, the_window_holds_helpers_back_until_the_owner_releases) {
  recorder c;
  {
    // Two jobs ahead at most: the third waits for a release.
    pool_ptr p = pool_create(config(2, 2), c);
    ASSERT_TRUE(p);
    const std::vector<test_ptr> j = submit_paused(*p, 4);
    wait_taken(*p, j[0]);
    wait_taken(*p, j[1]);
    EXPECT_EQ(pool_usage_of(*p).jobs, 2u);
    EXPECT_TRUE(j[2]->is(job_state::queued));
    pool_release(*p, *j[0]);
    wait_taken(*p, j[2]);
    EXPECT_TRUE(j[3]->is(job_state::queued));
    pool_release(*p, *j[1]);
    pool_release(*p, *j[2]);
    wait_taken(*p, j[3]);
    pool_release(*p, *j[3]);
  }
  {
    // 100 bytes, and jobs that hold 60 once run: the second fills the
    // window and the helper stops; it takes the third once releases bring
    // the bytes under a quarter.
    pool_ptr p = pool_create(config(1, 1000, 100), c);
    ASSERT_TRUE(p);
    const std::vector<test_ptr> j = submit_paused(*p, 3, 60);
    wait_taken(*p, j[0]);
    wait_taken(*p, j[1]);
    EXPECT_EQ(pool_usage_of(*p).bytes, 120u);
    EXPECT_TRUE(j[2]->is(job_state::queued));
    pool_release(*p, *j[0]);
    pool_release(*p, *j[1]);
    wait_taken(*p, j[2]);
    pool_release(*p, *j[2]);
    EXPECT_EQ(pool_usage_of(*p).bytes, 0u);
  }
}

TEST(pool, reserve_stops_at_half_the_bytes_and_starts_again_under_a_quarter) {
  recorder c;
  pool_ptr p = pool_create(config(1, 1000, 100), c);
  ASSERT_TRUE(p);
  // Each row charges a new job, or releases the one charged release_back
  // charges ago, then asks for 7 as the owner and as a helper.  The owner
  // is held back only at three quarters of the window: the jobs it offers
  // are next in its order, and the bytes that hold the helpers back may all
  // be later ones.
  struct row {
    int charge, release_back;
    std::size_t bytes, given, owner_given;
  };
  const row rows[] = {
      {0, 0, 0, 7, 7},   {10, 0, 10, 7, 7}, {20, 0, 30, 7, 7},
      {20, 0, 50, 0, 7},  // half: helpers held back
      {0, 1, 30, 0, 7},   // a quarter or more: still held
      {0, 3, 20, 7, 7},   // under a quarter: offering again
      {29, 0, 49, 7, 7},  // and up to half
      {25, 0, 74, 0, 7},  // the owner up to three quarters
      {1, 0, 75, 0, 0},
  };
  std::vector<test_ptr> charged;
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.charge) + " " + std::to_string(r.release_back));
    if (r.charge) {
      charged.push_back(make_job(0, ""));
      pool_charge(*p, *charged.back(), std::size_t(r.charge));
    }
    if (r.release_back) pool_release(*p, *charged[charged.size() - std::size_t(r.release_back)]);
    EXPECT_EQ(pool_usage_of(*p).bytes, r.bytes);
    EXPECT_EQ(pool_reserve(*p, 7, true), r.owner_given);
    EXPECT_EQ(pool_reserve(*p, 7, false), r.given);
  }
  for (const test_ptr& j : charged) pool_release(*p, *j);
}

TEST(pool, a_job_made_on_a_helper_runs_at_once_while_the_window_has_room) {
  for (const std::size_t window : {std::size_t(1), std::size_t(10)}) {
    SCOPED_TRACE(window);
    recorder c;
    pool_ptr p = pool_create(config(1, window), c);
    ASSERT_TRUE(p);
    c.pool = p.get();
    test_ptr parent = make_job(1, "\x01");
    parent->makes = 2;
    parent->run_made = true;
    submit(*p, parent);
    wait_taken(*p, parent);
    // With a window of one the parent fills it: its jobs are queued.
    for (std::size_t i = 0; i < parent->made.size(); ++i) {
      const test_ptr& m = parent->made[i];
      EXPECT_EQ(parent->made_ran_at_once[i], window > 1);
      if (window > 1) {
        EXPECT_TRUE(m->is(job_state::done));
        EXPECT_EQ(m->worker, 0);
      }
    }
    pool_release(*p, *parent);
    for (const test_ptr& m : parent->made) take(*p, c, m);
    for (const test_ptr& m : parent->made) EXPECT_EQ(m->runs.load(), 1);
    EXPECT_EQ(pool_usage_of(*p).jobs, 0u);
  }
}

TEST(pool, cancel_and_destroy_drop_the_queue_once_the_running_job_is_done) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
    recorder c;
    pool_ptr p = pool_create(config(1), c);
    ASSERT_TRUE(p);
    std::atomic<bool> open{false};
    test_ptr running = make_job(1, "\x01"), queued = make_job(2, "\x02");
    running->gate = &open;
    submit(*p, running);
    ASSERT_TRUE(eventually([&] { return running->is(job_state::running); }));
    submit(*p, queued);
    std::atomic<bool> returned{false};
    std::thread other([&] {
      if (destroy) {
        p.reset();
      } else {
        pool_cancel(*p);
      }
      returned = true;
    });
    if (destroy) {
      // Destroying drops the queue at once, then waits for the job.
      EXPECT_TRUE(eventually([&] { return queued->is(job_state::cancelled); }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(returned.load());
    EXPECT_TRUE(running->is(job_state::running));
    open = true;
    other.join();
    EXPECT_TRUE(running->is(job_state::done));
    EXPECT_TRUE(queued->is(job_state::cancelled));
    EXPECT_EQ(queued->runs.load(), 0);
    if (destroy) continue;
    // A pool cancelled takes new jobs again.
    pool_release(*p, *running);
    test_ptr next = make_job(3, "\x03");
    submit(*p, next);
    wait_taken(*p, next);
    pool_release(*p, *next);
    EXPECT_EQ(pool_usage_of(*p).jobs, 0u);
  }
}

TEST(pool, every_piece_of_shared_work_runs_once_before_share_returns) {
  recorder c;
  pool_ptr p = pool_create(config(4), c);
  ASSERT_TRUE(p);
  std::vector<std::atomic<int>> ran(1000);
  help_task t;
  t.context = &ran;
  t.pieces = ran.size();
  t.run = [](void* context, std::size_t piece) { (*static_cast<std::vector<std::atomic<int>>*>(context))[piece]++; };
  pool_share(*p, t);
  for (std::size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i].load(), 1) << i;
}

std::atomic<int> starts_left{0};
bool start_some(host::thread& t, void (*fn)(void*), void* arg, std::size_t stack) {
  if (starts_left.fetch_sub(1) <= 0) return false;
  return t.start(fn, arg, stack);
}

TEST(pool, threads_that_do_not_start_leave_the_pool_smaller_or_absent) {
  recorder c;
  EXPECT_FALSE(pool_create(config(0), c));
  struct row {
    int threads, busy, starts, at_first, once_reads_wait;  // at_first 0: no pool
  };
  const row rows[] = {
      {4, 0, 100, 4, 4}, {4, 0, 0, 0, 0}, {4, 0, 2, 2, 2},
      // The reading helpers start when reads first wait; those that start.
      {3, 1, 100, 1, 3}, {4, 1, 2, 1, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.threads) + " " + std::to_string(r.busy) + " " + std::to_string(r.starts));
    starts_left = r.starts;
    pool_config cfg = config(r.threads);
    cfg.busy_threads = r.busy;
    cfg.start = start_some;
    pool_ptr p = pool_create(cfg, c);
    ASSERT_EQ(p != nullptr, r.at_first > 0);
    if (!p) continue;
    EXPECT_EQ(pool_threads(*p), r.at_first);
    for (int i = 0; i < 4; ++i) pool_note_read(*p, read_wait::waited);
    EXPECT_EQ(pool_threads(*p), r.once_reads_wait);
    // Those started run jobs.
    test_ptr j = make_job(1, "\x01");
    submit(*p, j);
    wait_taken(*p, j);
    pool_release(*p, *j);
  }
}

// Reads that wait bring in the threads up to wait_threads, only reads
// mostly slow the rest; once reads are fast again those take no job.
TEST(pool, slow_reads_bring_in_the_threads_that_waiting_reads_leave_out) {
  recorder c;
  pool_config cfg = config(3);
  cfg.busy_threads = 1;
  cfg.wait_threads = 2;
  pool_ptr p = pool_create(cfg, c);
  ASSERT_TRUE(p);
  EXPECT_EQ(pool_threads(*p), 1);
  for (int i = 0; i < 4; ++i) pool_note_read(*p, read_wait::waited);
  EXPECT_EQ(pool_threads(*p), 2);
  // The two threads each held by a job, a third job stays queued.
  std::atomic<bool> gate{false};
  test_ptr a = make_job(1, "\x01"), b = make_job(2, "\x02"), x = make_job(3, "\x03"), y = make_job(4, "\x04");
  a->gate = &gate;
  b->gate = &gate;
  submit(*p, a);
  submit(*p, b);
  ASSERT_TRUE(eventually([&] { return !a->is(job_state::queued) && !b->is(job_state::queued); }));
  submit(*p, x);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(x->is(job_state::queued));
  // One slow read in four (as where local reads are put off a processor
  // now and then) is not enough; most reads slow are.
  for (int i = 0; i < 400; ++i) pool_note_read(*p, i % 4 == 0 ? read_wait::slow : read_wait::none);
  EXPECT_EQ(pool_threads(*p), 2);
  EXPECT_TRUE(x->is(job_state::queued));
  for (int i = 0; i < 16; ++i) pool_note_read(*p, read_wait::slow);
  EXPECT_EQ(pool_threads(*p), 3);
  wait_taken(*p, x);
  EXPECT_EQ(x->worker, 2);
  pool_release(*p, *x);
  // Reads from the cache again: neither reading helper takes y.
  for (int i = 0; i < 100; ++i) pool_note_read(*p, read_wait::none);
  submit(*p, y);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(y->is(job_state::queued));
  gate = true;
  for (const test_ptr& j : {a, b, y}) {
    wait_taken(*p, j);
    pool_release(*p, *j);
  }
  EXPECT_EQ(y->worker, 0);
}

}  // namespace
