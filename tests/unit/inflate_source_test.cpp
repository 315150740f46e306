// A deflated member as a source (inflating_source): reads anywhere give the
// bytes that were deflated, whatever the compression level, block sizes and
// flushes; reading on from the last read inflates nothing twice, and a read
// far back inflates no more than the span between access points; a damaged
// stream fails the reads past the damage; packed bytes outside the member
// are never read; and threads reading at once get the right bytes.

#include "source/inflate_source.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Bytes of several kinds, in runs of a few KiB to a few hundred: random,
// text-like (words from a small list), a repeated short pattern, zeros.
bytes mixed_data(std::size_t size, unsigned seed) {
  static const char* const words[] = {"FILE ", "SETUP.EXE ", "COMMAND.COM ", "the ", "of ", "\r\n", "DISK1 "};
  std::mt19937 rng(seed);
  bytes b;
  b.reserve(size);
  while (b.size() < size) {
    const std::size_t run = std::min<std::size_t>(size - b.size(), 1024 + rng() % (300 << 10));
    const unsigned kind = rng() % 4;
    for (std::size_t i = 0; i < run; ++i) {
      switch (kind) {
        case 0: b.push_back(static_cast<unsigned char>(rng())); break;
        case 1: {
          const char* w = words[rng() % 7];
          for (; *w && i < run; ++w, ++i) b.push_back(static_cast<unsigned char>(*w));
          --i;
          break;
        }
        case 2: b.push_back(static_cast<unsigned char>("ABCDEFG"[i % 7])); break;
        default: b.push_back(0); break;
      }
    }
  }
  return b;
}

struct deflate_way {
  int level;
  int mem_level;  // sets the size of deflate's blocks
  int strategy;
  std::size_t flush_every;  // 0: no flush; else a flush (of kind `flush`) after each so many bytes
  int flush;
};

// data deflated as a raw stream, as a ZIP stores it.
bytes deflated(const bytes& data, const deflate_way& w) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, w.level, Z_DEFLATED, -MAX_WBITS, w.mem_level, w.strategy), Z_OK);
  bytes out(deflateBound(&z, uLong(data.size())) + (data.size() / 1024 + 1) * 16);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  std::size_t at = 0;
  const std::size_t step = w.flush_every ? w.flush_every : data.size();
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const std::size_t n = std::min(step, data.size() - at);
    z.next_in = const_cast<unsigned char*>(data.data() + at);
    z.avail_in = uInt(n);
    at += n;
    rc = deflate(&z, at == data.size() ? Z_FINISH : w.flush);
    EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u);
  }
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// The packed bytes as the middle of a larger source, its neighbours there
// to be caught if read: every read below outside [at, at + length) is
// noted, and while `failing` is set every read fails.
class watched_source final : public byte_source {
 public:
  watched_source(const bytes& packed, std::size_t before, std::size_t after)
      : at(before), length(packed.size()) {
    all_.assign(before, 0x5A);
    all_.insert(all_.end(), packed.begin(), packed.end());
    all_.insert(all_.end(), after, 0xA5);
  }
  std::uint64_t size() const override { return all_.size(); }
  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    if (pos < at || pos + len > at + length) outside.store(true);
    if (failing.load() || pos > all_.size() || all_.size() - pos < len) return false;
    std::memcpy(out, all_.data() + pos, len);
    return true;
  }

  const std::uint64_t at, length;
  mutable std::atomic<bool> outside{false};
  std::atomic<bool> failing{false};

 private:
  bytes all_;
};

struct member {
  std::shared_ptr<watched_source> packed;
  source_ptr src;
  inflate_meter meter;
};

// A source over `packed` (in a larger source) stated to inflate to `size`.
void open_member(member& m, const bytes& packed, std::uint64_t size) {
  m.packed = std::make_shared<watched_source>(packed, 777, 333);
  bool no_memory = true;
  m.src = inflating_source(m.packed, m.packed->at, m.packed->length, size, &m.meter, &no_memory);
  ASSERT_NE(m.src, nullptr);
  EXPECT_FALSE(no_memory);
  EXPECT_EQ(m.src->size(), size);
}

// Whether the len bytes at pos read and equal data's.
bool reads_right(const byte_source& s, const bytes& data, std::size_t pos, std::size_t len) {
  bytes got(len + 1, 0xEE);
  if (!s.read(pos, len, got.data())) return false;
  EXPECT_EQ(got[len], 0xEE) << "written past the buffer at " << pos << "+" << len;
  return std::memcmp(got.data(), data.data() + pos, len) == 0;
}

