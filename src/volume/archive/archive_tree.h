// The parts the archive readers share: a window onto the source for
// reading headers, the tree of directories built from member paths, and
// the volume over that tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/endian.h"
#include "source/source.h"
#include "volume/volume.h"

struct probe_bytes;  // (source/probe.h)

namespace archive {

// Reads headers through a buffer that holds a stretch of the source, so
// that many small headers in a row cost few reads.
class header_reader {
 public:
  // window: the bytes read at once when a request is not in the buffer.
  header_reader(const byte_source& src, std::size_t window)
      : src_(src), size_(src.size()), window_(window), memory_(src.in_memory()) {}

  std::uint64_t size() const { return size_; }

  // The len bytes at pos (len at most max_request), valid until the next
  // call; null when they are not all in the source or cannot be read.
  const unsigned char* at(std::uint64_t pos, std::size_t len);

  // The most one call may ask for.
  static constexpr std::size_t max_request = std::size_t(1) << 18;

 private:
  const byte_source& src_;
  std::uint64_t size_;
  std::size_t window_;
  const unsigned char* memory_;  // the source's bytes when in memory: read in place
  std::vector<unsigned char> buf_;
  std::uint64_t start_ = 0;
};

// Where a member's bytes are, as its format's reader tells: where they
// lie (`place`: for ZIP its local header, which they follow; for the
// others the data itself), how they are packed (`method`: ZIP's own
// method numbers, 0 stored and 8 deflated; for the other formats 0 when
// stored and 1 otherwise), whether they are encrypted, and how many bytes
// they take there; they end by next_header, where the next member that
// may be entered begins (set when the tree is finished).
struct member_data {
  std::uint64_t place = 0;
  std::uint64_t packed = 0;
  std::uint64_t next_header = ~std::uint64_t(0);
  std::uint16_t method = 0;
  bool encrypted = false;
};

class member_probe;  // (formats.h)

// Whether a file whose first bytes these are may hold a medium the walk
// enters: given by the caller that opens the archive (the table of media),
// so that members are told as files are.  Null: the signatures of the
// archives alone.
using medium_test = bool (*)(const probe_bytes&);

// How the members of one format give their bytes: each reader sets its
// own in the tree it builds.
struct member_access {
  // The bytes of its own header a member has at least at its place,
  // before its data (0 where the place is the data).
  std::uint64_t lead;
  // The bytes of a member whose size is `size`, as volume::file_bytes
  // gives them (copies, *error).
  source_ptr (*bytes)(const source_ptr& src, const member_data& where, std::uint64_t size, copy_budget* copies,
                      open_error* error, medium_test test);
  // Whether it may hold an archive to enter, by its first bytes; a probe
  // serves many members in turn.
  bool (*may_hold)(member_probe& probe, const source_ptr& src, const member_data& where, std::uint64_t size);
  // Whether its bytes can be read at all (not encrypted, a method read).
  bool (*readable)(const member_data& where);
};

// The tree of an archive while its headers are read.
class tree_builder {
 public:
  // names: the code page of the names stored in one (readers decode them
  // with it).
  explicit tree_builder(code_page names = code_page());
  code_page dos_names() const { return dos_names_; }
  // How its members give their bytes (the format's own, set by its
  // reader before members are added); until set, add keeps no data.
  void set_access(const member_access& access) { access_ = &access; }
  // How a member that may hold a medium is told (kept by the volume).
  void set_medium_test(medium_test test) { test_ = test; }

  // Adds a member by its path, UTF-8 (components split at "/" and "\",
  // which no DOS name holds), with its details (attr, size, date and
  // time).  Empty and "." components are dropped, so an absolute path
  // stays inside the archive; ".." stays a name.  A directory member
  // gives its details to the directory of that path, made or implied; a
  // file is always added, even beside one of the same name.  The details'
  // directory bit follows the kind.
  // data: where a file's bytes are, when the format's reader tells it.
  void add(std::string_view path, bool directory, const entry_details& d, const member_data* data = nullptr);

  // Room for about `members` members whose names take `name_bytes` in
  // all, when the archive tells them in advance (never more than its
  // headers could hold).
  void reserve(std::size_t members, std::size_t name_bytes) {
    nodes_.reserve(members + members / 8 + 1);
    names_.reserve(name_bytes);
    data_.reserve(members);
  }

  // The volume of the tree as built; src (the archive's bytes) is kept
  // when members tell where their bytes are.  With settle, only members
  // that may hold an archive (the access's may_hold) keep where their
  // bytes are, the others are tried no more, and src goes when none does;
  // *kept (may be null) says whether it stayed.
  std::unique_ptr<volume> finish(source_ptr src, bool settle = false, bool* kept = nullptr);

 private:
  friend class tree_volume;
  std::uint32_t child_dir(std::uint32_t parent, std::string_view name, bool* made);
  std::uint32_t add_node(std::uint32_t parent, std::string_view name, entry_kind kind);
  void grow_index();

  struct node {
    std::uint32_t name_at = 0;
    std::uint32_t name_len = 0;
    std::uint32_t parent = 0;
    std::uint32_t first_child = 0;  // 0: none (the root is never a child)
    std::uint32_t last_child = 0;
    std::uint32_t next = 0;
    entry_kind kind = entry_kind::file;
    std::uint32_t data = 0;  // 1 + its offset in data_, 0 when not told
    entry_details details;
  };
  code_page dos_names_;
  const member_access* access_ = nullptr;
  medium_test test_ = nullptr;
  // Of members whose data overlap, leaves the first where its bytes are
  // (archive_tree.cpp); lead: the access's, size: the archive's.
  static void keep_apart(std::vector<node>& nodes, std::vector<member_data>& data, std::uint64_t lead,
                         std::uint64_t size);
  std::string names_;
  std::vector<node> nodes_;
  std::vector<member_data> data_;
  // Directories by parent and name, open addressing; 0 marks a free slot.
  std::vector<std::uint32_t> index_;
  std::size_t dirs_ = 0;
};

// The text of a header's name field in code page 437 or UTF-8.
std::string cp437_name(std::string_view bytes);
std::string utf8_name(std::string_view bytes);

// The attribute byte of a member from a DOS-like host (DOS, OS/2,
// Windows): read-only, hidden, system, directory and archive as stored.
std::uint16_t dos_attributes(std::uint32_t stored);
// The attribute byte of a member from a Unix host, from its mode: the
// archive bit, read-only when the owner may not write; a directory has
// the directory bit alone.
std::uint16_t unix_attributes(std::uint32_t mode, bool directory);

}  // namespace archive
