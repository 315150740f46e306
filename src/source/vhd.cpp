// VHD disks: fixed (the data, then a 512-byte footer), dynamic (a block
// allocation table and blocks, each a sector bitmap and its data) and
// differencing (a dynamic disk whose bitmaps say which sectors come from
// the parent disk, found through the parent locators).

#include <algorithm>
#include <cstring>
#include <string_view>

#include "source/block_map.h"
#include "source/container.h"

namespace container {
namespace {

constexpr std::uint64_t sector = 512;
constexpr std::uint32_t unallocated = 0xFFFFFFFFu;
constexpr std::uint32_t fixed_disk = 2, dynamic_disk = 3, differencing_disk = 4;
// The footer's unique ID, and the dynamic header's copy of its parent's.
constexpr std::size_t footer_unique_id = 68, header_parent_id = 40;
// The table is held in memory up to this many entries (a 512 GiB disk of
// 2 MiB blocks; less for a parent, see budget_at); larger ones are read in
// pages of 4 KiB, a few kept.
constexpr std::uint64_t max_table_in_memory = 1u << 18;
constexpr std::size_t table_page = 4096;
constexpr std::size_t table_cache_bytes = 256 * 1024;
constexpr std::size_t bitmap_cache_bytes = 256 * 1024;
// A part of a block whose sectors alternate between this disk and its
// parent is read whole from both up to this size, sector by sector above.
constexpr std::size_t max_merged_read = 256 * 1024;

// The one's complement of the sum of the bytes, the 4 at `skip` left out.
std::uint32_t checksum(const unsigned char* p, std::size_t n, std::size_t skip) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (i < skip || i >= skip + 4) sum += p[i];
  return ~sum;
}

bool footer_at(const byte_source& file, std::uint64_t at, unsigned char (&f)[sector]) {
  return file.read(at, sector, f) && std::memcmp(f, "conectix", 8) == 0 && checksum(f, sector, 64) == be32(f + 64);
}

class dynamic_vhd final : public byte_source {
 public:
  dynamic_vhd(source_ptr file, source_ptr parent, std::uint64_t size, std::uint32_t block_bytes,
              std::uint64_t table_at, std::uint64_t entries, std::size_t depth)
      : file_(std::move(file)),
        parent_(std::move(parent)),
        size_(size),
        block_bytes_(block_bytes),
        bitmap_bytes_((block_bytes / sector / 8 + sector - 1) / sector * sector),
        table_at_(table_at),
        entries_(entries),
        bitmaps_(bitmap_bytes_, budget_at(bitmap_cache_bytes, depth)),
        table_pages_(table_page, budget_at(table_cache_bytes, depth)) {
    if (entries_ <= budget_at(max_table_in_memory, depth)) {
      // A table cut short by the end of the file: the entries past it are
      // unallocated.
      const std::uint64_t room = table_at_ < file_->size() ? (file_->size() - table_at_) / 4 : 0;
      std::vector<unsigned char> raw(std::size_t(std::min(entries_, room)) * 4);
      if (!raw.empty() && !file_->read(table_at_, raw.size(), raw.data())) raw.clear();
      table_.assign(std::size_t(entries_), unallocated);
      for (std::size_t i = 0; i < raw.size() / 4; ++i) table_[i] = be32(raw.data() + 4 * i);
    }
  }

  std::uint64_t size() const override { return size_; }
  bool far_reads_cost() const override { return file_->far_reads_cost(); }

  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    return read_blocks(size_, block_bytes_, pos, len, out, [this](const block_piece& p) {
      const std::uint32_t entry = table_entry(p.block);
      if (entry == unallocated) return from_parent(p.pos, p.len, p.out);
      const std::uint64_t data = std::uint64_t(entry) * sector + bitmap_bytes_;
      if (!parent_) return file_->read(data + p.in_block, p.len, p.out);
      return through_bitmap(p.block, std::uint64_t(entry) * sector, data, p.in_block, p.len, p.pos, p.out);
    });
  }

 private:
  std::uint32_t table_entry(std::uint64_t block) const {
    if (block >= entries_) return unallocated;
    if (!table_.empty()) return table_[std::size_t(block)];
    // (Entries past the end of the file read as unallocated.)
    unsigned char e[4];
    const std::uint64_t page = block * 4 / table_page;
    const auto load = [&](std::uint64_t p, unsigned char* buf) {
      return read_filled(*file_, table_at_ + p * table_page, table_page, buf, 0xFF);
    };
    return table_pages_.get(page, std::size_t(block * 4 % table_page), 4, e, load) ? be32(e) : unallocated;
  }

