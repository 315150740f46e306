// The walk engine in process, over a volume held in memory: helpers change
// nothing of what is written, whatever faults the volume injects; the
// descriptor cache keeps the opens near those of a walk without pressure;
// what the helpers hold ahead stays within the window.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "output/output.h"
#include "search/search.h"
#include "settings.h"
#include "support/memory_volume.h"
#include "support/zip_writer.h"

// The heap this test program holds, and the most it held since the last
// reset, for the bound on a walk's memory.
namespace {
std::atomic<long long> heap_now{0};
std::atomic<long long> heap_most{0};
constexpr std::size_t heap_head = 16;
// Allocations made so far; and while fail_countdown is above zero, the
// allocation that brings it to zero throws bad_alloc.
std::atomic<long> allocations{0};
std::atomic<long> fail_countdown{0};
// While helpers_fail is set, only the allocations of threads other than
// the test's own (the helpers) count down, and are counted here.
const std::thread::id test_thread = std::this_thread::get_id();
std::atomic<bool> helpers_fail{false};
std::atomic<long> helper_allocations{0};

void* counted_new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const bool on_helpers = helpers_fail.load(std::memory_order_relaxed);
  const bool counts = !on_helpers || std::this_thread::get_id() != test_thread;
  if (on_helpers && counts) helper_allocations.fetch_add(1, std::memory_order_relaxed);
  for (long c = counts ? fail_countdown.load() : 0; c > 0;)
    if (fail_countdown.compare_exchange_weak(c, c - 1)) {
      if (c == 1) throw std::bad_alloc();
      break;
    }
  void* p = std::malloc(n + heap_head);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  const long long now = heap_now.fetch_add((long long)n) + (long long)n;
  for (long long m = heap_most.load(); now > m && !heap_most.compare_exchange_weak(m, now);) {
  }
  return static_cast<char*>(p) + heap_head;
}
void counted_delete(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - heap_head;
  heap_now.fetch_sub((long long)*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}
}  // namespace

