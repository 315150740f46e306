// The container readers on arbitrary bytes, shared by fuzz_vhd,
// fuzz_qcow2, fuzz_vdi, fuzz_imd, fuzz_cqm and fuzz_gpt.  The input is the
// image file; every parent or backing file it names is the same bytes
// again, so that chains run to their bounds and loops are met.
//
// Checked: opening and reading stay inside the bytes (the sanitizers
// watch), a refusal comes with a reason, reads of the disk's first bytes,
// of its last bytes and of a few places the input chooses end (true or
// false), a read that succeeds gives the same bytes a second time, and
// each partition found can be read as a slice of the disk.  The FAT volume
// at the start, when there is one, lists its root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "source/disk.h"
#include "source/partitions.h"
#include "volume/image.h"

namespace fuzz {

inline void read_disk(const byte_source& disk, std::span<const unsigned char> input) {
  const std::uint64_t size = disk.size();
  std::vector<std::uint64_t> places{0, 4096, 65536};
  if (size > 8192) places.push_back(size - 8192);
  for (std::size_t i = 0; i + 8 <= input.size() && places.size() < 12; i += input.size() / 8 + 1) {
    std::uint64_t p = 0;
    std::memcpy(&p, input.data() + i, 8);
    places.push_back(size ? p % size : 0);
  }
  std::vector<unsigned char> a(8192), b(8192);
  for (std::uint64_t p : places) {
    if (p >= size) continue;
    const std::size_t n = std::size_t(std::min<std::uint64_t>(a.size(), size - p));
    if (!disk.read(p, n, a.data())) continue;
    check(disk.read(p, n, b.data()) && std::memcmp(a.data(), b.data(), n) == 0, "a second read differs");
  }
  for_each_partition(disk, [&](int number, std::uint64_t offset, std::uint64_t length) {
    check(number >= 1, "partition number");
    // (An MBR entry may claim more than the disk holds: its slice is cut.)
    source_ptr part = slice_source(std::shared_ptr<const byte_source>(&disk, [](const byte_source*) {}), offset, length);
    unsigned char first[512];
    if (part->size() >= sizeof first) (void)part->read(0, sizeof first, first);
    return number < 200;
  });
}

inline int fuzz_disk_bytes(const std::uint8_t* data, std::size_t size) {
  std::span<const unsigned char> input(data, size);
  source_ptr file = memory_source(input);
  const file_opener same_bytes = [&](const std::string&, source_error* e) {
    *e = source_error::none;
    return memory_source(input);
  };
  std::string reason;
  source_ptr disk = open_disk(file, "dir/disk.img", &reason, same_bytes);
  if (!disk) {
    check(!reason.empty(), "a refusal without a reason");
    return 0;
  }
  read_disk(*disk, input);
  std::unique_ptr<volume> v = open_image_source(disk, 0, false, code_page(), &reason);
  if (!v) return 0;
  open_error err;
  dir_ptr root = v->open_path("", &err);
  if (!root) return 0;
  listing l;
  v->read(*root, l);
  return 0;
}

}  // namespace fuzz
