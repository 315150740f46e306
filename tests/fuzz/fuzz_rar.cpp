// The RAR reader on arbitrary bytes: see fuzz_archive.h.

#include "fuzz_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::fuzz_archive(archive_format::rar, data, size);
}
