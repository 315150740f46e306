// Byte sources: readable ranges of bytes under the image volumes.  A source
// is a host file, a slice of another source (a partition), the virtual disk
// of a container (a source over another source, with a map of its own), or
// bytes in memory.  Volumes of disk images, CD images and archives read
// only through a source, so any of them can sit on any source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

class byte_source {
 public:
  virtual ~byte_source() = default;

  // The number of bytes the source holds.
  virtual std::uint64_t size() const = 0;

  // Copies the len bytes from byte pos into out (len bytes of room).
  // False when they are not all there: past the end, a read error, a part
  // of a container's map that is damaged, or a host file that shrank since
  // it was opened; out's contents are then unspecified.  Safe on any number
  // of threads at once.
  virtual bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const = 0;

  // All size() bytes, when they lie in memory for the source's life, to be
  // read in place; null otherwise.
  virtual const unsigned char* in_memory() const { return nullptr; }
  // True when a read far past those before it costs work in proportion to
  // the distance (a member inflated as it is read, or a source over one):
  // a probe then looks at the first bytes alone.
  virtual bool far_reads_cost() const { return false; }
};
using source_ptr = std::shared_ptr<const byte_source>;

// The bytes in memory as a source; they must outlive it.
source_ptr memory_source(std::span<const unsigned char> bytes);

// Bytes in memory that the source owns.
source_ptr owned_memory_source(std::unique_ptr<unsigned char[]> bytes, std::size_t size);

// The `length` bytes of `base` from byte `offset` on, cut to what base holds.
source_ptr slice_source(source_ptr base, std::uint64_t offset, std::uint64_t length);

// Why a host file cannot be a source (see host::file_error for the kinds
// of file that are no image).
enum class source_error : std::uint8_t {
  none,
  not_found,
  permission,
  is_directory,
  fifo,
  character_device,
  socket,
  pipe,
  special,
  empty,
  no_descriptors,
  failed
};

// The host file at `path` (UTF-8), opened for reading for the life of the
// source; null with the reason in *error when it cannot be opened.
source_ptr host_file_source(const char* path, source_error* error);

namespace host {
class file;
}
// A host file opened already, as a source (null for an empty file).
source_ptr host_file_source(std::unique_ptr<host::file> f);

// Host files read through a few descriptors that they share, each opened
// again when a read finds it closed: the parent and backing files of disk
// chains, which may be many and are read now and then, so that they do
// not hold a descriptor each for the whole run.  At most `capacity` are
// open at once; a read that finds all of those in use by other threads
// waits for one.  Safe on any number of threads; the sources given keep
// what they need of the set alive.
class reopened_files {
 public:
  static constexpr std::size_t default_capacity = 4;
  explicit reopened_files(std::size_t capacity = default_capacity);

  // The host file at `path` (UTF-8) as a source, opened now as
  // host_file_source opens it (null with the reason in *error), and again
  // whenever a read needs it.  A read that finds another file at the path
  // than the one first opened (replaced since) fails.
  source_ptr open(const std::string& path, source_error* error) const;

  // The host file at `path` as host_file_source opens it (open for the
  // source's life), the set's idle descriptors given back first when the
  // process has none left: a drive's own file.
  source_ptr open_held(const std::string& path, source_error* error) const;

  // True once a file of the set could not be opened (by a read, or by open
  // or open_held) because the process had no descriptor left, even after
  // the set's idle ones were given back: what was read through the set may
  // lack bytes.
  bool ran_short() const;

  // The slots of descriptors, kept alive by the set and by every source it
  // gave.
  struct shared;

 private:
  std::shared_ptr<shared> shared_;
};

// How the files of a chain (a disk's parents, a cue sheet's files) are
// opened: host files through reopened_files or host_file_source, the
// files beside a medium on the volume that holds it, or a stand-in (the
// fuzzers).  A path relative to the first file's is relative to its folder.
using file_opener = std::function<source_ptr(const std::string& path, source_error* error)>;

// The reason as a short text for messages ("no such file", ...).
const char* source_error_text(source_error e);
