// A medium as the walk enters it, on arbitrary bytes: the input is a file
// of a folder in memory, told by the one detection (cue sheet, container,
// volume at the start, partitions as "@N" folders) and walked whole within
// bounds.  The folder also holds the input again under the names a chain
// or a cue sheet most often gives, so that chains and sheets run to their
// bounds and loops are met.
//
// Checked: detection and every call on the volume entered stay inside the
// bytes (the sanitizers watch); a medium not entered says why, or is none;
// every directory reachable lists names of 1..name_max bytes with no "\",
// "/" or zero byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/names.h"
#include "fuzz_support.h"
#include "memory_volume.h"
#include "volume/media.h"
#include "volume_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> bytes(data, data + size);
  memory_volume folder;
  folder.file(folder.root(), "MEDIUM", bytes);
  for (const char* beside : {"base.vhd", "parent.vhd", "base.qcow2", "GAME.BIN", "image.bin"})
    folder.file(folder.root(), beside, bytes);
  open_error error = open_error::none;
  dir_ptr root = folder.open_path("", &error);
  fuzz::check(root != nullptr, "the folder opens");
  copy_budget copies(std::uint64_t(4) << 20);
  entered_medium m = enter_medium(folder, *root, "MEDIUM", &copies);
  if (!m.vol) {
    fuzz::check(m.error != open_error::none, "a medium not entered says how");
    return 0;
  }
  volume_walk::options o;
  o.depth = 6;
  o.directories = 64;
  o.entries = 4000;
  o.files = 4;
  volume_walk::hooks h;
  h.entry = [](const volume_dir&, const std::string&, const listed_entry& e) {
    fuzz::check(!e.name.empty() && e.name.size() <= name_max, "name length", e.name);
    fuzz::check(e.name.find_first_of(std::string_view("\0\\/", 3)) == std::string_view::npos,
                "zero byte or separator in a name", e.name);
  };
  volume_walk::walk(*m.vol, o, h);
  return 0;
}