void* operator new(std::size_t n) { return counted_new(n); }
void* operator new[](std::size_t n) { return counted_new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace {

struct walk_result {
  walk_end end = walk_end::done;
  std::string out;
  walk_stats stats;
  long opens = 0;
  long byte_opens = 0;  // files whose bytes were asked for
  long long heap = 0;   // the most the heap grew during the walk
  std::string notes;
  long allocations = 0;  // made by the search
};

settings list_all() {
  settings s;
  s.list_mode = true;
  return s;
}

walk_result walk(memory_volume& vol, int helpers, settings s, std::vector<const char*> patterns,
                 walk_options o = {}, long fail_allocation = 0) {
  walk_result r;
  s.helpers = helpers;
  std::FILE* f = std::tmpfile();
  if (!f) {
    ADD_FAILURE() << "no temporary file";
    return r;
  }
  s.out_stream = f;
  vol.opens = 0;
  vol.byte_opens = 0;
  vol.reads = 0;
  {
    results_writer out(f, nullptr, false);
    progress_line progress(false, 80);
    const long long base = heap_now.load();
    heap_most = base;
    {
      walker w(s, out, progress, o);
      const long before = allocations.load();
      fail_countdown = fail_allocation;
      r.end = w.search({&vol, "D:\\", ""}, patterns);
      fail_countdown = 0;
      r.allocations = allocations.load() - before;
      r.stats = w.stats();
      r.notes = w.notes();
    }
    r.heap = heap_most.load() - base;
    out.finish();
  }
  r.opens = vol.opens.load();
  r.byte_opens = vol.byte_opens.load();
  EXPECT_EQ(vol.open_now.load(), 0) << "a directory was left open";
  std::rewind(f);
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) r.out.append(buf, n);
  std::fclose(f);
  return r;
}

// A tree of the shapes the walk treats apart: levels of directories, one
// directory of more subdirectories than are made at once, one whose
// details are fetched by several threads, one a helper leaves to the
// writer for its size, slow ones, and entries that vanish once listed.
void build_mixed(memory_volume& v) {
  mem_node* r = v.root();
  v.file(r, "TOP.BAK", 10);
  int n = 0;
  for (int a = 0; a < 6; ++a) {
    mem_node* da = v.dir(r, (a % 2 ? "slowA" : "A") + std::to_string(a));
    for (int b = 0; b < 7; ++b) {
      mem_node* db = v.dir(da, (b == 3 ? "slowB" : "B") + std::to_string(b));
      v.file(db, "gone" + std::to_string(b) + ".bak", 5);
      v.dir(db, "goneDIR");
      for (int c = 0; c < 5; ++c) {
        mem_node* dc = v.dir(db, "C" + std::to_string(c));
        ++n;
        v.file(dc, "F" + std::to_string(n) + ".BAK", std::uint64_t(n) * 997 % 5000, FDATE(0x2000 + n % 300));
        if (c % 2) v.file(dc, "main.c", std::uint64_t(n));
      }
    }
  }
  mem_node* wide = v.dir(r, "wide");
  for (int i = 0; i < 150; ++i) v.file(v.dir(wide, "w" + std::to_string(i)), "x.bak", std::uint64_t(i));
  mem_node* many = v.dir(r, "many");
  for (int i = 0; i < 3000; ++i) v.file(many, "M" + std::to_string(i) + ".DAT", std::uint64_t(i));
  mem_node* big = v.dir(r, "big");
  for (int i = 0; i < 17000; ++i) v.file(big, "G" + std::to_string(i) + ".DAT", std::uint64_t(i % 100));
  v.file(v.dir(big, "under"), "u.bak", 1);
}

struct job {
  const char* what;
  settings s;
  std::vector<const char*> patterns;
};

std::vector<job> jobs() {
  settings report;
  settings sized = list_all();
  sized.min_size = 1000;
  return {{"list of everything", list_all(), {"*"}},
          {"report of two patterns", report, {"*.BAK", "*.c"}},
          {"list by size", sized, {"*.*"}}};
}

TEST(walk_engine, helpers_write_the_bytes_of_one_thread) {
  memory_volume v;
  v.slow = std::chrono::microseconds(300);
  build_mixed(v);
  for (const job& j : jobs()) {
    SCOPED_TRACE(j.what);
    walk_result alone = walk(v, 0, j.s, j.patterns);
    ASSERT_EQ(alone.end, walk_end::done);
    ASSERT_FALSE(alone.out.empty());
    for (int helpers : {1, 3, 8}) {
      SCOPED_TRACE("helpers " + std::to_string(helpers));
      walk_result r = walk(v, helpers, j.s, j.patterns);
      EXPECT_EQ(r.end, walk_end::done);
      EXPECT_EQ(r.out, alone.out);
    }
  }
}

// A directory takes its first subdirectories that hold none of their own
// at once; the first that holds some stays a node, and so do those after
// it.  Every directory is still read once, and the results keep the walk's
// order whoever runs what.
TEST(walk_engine, leaves_taken_at_once_are_read_once_in_walk_order) {
  memory_volume v;
  mem_node* p = v.dir(v.root(), "P");
  v.file(v.dir(p, "L1"), "a.bak", 1);
  v.dir(p, "L2");
  mem_node* n = v.dir(p, "N");
  v.file(n, "n.bak", 2);
  v.file(v.dir(n, "N1"), "x.bak", 3);
  v.file(v.dir(n, "N2"), "y.bak", 4);
  v.file(v.dir(p, "L3"), "b.bak", 5);
  v.file(p, "p.bak", 6);
  const std::string want =
      "D:\\P\\p.bak\nD:\\P\\L1\\a.bak\nD:\\P\\N\\n.bak\nD:\\P\\N\\N1\\x.bak\n"
      "D:\\P\\N\\N2\\y.bak\nD:\\P\\L3\\b.bak\n";
  for (int helpers : {0, 1, 3}) {
    SCOPED_TRACE("helpers " + std::to_string(helpers));
    walk_result r = walk(v, helpers, list_all(), {"*"});
    EXPECT_EQ(r.end, walk_end::done);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(v.reads.load(), 8) << "the drive's top and its 7 directories, each once";
  }
}

// On a disk whose every read waits, the reading helpers join the one
// helper, so that more directories are read at once than two threads
// read; what is written stays that of one thread.
TEST(walk_engine, reads_that_wait_bring_the_reading_helpers_in) {
  memory_volume v;
  mem_node* r = v.root();
  for (int a = 0; a < 8; ++a) {
    mem_node* da = v.dir(r, "A" + std::to_string(a));
    for (int b = 0; b < 8; ++b) v.file(v.dir(da, "B" + std::to_string(b)), "F.BAK", std::uint64_t(a * 8 + b));
  }
  v.every_read = std::chrono::microseconds(2000);
  walk_result alone = walk(v, 0, list_all(), {"*"});
  ASSERT_EQ(alone.end, walk_end::done);
  settings s = list_all();
  s.read_helpers = 7;
  v.most_reading = 0;
  walk_result r1 = walk(v, 1, s, {"*"});
  EXPECT_EQ(r1.end, walk_end::done);
  EXPECT_EQ(r1.out, alone.out);
  EXPECT_GE(v.most_reading.load(), 3);
}

// Slow reads (2 ms each) bring in the reading helpers past those that
// reads that wait do: more directories are read at once than the helper,
// the 7 of the first kind and the writer, both where 96 directories hold
// subdirectories of their own and where 128 leaves lie below two, which
// the thread that read their parent no longer reads one after another.
TEST(walk_engine, slow_reads_bring_in_more_reading_helpers) {
  for (const bool leaves : {false, true}) {
    SCOPED_TRACE(leaves ? "leaves" : "subdirectories");
    memory_volume v;
    mem_node* r = v.root();
    for (int a = 0; a < (leaves ? 2 : 32); ++a) {
      mem_node* da = v.dir(r, "A" + std::to_string(a));
      for (int b = 0; b < (leaves ? 64 : 2); ++b) {
        mem_node* db = v.dir(da, "B" + std::to_string(b));
        v.file(leaves ? db : v.dir(db, "C"), "F.BAK", std::vector<unsigned char>{1});
      }
    }
    v.every_read = std::chrono::microseconds(2000);
    walk_result alone = walk(v, 0, list_all(), {"*"});
    ASSERT_EQ(alone.end, walk_end::done);
    settings s = list_all();
    s.read_helpers = 15;
    v.most_reading = 0;
    walk_result r1 = walk(v, 1, s, {"*"});
    EXPECT_EQ(r1.end, walk_end::done);
    EXPECT_EQ(r1.out, alone.out);
    EXPECT_GE(v.most_reading.load(), 10);
    if (leaves) continue;
    // Under descriptor pressure (100 descriptors) they do not start, so
    // that the descriptor cache holds what it held without them.
    v.most_reading = 0;
    walk_result few = walk(v, 1, s, {"*"}, walk_options{100, nullptr, 0});
    EXPECT_EQ(few.end, walk_end::done);
    EXPECT_EQ(few.out, alone.out);
    EXPECT_LE(v.most_reading.load(), 9);
  }
}

// How many reading helpers a run starts beside its helpers: enough for 64
// threads in all to read at once; none when the run asks for a count
// (TRAWLEX_THREADS) or the walk has no helper.  Of them, those that read
// while reads wait: enough for twice the helpers (at least 8, at most 16).
TEST(walk_engine, reading_helpers_beside_the_helpers) {
  struct row {
    int asked;  // -1: no count asked
    int helpers, reading, waiting;
  };
  for (const row& r : {row{-1, 1, 63, 7}, row{-1, 4, 60, 4}, row{-1, 8, 56, 8}, row{-1, 0, 0, 0}, row{3, 3, 0, 0},
                       row{0, 0, 0, 0}}) {
    SCOPED_TRACE(std::to_string(r.asked) + " asked, " + std::to_string(r.helpers) + " helpers");
    EXPECT_EQ(walk_read_helpers(r.asked, r.helpers), r.reading);
    EXPECT_EQ(walk_waiting_helpers(r.helpers, r.reading), r.waiting);
  }
  // Fewer reading helpers asked than the waiting reads want: all of them.
  EXPECT_EQ(walk_waiting_helpers(1, 3), 3);
}

TEST(walk_engine, memory_running_out_on_a_helper_leaves_the_directory_to_the_writer) {
  memory_volume v;
  build_mixed(v);
  walk_result alone = walk(v, 0, list_all(), {"*"});
  v.helper_throws = 40;
  walk_result r = walk(v, 4, list_all(), {"*"});
  EXPECT_EQ(r.end, walk_end::done);
  EXPECT_EQ(r.out, alone.out);
  v.helper_throws = 0;
}

TEST(walk_engine, memory_running_out_on_the_writer_ends_the_walk) {
  for (int helpers : {0, 3}) {
    SCOPED_TRACE("helpers " + std::to_string(helpers));
    memory_volume v;
    build_mixed(v);
    v.writer_throws = 1;
    walk_result r = walk(v, helpers, list_all(), {"*"});
    EXPECT_EQ(r.end, walk_end::no_memory);
  }
}

// Memory that runs out at any one allocation of a walk on one thread,
// while it keeps directories for the subdirectories still to open below
// them (a folder's leaves read at once among them): the walk gives its
// answer or ends for want of memory, and every directory kept is forgotten
// before its node goes (the cache checks it as it ends, where assertions
// are on).
TEST(walk_engine, memory_running_out_at_any_allocation_forgets_every_directory_kept) {
  memory_volume v;
  mem_node* r = v.root();
  for (int a = 0; a < 3; ++a) {
    mem_node* da = v.dir(r, "A" + std::to_string(a));
    v.file(da, "a.bak", 1);
    for (int b = 0; b < 3; ++b) {
      mem_node* db = v.dir(da, "B" + std::to_string(b));
      v.file(db, "b.bak", 2);
      for (int c = 0; c < 2; ++c) v.file(v.dir(db, "C" + std::to_string(c)), "c.bak", 3);
    }
  }
  const walk_result whole = walk(v, 0, list_all(), {"*"});
  ASSERT_EQ(whole.end, walk_end::done);
  ASSERT_GT(whole.allocations, 20);
  for (long n = 1; n <= whole.allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(whole.allocations));
    const walk_result got = walk(v, 0, list_all(), {"*"}, {}, n);
    if (got.end == walk_end::done) {
      EXPECT_EQ(got.out, whole.out);
    } else {
      EXPECT_EQ(got.end, walk_end::no_memory);
    }
  }
}