  // Bytes no block of this disk holds: the parent's, or zeros.
  bool from_parent(std::uint64_t pos, std::size_t n, unsigned char* out) const {
    if (!parent_) {
      std::memset(out, 0, n);
      return true;
    }
    return parent_->read(pos, n, out);
  }

  // Part of an allocated block of a differencing disk: each run of sectors
  // whose bitmap bits agree comes from this file or from the parent.
  bool through_bitmap(std::uint64_t block, std::uint64_t bitmap_at, std::uint64_t data, std::size_t in_block,
                      std::size_t n, std::uint64_t pos, unsigned char* out) const {
    const std::size_t first = in_block / sector, last = (in_block + n - 1) / sector;
    std::vector<unsigned char> bits(last / 8 - first / 8 + 1);
    const auto load = [&](std::uint64_t, unsigned char* buf) { return file_->read(bitmap_at, bitmap_bytes_, buf); };
    if (!bitmaps_.get(block, first / 8, bits.size(), bits.data(), load)) return false;
    const auto here = [&](std::size_t s) { return (bits[s / 8 - first / 8] >> (7 - s % 8)) & 1; };
    std::size_t at = in_block;
    const std::size_t end = in_block + n;
    std::size_t runs = 1;
    for (std::size_t s = first + 1; s <= last && runs <= 2; ++s) runs += here(s) != here(s - 1);
    if (runs > 2 && n <= max_merged_read) {
      // Sectors of both kinds in turn: the span from this file and from the
      // parent in one read each, then the parent's sectors laid over.
      std::vector<unsigned char> theirs(n);
      if (!file_->read(data + in_block, n, out) || !from_parent(pos, n, theirs.data())) return false;
      for (std::size_t s = first; s <= last; ++s) {
        if (here(s)) continue;
        const std::size_t from = std::max(in_block, s * sector), to = std::min(end, (s + 1) * sector);
        std::memcpy(out + (from - in_block), theirs.data() + (from - in_block), to - from);
      }
      return true;
    }
    while (at < end) {
      const std::size_t s = at / sector;
      const int mine = here(s);
      std::size_t stop = (s + 1) * sector;
      while (stop < end && here(stop / sector) == mine) stop += sector;
      stop = std::min(stop, end);
      unsigned char* to = out + (at - in_block);
      const bool ok = mine ? file_->read(data + at, stop - at, to) : from_parent(pos + (at - in_block), stop - at, to);
      if (!ok) return false;
      at = stop;
    }
    return true;
  }

  source_ptr file_;
  source_ptr parent_;
  std::uint64_t size_;
  std::uint32_t block_bytes_;
  std::size_t bitmap_bytes_;
  std::uint64_t table_at_;
  std::uint64_t entries_;
  std::vector<std::uint32_t> table_;  // empty when read in pages
  block_cache bitmaps_;
  block_cache table_pages_;
};

// A URL's path with its %XX escapes (a space is %20) made bytes again.
std::string url_decoded(const std::string& p) {
  const auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 2 < p.size() && hex(p[i + 1]) >= 0 && hex(p[i + 2]) >= 0) {
      out += char(hex(p[i + 1]) * 16 + hex(p[i + 2]));
      i += 2;
    } else {
      out += p[i];
    }
  }
  return out;
}

