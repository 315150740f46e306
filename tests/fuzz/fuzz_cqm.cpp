// The CopyQM reader on arbitrary bytes: see fuzz_disk.h.

#include "fuzz_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::fuzz_disk_bytes(data, size);
}
