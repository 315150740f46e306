// A deflated qcow2 image (qemu-img convert -c) read on several threads at
// once: every read gives the raw image's bytes, each cluster is inflated
// once while the reader's cache holds it (the file's bytes of a cluster
// read once, whatever the threads and the order), a thread that wants a
// cluster another is inflating waits for it, and threads inflate
// different clusters at the same time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "source/disk.h"
#include "support/fat_tools.h"
#include "support/scratch.h"

namespace {

using fat_tools::bytes;

constexpr std::size_t cluster = 4096;
constexpr std::size_t clusters = 64;

// The file under the image: counts the reads of each span, and once armed
// holds each read until another read is under way beside it (or a few
// seconds pass).
class watched_file final : public byte_source {
 public:
  explicit watched_file(bytes b) : bytes_(std::move(b)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    if (pos > bytes_.size() || bytes_.size() - pos < len) return false;
    std::unique_lock<std::mutex> hold(lock_);
    ++reads_[{pos, len}];
    if (armed_) {
      if (++inside_ >= 2) {
        side_by_side_ = true;
        met_.notify_all();
      }
      met_.wait_for(hold, std::chrono::seconds(3), [&] { return side_by_side_; });
      --inside_;
    }
    std::copy_n(bytes_.begin() + std::ptrdiff_t(pos), len, out);
    return true;
  }

  void arm() {
    std::lock_guard<std::mutex> hold(lock_);
    armed_ = true;
  }
  // The counts so far, and none after.
  std::map<std::pair<std::uint64_t, std::size_t>, int> take_reads() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(reads_, {});
  }
  bool side_by_side() {
    std::lock_guard<std::mutex> hold(lock_);
    return side_by_side_;
  }

 private:
  bytes bytes_;
  mutable std::mutex lock_;
  mutable std::condition_variable met_;
  mutable std::map<std::pair<std::uint64_t, std::size_t>, int> reads_;
  mutable int inside_ = 0;
  mutable bool side_by_side_ = false;
  bool armed_ = false;
};

// The raw disk (every cluster a text of its own, which deflates) and its
// deflated qcow2 image; empty when qemu-img is missing.
struct deflated_disk {
  bytes raw;
  bytes image;
  deflated_disk() {
    if (!fat_tools::have("qemu-img")) return;
    for (std::size_t c = 0; c < clusters; ++c) {
      std::string text;
      for (int line = 0; text.size() < cluster; ++line)
        text += "cluster " + std::to_string(c) + " line " + std::to_string(line) + "\n";
      raw.insert(raw.end(), text.begin(), text.begin() + cluster);
    }
    const scratch dir("trawlex-deflated");
    fat_tools::write_bytes(dir / "disk.raw", raw);
    if (!fat_tools::sh("qemu-img convert -c -f raw -O qcow2 -o cluster_size=" + std::to_string(cluster) + " " +
                       fat_tools::quoted(dir / "disk.raw") + " " + fat_tools::quoted(dir / "disk.qcow2")))
      raw.clear();
    else
      image = fat_tools::read_bytes(dir / "disk.qcow2");
  }
};

const deflated_disk& disk() {
  static const deflated_disk d;
  return d;
}

source_ptr open_image(const std::shared_ptr<watched_file>& file) {
  std::string reason;
  source_ptr s = open_disk(file, "disk.qcow2", &reason);
  EXPECT_TRUE(s) << reason;
  return s;
}

TEST(deflated_qcow2, threads_read_the_raw_bytes_and_each_cluster_is_inflated_once) {
  if (disk().image.empty()) GTEST_SKIP() << "qemu-img missing";
  ASSERT_LT(disk().image.size(), disk().raw.size() / 2) << "the image holds its clusters deflated";
  auto file = std::make_shared<watched_file>(disk().image);
  const source_ptr s = open_image(file);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), disk().raw.size());
  file->take_reads();
  // Each thread reads spans of every cluster (some across two) in an order
  // of its own, three times over.
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng{static_cast<unsigned>(t)};
      std::vector<std::size_t> order(clusters);
      for (std::size_t i = 0; i < clusters; ++i) order[i] = i;
      for (int pass = 0; pass < 3; ++pass) {
        std::shuffle(order.begin(), order.end(), rng);
        for (std::size_t c : order) {
          const std::uint64_t pos = c * cluster + rng() % cluster;
          const std::size_t len = std::size_t(std::min<std::uint64_t>(1 + rng() % cluster, s->size() - pos));
          bytes got(len);
          if (!s->read(pos, len, got.data()) ||
              !std::equal(got.begin(), got.end(), disk().raw.begin() + std::ptrdiff_t(pos)))
            ++wrong[t];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
  const auto reads = file->take_reads();
  EXPECT_GE(reads.size(), clusters);
  for (const auto& [span, count] : reads)
    EXPECT_EQ(count, 1) << "the " << span.second << " bytes at " << span.first << " read again";
}

TEST(deflated_qcow2, threads_inflate_other_clusters_at_once_and_wait_for_the_same_one) {
  if (disk().image.empty()) GTEST_SKIP() << "qemu-img missing";
  auto file = std::make_shared<watched_file>(disk().image);
  const source_ptr s = open_image(file);
  ASSERT_TRUE(s);
  // The map read first, so that what follows reads deflated clusters alone.
  unsigned char first[1];
  ASSERT_TRUE(s->read(0, 1, first));
  file->take_reads();
  file->arm();
  // Two threads want cluster 10 and two cluster 40: each read of the file
  // is held until another is under way beside it.
  const std::size_t wanted[] = {10, 40, 10, 40};
  std::vector<std::thread> threads;
  std::vector<int> right(4, 0);  // not vector<bool>, whose elements share words
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::uint64_t pos = wanted[t] * cluster;
      bytes got(cluster);
      right[t] = s->read(pos, cluster, got.data()) &&
                 std::equal(got.begin(), got.end(), disk().raw.begin() + std::ptrdiff_t(pos));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right, std::vector<int>(4, 1));
  EXPECT_TRUE(file->side_by_side()) << "one cluster was inflated at a time";
  for (const auto& [span, count] : file->take_reads())
    EXPECT_EQ(count, 1) << "the " << span.second << " bytes at " << span.first << " read again";
}

}  // namespace