// The paths a differencing disk's header gives for its parent, in the
// order they are tried: each locator (relative Windows form, absolute
// Windows form, Mac OS X file URL) and then the parent's name, relative to
// the child when relative; an absolute path that does not open is also
// tried as the file of that name beside the child.
std::vector<std::string> parent_candidates(const byte_source& file, const unsigned char* h, const std::string& child) {
  std::vector<std::string> out;
  const auto add = [&](std::string p, bool absolute_form) {
    if (p.empty()) return;
    out.push_back(absolute_form ? p : relative_to_child(child, p));
    if (absolute_form) out.push_back(relative_to_child(child, base_name(p)));
  };
  for (int i = 0; i < 8; ++i) {
    const unsigned char* l = h + 576 + 24 * i;
    const std::string_view code(reinterpret_cast<const char*>(l), 4);
    const std::uint32_t length = be32(l + 8);
    const std::uint64_t offset = be64(l + 16);
    if (length == 0 || length > 4096 || offset > file.size() || file.size() - offset < length) continue;
    std::vector<unsigned char> data(length);
    if (!file.read(offset, length, data.data())) continue;
    if (code == "W2ru" || code == "W2ku") {
      std::string p = utf16_to_utf8(data.data(), length, false);
      const bool absolute = code == "W2ku";
      if (!absolute) {
        std::replace(p.begin(), p.end(), '\\', '/');
        while (p.rfind("./", 0) == 0) p.erase(0, 2);
      }
      add(p, absolute);
    } else if (code == "MacX") {
      std::string p(data.begin(), data.end());
      p.resize(std::strlen(p.c_str()));
      if (p.rfind("file://", 0) == 0) p.erase(0, 7);
      if (p.rfind("localhost/", 0) == 0) p.erase(0, 9);
      add(url_decoded(p), true);
    }
  }
  add(utf16_to_utf8(h + 64, 512, true), false);
  return out;
}

}  // namespace

bool vhd_unique_id(const byte_source& file, unsigned char* id) {
  unsigned char f[sector];
  const std::uint64_t size = file.size();
  if (!(size >= sector && footer_at(file, size - sector, f)) && !footer_at(file, 0, f)) return false;
  std::memcpy(id, f + footer_unique_id, 16);
  return true;
}

source_ptr open_vhd(source_ptr file, const std::string& path, chain& c, std::string* reason) {
  unsigned char f[sector];
  const std::uint64_t file_size = file->size();
  const bool at_end = file_size >= sector && footer_at(*file, file_size - sector, f);
  if (!at_end && !footer_at(*file, 0, f)) {
    *reason = "a VHD disk whose footer is damaged";
    return nullptr;
  }
  const std::uint64_t size = be64(f + 48);
  const std::uint32_t type = be32(f + 60);
  if (type == fixed_disk) return slice_source(file, 0, std::min(size, file_size - (at_end ? sector : 0)));
  if (type != dynamic_disk && type != differencing_disk) {
    *reason = "a VHD disk of unknown type " + std::to_string(type);
    return nullptr;
  }
  unsigned char h[1024];
  const std::uint64_t header_at = be64(f + 16);
  if (header_at > file_size || file_size - header_at < sizeof h || !file->read(header_at, sizeof h, h) ||
      std::memcmp(h, "cxsparse", 8) != 0 || checksum(h, sizeof h, 36) != be32(h + 36)) {
    *reason = "a VHD disk whose dynamic header is damaged";
    return nullptr;
  }
  const std::uint64_t table_at = be64(h + 16);
  const std::uint32_t block_bytes = be32(h + 32);
  if (block_bytes < sector || block_bytes > (256u << 20) || (block_bytes & (block_bytes - 1)) != 0) {
    *reason = "a VHD disk with a block size of " + std::to_string(block_bytes) + " bytes";
    return nullptr;
  }
  const std::uint64_t entries = std::min<std::uint64_t>(be32(h + 28), (size + block_bytes - 1) / block_bytes);
  const std::size_t depth = c.paths.size() - 1;
  source_ptr parent;
  if (type == differencing_disk) {
    // A candidate that is not there, or is a disk other than the one the
    // child was made over (told by the unique ID the child keeps of it),
    // gives way to the next.
    std::string why, another;
    for (const std::string& candidate : parent_candidates(*file, h, path)) {
      chain_miss miss = chain_miss::none;
      parent = open_in_chain(candidate, c, &why, &miss, h + header_parent_id);
      if (parent) break;
      if (miss == chain_miss::other_disk && another.empty()) another = why;
      if (miss == chain_miss::missing || miss == chain_miss::other_disk) continue;
      *reason = miss == chain_miss::unopenable ? "its VHD parent disk cannot be opened (" + why + ")" : why;
      return nullptr;
    }
    if (!parent) {
      *reason = !another.empty() ? another
                : "its VHD parent disk is not found (" + (why.empty() ? std::string("no locator") : why) + ")";
      return nullptr;
    }
  }
  return std::make_shared<dynamic_vhd>(std::move(file), std::move(parent), size, block_bytes, table_at, entries,
                                       depth);
}

}  // namespace container
