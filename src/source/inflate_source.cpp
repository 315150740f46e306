// A deflated member read through access points: see inflate_source.h.
//
// The source holds one raw inflate stream (the cursor) and inflates with it
// from wherever the last read left it.  Each time the cursor passes the
// span since the last access point, it inflates block by block (Z_BLOCK)
// until the next block boundary, and keeps a point there: the output
// offset, the packed offset of the next byte, the bits of the byte before
// it that are still unused (inflatePrime gives them back), and zlib's
// window (inflateGetDictionary; inflateSetDictionary gives it back).  A
// point lies at a block boundary because only there is the whole of the
// stream's state in those few things.

#include "source/inflate_source.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace {

constexpr std::size_t window_bytes = std::size_t(1) << MAX_WBITS;  // 32 KiB
constexpr std::uint64_t least_span = std::uint64_t(1) << 20;
constexpr std::size_t points_budget = std::size_t(8) << 20;
constexpr std::size_t packed_buffer_bytes = std::size_t(64) << 10;
// The bytes inflated last are kept (a read of a few KiB inflates this much
// ahead, and bytes a read skips pass through here): a read of them, or of
// the window zlib keeps, needs no inflating.
constexpr std::size_t recent_bytes = std::size_t(64) << 10;
static_assert(recent_bytes >= window_bytes);
// What zlib takes for its state and window, near enough (7 KiB and 32 KiB).
constexpr std::size_t zlib_bytes = window_bytes + (std::size_t(8) << 10);

struct access_point {
  std::uint64_t out = 0;  // bytes inflated before it
  std::uint64_t in = 0;   // packed offset of the byte to feed first
  int bits = 0;           // unused high bits of the byte at `in`, fed by inflatePrime (then from in + 1)
  uInt window_len = 0;
  std::unique_ptr<unsigned char[]> window;  // the last window_len bytes inflated before it
};

constexpr std::size_t max_points = points_budget / (window_bytes + sizeof(access_point));

std::size_t points_for(std::uint64_t size) {
  return std::size_t(std::min<std::uint64_t>(max_points, size / inflate_point_span(size)));
}

// The inflate state and what it reads through, touched under the source's
// lock only.
struct cursor {
  z_stream z{};
  bool ready = false;                       // z initialised
  std::unique_ptr<unsigned char[]> packed;  // packed_buffer_bytes
  std::unique_ptr<unsigned char[]> recent;  // recent_bytes
  std::unique_ptr<access_point[]> points;   // by output offset, `count` of `capacity` made
  std::size_t count = 0;
  std::size_t capacity = 0;

  // z stands at out_at bytes inflated, having been fed the packed bytes
  // before in_next; when `going` is false it must start again first.
  bool going = false;
  bool finished = false;  // the stream ended at out_at
  std::uint64_t out_at = 0;
  std::uint64_t in_next = 0;
  std::size_t recent_len = 0;  // recent holds the recent_len bytes before out_at
  // Bytes before the damage found so far (the size while none is found).
  std::uint64_t readable = 0;

  ~cursor() {
    if (ready) inflateEnd(&z);
  }
};

class inflating final : public byte_source {
 public:
  inflating(source_ptr packed, std::uint64_t packed_at, std::uint64_t packed_size, std::uint64_t size,
            inflate_meter* meter)
      : packed_(std::move(packed)),
        packed_at_(packed_at),
        packed_size_(packed_size),
        size_(size),
        span_(inflate_point_span(size)),
        meter_(meter) {}

  // The cursor's memory, all taken now but the points' windows; false
  // without it.
  bool start() {
    cur_.reset(new (std::nothrow) cursor);
    if (!cur_) return false;
    cursor& c = *cur_;
    c.readable = size_;
    c.packed.reset(new (std::nothrow) unsigned char[packed_buffer_bytes]);
    c.recent.reset(new (std::nothrow) unsigned char[recent_bytes]);
    c.capacity = points_for(size_);
    if (c.capacity) c.points.reset(new (std::nothrow) access_point[c.capacity]);
    if (!c.packed || !c.recent || (c.capacity && !c.points)) return false;
    if (inflateInit2(&c.z, -MAX_WBITS) != Z_OK) return false;
    c.ready = true;
    // zlib takes its window at its first output or dictionary; take it now,
    // so that no read asks for memory (inflateReset keeps it).
    const unsigned char none = 0;
    return inflateSetDictionary(&c.z, &none, 1) == Z_OK;
  }

