// The archive readers: each reads the headers of its format from a source
// into a tree.  False when the source is not of that format (nothing was
// added); true when it is, whatever part of it could be read.
#pragma once

#include <memory>

#include "source/source.h"
#include "volume/archive/archive_tree.h"

struct z_stream_s;
struct probe_bytes;

namespace archive {

bool read_zip(const byte_source& src, tree_builder& tree);
// The bytes of a member whose size is `size`: a slice of src when stored,
// inflated into memory when deflated and `copies` gives room for them
// (else too_large; null copies gives none); null with *error out_of_memory
// when there is no memory for them or for zlib, failed when they cannot be
// had otherwise, or run past the member's next_header.  A
// deflated member whose first bytes begin no archive (nor an executable,
// which may carry a ZIP) is not inflated, nor is, stored or deflated, a
// program whose image (as its header tells, from the first few KiB)
// reaches its end: *error is not_a_directory.
source_ptr member_bytes(const source_ptr& src, const member_data& where, std::uint64_t size,
                        copy_budget* copies, open_error* error);
// Whether a member may hold an archive to enter, told by its first bytes
// (those of a ZIP, an executable, RAR, ARJ, LZH) or, stored, by a ZIP end
// record last; reads the local header and, deflated, inflates no more than
// those first bytes.  True when zlib has no memory to tell: opening the
// member tells then.
bool member_may_be_archive(const source_ptr& src, const member_data& where, std::uint64_t size);
// The same for many members in turn: the inflate stream made for the first
// deflated one is reset for the next.  With whole, the stream may also
// inflate a member whole; a probe's own stream keeps a small window.
class member_probe {
 public:
  explicit member_probe(bool whole = false);
  ~member_probe();
  member_probe(const member_probe&) = delete;
  member_probe& operator=(const member_probe&) = delete;
  bool may_be_archive(const source_ptr& src, const member_data& where, std::uint64_t size);
  // The stream, made on first use; null when zlib has no memory for it
  // (bad_alloc when there is none for the probe's own state).
  z_stream_s* stream();

 private:
  struct state;
  std::unique_ptr<state> s_;
  bool whole_;
};
bool read_arj(const byte_source& src, tree_builder& tree);
bool read_lzh(const byte_source& src, tree_builder& tree);
bool read_rar(const byte_source& src, tree_builder& tree);  // RAR 1.5 to 4, and RAR 5

// Whether a file's first and last bytes may be an archive of the format
// (probe.h): the rows of the table of archives (archive.cpp).
bool probe_zip(const probe_bytes& p);
bool probe_arj(const probe_bytes& p);
bool probe_lzh(const probe_bytes& p);
bool probe_rar(const probe_bytes& p);

}  // namespace archive
