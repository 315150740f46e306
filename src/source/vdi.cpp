// VirtualBox VDI images, version 1: a text banner, the header, then a
// block map whose 32-bit entries give each block of the disk its place
// among the blocks stored in the file (each stored block its extra bytes
// first, then its data), or mark it unallocated or all zeros.  A fixed
// image is the same with every block stored, in order.  The header's
// geometry plays no part in reading.

#include <algorithm>
#include <cstring>

#include "source/block_map.h"
#include "source/container.h"

namespace container {
namespace {

constexpr std::uint32_t signature = 0xBEDA107Fu;
constexpr std::uint32_t unallocated = 0xFFFFFFFFu;
constexpr std::uint32_t zero_block = 0xFFFFFFFEu;
constexpr std::uint32_t dynamic_image = 1, fixed_image = 2, differencing_image = 4;
// Where the fields lie, from the start of the file (the header starts at
// the signature, after the 64 bytes of the banner).
constexpr std::size_t at_signature = 0x40, at_version = 0x44, at_header_size = 0x48, at_type = 0x4C,
                      at_map = 0x154, at_data = 0x158, at_disk_size = 0x170, at_block_size = 0x178,
                      at_block_extra = 0x17C, at_blocks = 0x180;
// The least a version 1 header holds: up to the UUIDs of the image, its
// last change, its parent and its parent's last change.
constexpr std::uint32_t min_header_size = 0x1C8 - at_header_size;
// The map is held in memory up to this many entries (1 MiB: a 256 GiB disk
// of the usual 1 MiB blocks; less for a parent, see budget_at); larger
// ones are read in pages of 4 KiB, a few kept.
constexpr std::uint64_t max_map_in_memory = 1u << 18;
constexpr std::size_t map_page = 4096;
constexpr std::size_t map_cache_bytes = 256 * 1024;

class vdi_disk final : public byte_source {
 public:
  vdi_disk(source_ptr file, std::uint64_t size, std::uint32_t block_bytes, std::uint32_t extra,
           std::uint64_t map_at, std::uint64_t data_at, std::uint64_t entries, std::size_t depth)
      : file_(std::move(file)),
        size_(size),
        block_bytes_(block_bytes),
        stride_(std::uint64_t(block_bytes) + extra),
        extra_(extra),
        map_at_(map_at),
        data_at_(data_at),
        entries_(entries),
        map_pages_(map_page, budget_at(map_cache_bytes, depth)) {}

  // Reads the whole map when it is small enough (the file holds it all:
  // the image is opened only then); false when that read fails.
  bool load_map(std::size_t depth) {
    if (entries_ > budget_at(max_map_in_memory, depth)) return true;
    std::vector<unsigned char> raw(std::size_t(entries_) * 4);
    if (!raw.empty() && !file_->read(map_at_, raw.size(), raw.data())) return false;
    map_.resize(std::size_t(entries_));
    for (std::size_t i = 0; i < map_.size(); ++i) map_[i] = le32(raw.data() + 4 * i);
    return true;
  }

  // Whether block i is stored as the i-th of the file for every block, all
  // within it, with no extra bytes: then the disk is a slice of the file.
  bool in_order() const {
    if (map_.empty() || extra_ != 0) return false;
    for (std::size_t i = 0; i < map_.size(); ++i)
      if (map_[i] != i) return false;
    const std::uint64_t file_size = file_->size();
    return data_at_ <= file_size && file_size - data_at_ >= size_;
  }
  std::uint64_t data_at() const { return data_at_; }

  std::uint64_t size() const override { return size_; }
  bool far_reads_cost() const override { return file_->far_reads_cost(); }

  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    // Blocks that follow each other in the file are read at once.  A block
    // the map places past the end of the file fails the read.
    joined_reads runs(*file_);
    const auto map = [&](const block_piece& p) {
      std::uint32_t entry = 0;
      if (!map_entry(p.block, &entry)) return false;
      if (entry == unallocated || entry == zero_block) {
        if (!runs.flush()) return false;
        std::memset(p.out, 0, p.len);
        return true;
      }
      return runs.add(data_at_ + entry * stride_ + extra_ + p.in_block, p.len, p.out);
    };
    return read_blocks(size_, block_bytes_, pos, len, out, map) && runs.flush();
  }

