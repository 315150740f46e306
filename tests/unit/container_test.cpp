// The VHD reader's bitmaps and the chain of parent disks, on disks made in
// memory by the test-side writer: every read of a differencing disk gives
// the bytes of the disk it stands for, whatever its alignment, and a chain
// that loops or runs too deep is refused with its reason.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "source/disk.h"
#include "support/disk_writers.h"

namespace {

using disk_writers::bytes;

// Opens the named files from a map of byte strings.
struct files {
  std::map<std::string, bytes> by_name;
  file_opener opener() const {
    return [this](const std::string& path, source_error* e) -> source_ptr {
      auto it = by_name.find(path);
      if (it == by_name.end()) {
        *e = source_error::not_found;
        return nullptr;
      }
      *e = source_error::none;
      return memory_source(it->second);
    };
  }
  source_ptr open(const std::string& name, std::string* reason) const {
    return open_disk(memory_source(by_name.at(name)), name, reason, opener());
  }
};

disk_writers::vhd_options child_of(const std::string& parent, std::uint32_t block_bytes) {
  disk_writers::vhd_options o;
  o.differencing = true;
  o.block_bytes = block_bytes;
  o.locators = {{"W2ru", ".\\" + parent}};
  return o;
}

TEST(vhd_differencing, every_read_gives_the_bytes_of_the_whole_chain) {
  // 64 sectors in blocks of 8: the base holds one pattern, the middle disk
  // another in sectors chosen one way, the top a third chosen another way.
  const std::size_t size = 64 * 512;
  bytes base(size), mid(size), top(size);
  for (std::size_t i = 0; i < size; ++i) {
    base[i] = std::uint8_t(i * 7 + 1);
    mid[i] = std::uint8_t(i * 13 + 2);
    top[i] = std::uint8_t(i * 29 + 3);
  }
  const auto in_mid = [](std::uint64_t s) { return s % 3 == 0 || (s >= 16 && s < 24); };
  const auto in_top = [](std::uint64_t s) { return s % 2 == 1 && s < 40; };
  bytes want(size);
  for (std::size_t s = 0; s < 64; ++s)
    for (std::size_t i = s * 512; i < s * 512 + 512; ++i) want[i] = in_top(s) ? top[i] : in_mid(s) ? mid[i] : base[i];
  files f;
  disk_writers::vhd_options dynamic;
  dynamic.block_bytes = 4096;
  f.by_name["base.vhd"] = disk_writers::make_vhd(base, dynamic);
  f.by_name["mid.vhd"] = disk_writers::make_vhd(mid, child_of("base.vhd", 4096), in_mid);
  f.by_name["top.vhd"] = disk_writers::make_vhd(top, child_of("mid.vhd", 4096), in_top);
  std::string reason;
  source_ptr disk = f.open("top.vhd", &reason);
  ASSERT_TRUE(disk) << reason;
  ASSERT_EQ(disk->size(), size);
  struct span {
    std::uint64_t pos;
    std::size_t len;
  };
  std::vector<span> spans = {{0, size}, {0, 1}, {511, 2}, {4095, 2}, {100, 5000}, {8192, 4096}, {size - 1, 1}};
  std::mt19937 rng(5);
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t pos = rng() % size;
    spans.push_back({pos, std::size_t(1 + rng() % (size - pos))});
  }
  for (const span& s : spans) {
    SCOPED_TRACE(std::to_string(s.pos) + "+" + std::to_string(s.len));
    bytes got(s.len);
    ASSERT_TRUE(disk->read(s.pos, s.len, got.data()));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + std::ptrdiff_t(s.pos)));
  }
  bytes one(2);
  EXPECT_FALSE(disk->read(size - 1, 2, one.data()));
}

TEST(vhd_differencing, chains_that_loop_or_run_too_deep_are_refused) {
  const bytes zeros(8 * 512);
  const auto none = [](std::uint64_t) { return false; };
  struct row {
    const char* what;
    std::map<std::string, std::string> parents;  // disk -> its parent's name
    std::string reason;
  };
  std::map<std::string, std::string> deep;
  for (int i = 0; i < 20; ++i) deep["d" + std::to_string(i) + ".vhd"] = "d" + std::to_string(i + 1) + ".vhd";
  const row rows[] = {
      {"itself", {{"a.vhd", "a.vhd"}}, "the chain of parent disks loops back to 'a.vhd'"},
      {"through two others", {{"a.vhd", "b.vhd"}, {"b.vhd", "c.vhd"}, {"c.vhd", "a.vhd"}},
       "the chain of parent disks loops back to 'a.vhd'"},
      {"missing", {{"a.vhd", "gone.vhd"}}, "its VHD parent disk is not found ('gone.vhd': no such file or directory)"},
      {"too deep", deep, "the chain of parent disks is longer than 16"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    files f;
    for (const auto& [name, parent] : r.parents)
      f.by_name[name] = disk_writers::make_vhd(zeros, child_of(parent, 4096), none);
    std::string reason;
    const std::string first = r.parents.count("a.vhd") ? "a.vhd" : "d0.vhd";
    EXPECT_FALSE(f.open(first, &reason));
    EXPECT_EQ(reason, r.reason);
  }
}

}  // namespace
