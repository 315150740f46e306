// ImageDisk floppies: a comment ended by 0x1A, then each track's header
// (mode, cylinder, head and its map flags, sector count, size code), its
// sector numbering map, the optional cylinder and head maps, and one record
// per sector (absent, stored whole, or one fill byte; deleted-data and
// error flags aside).  Read as the raw floppy it describes: cylinders, then
// heads, then sectors by number, every sector of the size of the first
// track (tracks of other sizes are left out).

#include <algorithm>
#include <cstring>

#include "source/block_map.h"
#include "source/container.h"

namespace container {
namespace {

// Where each sector's bytes are: a place in the file, a fill byte, or
// nowhere (zeros).
struct sector_place {
  static constexpr std::uint64_t fill_flag = 1ull << 63;
  std::uint64_t v = 0;  // 0: absent; fill_flag | byte; or file offset + 1
};

class imd_floppy final : public byte_source {
 public:
  imd_floppy(source_ptr file, std::vector<sector_place> places, std::size_t sector_bytes)
      : file_(std::move(file)), places_(std::move(places)), sector_(sector_bytes) {}

  std::uint64_t size() const override { return places_.size() * std::uint64_t(sector_); }
  bool far_reads_cost() const override { return file_->far_reads_cost(); }

  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    return read_blocks(size(), sector_, pos, len, out, [this](const block_piece& piece) {
      const sector_place p = places_[std::size_t(piece.block)];
      if (p.v == 0) {
        std::memset(piece.out, 0, piece.len);
      } else if (p.v & sector_place::fill_flag) {
        std::memset(piece.out, int(p.v & 0xFF), piece.len);
      } else if (!file_->read(p.v - 1 + piece.in_block, piece.len, piece.out)) {
        return false;
      }
      return true;
    });
  }

 private:
  source_ptr file_;
  std::vector<sector_place> places_;
  std::size_t sector_;
};

struct track_sector {
  unsigned cylinder, head, number;
  sector_place place;
};

}  // namespace

source_ptr open_imd(source_ptr file, std::string* reason) {
  file_cursor<4096> c(*file);
  // The comment, up to 0x1A (a floppy's header is short: 64 KiB at most).
  unsigned char b = 0;
  while (c.byte(&b) && b != 0x1A)
    if (c.at() > 65536) break;
  if (b != 0x1A) {
    *reason = "an ImageDisk file whose comment does not end";
    return nullptr;
  }
  std::vector<track_sector> sectors;
  std::size_t sector_bytes = 0;
  unsigned cylinders = 0, heads = 0, per_track = 0, lowest = 255;
  // At most 256 cylinders of 2 heads; a file that claims more ends there.
  for (int track = 0; track < 512; ++track) {
    unsigned char t[5];
    if (!c.bytes(5, t)) break;
    const unsigned cylinder = t[1], head = t[2] & 0x0F, count = t[3], code = t[4];
    if (t[0] > 5 || head > 1 || code > 6) break;  // damaged: the tracks so far
    const std::size_t bytes = std::size_t(128) << code;
    unsigned char numbers[256], cyl_map[256], head_map[256];
    if (!c.bytes(count, numbers)) break;
    if ((t[2] & 0x80) && !c.bytes(count, cyl_map)) break;
    if ((t[2] & 0x40) && !c.bytes(count, head_map)) break;
    if (sector_bytes == 0) sector_bytes = bytes;
    bool ended = false;
    for (unsigned i = 0; i < count && !ended; ++i) {
      unsigned char type = 0;
      if (!c.byte(&type) || type > 8) {
        ended = true;
        break;
      }
      sector_place p;
      if (type != 0 && type % 2 == 1) {
        p.v = c.at() + 1;
        ended = !c.skip(bytes);
      } else if (type != 0) {
        unsigned char fill = 0;
        ended = !c.byte(&fill);
        p.v = sector_place::fill_flag | fill;
      }
      if (ended || bytes != sector_bytes) continue;
      sectors.push_back({cylinder, head, numbers[i], p});
      cylinders = std::max(cylinders, cylinder + 1);
      heads = std::max(heads, head + 1);
      per_track = std::max(per_track, count);
      lowest = std::min<unsigned>(lowest, numbers[i]);
    }
    if (ended) break;
  }
  if (sectors.empty()) {
    *reason = "an ImageDisk file with no sectors";
    return nullptr;
  }
  std::vector<sector_place> places(std::size_t(cylinders) * heads * per_track);
  for (const track_sector& s : sectors) {
    if (s.number < lowest || s.number - lowest >= per_track) continue;
    places[(std::size_t(s.cylinder) * heads + s.head) * per_track + (s.number - lowest)] = s.place;
  }
  return std::make_shared<imd_floppy>(std::move(file), std::move(places), sector_bytes);
}

}  // namespace container
