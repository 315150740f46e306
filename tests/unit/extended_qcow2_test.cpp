// qcow2 images with extended L2 entries, made by qemu-img and written
// through qemu-io so that clusters are partly allocated, partly zeros and
// partly their backing file's: every read gives the bytes of
// `qemu-img convert -O raw` of the image.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>

#include "source/disk.h"
#include "support/fat_tools.h"
#include "support/scratch.h"

namespace {

using fat_tools::bytes;
using fat_tools::quoted;
using fat_tools::sh;

// The file under an image, counting its reads.
class counted_file final : public byte_source {
 public:
  explicit counted_file(bytes b) : bytes_(std::move(b)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    ++reads;
    if (pos > bytes_.size() || bytes_.size() - pos < len) return false;
    std::copy_n(bytes_.begin() + std::ptrdiff_t(pos), len, out);
    return true;
  }
  mutable std::atomic<int> reads{0};

 private:
  bytes bytes_;
};

std::uint64_t be64_at(const bytes& b, std::size_t at) {
  std::uint64_t x = 0;
  for (std::size_t i = 0; i < 8; ++i) x = (x << 8) | b[at + i];
  return x;
}

TEST(extended_qcow2, subclusters_read_from_the_image_as_zeros_or_from_the_backing_file) {
  if (!fat_tools::have("qemu-img") || !fat_tools::have("qemu-io")) GTEST_SKIP() << "qemu-utils missing";
  const scratch dir("trawlex-extended-l2");
  // 1 MiB, every sector a text of its own; clusters of 16 KiB, so
  // subclusters of 512 bytes.
  bytes raw;
  for (int s = 0; s < 2048; ++s) {
    std::string text;
    while (text.size() < 512) text += "sector " + std::to_string(s) + " ";
    raw.insert(raw.end(), text.begin(), text.begin() + 512);
  }
  fat_tools::write_bytes(dir / "disk.raw", raw);
  const std::string options = " -o extended_l2=on,cluster_size=16384 ";
  ASSERT_TRUE(sh("cd " + quoted(dir.path) + " && qemu-img convert -q -f raw -O qcow2" + options +
                 "disk.raw base.qcow2 && qemu-img create -q -f qcow2" + options +
                 "-b base.qcow2 -F qcow2 top.qcow2"));
  // Writes within a subcluster, at a cluster's start, of zeros, across two
  // clusters, and the zeros of part of a subcluster.
  ASSERT_TRUE(sh("qemu-io -c 'write -P 17 1000 700' -c 'write -P 34 16384 512' -c 'write -z 40960 4096' "
                 "-c 'write -P 51 65000 2000' -c 'write -z 100000 300' -c 'write -P 68 1040384 8192' " +
                 quoted(dir / "top.qcow2") + " >/dev/null"));
  ASSERT_TRUE(sh("qemu-img convert -O raw " + quoted(dir / "top.qcow2") + " " + quoted(dir / "top.raw")));
  const bytes want = fat_tools::read_bytes(dir / "top.raw");
  ASSERT_EQ(want.size(), raw.size());
  {
    // The image holds clusters partly allocated and subclusters of zeros.
    const bytes top = fat_tools::read_bytes(dir / "top.qcow2");
    const std::uint64_t table = be64_at(top, std::size_t(be64_at(top, 40))) & 0x00FFFFFFFFFFFE00ull;
    bool partly = false, zeros = false;
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint64_t bitmap = be64_at(top, std::size_t(table + 16 * i + 8));
      partly |= std::uint32_t(bitmap) != 0 && std::uint32_t(bitmap) != 0xFFFFFFFF;
      zeros |= (bitmap >> 32) != 0;
    }
    EXPECT_TRUE(partly);
    EXPECT_TRUE(zeros);
  }

  const reopened_files chain_files;
  source_error error = source_error::none;
  source_ptr file = host_file_source((dir / "top.qcow2").c_str(), &error);
  ASSERT_TRUE(file);
  std::string reason;
  const source_ptr disk = open_disk(file, dir / "top.qcow2", &reason, chain_files);
  ASSERT_TRUE(disk) << reason;
  ASSERT_EQ(disk->size(), want.size());
  bytes got(want.size());
  ASSERT_TRUE(disk->read(0, got.size(), got.data()));
  EXPECT_TRUE(got == want);
  // Spans of every length from anywhere, most across subclusters of other
  // kinds.
  std::mt19937 rng(3);
  int wrong = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t pos = rng() % want.size();
    const std::size_t len = std::size_t(std::min<std::uint64_t>(1 + rng() % 40000, want.size() - pos));
    bytes part(len);
    if (!disk->read(pos, len, part.data()) ||
        !std::equal(part.begin(), part.end(), want.begin() + std::ptrdiff_t(pos)))
      ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

// A span over clusters whose subclusters are all allocated, one after
// another in the file, is read from the file at once.
TEST(extended_qcow2, a_span_of_allocated_subclusters_is_one_read) {
  if (!fat_tools::have("qemu-img")) GTEST_SKIP() << "qemu-img missing";
  const scratch dir("trawlex-extended-l2");
  bytes raw(1 << 20);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(1 + i % 251);
  fat_tools::write_bytes(dir / "disk.raw", raw);
  ASSERT_TRUE(sh("qemu-img convert -q -f raw -O qcow2 -o extended_l2=on,cluster_size=16384 " +
                 quoted(dir / "disk.raw") + " " + quoted(dir / "disk.qcow2")));
  auto file = std::make_shared<counted_file>(fat_tools::read_bytes(dir / "disk.qcow2"));
  std::string reason;
  const source_ptr disk = open_disk(file, "disk.qcow2", &reason);
  ASSERT_TRUE(disk) << reason;
  bytes got(256 * 1024);
  ASSERT_TRUE(disk->read(0, 1, got.data()));  // the tables read
  file->reads = 0;
  ASSERT_TRUE(disk->read(100, got.size(), got.data()));
  EXPECT_EQ(file->reads, 1);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), raw.begin() + 100));
}

}  // namespace
