// The deflated-member source on arbitrary bytes: the input is a stated size
// (3 bytes, little-endian, at most 2 MiB), eight reads (3 bytes of offset
// and 2 of length each) and then the packed stream.  A source read in
// order finds how far the stream reads; the eight reads on another source
// (through its access points, its recent bytes, or from the start) must
// succeed exactly when they lie within that, and give the same bytes.  No
// read below may leave the packed bytes.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "source/inflate_source.h"

namespace {

constexpr std::size_t reads = 8;
constexpr std::size_t header = 3 + reads * 5;
constexpr std::uint64_t most_size = std::uint64_t(2) << 20;

// The packed bytes between guard bytes that no read may touch.
class guarded_source final : public byte_source {
 public:
  guarded_source(const std::uint8_t* p, std::size_t n) : bytes_(16, 0xAA) {
    bytes_.insert(bytes_.end(), p, p + n);
    bytes_.insert(bytes_.end(), 16, 0x55);
  }
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    fuzz::check(pos >= 16 && pos <= bytes_.size() - 16 && len <= bytes_.size() - 16 - pos,
                "read outside the packed bytes");
    std::memcpy(out, bytes_.data() + pos, len);
    return true;
  }

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < header) return 0;
  const std::uint64_t stated =
      (data[0] | std::uint64_t(data[1]) << 8 | std::uint64_t(data[2]) << 16) % (most_size + 1);
  auto packed = std::make_shared<guarded_source>(data + header, size - header);
  inflate_meter meter;
  bool no_memory = false;
  source_ptr in_order = inflating_source(packed, 16, size - header, stated, &meter, &no_memory);
  source_ptr anywhere = inflating_source(packed, 16, size - header, stated, &meter, &no_memory);
  fuzz::check(in_order && anywhere, "no source");

  // How far it reads: whole chunks, then bytes.
  std::vector<unsigned char> seen(static_cast<std::size_t>(stated));
  std::size_t readable = 0;
  for (std::size_t step = 65536; step > 0; step = step > 1 ? step / 16 : 0)
    while (readable < stated &&
           in_order->read(readable, std::min<std::size_t>(step, stated - readable), seen.data() + readable))
      readable += std::min<std::size_t>(step, stated - readable);

  std::vector<unsigned char> got;
  for (std::size_t i = 0; i < reads; ++i) {
    const std::uint8_t* r = data + 3 + i * 5;
    const std::uint64_t pos = (r[0] | std::uint64_t(r[1]) << 8 | std::uint64_t(r[2]) << 16) % (stated + 1);
    // Odd reads short, even ones up to 1 MiB.
    const std::uint64_t len = std::uint64_t(r[3] | r[4] << 8) * (i % 2 ? 1 : 16);
    const std::size_t want = std::size_t(std::min<std::uint64_t>(len, stated - pos));
    got.assign(want + 1, 0xEE);
    const bool ok = anywhere->read(pos, want, got.data());
    fuzz::check(ok == (want == 0 || pos + want <= readable),
                "a read that should fail did not, or the other way");
    fuzz::check(got[want] == 0xEE, "a read wrote past its buffer");
    fuzz::check(!ok || want == 0 || std::memcmp(got.data(), seen.data() + pos, want) == 0,
                "bytes differ by the way read");
  }
  return 0;
}
