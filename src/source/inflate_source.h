// A deflated member (a raw deflate stream, as a ZIP stores it) as a source
// of its inflated bytes, inflated forward only as far as reads need.  On
// its way the source keeps access points at block boundaries (where the
// output stands, where the input stands to the bit, and the last 32 KiB of
// output), so that a read behind the furthest byte inflated starts again
// from the nearest point before it, not from the member's start.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "source/source.h"

// The stream is the packed_size bytes of `packed` from byte packed_at on,
// and inflates to exactly `size` bytes: those are the source's size().
// Input is never read outside that extent.
//
// A read gives the bytes the stream inflates to.  It fails (false) when
// any byte it asks for lies past the point where the stream turns out
// damaged: a stream with bad codes, cut short, or ending before `size`
// bytes has no bytes past the last it gives; one that does not end
// exactly at `size` bytes (it goes on, or is cut just there) or that
// leaves packed bytes unused after its end has no last byte (a read of
// byte size - 1 fails, those before it read).  The damage is found when
// inflating gets there, and then fails such reads at once.  A read that
// fails for want of the packed bytes (a read error below) fails the same
// way but marks nothing: a later read may succeed.
//
// Reads are safe on any number of threads at once; they take turns on the
// one inflate state (reading `packed` in their turn).  A read that begins
// where the last one ended goes on inflating; a read of less than 32 KiB
// inflates ahead to 64 KiB, and a read of what is held so (or of the
// 32 KiB of zlib's window) inflates nothing; any other read starts from
// the nearest access point before it (or the start), after the bytes it
// skips are inflated and dropped.
//
// meter (may be null, must outlive the source) counts every byte the
// source inflates, those dropped, inflated ahead and inflated again
// included: the work done, kept across many sources.  Once its count
// passes its bound, every read fails (and marks nothing) and the meter is
// marked passed: a read stops within 64 KiB, or the length it asks for,
// of the bound.
//
// Null when the extent does not lie within `packed` (*no_memory false), or
// when the memory for the inflate state (inflating_source_bytes(size) at
// most, most of it taken as access points are made) cannot be had
// (*no_memory true).  An access point whose window cannot be allocated
// later is left out: reads stay right, only slower.  (As with the other
// sources, std::bad_alloc may come from the source object itself.)
struct inflate_meter {
  std::atomic<std::uint64_t> inflated{0};
  std::atomic<std::uint64_t> bound{~std::uint64_t(0)};
  std::atomic<bool> passed{false};
  // Counts n bytes more; false (marked passed) when the count passes the
  // bound.
  bool count(std::uint64_t n) {
    const std::uint64_t now = inflated.fetch_add(n, std::memory_order_relaxed) + n;
    if (now <= bound.load(std::memory_order_relaxed)) return true;
    passed.store(true, std::memory_order_release);
    return false;
  }
};

source_ptr inflating_source(source_ptr packed, std::uint64_t packed_at, std::uint64_t packed_size,
                            std::uint64_t size, inflate_meter* meter, bool* no_memory);

// The most memory a source of inflating_source over a member of `size`
// inflated bytes holds: its state and buffers, and its access points, at
// most 8 MiB of them.
std::size_t inflating_source_bytes(std::uint64_t size);

// The output between access points for a member of `size` bytes: 1 MiB, or
// more for a member so large that 1 MiB apart the points would take more
// than 8 MiB.
std::uint64_t inflate_point_span(std::uint64_t size);