// The most bytes one block of the stream inflates to.
std::size_t largest_block(const bytes& packed, std::size_t size) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  bytes out(size);
  z.next_in = const_cast<unsigned char*>(packed.data());
  z.avail_in = uInt(packed.size());
  z.next_out = out.data();
  z.avail_out = uInt(size);
  std::size_t last = 0, most = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    rc = inflate(&z, Z_BLOCK);
    const std::size_t at = size - z.avail_out;
    if ((z.data_type & 128) || rc == Z_STREAM_END) {
      most = std::max(most, at - last);
      last = at;
    }
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return most;
}

constexpr std::size_t data_size = std::size_t(6) << 20;

TEST(inflate_source, reads_anywhere_give_the_deflated_bytes) {
  const bytes data = mixed_data(data_size, 1);
  const deflate_way ways[] = {
      {6, 8, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},         // zlib's usual blocks
      {9, 9, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},         // large blocks
      {1, 1, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},         // small blocks, fast matching
      {0, 8, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH},         // stored blocks
      {6, 2, Z_FIXED, 0, Z_NO_FLUSH},                    // fixed codes, blocks ending mid-byte
      {6, 8, Z_HUFFMAN_ONLY, 0, Z_NO_FLUSH},             // literals only
      {6, 8, Z_RLE, 0, Z_NO_FLUSH},                      // runs only
      {5, 8, Z_DEFAULT_STRATEGY, 100000, Z_SYNC_FLUSH},  // empty stored blocks between
      {5, 8, Z_DEFAULT_STRATEGY, 70000, Z_PARTIAL_FLUSH},
      {3, 4, Z_DEFAULT_STRATEGY, 300000, Z_FULL_FLUSH},
  };
  for (const deflate_way& w : ways) {
    SCOPED_TRACE(testing::Message() << "level " << w.level << " mem " << w.mem_level << " strategy "
                                    << w.strategy << " flush " << w.flush << " every " << w.flush_every);
    member m;
    open_member(m, deflated(data, w), data.size());
    std::mt19937 rng(w.level * 100 + w.mem_level);
    // Forward at first (making the points), then anywhere, then the end.
    for (std::size_t pos = 0; pos < data.size(); pos += 1 << 20)
      EXPECT_TRUE(reads_right(*m.src, data, pos, 4096));
    for (int i = 0; i < 150; ++i) {
      const std::size_t len = rng() % 3 == 0 ? rng() % 300000 : rng() % 5000;
      const std::size_t pos = rng() % (data.size() - len + 1);
      ASSERT_TRUE(reads_right(*m.src, data, pos, len)) << "at " << pos << " length " << len;
    }
    EXPECT_TRUE(reads_right(*m.src, data, data.size() - 3, 3));
    EXPECT_TRUE(reads_right(*m.src, data, data.size(), 0));
    unsigned char b[2];
    EXPECT_FALSE(m.src->read(data.size() - 1, 2, b));
    EXPECT_FALSE(m.src->read(data.size() + 1, 0, b));
    EXPECT_FALSE(m.packed->outside.load());
  }
}

TEST(inflate_source, reading_on_inflates_each_byte_once_and_a_read_far_back_at_most_a_span) {
  const bytes data = mixed_data(data_size, 2);
  const bytes packed = deflated(data, {6, 8, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH});
  const std::size_t block = largest_block(packed, data.size());
  member m;
  open_member(m, packed, data.size());
  // Sectors one after the other: every byte inflated once.
  for (std::size_t pos = 0; pos < data.size(); pos += 2048)
    ASSERT_TRUE(reads_right(*m.src, data, pos, std::min<std::size_t>(2048, data.size() - pos)));
  EXPECT_EQ(m.meter.inflated.load(), data.size());
  // Reads of the bytes held (the last 64 KiB inflated, or zlib's window of
  // 32 KiB after a longer read) inflate nothing.
  EXPECT_TRUE(reads_right(*m.src, data, data.size() - 60000, 1000));
  EXPECT_EQ(m.meter.inflated.load(), data.size());
  ASSERT_TRUE(reads_right(*m.src, data, 2000000, 500000));
  const std::uint64_t now = m.meter.inflated.load();
  EXPECT_TRUE(reads_right(*m.src, data, 2500000 - 30000, 10000));
  EXPECT_TRUE(reads_right(*m.src, data, 2500000 - 32768, 10000));
  EXPECT_EQ(m.meter.inflated.load(), now);
  // Short reads one after another inflate ahead only as far as the next.
  for (std::size_t pos = 2500000; pos < 3000000; pos += 1000)
    ASSERT_TRUE(reads_right(*m.src, data, pos, 1000));
  EXPECT_LE(m.meter.inflated.load() - now, std::uint64_t(500000 + (64 << 10)));
  // Far back: from the access point before it.
  const std::uint64_t span = inflate_point_span(data.size());
  EXPECT_EQ(span, std::uint64_t(1) << 20);
  std::mt19937 rng(3);
  for (int i = 0; i < 20; ++i) {
    const std::size_t len = 1 + rng() % 10000;
    const std::size_t pos = rng() % (data.size() - len);
    const std::uint64_t before = m.meter.inflated.load();
    ASSERT_TRUE(reads_right(*m.src, data, pos, len));
    // (The points lie a span apart, or a span and the rest of a block; a
    // short read inflates 64 KiB ahead.)
    EXPECT_LE(m.meter.inflated.load() - before, span + block + std::max<std::size_t>(len, 64 << 10))
        << "at " << pos;
  }
  // And on from there once more: no byte twice.
  const std::size_t pos = 2500000;
  ASSERT_TRUE(reads_right(*m.src, data, pos, 1));
  const std::uint64_t to_pos = m.meter.inflated.load();
  ASSERT_TRUE(reads_right(*m.src, data, pos + 1, 1000000));
  EXPECT_LE(m.meter.inflated.load() - to_pos, 1000000u);
}

