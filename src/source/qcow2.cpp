// qcow2 images, versions 2 and 3: a two-level table (L1, then L2 tables of
// one cluster each) maps each guest cluster to a host cluster, to a
// deflated cluster, to zeros, or to nothing: then the backing file's bytes,
// or zeros when there is none.  With extended L2 entries each entry also
// holds a bitmap of the cluster's 32 subclusters, each of them allocated
// (in the host cluster), zeros, or neither (the backing file's bytes).

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "source/block_map.h"
#include "source/container.h"

namespace container {
namespace {

// zlib's state for inflating one cluster, taken from the reader's stack
// rather than the heap: a read cannot tell a cluster that failed for want
// of memory from a damaged one, so inflating never asks the heap for
// memory.  A cluster inflated whole in one call needs no window; only a
// damaged one (or a zlib whose state outgrows the arena) takes the heap.
struct inflate_arena {
  alignas(std::max_align_t) unsigned char bytes[8192];
  std::size_t used = 0;
};

voidpf arena_alloc(voidpf opaque, uInt items, uInt size) {
  auto* a = static_cast<inflate_arena*>(opaque);
  const std::size_t n = (std::size_t(items) * size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  if (n <= sizeof a->bytes - a->used) {
    void* p = a->bytes + a->used;
    a->used += n;
    return p;
  }
  return std::calloc(items, size);
}

void arena_free(voidpf opaque, voidpf p) {
  auto* a = static_cast<inflate_arena*>(opaque);
  const auto* at = static_cast<const unsigned char*>(p);
  const std::less<const unsigned char*> before;
  if (before(at, a->bytes) || !before(at, a->bytes + sizeof a->bytes)) std::free(p);
}

constexpr std::uint64_t offset_mask = 0x00FFFFFFFFFFFE00ull;
constexpr std::uint64_t compressed_flag = 1ull << 62;
constexpr std::uint64_t zero_flag = 1;
// An extended L2 entry's bitmap: bit n, subcluster n allocated; bit 32 + n,
// subcluster n reads as zeros.
constexpr unsigned subclusters = 32;
// The L1 table is held in memory up to this size (less for a backing file,
// see budget_at), read in pages of 4 KiB above (a few kept).
constexpr std::uint64_t max_l1_in_memory = 1u << 20;
constexpr std::size_t l1_page = 4096;
constexpr std::size_t l1_cache_bytes = 256 * 1024;
// The L2 tables and the inflated clusters kept, each within its budget
// (less for a backing file).  Inflating is most of the work of reading a
// deflated image: the clusters kept are those that a walk on many threads
// reads at once, and those whose directories it reads far apart (the
// directories of one cluster, a subtree's worth of others between them).
constexpr std::size_t l2_cache_bytes = 1u << 20;
constexpr std::size_t inflated_cache_bytes = 8u << 20;
// How far past a cluster another thread is inflating a waiting thread
// looks for deflated clusters to inflate: the directories a walk reads
// next lie mostly in the clusters that follow, and 16 clusters (1 MiB at
// the usual size) ahead of each of a walk's threads fit in the budget.
constexpr std::uint64_t inflate_ahead = 16;

class qcow2_disk final : public byte_source {
 public:
  qcow2_disk(source_ptr file, source_ptr backing, std::uint64_t size, unsigned cluster_bits, std::uint64_t l1_at,
             std::uint64_t l1_entries, bool v3, bool extended, std::size_t depth)
      : file_(std::move(file)),
        backing_(std::move(backing)),
        size_(size),
        bits_(cluster_bits),
        cluster_(std::uint64_t(1) << cluster_bits),
        l1_at_(l1_at),
        l1_entries_(l1_entries),
        v3_(v3),
        extended_(extended),
        l1_pages_(l1_page, budget_at(l1_cache_bytes, depth)),
        l2s_(std::size_t(cluster_), budget_at(l2_cache_bytes, depth)),
        inflated_(std::size_t(cluster_), budget_at(inflated_cache_bytes, depth)) {
    if (l1_entries_ * 8 <= budget_at(max_l1_in_memory, depth)) {
      const std::uint64_t room = l1_at_ < file_->size() ? (file_->size() - l1_at_) / 8 : 0;
      std::vector<unsigned char> raw(std::size_t(std::min(l1_entries_, room)) * 8);
      if (!raw.empty() && !file_->read(l1_at_, raw.size(), raw.data())) raw.clear();
      l1_.assign(std::size_t(l1_entries_), 0);
      for (std::size_t i = 0; i < raw.size() / 8; ++i) l1_[i] = be64(raw.data() + 8 * i);
    }
  }

  std::uint64_t size() const override { return size_; }
  bool far_reads_cost() const override { return file_->far_reads_cost(); }

  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    // Clusters that follow each other in the file are read at once.
    joined_reads runs(*file_);
    const auto unallocated = [&](std::uint64_t at, std::size_t n, unsigned char* to) {
      if (!backing_) {
        std::memset(to, 0, n);
        return true;
      }
      return from_backing(at, n, to);
    };
    const auto map = [&](const block_piece& p) {
      std::uint64_t entry = 0, bitmap = 0;
      if (!l2_entry(p.block, &entry, &bitmap) || damage_of(entry, bitmap)) return false;
      const std::uint64_t host = entry & offset_mask;
      if (extended_ && !(entry & compressed_flag)) {
        // Runs of subclusters of one kind, each read at once.
        const std::size_t sub = std::size_t(cluster_ / subclusters);
        std::size_t at = p.in_block;
        const std::size_t end = p.in_block + p.len;
        while (at < end) {
          const unsigned first = unsigned(at / sub);
          const auto allocated = std::uint32_t(bitmap) >> first, zeros = std::uint32_t(bitmap >> 32) >> first;
          // The kind of the first and how many follow it of the same kind.
          const unsigned same = (allocated & 1) ? unsigned(std::countr_one(allocated))
                                : (zeros & 1)   ? unsigned(std::countr_one(zeros))
                                                : unsigned(std::countr_zero(allocated | zeros));
          const std::size_t n = std::min(end, std::size_t(std::min(first + same, subclusters)) * sub) - at;
          unsigned char* to = p.out + (at - p.in_block);
          bool ok = true;
          if (allocated & 1) {
            ok = runs.add(host + at, n, to);
          } else if (!runs.flush()) {
            return false;
          } else if (zeros & 1) {
            std::memset(to, 0, n);
          } else {
            ok = unallocated(p.pos + (at - p.in_block), n, to);
          }
          if (!ok) return false;
          at += n;
        }
        return true;
      }
      if (!(entry & compressed_flag) && host != 0 && !(v3_ && (entry & zero_flag)))
        return runs.add(host + p.in_block, p.len, p.out);
      if (!runs.flush()) return false;
      if (entry & compressed_flag) return inflate_cluster(p.block, entry, p.in_block, p.len, p.out);
      if (v3_ && (entry & zero_flag)) {
        std::memset(p.out, 0, p.len);
        return true;
      }
      return unallocated(p.pos, p.len, p.out);
    };
    return read_blocks(size_, cluster_, pos, len, out, map) && runs.flush();
  }

  // Why the entries of the L2 table that maps the disk's first cluster
  // cannot be read (null when they can): a disk whose first table is
  // damaged is refused with the reason, one damaged further on reads as
  // missing there.
  const char* first_table_damage() const {
    if (!extended_) return nullptr;
    const std::uint64_t per_table = cluster_ >> 4;
    const std::uint64_t last = std::min(per_table, size_ / cluster_ + (size_ % cluster_ != 0));
    for (std::uint64_t g = 0; g < last; ++g) {
      std::uint64_t entry = 0, bitmap = 0;
      if (!l2_entry(g, &entry, &bitmap)) return nullptr;
      if (const char* why = damage_of(entry, bitmap)) return why;
    }
    return nullptr;
  }

 private:
  // Why an L2 entry is corrupt, or null: the combinations an extended
  // entry must not hold.
  const char* damage_of(std::uint64_t entry, std::uint64_t bitmap) const {
    if (!extended_) return nullptr;
    if (entry & compressed_flag)
      return bitmap == 0 ? nullptr : "a qcow2 image whose compressed cluster has a subcluster bitmap";
    if (std::uint32_t(bitmap) & std::uint32_t(bitmap >> 32))
      return "a qcow2 image whose subcluster bitmap marks a subcluster both allocated and zero";
    if (std::uint32_t(bitmap) != 0 && (entry & offset_mask) == 0)
      return "a qcow2 image whose allocated subclusters have no host cluster";
    return nullptr;
  }

  // The L2 entry of a guest cluster, and with extended entries its
  // subcluster bitmap (else 0); both 0 (unallocated) when its L2 table is.
  bool l2_entry(std::uint64_t guest, std::uint64_t* entry, std::uint64_t* bitmap) const {
    *bitmap = 0;
    const unsigned l2_bits = bits_ - (extended_ ? 4 : 3);
    const std::uint64_t index = guest >> l2_bits;
    std::uint64_t l1 = 0;
    if (index < l1_entries_) {
      if (!l1_.empty()) {
        l1 = l1_[std::size_t(index)];
      } else {
        unsigned char e[8];
        const auto load = [&](std::uint64_t p, unsigned char* buf) {
          return read_filled(*file_, l1_at_ + p * l1_page, l1_page, buf, 0);
        };
        if (!l1_pages_.get(index * 8 / l1_page, std::size_t(index * 8 % l1_page), 8, e, load)) return false;
        l1 = be64(e);
      }
    }
    const std::uint64_t table = l1 & offset_mask;
    if (table == 0) {
      *entry = 0;
      return true;
    }
    unsigned char e[16];
    const std::size_t width = extended_ ? 16 : 8;
    const std::size_t at = std::size_t(guest & ((std::uint64_t(1) << l2_bits) - 1)) * width;
    // Kept by its L1 index.
    const auto load = [&](std::uint64_t, unsigned char* buf) { return file_->read(table, std::size_t(cluster_), buf); };
    if (!l2s_.get(index, at, width, e, load)) return false;
    *entry = be64(e);
    if (extended_) *bitmap = be64(e + 8);
    return true;
  }

  // Part of the deflated guest cluster `guest` (its L2 entry given).  While
  // another thread inflates it, this one inflates the deflated clusters
  // among the next few (those no thread holds or inflates), which reads
  // that go on through the disk want next, rather than wait idle: each
  // cluster tried once, and when its own is ready it stops.
  bool inflate_cluster(std::uint64_t guest, std::uint64_t entry, std::size_t in_cluster, std::size_t n,
                       unsigned char* out) const {
    const auto load = [&](std::uint64_t, unsigned char* buf) { return inflate_whole(entry, buf); };
    std::uint64_t next = guest + 1;
    const std::uint64_t last = std::min(guest + inflate_ahead, (size_ - 1) / cluster_);
    const auto meanwhile = [&] {
      while (next <= last) {
        const std::uint64_t g = next++;
        std::uint64_t e = 0, bitmap = 0;
        if (!l2_entry(g, &e, &bitmap) || !(e & compressed_flag) || bitmap != 0) continue;
        if (inflated_.load_ahead(g, [&](std::uint64_t, unsigned char* buf) { return inflate_whole(e, buf); }))
          return true;
      }
      return false;
    };
    return inflated_.get(guest, in_cluster, n, out, load, meanwhile);
  }

  // The deflated cluster of L2 entry `entry` into buf (a cluster's bytes):
  // the entry gives where its data starts and how many 512-byte sectors it
  // spans.
  bool inflate_whole(std::uint64_t entry, unsigned char* buf) const {
    const unsigned x = 62 - (bits_ - 8);
    const std::uint64_t start = entry & ((std::uint64_t(1) << x) - 1);
    const std::uint64_t sectors = ((entry >> x) & ((std::uint64_t(1) << (bits_ - 8)) - 1)) + 1;
    const std::uint64_t file_size = file_->size();
    if (start >= file_size) return false;
    const std::uint64_t stored = std::min(sectors * 512 - (start & 511), file_size - start);
    std::vector<unsigned char> in(static_cast<std::size_t>(stored));
    if (!file_->read(start, in.size(), in.data())) return false;
    inflate_arena arena;
    z_stream z{};
    z.zalloc = arena_alloc;
    z.zfree = arena_free;
    z.opaque = &arena;
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = in.data();
    z.avail_in = uInt(in.size());
    z.next_out = buf;
    z.avail_out = uInt(cluster_);
    const int r = inflate(&z, Z_FINISH);
    // A stream that goes on past the cluster asks for a window once the
    // cluster is out: Z_MEM_ERROR then leaves it whole.
    const bool whole = (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR || r == Z_MEM_ERROR) && z.avail_out == 0;
    inflateEnd(&z);
    return whole;
  }

  // Bytes of the backing file, zeros past its end.
  bool from_backing(std::uint64_t pos, std::size_t n, unsigned char* out) const {
    const std::uint64_t there = backing_->size();
    // The backing disk may be smaller than this one. A position at or past its end gives 0 here,
    // as the subtraction would otherwise wrap.
    const std::size_t have = pos >= there ? 0 : std::size_t(std::min<std::uint64_t>(n, there - pos));
    if (have && !backing_->read(pos, have, out)) return false;
    std::memset(out + have, 0, n - have);
    return true;
  }

  source_ptr file_;
  source_ptr backing_;
  std::uint64_t size_;
  unsigned bits_;
  std::uint64_t cluster_;
  std::uint64_t l1_at_;
  std::uint64_t l1_entries_;
  bool v3_;
  bool extended_;                  // L2 entries of 128 bits, with subclusters
  std::vector<std::uint64_t> l1_;  // empty when read in pages
  block_cache l1_pages_;
  block_cache l2s_;
  block_cache inflated_;
};

}  // namespace

source_ptr open_qcow2(source_ptr file, const std::string& path, chain& c, std::string* reason) {
  unsigned char h[112] = {};
  const std::uint64_t file_size = file->size();
  if (!file->read(0, std::size_t(std::min<std::uint64_t>(sizeof h, file_size)), h) || file_size < 72) {
    *reason = "a qcow2 image whose header is cut short";
    return nullptr;
  }
  const std::uint32_t version = be32(h + 4);
  if (version != 2 && version != 3) {
    *reason = "a qcow2 image of version " + std::to_string(version);
    return nullptr;
  }
  const std::uint32_t cluster_bits = be32(h + 20);
  if (cluster_bits < 9 || cluster_bits > 21) {
    *reason = "a qcow2 image with clusters of 2^" + std::to_string(cluster_bits) + " bytes";
    return nullptr;
  }
  if (be32(h + 32) != 0) {
    *reason = "an encrypted qcow2 image";
    return nullptr;
  }
  if (version == 3) {
    const std::uint64_t incompatible = be64(h + 72);
    const std::uint32_t header_length = be32(h + 100);
    if ((incompatible & (1u << 3)) && header_length > 104 && h[104] != 0) {
      *reason = h[104] == 1 ? "a qcow2 image with zstd-compressed clusters"
                            : "a qcow2 image with clusters compressed by an unknown method";
      return nullptr;
    }
    if (incompatible & (1u << 2)) {
      *reason = "a qcow2 image whose data is in an external file";
      return nullptr;
    }
    if (incompatible & ~std::uint64_t(0x1F)) {
      *reason = "a qcow2 image with features this reader does not know";
      return nullptr;
    }
  }
  const std::uint64_t size = be64(h + 24);
  const std::uint64_t l1_entries = be32(h + 36);
  const std::uint64_t l1_at = be64(h + 40);
  const std::size_t depth = c.paths.size() - 1;
  source_ptr backing;
  const std::uint64_t name_at = be64(h + 8);
  const std::uint32_t name_len = be32(h + 16);
  if (name_at != 0 && name_len != 0) {
    std::string name(std::min<std::uint32_t>(name_len, 1023), '\0');
    if (name_at > file_size || file_size - name_at < name.size() ||
        !file->read(name_at, name.size(), reinterpret_cast<unsigned char*>(name.data()))) {
      *reason = "a qcow2 image whose backing file name is cut short";
      return nullptr;
    }
    std::string why;
    chain_miss miss = chain_miss::none;
    backing = open_in_chain(relative_to_child(path, name), c, &why, &miss);
    if (!backing) {
      *reason = miss == chain_miss::final ? why : "its backing file cannot be opened (" + why + ")";
      return nullptr;
    }
  }
  const bool extended = version == 3 && (be64(h + 72) & (1u << 4));
  auto disk = std::make_shared<qcow2_disk>(std::move(file), std::move(backing), size, cluster_bits, l1_at, l1_entries,
                                           version == 3, extended, depth);
  if (const char* why = disk->first_table_damage()) {
    *reason = why;
    return nullptr;
  }
  return disk;
}

}  // namespace container
