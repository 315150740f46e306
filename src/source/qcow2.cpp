// qcow2 images, versions 2 and 3: a two-level table (L1, then L2 tables of
// one cluster each) maps each guest cluster to a host cluster, to a
// deflated cluster, to zeros, or to nothing: then the backing file's bytes,
// or zeros when there is none.

#include <zlib.h>

#include <algorithm>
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
             std::uint64_t l1_entries, bool v3, std::size_t depth)
      : file_(std::move(file)),
        backing_(std::move(backing)),
        size_(size),
        bits_(cluster_bits),
        cluster_(std::uint64_t(1) << cluster_bits),
        l1_at_(l1_at),
        l1_entries_(l1_entries),
        v3_(v3),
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
    std::uint64_t run_at = 0;
    std::size_t run_len = 0;
    unsigned char* run_out = nullptr;
    const auto flush = [&] {
      const bool ok = run_len == 0 || file_->read(run_at, run_len, run_out);
      run_len = 0;
      return ok;
    };
    const auto map = [&](const block_piece& p) {
      std::uint64_t entry = 0;
      if (!l2_entry(p.block, &entry)) return false;
      const std::uint64_t host = entry & offset_mask;
      if (!(entry & compressed_flag) && host != 0 && !(v3_ && (entry & zero_flag))) {
        if (run_len != 0 && run_at + run_len == host + p.in_block) {
          run_len += p.len;
          return true;
        }
        if (!flush()) return false;
        run_at = host + p.in_block;
        run_len = p.len;
        run_out = p.out;
        return true;
      }
      if (!flush()) return false;
      if (entry & compressed_flag) return inflate_cluster(p.block, entry, p.in_block, p.len, p.out);
      if ((v3_ && (entry & zero_flag)) || !backing_) {
        std::memset(p.out, 0, p.len);
        return true;
      }
      return from_backing(p.pos, p.len, p.out);
    };
    return read_blocks(size_, cluster_, pos, len, out, map) && flush();
  }

 private:
  // The L2 entry of a guest cluster; 0 (unallocated) when its L2 table is.
  bool l2_entry(std::uint64_t guest, std::uint64_t* entry) const {
    const unsigned l2_bits = bits_ - 3;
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
    unsigned char e[8];
    const std::size_t at = std::size_t(guest & ((std::uint64_t(1) << l2_bits) - 1)) * 8;
    // Kept by its L1 index.
    const auto load = [&](std::uint64_t, unsigned char* buf) { return file_->read(table, std::size_t(cluster_), buf); };
    if (!l2s_.get(index, at, 8, e, load)) return false;
    *entry = be64(e);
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
        std::uint64_t e = 0;
        if (!l2_entry(g, &e) || !(e & compressed_flag)) continue;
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
    if (incompatible & (1u << 4)) {
      *reason = "a qcow2 image with extended L2 entries";
      return nullptr;
    }
    if (incompatible & ~std::uint64_t(0x0F)) {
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
  return std::make_shared<qcow2_disk>(std::move(file), std::move(backing), size, cluster_bits, l1_at, l1_entries,
                                      version == 3, depth);
}

}  // namespace container