// The probe of descriptor pressure: a way down of 120 levels with 70 leaf
// directories beside each level's next one, so that every level waits
// with its directory open while the walk is below it.
void build_deep(memory_volume& v) {
  mem_node* at = v.root();
  for (int level = 0; level < 120; ++level) {
    for (int leaf = 0; leaf < 70; ++leaf) {
      // The way down stands among the leaves, not first or last.
      if (leaf == 35) {
        mem_node* next = v.dir(at, "L");
        v.file(at, "f.txt", std::uint64_t(level));
        for (int k = 0; k < 70; ++k)
          if (k != 35) v.dir(at, "d" + std::to_string(k));
        at = next;
        break;
      }
    }
  }
  v.file(at, "bottom.txt", 1);
}

TEST(walk_engine, few_descriptors_reopen_from_the_nearest_open_ancestor) {
  memory_volume v;
  build_deep(v);
  walk_result free_run = walk(v, 0, list_all(), {"*"});
  ASSERT_EQ(free_run.end, walk_end::done);
  ASSERT_NE(free_run.out.find("bottom.txt"), std::string::npos);
  struct pressure {
    const char* what;
    int helpers;
    long limit;     // the process's limit as the walker reads it
    long max_open;  // the directories the volume lets be open (0: no limit)
  };
  const pressure cases[] = {
      {"limit 100, 8 helpers", 8, 100, 100 - 10},
      {"limit 120, 8 helpers", 8, 120, 120 - 10},
      {"limit 100, one thread", 0, 100, 100 - 10},
      // The limit is unknown: every shortage is an open that fails.
      {"no descriptor past 40, 8 helpers", 8, -1, 40},
      {"no descriptor past 40, one thread", 0, -1, 40},
  };
  for (const pressure& p : cases) {
    SCOPED_TRACE(p.what);
    walk_result unlimited = walk(v, p.helpers, list_all(), {"*"});
    v.max_open = p.max_open;
    v.most_open = 0;
    walk_result r = walk(v, p.helpers, list_all(), {"*"}, {p.limit, nullptr, 0});
    v.max_open = 0;
    EXPECT_EQ(r.end, walk_end::done);
    EXPECT_EQ(r.out, free_run.out);
    EXPECT_LE(double(r.opens), 1.2 * double(unlimited.opens)) << "unlimited " << unlimited.opens;
    if (p.max_open > 0) {
      EXPECT_LE(v.most_open.load(), p.max_open);
    }
    v.most_open = 0;
  }
}

