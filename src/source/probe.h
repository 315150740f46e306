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
  // (A CD's first volume descriptor lies within, in place or in raw
  // sectors.)
  static constexpr std::uint64_t near_cap = 64 << 10;
  unsigned char head[head_cap];
  std::size_t head_len = 0;
  std::uint64_t size = 0;
  // The file, for a probe that reads one more place; null when only the
  // head is known (an archive's deflated member, told by its first bytes
  // before anything more is inflated): a probe answers from the head
  // alone then, erring towards yes.
  const byte_source* file = nullptr;

  // The first bytes of `src` (its last are read when a probe first asks
  // for them, and never from a source whose far reads cost: a member
  // inflated as it is read has them only once all before them are
  // inflated); false when they cannot be read.
  bool fill(const byte_source& src) {
    file = &src;
    size = src.size();
    head_len = std::size_t(size < head_cap ? size : head_cap);
    tail_state_ = tail_state::unread;
    if (const unsigned char* m = src.in_memory()) {
      std::memcpy(head, m, head_len);
      return true;
    }
    return src.read(0, head_len, head);
  }
  // Only the first n bytes, of a file of `total` bytes.
  void fill_head(const unsigned char* bytes, std::size_t n, std::uint64_t total) {
    file = nullptr;
    size = total;
    head_len = n < head_cap ? n : head_cap;
    std::memcpy(head, bytes, head_len);
    tail_state_ = tail_state::none;
  }

  // The last bytes of the file, as many as it holds up to tail_cap, into
  // *len; null (*len 0) when they are not known or cannot be read.
  const unsigned char* tail(std::size_t* len) const {
    if (tail_state_ == tail_state::unread && size > head_len && file->far_reads_cost()) tail_state_ = tail_state::none;
    if (tail_state_ == tail_state::unread) {
      tail_len_ = std::size_t(size < tail_cap ? size : tail_cap);
      bool read = true;
      if (size <= head_len)
        std::memcpy(tail_, head + (head_len - tail_len_), tail_len_);
      else if (const unsigned char* m = file->in_memory())
        std::memcpy(tail_, m + (size - tail_len_), tail_len_);
      else
        read = file->read(size - tail_len_, tail_len_, tail_);
      tail_state_ = read ? tail_state::read : tail_state::none;
    }
    *len = tail_state_ == tail_state::read ? tail_len_ : 0;
    return *len ? tail_ : nullptr;
  }

  // Whether the bytes at `at` are `magic`: from the head, the tail when read
  // already, or read from the file, within near_cap bytes of its start when
  // its far reads cost (false when none can tell).
  bool has(std::uint64_t at, std::string_view magic) const {
    if (at > size || size - at < magic.size()) return false;
    if (at + magic.size() <= head_len) return std::memcmp(head + at, magic.data(), magic.size()) == 0;
    const std::uint64_t tail_at = size - tail_len_;
    if (tail_state_ == tail_state::read && at >= tail_at)
      return std::memcmp(tail_ + (at - tail_at), magic.data(), magic.size()) == 0;
    unsigned char buf[32];
    if (!file || magic.size() > sizeof buf || (at > near_cap && file->far_reads_cost()) ||
        !file->read(at, magic.size(), buf))
      return false;
    return std::memcmp(buf, magic.data(), magic.size()) == 0;
  }
 private:
  enum class tail_state : std::uint8_t { none, unread, read };
  mutable unsigned char tail_[tail_cap];
  mutable std::size_t tail_len_ = 0;
  mutable tail_state tail_state_ = tail_state::none;
};