// Two sources on one meter: once their work together passes its bound,
// the read that passes it and every read after fail, the bytes held
// included, having inflated at most 64 KiB past it.
TEST(inflate_source, reads_fail_once_the_meter_passes_its_bound) {
  const bytes data = mixed_data(std::size_t(2) << 20, 5);
  const bytes packed = deflated(data, {6, 8, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH});
  member a, b;
  open_member(a, packed, data.size());
  open_member(b, packed, data.size());
  inflate_meter meter;
  meter.bound = 1500000;
  bool no_memory;
  a.src = inflating_source(a.packed, a.packed->at, a.packed->length, data.size(), &meter, &no_memory);
  b.src = inflating_source(b.packed, b.packed->at, b.packed->length, data.size(), &meter, &no_memory);
  ASSERT_TRUE(reads_right(*a.src, data, 0, 1000000));
  EXPECT_FALSE(meter.passed.load());
  unsigned char out[1000];
  EXPECT_FALSE(b.src->read(1200000, sizeof out, out));
  EXPECT_TRUE(meter.passed.load());
  EXPECT_LE(meter.inflated.load(), 1500000u + (64 << 10));
  EXPECT_FALSE(a.src->read(999000, sizeof out, out));
  EXPECT_FALSE(b.src->read(0, sizeof out, out));
}

TEST(inflate_source, access_points_take_at_most_8_mib) {
  for (std::uint64_t size : {std::uint64_t(0), std::uint64_t(1) << 20, std::uint64_t(64) << 20,
                             std::uint64_t(650) << 20, std::uint64_t(1) << 40}) {
    SCOPED_TRACE(size);
    EXPECT_GE(inflate_point_span(size), std::uint64_t(1) << 20);
    EXPECT_LE(inflating_source_bytes(size), (std::size_t(8) << 20) + (std::size_t(256) << 10));
  }
  EXPECT_EQ(inflate_point_span(std::uint64_t(64) << 20), std::uint64_t(1) << 20);
  EXPECT_GT(inflate_point_span(std::uint64_t(650) << 20), std::uint64_t(2) << 20);
  EXPECT_LT(inflating_source_bytes(std::uint64_t(4) << 20), std::size_t(512) << 10);
}

TEST(inflate_source, a_damaged_stream_fails_the_reads_past_the_damage) {
  const bytes data = mixed_data(std::size_t(3) << 20, 4);
  const bytes packed = deflated(data, {6, 8, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH});
  const std::size_t n = data.size();
  // How much of the data a stream cut to `keep` packed bytes still gives.
  auto given = [&](std::size_t keep) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    bytes out(n);
    z.next_in = const_cast<unsigned char*>(packed.data());
    z.avail_in = uInt(keep);
    z.next_out = out.data();
    z.avail_out = uInt(n);
    inflate(&z, Z_SYNC_FLUSH);
    const std::size_t got = n - z.avail_out;
    inflateEnd(&z);
    return got;
  };
  bytes trailing = packed;
  trailing.insert(trailing.end(), {1, 2, 3});
  struct damage {
    const char* what;
    bytes packed;
    std::uint64_t size;
    std::size_t good;  // bytes that read
  };
  const damage cases[] = {
      // (A stream cut short has no last byte, even when all the bytes came.)
      {"cut to half", bytes(packed.begin(), packed.begin() + packed.size() / 2), n, given(packed.size() / 2)},
      {"last byte cut", bytes(packed.begin(), packed.end() - 1), n,
       std::min(n - 1, given(packed.size() - 1))},
      {"no stream", {}, n, 0},
      {"trailing bytes", trailing, n, n - 1},
      {"stated size too large", packed, n + 100, n},
      {"stated size too small", packed, n - 100, n - 101},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.what);
    ASSERT_LT(d.good, d.size);
    member m;
    open_member(m, d.packed, d.size);
    const bytes& want = data;
    unsigned char b[4096];
    // Past the damage first, then before it (from the start again), then
    // past it again, from near it.
    EXPECT_FALSE(m.src->read(d.size - 1, 1, b));
    // Once found, the damage fails a read without inflating again.
    const std::uint64_t inflated = m.meter.inflated.load();
    EXPECT_FALSE(m.src->read(d.good, 1, b));
    EXPECT_EQ(m.meter.inflated.load(), inflated);
    if (d.good > 0) {
      EXPECT_TRUE(reads_right(*m.src, want, 0, std::min<std::size_t>(d.good, 4096)));
    }
    if (d.good > 10) {
      EXPECT_TRUE(reads_right(*m.src, want, d.good - 10, 10));
    }
    EXPECT_FALSE(m.src->read(d.good, 1, b));
    if (d.good > 5) {
      EXPECT_FALSE(m.src->read(d.good - 5, 10, b));
    }
    EXPECT_FALSE(m.src->read(d.size - 1, 1, b));
    if (d.good > 5000) {
      EXPECT_TRUE(reads_right(*m.src, want, d.good / 2, 5000));
    }
    EXPECT_FALSE(m.packed->outside.load());
  }
}