TEST(walk_engine, descriptors_that_never_suffice_end_the_walk) {
  for (int helpers : {0, 3}) {
    SCOPED_TRACE("helpers " + std::to_string(helpers));
    memory_volume v;
    build_mixed(v);
    v.max_open = 1;
    walk_result r = walk(v, helpers, list_all(), {"*"});
    EXPECT_EQ(r.end, walk_end::no_descriptors);
  }
}

TEST(walk_engine, an_endless_tree_holds_no_more_than_the_window) {
  // Two entries lead into the same directory: each level doubles, without
  // end but for the path's limit.  The directories vanish after 40,000
  // reads, so that the walk ends.
  memory_volume v;
  mem_node* loop = v.dir(v.root(), "X");
  v.link(loop, "A", loop);
  v.link(loop, "B", loop);
  v.file(loop, "file.txt", 3);
  // The writer's own way down, as deep as the longest path, is held
  // whatever the helpers (with them each node of it also holds its place in
  // walk order); beside it the helpers hold no more than the window's bytes.
  v.reads_until_gone = 40000;
  const walk_result alone = walk(v, 0, list_all(), {"nothing.at.all"});
  for (int helpers : {2, 8}) {
    SCOPED_TRACE("helpers " + std::to_string(helpers));
    v.reads_until_gone = 40000;
    walk_result r = walk(v, helpers, list_all(), {"nothing.at.all"});
    EXPECT_EQ(r.end, walk_end::done);
    EXPECT_EQ(r.out, "");
    EXPECT_GE(v.reads.load(), 40000);
    EXPECT_LE(r.stats.most_window_nodes, std::size_t(1024));
    // Bytes are counted as nodes are offered and grow as they run: up to
    // one node's results per helper past the bound.
    EXPECT_LE(r.stats.most_window_bytes, (std::size_t(2) << 20) + std::size_t(helpers) * 65536);
    v.reads_until_gone = 40000;
    walk_result narrow = walk(v, helpers, list_all(), {"nothing.at.all"}, {-1, nullptr, 65536});
    EXPECT_LE(r.heap - narrow.heap, (2LL << 20) + helpers * (128LL << 10))
        << "the heap grew by " << r.heap << ", with a window of 64 KiB by " << narrow.heap;
    EXPECT_LE(r.heap, 2 * alone.heap) << "the heap grew by " << r.heap << ", on one thread by " << alone.heap;
  }
}

