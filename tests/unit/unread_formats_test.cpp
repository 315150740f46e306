// The signatures of formats that are not read, at either end of a file and
// in files too short to hold them.  (The e2e suite names the formats of
// files made by their own tools.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/unread_formats.h"

namespace {

using bytes = std::vector<unsigned char>;

// `size` bytes of 0x20 with `mark` at `at` (from the end when negative).
bytes with_mark(std::size_t size, long at, const std::string& mark) {
  bytes b(size, 0x20);
  const std::size_t from = at >= 0 ? std::size_t(at) : size - std::size_t(-at);
  std::copy(mark.begin(), mark.end(), b.begin() + std::ptrdiff_t(from));
  return b;
}

TEST(unread_formats, signatures_at_either_end_and_in_short_files) {
  struct row {
    const char* what;
    bytes file;
    const char* reason;  // null: none
  };
  const row rows[] = {
      {"Nero footer, version 2", with_mark(4096, -12, "NER5"), "a Nero CD image, which is not read"},
      {"Nero footer, version 1", with_mark(4096, -8, "NERO"), "a Nero CD image, which is not read"},
      {"Nero footer one byte off", with_mark(4096, -13, "NER5"), nullptr},
      {"UDIF trailer", with_mark(2048, -512, "koly"), "an Apple disk image, which is not read"},
      {"UDIF trailer in a file of 512 bytes", with_mark(512, -512, "koly"), "an Apple disk image, which is not read"},
      {"tar magic", with_mark(600, 257, "ustar"), "a tar archive, which is not read"},
      {"tar magic cut short", with_mark(260, 257, "ust"), nullptr},
      {"bzip2 with its block magic", with_mark(64, 0, "BZh91AY&SY"), "a bzip2-compressed file, which is not read"},
      {"BZh alone", with_mark(64, 0, "BZh9 text"), nullptr},
      {"a ZIP local header alone", with_mark(4, 0, "PK\x03\x04"), "a ZIP archive cut short"},
      {"less than a local header's signature", with_mark(3, 0, "PK\x03"), nullptr},
      // (A VDI image is read as a container.)
      {"VDI signature after its banner", with_mark(512, 0x40, "\x7f\x10\xda\xbe"), nullptr},
      {"empty", {}, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const char* got = unread_format(*memory_source(r.file));
    EXPECT_EQ(got ? std::string(got) : "(none)", r.reason ? std::string(r.reason) : "(none)");
  }
}

}  // namespace
