// The read loop of the sources made of blocks of one size (the blocks of a
// VHD disk, the clusters of a qcow2 image, the sectors of an ImageDisk
// floppy or of a raw CD track): each format maps a block to its own place
// (a file offset, a fill byte, zeros, the parent's bytes, a deflated
// cluster) and this loop walks a read across the blocks.  Private to the
// byte-source folder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// The part of a read that lies in one block.
struct block_piece {
  std::uint64_t pos;     // where it starts in the source
  std::uint64_t block;   // the block it lies in, counted from 0
  std::size_t in_block;  // where it starts in that block
  std::size_t len;       // 1 or more: to the end of the block or of the read
  unsigned char* out;    // where its bytes go (len bytes of room)
};

// Reads the len bytes from byte pos of a source of `size` bytes in blocks
// of block_bytes (1 or more), as byte_source::read does: false when they
// are not all there; otherwise map(piece) fills each piece in turn, from
// the first, and the read is false at the first piece for which it gives
// false (none after it is asked for).  A read of 0 bytes asks for none.
template <class Map>
bool read_blocks(std::uint64_t size, std::uint64_t block_bytes, std::uint64_t pos, std::size_t len,
                 unsigned char* out, Map&& map) {
  if (pos > size || size - pos < len) return false;
  while (len > 0) {
    block_piece p{pos, pos / block_bytes, std::size_t(pos % block_bytes), 0, out};
    p.len = std::size_t(std::min<std::uint64_t>(len, block_bytes - p.in_block));
    if (!map(p)) return false;
    pos += p.len;
    out += p.len;
    len -= p.len;
  }
  return true;
}