// Starts helpers until the third, which fails or throws.
bool third_fails(host::thread& t, void (*fn)(void*), void* arg, std::size_t stack) {
  static std::atomic<int> count{0};
  if (count.fetch_add(1) % 3 == 2) return false;
  return t.start(fn, arg, stack);
}
bool third_throws(host::thread& t, void (*fn)(void*), void* arg, std::size_t stack) {
  static std::atomic<int> count{0};
  if (count.fetch_add(1) % 3 == 2) throw std::bad_alloc();
  return t.start(fn, arg, stack);
}

TEST(walk_engine, a_helper_that_cannot_start_leaves_none_waiting) {
  memory_volume v;
  build_mixed(v);
  walk_result alone = walk(v, 0, list_all(), {"*"});
  // The host refuses a thread: the walk goes on with those started.
  walk_result fewer = walk(v, 8, list_all(), {"*"}, {-1, third_fails, 0});
  EXPECT_EQ(fewer.end, walk_end::done);
  EXPECT_EQ(fewer.out, alone.out);
  // Memory runs out while starting one (the first search starts them):
  // the search ends for want of memory, and the helpers started before
  // are joined (the test would hang otherwise).
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(f);
  {
    results_writer out(f, nullptr, false);
    progress_line progress(false, 80);
    settings s = list_all();
    s.helpers = 8;
    s.out_stream = f;
    walker w(s, out, progress, {-1, third_throws, 0});
    const std::vector<const char*> all = {"*"};
    EXPECT_EQ(w.search({&v, "D:\\", ""}, all), walk_end::no_memory);
  }
  std::fclose(f);
}