TEST(inflate_source, bytes_changed_in_the_stream_read_the_same_by_any_way) {
  const bytes data = mixed_data(std::size_t(4) << 20, 5);
  const bytes good = deflated(data, {6, 8, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH});
  std::mt19937 rng(6);
  for (int round = 0; round < 6; ++round) {
    bytes bad = good;
    const std::size_t at = good.size() / 3 + rng() % (good.size() / 2);
    for (int i = 0; i < 4; ++i) bad[at + std::size_t(i) * 7] ^= static_cast<unsigned char>(1 + rng() % 255);
    SCOPED_TRACE(at);
    // One source read in order, another anywhere: what reads agrees.
    member in_order, anywhere;
    open_member(in_order, bad, data.size());
    open_member(anywhere, bad, data.size());
    bytes seen(data.size());
    std::size_t readable = 0;
    for (std::size_t step = 65536; step > 0 && readable<data.size(); step = step> 1 ? step / 16 : 0)
      while (readable < data.size() &&
             in_order.src->read(readable, std::min(step, data.size() - readable), seen.data() + readable))
        readable += std::min(step, data.size() - readable);
    // The bytes before the change are the data's.
    EXPECT_GT(readable, 0u);
    for (int i = 0; i < 60; ++i) {
      const std::size_t len = 1 + rng() % 200000;
      const std::size_t pos = rng() % (data.size() - len);
      bytes got(len);
      const bool ok = anywhere.src->read(pos, len, got.data());
      ASSERT_EQ(ok, pos + len <= readable) << "at " << pos << " length " << len;
      if (ok) {
        ASSERT_EQ(std::memcmp(got.data(), seen.data() + pos, len), 0);
      }
    }
  }
}

TEST(inflate_source, a_failed_read_below_marks_nothing_and_no_extent_outside_opens) {
  const bytes data = mixed_data(std::size_t(2) << 20, 7);
  member m;
  open_member(m, deflated(data, {6, 8, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH}), data.size());
  unsigned char b[100];
  m.packed->failing = true;
  EXPECT_FALSE(m.src->read(1500000, sizeof b, b));
  m.packed->failing = false;
  EXPECT_TRUE(reads_right(*m.src, data, 1500000, sizeof b));
  m.packed->failing = true;
  EXPECT_FALSE(m.src->read(data.size() - 100, sizeof b, b));
  m.packed->failing = false;
  EXPECT_TRUE(reads_right(*m.src, data, data.size() - 100, sizeof b));
  EXPECT_TRUE(reads_right(*m.src, data, 0, sizeof b));

  bool no_memory = true;
  EXPECT_EQ(inflating_source(m.packed, m.packed->size() - 10, 11, 5, nullptr, &no_memory), nullptr);
  EXPECT_FALSE(no_memory);
  EXPECT_EQ(inflating_source(m.packed, m.packed->size() + 1, 0, 5, nullptr, &no_memory), nullptr);
  EXPECT_NE(inflating_source(m.packed, m.packed->size(), 0, 0, nullptr, &no_memory), nullptr);
}

TEST(inflate_source, threads_reading_at_once_get_the_right_bytes) {
  const bytes data = mixed_data(std::size_t(4) << 20, 8);
  member m;
  open_member(m, deflated(data, {6, 8, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH}), data.size());
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng{unsigned(t)};
      bytes got;
      for (int i = 0; i < 40; ++i) {
        // One thread reads on in order; the others anywhere.
        const std::size_t len = 1 + rng() % 20000;
        const std::size_t pos = t == 0 ? std::size_t(i) * 100000 : rng() % (data.size() - len);
        got.resize(len);
        if (!m.src->read(pos, len, got.data()) || std::memcmp(got.data(), data.data() + pos, len) != 0)
          ++wrong[t];
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
