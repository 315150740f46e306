// Partition tables on any byte source: MBR tables (the primary entries and
// the chain of logical partitions in extended ones) and GPT disks behind a
// protective MBR, numbered as Linux numbers them.  Every table read is
// checked against the source's size.
#pragma once

#include <cstdint>
#include <functional>

#include "source/source.h"

// True when sector 0 of the source holds a partition table: the 0x55AA
// signature, entries whose boot flags are 0x00 or 0x80, every used entry
// starting at sector 1 or later, and at least one used entry.
bool has_partition_table(const byte_source& disk);

// True when partition `number` of the table at sector 0 is an extended
// partition of an MBR table (a primary entry 1-4 of type 0x05, 0x0F or
// 0x85), which holds the chain of logical partitions rather than a volume.
bool is_extended_partition(const byte_source& disk, int number);

// Calls found(number, byte_offset, byte_length) for each partition of the
// table at sector 0: primary entries 1-4 by slot (empty slots skipped),
// then the logical partitions, from 5 on, along the chain of each extended
// partition (at most 128 links).  On a GPT disk (an MBR entry of type
// 0xEE) the entries of the GPT array instead, numbered by their slot from
// 1, from the backup header at the last sector when the primary one or its
// array fails its CRC.  Stops when found returns false.  Nothing
// is called when sector 0 holds no partition table.
void for_each_partition(const byte_source& disk,
                        const std::function<bool(int, std::uint64_t, std::uint64_t)>& found);