std::atomic<int> threads_started{0};
bool counted_start(host::thread& t, void (*fn)(void*), void* arg, std::size_t stack) {
  threads_started.fetch_add(1);
  return t.start(fn, arg, stack);
}

// An archive drive's tree is in memory: its walk starts no helper, whose
// hand-offs would only slow the writer, unless it enters the media among
// its files; the walk of another drive starts them.
TEST(walk_engine, an_archive_drive_is_walked_by_the_writer_alone) {
  memory_volume v;
  build_mixed(v);
  struct row {
    std::uint64_t archive_size;
    bool archives;
    bool helpers_started;
  };
  for (const row& r : {row{0, false, true}, row{50000, false, false}, row{50000, true, true}}) {
    SCOPED_TRACE(std::to_string(r.archive_size) + " bytes, archives " + (r.archives ? "entered" : "not entered"));
    v.archive_size = r.archive_size;
    settings s = list_all();
    s.archives = r.archives;
    const walk_result alone = walk(v, 0, s, {"*"});
    threads_started = 0;
    const walk_result got = walk(v, 4, s, {"*"}, {-1, counted_start, 0});
    EXPECT_EQ(got.end, walk_end::done);
    EXPECT_EQ(got.out, alone.out);
    EXPECT_EQ(threads_started.load() > 0, r.helpers_started);
  }
}

// --- media entered: archives in the volume's files, archives in them ---

using zip_writer::bytes;

bytes text(const std::string& words, int times) {
  std::string b;
  b.reserve(words.size() * std::size_t(times));
  for (int i = 0; i < times; ++i) b += words;
  return bytes(b.begin(), b.end());
}

// A ZIP of three levels, its names numbered by `id`: a folder with a
// deflated program, a stored ZIP in a folder and a deflated one, each
// holding a folder and a ZIP (stored in the stored one, deflated in the
// deflated one) that holds one file.  The deflated one holds `filler`
// too, so that copies held past their use would show in the heap.
bytes three_levels(const std::string& id, const bytes& filler) {
  const auto third = [&](const std::string& at) {
    return zip_writer::zip({{"LEAF" + id + at + ".TXT", text("leaf " + at, 20), at == "P"}});
  };
  const auto second = [&](const std::string& at, bool deflated) {
    return zip_writer::zip({{"GAME/", {}},
                            {"GAME/G" + id + at + ".DAT", deflated ? filler : text("game data ", 40)},
                            {"NOTE.TXT", text("note", 3)},
                            {"DEEP.ZIP", third(at), deflated}});
  };
  return zip_writer::zip({{"README.TXT", text("read me ", 8)},
                          {"DOC/", {}},
                          {"DOC/SETUP" + id + ".EXE", text("MZ setup ", 100), true},
                          {"SUB/STORED.ZIP", second("S", false)},
                          {"PACKED.ZIP", second("P", true), true}});
}

