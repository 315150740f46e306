// The signatures of formats that are not read.

#include "source/unread_formats.h"

#include "source/probe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

using namespace std::string_view_literals;

constexpr std::size_t edge_bytes = 512;  // read at each end of the file

// Bytes expected at an offset from the start, or (when negative) from the
// end of the file.
struct mark {
  int at;
  std::string_view bytes;
};

// A format: its reason, and one or two marks that must both be there (an
// empty second mark asks for nothing).
struct format {
  mark first;
  mark second;
  const char* reason;
  // A medium a walk tells of when it meets one; not so a file that is
  // only compressed, or an ar or cpio archive (libraries, packages and
  // boot images of a Unix tree), which it passes over without a word.
  bool medium = true;
};

constexpr format formats[] = {
    // Disks of other virtual machines: VMware's sparse extents (hosted and
    // ESX) and its text descriptor, Hyper-V's VHDX, QEMU's QED, Parallels,
    // Apple's UDIF trailer.
    {{0, "KDMV"sv}, {}, "a VMDK disk, which is not read"},
    {{0, "COWD"sv}, {}, "a VMDK disk, which is not read"},
    {{0, "# Disk DescriptorFile"sv}, {}, "a VMDK disk, which is not read"},
    {{0, "vhdxfile"sv}, {}, "a VHDX disk, which is not read"},
    {{0, "QED\0"sv}, {}, "a QED disk, which is not read"},
    {{0, "WithoutFreeSpace"sv}, {}, "a Parallels disk, which is not read"},
    {{0, "WithouFreSpacExt"sv}, {}, "a Parallels disk, which is not read"},
    {{-512, "koly"sv}, {}, "an Apple disk image, which is not read"},
    // Nero's CD images end with a footer: NER5 (version 2), NERO (version 1).
    {{-12, "NER5"sv}, {}, "a Nero CD image, which is not read"},
    {{-8, "NERO"sv}, {}, "a Nero CD image, which is not read"},
    // Archives of other kinds; a tar archive by its POSIX or GNU magic.
    {{0, "7z\xbc\xaf\x27\x1c"sv}, {}, "a 7z archive, which is not read"},
    {{257, "ustar"sv}, {}, "a tar archive, which is not read"},
    {{0, "MSCF\0\0\0\0"sv}, {}, "a CAB archive, which is not read"},
    {{0, "MSWIM\0\0\0"sv}, {}, "a WIM archive, which is not read"},
    {{0, "xar!"sv}, {}, "a xar archive, which is not read"},
    {{0, "!<arch>\n"sv}, {}, "an ar archive, which is not read", false},
    {{0, "070701"sv}, {}, "a cpio archive, which is not read", false},
    {{0, "070702"sv}, {}, "a cpio archive, which is not read", false},
    {{0, "070707"sv}, {}, "a cpio archive, which is not read", false},
    // Compressed files (a compressed disk image among them).
    {{0, "\x1f\x8b\x08"sv}, {}, "a gzip-compressed file, which is not read", false},
    {{0, "\xfd" "7zXZ\0"sv}, {}, "an xz-compressed file, which is not read", false},
    {{0, "BZh"sv}, {4, "1AY&SY"sv}, "a bzip2-compressed file, which is not read", false},
    {{0, "\x28\xb5\x2f\xfd"sv}, {}, "a zstd-compressed file, which is not read", false},
    {{0, "LZIP"sv}, {}, "an lzip-compressed file, which is not read", false},
    // A ZIP local header that no reader could follow.
    {{0, "PK\x03\x04"sv}, {}, "a ZIP archive cut short"},
};

// Whether the mark is in the first or last edge_bytes of the file.
bool has(const probe_bytes& p, const mark& m) {
  if (m.bytes.empty()) return true;
  const std::size_t len = m.bytes.size();
  const std::size_t size = std::size_t(std::min<std::uint64_t>(p.size, edge_bytes));
  if (m.at >= 0) return std::size_t(m.at) <= size && size - std::size_t(m.at) >= len && p.has(std::uint64_t(m.at), m.bytes);
  return std::size_t(-m.at) <= size && std::size_t(-m.at) >= len && p.has(p.size - std::uint64_t(-m.at), m.bytes);
}

}  // namespace

const char* unread_format(const probe_bytes& p, bool media_only) {
  for (const format& f : formats)
    if (has(p, f.first) && has(p, f.second)) return media_only && !f.medium ? nullptr : f.reason;
  return nullptr;
}

const char* unread_format(const byte_source& file) {
  probe_bytes p;
  return p.fill(file) ? unread_format(p) : nullptr;
}