 private:
  bool map_entry(std::uint64_t block, std::uint32_t* entry) const {
    if (block >= entries_) return false;
    if (!map_.empty()) {
      *entry = map_[std::size_t(block)];
      return true;
    }
    unsigned char e[4];
    const auto load = [&](std::uint64_t p, unsigned char* buf) {
      return read_filled(*file_, map_at_ + p * map_page, map_page, buf, 0xFF);
    };
    if (!map_pages_.get(block * 4 / map_page, std::size_t(block * 4 % map_page), 4, e, load)) return false;
    *entry = le32(e);
    return true;
  }

  source_ptr file_;
  std::uint64_t size_;
  std::uint32_t block_bytes_;
  std::uint64_t stride_;  // a stored block's bytes, its extra ones with them
  std::uint32_t extra_;
  std::uint64_t map_at_;
  std::uint64_t data_at_;
  std::uint64_t entries_;
  std::vector<std::uint32_t> map_;  // empty when read in pages
  block_cache map_pages_;
};

}  // namespace

source_ptr open_vdi(source_ptr file, const std::string&, chain& c, std::string* reason) {
  unsigned char h[0x200] = {};
  const std::uint64_t file_size = file->size();
  if (file_size < at_header_size + min_header_size ||
      !file->read(0, std::size_t(std::min<std::uint64_t>(sizeof h, file_size)), h) ||
      le32(h + at_signature) != signature) {
    *reason = "a VDI disk whose header is cut short";
    return nullptr;
  }
  const std::uint32_t version = le32(h + at_version);
  if (version >> 16 != 1) {
    *reason =
        "a VDI disk of version " + std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFF);
    return nullptr;
  }
  const std::uint32_t header_size = le32(h + at_header_size);
  if (header_size < min_header_size || header_size > file_size - at_header_size) {
    *reason = "a VDI disk whose header is damaged";
    return nullptr;
  }
  const std::uint32_t type = le32(h + at_type);
  if (type == differencing_image) {
    *reason = "a differencing VDI disk, which is not read";
    return nullptr;
  }
  if (type != dynamic_image && type != fixed_image) {
    *reason = "a VDI disk of unknown type " + std::to_string(type);
    return nullptr;
  }
  const std::uint32_t block_bytes = le32(h + at_block_size);
  const std::uint32_t extra = le32(h + at_block_extra);
  if (block_bytes < 512 || block_bytes > (256u << 20) || (block_bytes & (block_bytes - 1)) != 0) {
    *reason = "a VDI disk with a block size of " + std::to_string(block_bytes) + " bytes";
    return nullptr;
  }
  if (extra > (256u << 20)) {
    *reason = "a VDI disk with " + std::to_string(extra) + " extra bytes in each block";
    return nullptr;
  }
  const std::uint64_t size = le64(h + at_disk_size);
  const std::uint64_t entries = le32(h + at_blocks);
  // (At most 2^32 blocks of 2^28 bytes: no product here overflows.)
  if (size > entries * block_bytes) {
    *reason = "a VDI disk of " + std::to_string(size) + " bytes in " + std::to_string(entries) +
              " blocks of " + std::to_string(block_bytes) + " bytes";
    return nullptr;
  }
  const std::uint64_t map_at = le32(h + at_map), data_at = le32(h + at_data);
  const std::uint64_t used = (size + block_bytes - 1) / block_bytes;
  if (map_at > file_size || (file_size - map_at) / 4 < used) {
    *reason = "a VDI disk whose block map is cut short";
    return nullptr;
  }
  const std::size_t depth = c.paths.size() - 1;
  const source_ptr whole = file;
  auto disk =
      std::make_shared<vdi_disk>(std::move(file), size, block_bytes, extra, map_at, data_at, used, depth);
  if (!disk->load_map(depth)) {
    *reason = "a VDI disk whose block map cannot be read";
    return nullptr;
  }
  if (disk->in_order()) return slice_source(whole, disk->data_at(), size);
  return disk;
}

}  // namespace container