// 40 folders of 5 such ZIPs beside a plain file and a file that is no
// archive; each deflated inner ZIP inflates to 34 KiB.
void build_media(memory_volume& v) {
  const bytes filler = text("game data ", 3400);
  for (int f = 0; f < 40; ++f) {
    mem_node* d = v.dir(v.root(), "F" + std::to_string(f));
    v.file(d, "PLAIN.TXT", std::uint64_t(f));
    v.file(d, "NOTZIP.ZIP", text("not an archive ", 10));
    for (int a = 0; a < 5; ++a) {
      const std::string id = std::to_string(f) + "_" + std::to_string(a);
      v.file(d, "A" + std::to_string(a) + ".ZIP", three_levels(id, filler), FDATE(0x2000 + f));
    }
  }
}

settings entering(settings s) {
  s.archives = true;
  return s;
}

// Nested archives come out as one thread writes them, whatever the
// helpers, for a list and a report alike.  The helpers open no more than
// a fifth more than one thread does (only a node a helper gives back to the
// writer, for want of memory or of room to inflate, is opened again; the
// volumes entered are held by their nodes).  One thread's heap holds one
// folder's listings and one archive's levels with their inflated copies
// (well under 1 MiB; the 200 copies of 34 KiB made over the run would take
// 7 MiB if they were kept); with helpers it grows by at most what they may
// hold ahead, the window of 2 MiB, and 128 KiB of listings and inflate
// state for each.
TEST(walk_engine, media_in_media_are_entered_as_by_one_thread) {
  memory_volume v;
  build_media(v);
  settings report;
  const job media_jobs[] = {{"list of everything", entering(list_all()), {"*"}},
                            {"report of two patterns", entering(report), {"*.TXT", "SETUP*.*"}}};
  for (const job& j : media_jobs) {
    SCOPED_TRACE(j.what);
    const walk_result alone = walk(v, 0, j.s, j.patterns);
    ASSERT_EQ(alone.end, walk_end::done);
    // Every level is entered: the third-level files of both kinds of
    // inner ZIP, in the last archive of the last folder.
    ASSERT_NE(alone.out.find("LEAF39_4S.TXT"), std::string::npos);
    ASSERT_NE(alone.out.find("LEAF39_4P.TXT"), std::string::npos);
    if (j.s.list_mode) {
      EXPECT_NE(alone.out.find("D:\\F39\\A4.ZIP\\SUB\\STORED.ZIP\\DEEP.ZIP\\LEAF39_4S.TXT"),
                std::string::npos);
      EXPECT_NE(alone.out.find("D:\\F39\\A4.ZIP\\PACKED.ZIP\\DEEP.ZIP\\LEAF39_4P.TXT"), std::string::npos);
      EXPECT_NE(alone.out.find("D:\\F0\\A0.ZIP\\PACKED.ZIP\\GAME\\G0_0P.DAT"), std::string::npos);
      EXPECT_EQ(alone.out.find("NOTZIP.ZIP\\"), std::string::npos);
    }
    EXPECT_EQ(alone.byte_opens, 40 * 6) << "every file that may be an archive, once";
    EXPECT_EQ(alone.notes, "");
    EXPECT_LE(alone.heap, 1LL << 20);
    for (int helpers : {1, 3, 8}) {
      SCOPED_TRACE("helpers " + std::to_string(helpers));
      const walk_result r = walk(v, helpers, j.s, j.patterns);
      EXPECT_EQ(r.end, walk_end::done);
      EXPECT_EQ(r.out, alone.out);
      EXPECT_EQ(r.notes, "");
      EXPECT_LE(double(r.opens), 1.2 * double(alone.opens)) << "one thread " << alone.opens;
      EXPECT_LE(double(r.byte_opens), 1.2 * double(alone.byte_opens)) << "one thread " << alone.byte_opens;
      EXPECT_LE(r.heap, alone.heap + (2LL << 20) + helpers * (128LL << 10)) << "one thread " << alone.heap;
    }
  }
}

