// Host files read through a few shared descriptors (reopened_files): every
// read gives the file's bytes however many files share the descriptors and
// however many threads read, a file replaced since it was first opened is
// not read, and a read that finds no descriptor left says so.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "source/source.h"
#include "support/scratch.h"

// Allocations fail on a thread that asks for it: the next one after
// fail_next is set.  Every other allocation of the program is plain.
namespace {
thread_local bool fail_next = false;
}  // namespace

// Every form is replaced, so that each block is given back to the heap it
// came from (a sanitizer's runtime keeps its own otherwise).
void* operator new(std::size_t n) {
  if (fail_next) {
    fail_next = false;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// A file of `size` bytes, byte i being (i * step + seed) mod 256.
std::string make_file(const scratch& dir, const std::string& name, std::size_t size, int seed) {
  std::vector<unsigned char> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(i * 7 + std::size_t(seed));
  const std::string path = dir / name;
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return path;
}

bool holds(const byte_source& s, std::size_t at, int seed) {
  unsigned char b[64];
  if (!s.read(at, sizeof b, b)) return false;
  for (std::size_t i = 0; i < sizeof b; ++i)
    if (b[i] != static_cast<unsigned char>((at + i) * 7 + std::size_t(seed))) return false;
  return true;
}

TEST(reopened_files, more_files_than_descriptors_read_on_many_threads) {
  scratch dir("reopened");
  for (std::size_t capacity : {1, 2}) {
    SCOPED_TRACE(capacity);
    const reopened_files set(capacity);
    std::vector<source_ptr> files;
    for (int i = 0; i < 6; ++i) {
      source_error e = source_error::failed;
      files.push_back(set.open(make_file(dir, "f" + std::to_string(i), 4096, i), &e));
      ASSERT_NE(files.back(), nullptr);
      EXPECT_EQ(e, source_error::none);
      EXPECT_EQ(files.back()->size(), 4096u);
    }
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int n = 0; n < 300; ++n) {
          const int i = (n * 5 + t) % 6;
          if (!holds(*files[std::size_t(i)], std::size_t(n * 13 % 4000), i)) ++wrong[std::size_t(t)];
        }
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    unsigned char past[2];
    EXPECT_FALSE(files[0]->read(4095, 2, past));
    EXPECT_FALSE(set.ran_short());
  }
}

TEST(reopened_files, a_replaced_file_is_not_read_and_a_shortage_is_told) {
  scratch dir("reopened");
  const reopened_files set(1);
  source_error e = source_error::none;
  const source_ptr a = set.open(make_file(dir, "a", 1024, 1), &e);
  const source_ptr b = set.open(make_file(dir, "b", 1024, 2), &e);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(holds(*a, 100, 1));
  // a's name now gives another file: its reads fail (b's descriptor was
  // given up for the try, and none is open now).
  const std::string other = make_file(dir, "other", 1024, 3);
  ASSERT_EQ(std::rename(other.c_str(), (dir / "a").c_str()), 0);
  EXPECT_TRUE(holds(*b, 0, 2));
  EXPECT_FALSE(holds(*a, 0, 1));
  EXPECT_FALSE(set.ran_short());
  // With every descriptor of the process taken, b cannot be opened again.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken{open("/dev/null", O_RDONLY)};
  ASSERT_GE(taken[0], 0);
  for (int fd; (fd = dup(taken[0])) >= 0;) taken.push_back(fd);
  const bool read = holds(*b, 0, 2);
  for (int fd : taken) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_FALSE(read);
  EXPECT_TRUE(set.ran_short());
  EXPECT_TRUE(holds(*b, 0, 2));  // and again once there are
}

TEST(reopened_files, only_plain_files_are_opened) {
  scratch dir("reopened");
  const reopened_files set;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  make_file(dir, "empty", 0, 0);
  struct row {
    std::string path;
    source_error error;
  };
  const row rows[] = {{fifo, source_error::fifo},
                      {"/dev/null", source_error::character_device},
                      {dir.path, source_error::is_directory},
                      {dir / "gone", source_error::not_found},
                      {dir / "empty", source_error::empty}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    source_error e = source_error::none;
    EXPECT_EQ(set.open(r.path, &e), nullptr);
    EXPECT_EQ(e, r.error);
    e = source_error::none;
    EXPECT_EQ(host_file_source(r.path.c_str(), &e), nullptr);
    EXPECT_EQ(e, r.error);
  }
}

// No memory for a file's object while it is reopened: the read fails (the
// walk's handlers take the bad_alloc), and its descriptor slot is free
// again, so that the next read of any file of the set goes on.
TEST(reopened_files, a_failed_allocation_gives_the_descriptor_back) {
  scratch dir("reopened");
  const reopened_files set(1);
  source_error e = source_error::none;
  const source_ptr a = set.open(make_file(dir, "a", 1024, 1), &e);
  const source_ptr b = set.open(make_file(dir, "b", 1024, 2), &e);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(holds(*a, 0, 1));
  fail_next = true;
  EXPECT_THROW(holds(*b, 0, 2), std::bad_alloc);
  fail_next = false;
  // On another thread, so that a read that waits for ever fails the test
  // instead of stopping it.
  std::packaged_task<bool()> again([a, b] { return holds(*b, 0, 2) && holds(*a, 0, 1); });
  std::future<bool> done = again.get_future();
  std::thread(std::move(again)).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a read waits for a lost slot";
  EXPECT_TRUE(done.get());
}

}  // namespace
