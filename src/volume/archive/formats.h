// The archive readers: each reads the headers of its format from a source
// into a tree.  False when the source is not of that format (nothing was
// added); true when it is, whatever part of it could be read.
#pragma once

#include <cstddef>
#include <memory>

#include "source/source.h"
#include "volume/archive/archive_tree.h"

struct z_stream_s;
struct probe_bytes;

namespace archive {

bool read_zip(const byte_source& src, tree_builder& tree);
// The bytes of a member whose size is `size`: a slice of src when stored;
// when deflated, inflated into memory (up to 4 MiB) when `copies` gives
// room for them, or, larger, a source that inflates as it is read
// (source/inflate_source.h) when `copies` holds room for its state, its
// work counted on copies' meter (else too_large; null copies gives
// none); null with *error out_of_memory when there is no memory for them
// or for zlib, failed when they cannot be had otherwise, or run past the
// member's next_header.  A deflated member whose first bytes begin no
// medium (the test, as for member_probe) is not inflated, nor is, stored
// or deflated, a program whose image (as its header tells, from the first
// few KiB) reaches its end: *error is not_a_directory.
source_ptr member_bytes(const source_ptr& src, const member_data& where, std::uint64_t size,
                        copy_budget* copies, open_error* error, medium_test test = nullptr);
// Whether ZIP members may hold a medium to enter, one after another: told
// by the medium test (archive_tree.h) over a member's first bytes (its
// first and last, and any place the test reads, when stored), or without
// one by the signatures of archives; reads the local header and, deflated,
// inflates no more than the first probe_head bytes.  True when zlib has no
// memory to tell: opening the member tells then.  The inflate stream made
// for the first deflated one is reset for the next.  With whole, the
// stream may also inflate a member whole; a probe's own stream keeps a
// small window.
inline constexpr std::size_t probe_head = 512;
class member_probe {
 public:
  explicit member_probe(bool whole = false, medium_test test = nullptr);
  ~member_probe();
  member_probe(const member_probe&) = delete;
  member_probe& operator=(const member_probe&) = delete;
  bool may_be_archive(const source_ptr& src, const member_data& where, std::uint64_t size);
  // The stream, made on first use; null when zlib has no memory for it
  // (bad_alloc when there is none for the probe's own state).
  z_stream_s* stream();
  medium_test test() const { return test_; }

 private:
  struct state;
  std::unique_ptr<state> s_;
  bool whole_;
  medium_test test_;
};
// Whether the `size` bytes at `at` of src, a member's data stored, may
// hold an archive: by their first bytes as a ZIP member's are told, or a
// ZIP end record last.
bool stored_may_hold_archive(const source_ptr& src, std::uint64_t at, std::uint64_t size, medium_test test);
// How ZIP's members give their bytes (member_bytes, member_probe; an
// encrypted one, or one packed by a method other than stored or
// deflated, gives none: encrypted, compressed).
extern const member_access zip_members;
// How the members of ARJ, LZH and RAR give theirs: a slice of the
// archive when stored (method 0); encrypted, compressed otherwise.
extern const member_access stored_members;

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