// An inner deflated ZIP whose bytes would pass the run's bound on the
// copies held at once is listed, not entered, and the notes name it; a
// small one beside it is entered.  The same with helpers.
TEST(walk_engine, an_inner_archive_past_the_held_bound_is_listed_and_noted) {
  memory_volume v;
  const bytes small = zip_writer::zip({{"SMALL.TXT", text("small", 4)}});
  const bytes big = zip_writer::zip({{"HUGE.BIN", bytes(2u << 20, 0)}});
  v.file(v.dir(v.root(), "BOX"), "OUTER.ZIP",
         zip_writer::zip({{"BIG.ZIP", big, true}, {"LITTLE.ZIP", small, true}}));
  settings s = entering(list_all());
  s.inflate_limit = 1u << 20;
  const std::string want =
      "D:\\BOX\\OUTER.ZIP\nD:\\BOX\\OUTER.ZIP\\BIG.ZIP\nD:\\BOX\\OUTER.ZIP\\LITTLE.ZIP\n"
      "D:\\BOX\\OUTER.ZIP\\LITTLE.ZIP\\SMALL.TXT\n";
  const std::string note =
      "D:\\BOX\\OUTER.ZIP\\BIG.ZIP: not entered: the archives inflated in memory would pass 1 MiB\n";
  for (int helpers : {0, 8}) {
    SCOPED_TRACE("helpers " + std::to_string(helpers));
    const walk_result r = walk(v, helpers, s, {"*"});
    EXPECT_EQ(r.end, walk_end::done);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.notes, note);
  }
}

// Memory that runs out on a helper at any one allocation, while it runs a
// folder of media with the folders inside them at once, after it wrote
// the line for a medium it does not enter: the writer runs the folder
// again, and the results and the lines are those of one thread, each line
// once.
TEST(walk_engine, memory_running_out_inside_media_run_at_once_leaves_each_line_once) {
  memory_volume v;
  // The writer takes A, whose leaf is slow to read, while the helpers run
  // the folders after it.
  v.slow = std::chrono::milliseconds(2);
  v.file(v.dir(v.dir(v.root(), "A"), "L"), "slow.txt", 1);
  const bytes seven = text("7z\xbc\xaf\x27\x1c and what follows", 2);
  for (int f = 0; f < 4; ++f) {
    mem_node* d = v.dir(v.root(), "F" + std::to_string(f));
    v.file(d, "BAD.7Z", seven);
    v.file(d, "GOOD.ZIP",
           zip_writer::zip({{"TOP.TXT", text("top", 5)}, {"DIR/", {}}, {"DIR/IN.TXT", text("in", 9), true}}));
  }
  const settings s = entering(list_all());
  const walk_result alone = walk(v, 0, s, {"*"});
  ASSERT_EQ(alone.end, walk_end::done);
  ASSERT_NE(alone.out.find("D:\\F3\\GOOD.ZIP\\DIR\\IN.TXT"), std::string::npos);
  ASSERT_NE(alone.notes.find("D:\\F3\\BAD.7Z: not entered: a 7z archive, which is not read\n"), std::string::npos);
  helpers_fail = true;
  helper_allocations = 0;
  const walk_result whole = walk(v, 2, s, {"*"});
  const long most = helper_allocations.load();
  EXPECT_EQ(whole.out, alone.out);
  for (long n = 1; n <= most + 20; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(most) + " on the helpers");
    const walk_result got = walk(v, 2, s, {"*"}, {}, n);
    EXPECT_EQ(got.end, walk_end::done);
    EXPECT_EQ(got.out, alone.out);
    EXPECT_EQ(got.notes, alone.notes);
  }
  helpers_fail = false;
}

}  // namespace
