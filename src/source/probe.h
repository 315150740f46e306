// What every format's probe is given: the first and the last bytes of a
// file, read once for all of them, and the file itself for a format that
// must look at one place more (a CD's first volume descriptor, 32 KiB in).
// The format tables (source/disk.cpp's containers, volume/media.cpp's
// volumes, volume/archive/archive.cpp's archives) give each row a probe
// over these bytes and an open; a probe says whether the open is worth
// trying, the open decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "source/source.h"

struct probe_bytes {
  static constexpr std::size_t head_cap = 4096;
  static constexpr std::size_t tail_cap = 4096;
  unsigned char head[head_cap];
  std::size_t head_len = 0;
  unsigned char tail[tail_cap];  // the last tail_len bytes of the file
  std::size_t tail_len = 0;
  std::uint64_t size = 0;
  // The file, for a probe that reads one more place; null when only the
  // head is known (an archive's deflated member, told by its first bytes
  // before anything more is inflated): tail_len is 0 then, and a probe
  // answers from the head alone, erring towards yes.
  const byte_source* file = nullptr;

  // The first and last bytes of `src`; false when they cannot be read.
  bool fill(const byte_source& src) {
    file = &src;
    size = src.size();
    head_len = std::size_t(size < head_cap ? size : head_cap);
    tail_len = std::size_t(size < tail_cap ? size : tail_cap);
    if (const unsigned char* m = src.in_memory()) {
      std::memcpy(head, m, head_len);
      std::memcpy(tail, m + (size - tail_len), tail_len);
      return true;
    }
    if (!src.read(0, head_len, head)) return false;
    if (size <= head_cap) {
      std::memcpy(tail, head + (head_len - tail_len), tail_len);
      return true;
    }
    return src.read(size - tail_len, tail_len, tail);
  }
  // Only the first n bytes, of a file of `total` bytes.
  void fill_head(const unsigned char* bytes, std::size_t n, std::uint64_t total) {
    file = nullptr;
    size = total;
    head_len = n < head_cap ? n : head_cap;
    std::memcpy(head, bytes, head_len);
    tail_len = 0;
  }

  // Whether the bytes at `at` are `magic`: from the head, or read from the
  // file (false when neither can tell).
  bool has(std::uint64_t at, std::string_view magic) const {
    if (at > size || size - at < magic.size()) return false;
    if (at + magic.size() <= head_len) return std::memcmp(head + at, magic.data(), magic.size()) == 0;
    const std::uint64_t tail_at = size - tail_len;
    if (tail_len && at >= tail_at) return std::memcmp(tail + (at - tail_at), magic.data(), magic.size()) == 0;
    unsigned char buf[32];
    if (!file || magic.size() > sizeof buf || !file->read(at, magic.size(), buf)) return false;
    return std::memcmp(buf, magic.data(), magic.size()) == 0;
  }
  // Whether the head holds the whole file.
  bool whole() const { return file && head_len == size; }
};