  std::uint64_t size() const override { return size_; }
  bool far_reads_cost() const override { return true; }

  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    if (pos > size_ || size_ - pos < len) return false;
    if (len == 0) return true;
    if (meter_ && meter_->passed.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> hold(lock_);
    cursor& c = *cur_;
    if (pos + len > c.readable) return false;
    if (c.going && pos < c.out_at) {
      // The part before the cursor, when the bytes inflated last or zlib's
      // window hold it.
      const std::uint64_t back = c.out_at - pos;
      if (back > c.recent_len) recent_from_window(c);
      if (back <= c.recent_len) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(len, back));
        std::memcpy(out, c.recent.get() + (c.recent_len - back), n);
        pos += n;
        out += n;
        len -= n;
        if (len == 0) return true;
      }
    }
    // The nearest point at or before pos; the cursor when it stands nearer.
    const access_point* begin = c.points.get();
    const access_point* p = std::upper_bound(
        begin, begin + c.count, pos, [](std::uint64_t at, const access_point& q) { return at < q.out; });
    const access_point* from = p == begin ? nullptr : p - 1;
    if (!c.going || c.out_at > pos || c.out_at < (from ? from->out : 0))
      if (!restart(c, from)) return false;
    if (!advance(c, pos, nullptr)) return false;
    if (len >= recent_bytes / 2) return advance(c, pos + len, out);
    // A short read inflates ahead, for the next one.
    c.recent_len = 0;
    advance(c, std::min(size_, pos + recent_bytes), nullptr);
    if (c.out_at - pos < len || pos + len > c.readable) return false;
    std::memcpy(out, c.recent.get(), len);
    return true;
  }

 private:
  // Takes zlib's window (the last 32 KiB inflated) as the recent bytes,
  // when it holds more of them.
  void recent_from_window(cursor& c) const {
    uInt have = 0;
    if (inflateGetDictionary(&c.z, nullptr, &have) != Z_OK || have <= c.recent_len) return;
    if (inflateGetDictionary(&c.z, c.recent.get(), &have) == Z_OK)
      c.recent_len = have;
    else
      c.recent_len = 0;
  }

  // Reads the next packed bytes into the buffer, which zlib has used up.
  bool feed(cursor& c) const {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(packed_buffer_bytes, packed_size_ - c.in_next));
    if (!packed_->read(packed_at_ + c.in_next, n, c.packed.get())) {
      c.going = false;
      return false;
    }
    c.in_next += n;
    c.z.next_in = c.packed.get();
    c.z.avail_in = uInt(n);
    return true;
  }

  // Sets the cursor at point p (null: the stream's start).
  bool restart(cursor& c, const access_point* p) const {
    c.going = false;
    c.finished = false;
    c.recent_len = 0;
    if (inflateReset(&c.z) != Z_OK) return false;
    c.z.next_in = nullptr;
    c.z.avail_in = 0;
    c.out_at = p ? p->out : 0;
    c.in_next = p ? p->in : 0;
    if (!p) {
      c.going = true;
      return true;
    }
    if (inflateSetDictionary(&c.z, p->window.get(), p->window_len) != Z_OK) return false;
    if (p->bits) {
      if (!feed(c) || c.z.avail_in == 0) return false;
      if (inflatePrime(&c.z, p->bits, c.z.next_in[0] >> (8 - p->bits)) != Z_OK) return false;
      ++c.z.next_in;
      --c.z.avail_in;
    }
    c.going = true;
    return true;
  }

  // Keeps an access point where the cursor stands, at a block boundary.
  void keep_point(cursor& c) const {
    access_point& p = c.points[c.count];
    if (!p.window) p.window.reset(new (std::nothrow) unsigned char[window_bytes]);
    if (!p.window) return;  // no point, reads only slower
    uInt len = 0;
    if (inflateGetDictionary(&c.z, p.window.get(), &len) != Z_OK) return;
    const int bits = c.z.data_type & 7;
    p.out = c.out_at;
    p.in = c.in_next - c.z.avail_in - (bits ? 1 : 0);
    p.bits = bits;
    p.window_len = len;
    ++c.count;
  }

  bool point_due(const cursor& c) const {
    return c.count < c.capacity && c.out_at >= (c.count ? c.points[c.count - 1].out : 0) + span_;
  }

  // Inflates on from the cursor to output offset `to` (at most size_), the
  // bytes into out (from the cursor's offset on), or when out is null into
  // the recent bytes (after those there, or over them when it is full).
  // False when the stream does not give them all.
  bool advance(cursor& c, std::uint64_t to, unsigned char* out) const {
    const std::uint64_t first = c.out_at;
    if (out && to > first) c.recent_len = 0;
    while (c.out_at < to) {
      if (c.finished) return false;
      if (c.z.avail_in == 0 && c.in_next < packed_size_ && !feed(c)) return false;
      const std::uint64_t want = to - c.out_at;
      if (!out && c.recent_len == recent_bytes) c.recent_len = 0;
      c.z.next_out = out ? out + (c.out_at - first) : c.recent.get() + c.recent_len;
      c.z.avail_out =
          uInt(std::min<std::uint64_t>(want, out ? std::uint64_t(1) << 30 : recent_bytes - c.recent_len));
      const uInt room = c.z.avail_out;
      const bool due = point_due(c);
      const int rc = inflate(&c.z, due ? Z_BLOCK : Z_NO_FLUSH);
      const uInt got = room - c.z.avail_out;
      c.out_at += got;
      if (!out) c.recent_len += got;
      if (meter_ && !meter_->count(got)) return false;  // (the cursor stands where it is)
      if (rc == Z_OK) {
        if ((c.z.data_type & 128) && c.out_at < size_ && point_due(c)) keep_point(c);
        continue;
      }
      if (rc == Z_STREAM_END) {
        c.finished = true;
        if (c.out_at < size_) c.readable = c.out_at;  // ended early
        break;
      }
      // Z_BUF_ERROR: no packed byte left (the stream is cut short); any
      // other is damage, but for want of memory (which marks nothing).
      c.going = false;
      if (rc == Z_BUF_ERROR || rc == Z_DATA_ERROR) c.readable = std::min(c.readable, c.out_at);
      return false;
    }
    if (c.out_at < to) return false;
    return c.out_at < size_ || ends_here(c);
  }

  // Whether the stream, at size_ bytes, ends there with no packed byte
  // left after it; when not, the last byte is taken as damaged.
  bool ends_here(cursor& c) const {
    while (!c.finished) {
      if (c.z.avail_in == 0 && c.in_next < packed_size_ && !feed(c)) return false;
      unsigned char more;
      c.z.next_out = &more;
      c.z.avail_out = 1;
      const int rc = inflate(&c.z, Z_NO_FLUSH);
      if (c.z.avail_out == 0 || (rc != Z_OK && rc != Z_STREAM_END)) {
        // It goes on past the size, or cannot end.  (The byte past it
        // spoilt the window: the cursor starts again next time.)
        c.going = false;
        if (rc != Z_MEM_ERROR) c.readable = std::min(c.readable, size_ - 1);
        return false;
      }
      c.finished = rc == Z_STREAM_END;
    }
    if (c.z.avail_in != 0 || c.in_next < packed_size_) {
      c.readable = std::min(c.readable, size_ - 1);  // packed bytes after its end
      return false;
    }
    return true;
  }

  source_ptr packed_;
  std::uint64_t packed_at_, packed_size_, size_, span_;
  inflate_meter* meter_;
  mutable std::mutex lock_;
  std::unique_ptr<cursor> cur_;  // under lock_
};

}  // namespace

std::uint64_t inflate_point_span(std::uint64_t size) { return std::max(least_span, size / max_points + 1); }

std::size_t inflating_source_bytes(std::uint64_t size) {
  return sizeof(inflating) + sizeof(cursor) + packed_buffer_bytes + recent_bytes + zlib_bytes +
         points_for(size) * (sizeof(access_point) + window_bytes);
}

source_ptr inflating_source(source_ptr packed, std::uint64_t packed_at, std::uint64_t packed_size,
                            std::uint64_t size, inflate_meter* meter, bool* no_memory) {
  *no_memory = false;
  const std::uint64_t have = packed->size();
  if (packed_at > have || packed_size > have - packed_at) return nullptr;
  auto s = std::make_shared<inflating>(std::move(packed), packed_at, packed_size, size, meter);
  if (!s->start()) {
    *no_memory = true;
    return nullptr;
  }
  return s;
}
