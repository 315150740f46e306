// The CD image volume on arbitrary bytes.  Input: one byte of options (bit
// 0: the image is wrapped into raw 2,352-byte mode 1 sectors, bit 7: short
// names), then the image from sector 16 on (the 16 sectors of the system
// area before it are zero, so that short inputs reach the descriptors).
//
// Checked: the factory and every call on the volume stay inside the bytes
// (the sanitizers watch); every directory reachable (up to a depth and a
// count) lists entries with a name of 1 or more bytes that holds no "\",
// "/" or zero byte, no short name, details with the words ready and an
// attribute word of 0x10 or 0x20 with at most the hidden bit besides, in
// agreement with the kind; a directory listed opens as a child or says why
// not; details looked up by name agree with the listing for the first
// entry.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "volume/image.h"
#include "volume_walk.h"

namespace {

constexpr std::size_t system_area = 16 * 2048;

// The checks of each entry, of a lookup by name and of a child opened.
volume_walk::hooks checks() {
  volume_walk::hooks h;
  h.entry = [](const volume_dir&, const std::string&, const listed_entry& e) {
    fuzz::check(!e.name.empty(), "empty name");
    fuzz::check(e.name.find_first_of(std::string_view("\0\\/", 3)) == std::string_view::npos,
                "zero byte or separator in a name", e.name);
    fuzz::check(e.short_name.empty(), "a short name", e.name);
    fuzz::check(e.has_details && e.details.words_ready, "details missing", e.name);
    const bool is_dir = e.kind == entry_kind::directory;
    const std::uint16_t base = is_dir ? FILE_DIRECTORY : FILE_ARCHIVED;
    fuzz::check((e.details.attr & ~FILE_HIDDEN) == base, "attribute word", e.name);
    fuzz::check(is_dir || e.kind == entry_kind::file, "kind", e.name);
  };
  h.looked_up = [](const listed_entry& e, bool found, const entry_details& d) {
    fuzz::check(found, "details of a listed name", e.name);
    fuzz::check(d.attr == e.details.attr && d.size == e.details.size && d.date == e.details.date &&
                    d.time == e.details.time,
                "details differ from the listing", e.name);
  };
  h.opened = [](const std::string&, const listed_entry& e, const volume_dir* child, std::uint16_t attr,
                open_error err) {
    if (!child) {
      fuzz::check(err != open_error::none, "failed open without a reason", e.name);
      return;
    }
    fuzz::check((attr & FILE_DIRECTORY) != 0, "open_child attribute word", e.name);
  };
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool raw = (data[0] & 1) != 0;
  const bool short_names = (data[0] & 0x80) != 0;
  std::vector<unsigned char> image(system_area, 0);
  image.insert(image.end(), data + 1, data + size);
  if (raw) {
    // Mode 1 raw sectors: sync, address, mode, data, zero error codes.
    std::vector<unsigned char> wrapped;
    for (std::size_t at = 0; at < image.size(); at += 2048) {
      unsigned char s[2352] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
      s[15] = 1;
      const std::size_t n = std::min<std::size_t>(2048, image.size() - at);
      std::copy(image.begin() + std::ptrdiff_t(at), image.begin() + std::ptrdiff_t(at + n), s + 16);
      wrapped.insert(wrapped.end(), s, s + sizeof s);
    }
    image = std::move(wrapped);
  }
  std::string reason;
  std::unique_ptr<volume> v = open_image_source(memory_source(image), 0, short_names, code_page(), &reason);
  if (!v) return 0;
  volume_walk::options o;
  o.depth = 8;
  o.directories = 64;
  o.look_up_first = true;
  o.reopen_by_path = true;
  if (!volume_walk::walk(*v, o, checks()).root) return 0;
  volume_walk::open_odd_paths(*v);
  return 0;
}
