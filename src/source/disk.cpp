// Telling a disk image's kind by its content, the chain of parent and
// backing files, and the helpers the container readers share.

#include "source/disk.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/utf16.h"
#include "source/container.h"
#include "source/probe.h"

namespace container {
namespace {

// Finds out what kind of disk image a byte source holds by matching magic bytes, then hands it to
// the reader for that kind or gives the source back as it is. A reader whose image stands on
// another file calls open_in_chain, which opens that file and puts it through the same detection,
// so the calls nest one level per file. The chain object passed along holds the normalised paths
// opened so far. open_disk enters the first path before any detection, and the loop check and the
// length limit count on that.
bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

bool is_absolute(const std::string& p) {
  if (!p.empty() && is_separator(p[0])) return true;
#ifdef _WIN32
  if (p.size() >= 2 && p[1] == ':') return true;
#endif
  return false;
}

// The path with "." and "name/.." parts and doubled separators taken out,
// so that two spellings of one file in a chain compare equal.
std::string normalised(const std::string& path) {
  std::vector<std::string_view> parts;
  const bool absolute = !path.empty() && is_separator(path[0]);
  std::size_t at = 0;
  // Runs once more when at equals the length, which gives an empty last part that is dropped.
  // "a/./b/../c" becomes "a/c", "/../x" becomes "/x", and "../x" keeps its "..", as nothing before
  // it can cancel it. This works on the text alone, so links are not followed.
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string_view part(path.data() + at, end - at);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}


}  // namespace

// Both separators count on every platform, unlike in is_separator, so "C:\disks\base.vhd" gives
// "base.vhd" on Linux too.
std::string base_name(const std::string& path) {
  std::size_t at = path.size();
  while (at > 0 && path[at - 1] != '/' && path[at - 1] != '\\') --at;
  return path.substr(at);
}

std::string relative_to_child(const std::string& child, const std::string& name) {
  if (is_absolute(name)) return name;
  std::size_t end = child.size();
  while (end > 0 && !is_separator(child[end - 1])) --end;
  return child.substr(0, end) + name;
}

std::string utf16_to_utf8(const unsigned char* p, std::size_t bytes, bool big_endian) {
  std::vector<std::uint16_t> units(bytes / 2);
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = big_endian ? be16(p + 2 * i) : le16(p + 2 * i);
  std::string out(3 * units.size(), '\0');
  out.resize(utf16_text_to_utf8(units, out.data(), out.size()));
  return out;
}

// Only a block that starts inside the file can be filled up: with 5000 bytes in the file, 4096
// bytes at 4096 are 904 read and 3192 filled.
bool read_filled(const byte_source& file, std::uint64_t at, std::size_t n, unsigned char* out, unsigned char fill) {
  const std::uint64_t size = file.size();
  if (at >= size) return false;
  const std::size_t have = std::size_t(std::min<std::uint64_t>(n, size - at));
  if (!file.read(at, have, out)) return false;
  std::memset(out + have, fill, n - have);
  return true;
}

namespace {

constexpr std::size_t max_ways = 16;

std::size_t slot_count(std::size_t block_bytes, std::size_t budget_bytes) {
  const std::size_t n = std::max<std::size_t>(1, budget_bytes / std::max<std::size_t>(1, block_bytes));
  return n <= max_ways ? n : n - n % max_ways;
}

}  // namespace

block_cache::block_cache(std::size_t block_bytes, std::size_t budget_bytes)
    : block_bytes_(block_bytes),
      ways_(std::min(max_ways, slot_count(block_bytes, budget_bytes))),
      set_count_(slot_count(block_bytes, budget_bytes) / ways_),
      slots_(ways_ * set_count_),
      sets_(new set[set_count_]) {
  for (std::size_t i = 0; i < set_count_; ++i) sets_[i].slots = slots_.data() + i * ways_;
}

block_cache::set& block_cache::set_of(std::uint64_t key) const {
  return sets_[std::size_t(((key * 0x9E3779B97F4A7C15ull) >> 32) % set_count_)];
}

bool block_cache::get(std::uint64_t key, std::size_t from, std::size_t n, unsigned char* out, const loader& load,
                      const std::function<bool()>& meanwhile) const {
  if (from > block_bytes_ || block_bytes_ - from < n) return false;
  set& t = set_of(key);
  std::unique_lock<std::mutex> hold(t.lock);
  for (;;) {
    slot* found = nullptr;
    slot* oldest = nullptr;
    for (std::size_t i = 0; i < ways_ && !found; ++i) {
      slot& s = t.slots[i];
      if (s.key == key) found = &s;
      else if (!s.loading && (!oldest || s.used < oldest->used)) oldest = &s;
    }
    if (found && !found->loading) {
      found->used = ++t.clock;
      if (n) std::memcpy(out, found->bytes.data() + from, n);
      return true;
    }
    if (!found && oldest) return fill(hold, t, *oldest, key, from, n, out, load);
    // The block is being loaded by another thread, or every slot of its
    // set holds a block being loaded.
    if (found && meanwhile) {
      hold.unlock();
      const bool worked = meanwhile();
      hold.lock();
      // Looked at again when the load may have ended meanwhile.
      if (worked || !found->loading || found->key != key) continue;
    }
    ++t.waiting;
    t.loaded.wait(hold);
    --t.waiting;
  }
}

bool block_cache::load_ahead(std::uint64_t key, const loader& load) const {
  set& t = set_of(key);
  std::unique_lock<std::mutex> hold(t.lock);
  slot* oldest = nullptr;
  for (std::size_t i = 0; i < ways_; ++i) {
    slot& s = t.slots[i];
    if (s.key == key) return false;
    if (!s.loading && (!oldest || s.used < oldest->used)) oldest = &s;
  }
  if (!oldest) return false;
  fill(hold, t, *oldest, key, 0, 0, nullptr, load);
  return true;
}

bool block_cache::fill(std::unique_lock<std::mutex>& hold, set& t, slot& s, std::uint64_t key, std::size_t from,
                       std::size_t n, unsigned char* out, const loader& load) const {
  s.bytes.resize(block_bytes_);
  s.key = key;
  s.loading = true;
  s.used = ++t.clock;
  hold.unlock();
  // The slot is this thread's until it is given back, loaded or not (also
  // when load throws): no other thread reads or fills it meanwhile.
  struct give_back {
    std::unique_lock<std::mutex>& hold;
    set& t;
    slot& s;
    bool ok = false;
    ~give_back() {
      hold.lock();
      s.loading = false;
      if (!ok) s.key = ~std::uint64_t(0);
      if (t.waiting) t.loaded.notify_all();
    }
  } back{hold, t, s};
  back.ok = load(key, s.bytes.data());
  if (back.ok && n) std::memcpy(out, s.bytes.data() + from, n);
  return back.ok;
}

namespace {

source_ptr open_imd_in_chain(source_ptr file, const std::string&, chain&, std::string* reason) {
  return open_imd(std::move(file), reason);
}

bool probe_qcow2(const probe_bytes& p) { return p.has(0, "QFI\xfb"); }
// A dynamic or differencing disk keeps a copy of its footer first; a
// fixed one keeps it last only, after the disk's own bytes.
bool probe_vhd(const probe_bytes& p) { return p.has(0, "conectix"); }
bool probe_fixed_vhd(const probe_bytes& p) {
  std::size_t len;
  const unsigned char* tail = p.size >= 512 ? p.tail(&len) : nullptr;
  return tail && len >= 512 && std::memcmp(tail + (len - 512), "conectix", 8) == 0;
}
bool probe_imd(const probe_bytes& p) { return p.has(0, "IMD "); }
bool probe_vdi(const probe_bytes& p) { return p.has(0x40, "\x7f\x10\xda\xbe"); }

}  // namespace

// The containers, each told by its probe; a file none takes is a disk as
// it is.  A new container is a reader of its own and a row here.
const container_format container_formats[] = {
    {"qcow2", false, probe_qcow2, open_qcow2},
    {"VHD", false, probe_vhd, open_vhd},
    {"ImageDisk", false, probe_imd, open_imd_in_chain},
    {"VDI", false, probe_vdi, open_vdi},
    {"CopyQM", false, probe_cqm, open_cqm},
    {"fixed VHD", true, probe_fixed_vhd, open_vhd},
};

const container_format* container_of(const probe_bytes& p, bool at_start) {
  for (const container_format& f : container_formats)
    if ((!at_start || !f.by_end) && f.probe(p)) return &f;
  return nullptr;
}

source_ptr disk_in_chain(source_ptr file, const std::string& path, chain& c, std::string* reason,
                         const probe_bytes* known) {
  probe_bytes read;
  if (!known && !read.fill(*file)) return file;
  const container_format* f = container_of(known ? *known : read);
  return f ? f->open(std::move(file), path, c, reason) : file;
}

source_ptr open_in_chain(const std::string& path, chain& c, std::string* reason, chain_miss* miss,
                         const unsigned char* parent_id) {
  *miss = chain_miss::final;
  const std::string norm = normalised(path);
  if (std::find(c.paths.begin(), c.paths.end(), norm) != c.paths.end()) {
    *reason = "the chain of parent disks loops back to '" + path + "'";
    return nullptr;
  }
  if (c.paths.size() >= max_chain) {
    *reason = "the chain of parent disks is longer than " + std::to_string(max_chain);
    return nullptr;
  }
  source_error error = source_error::none;
  source_ptr file = c.open(path, &error);
  if (!file) {
    // A name that opens nothing may be a stale one; a FIFO, a device or a
    // shortage of descriptors is no reason to look further.
    const bool missing = error == source_error::not_found || error == source_error::permission ||
                         error == source_error::is_directory || error == source_error::empty ||
                         error == source_error::failed;
    *miss = missing ? chain_miss::missing : chain_miss::unopenable;
    *reason = "'" + path + "': " + source_error_text(error);
    return nullptr;
  }
  static constexpr unsigned char unknown[16] = {};
  unsigned char id[16];
  if (parent_id && std::memcmp(parent_id, unknown, sizeof id) != 0 && vhd_unique_id(*file, id) &&
      std::memcmp(parent_id, id, sizeof id) != 0) {
    *miss = chain_miss::other_disk;
    *reason = "its parent disk '" + path + "' is another disk";
    return nullptr;
  }
  c.paths.push_back(norm);
  std::string why;
  source_ptr disk = disk_in_chain(std::move(file), path, c, &why);
  // A damaged parent says which it is; a failure further down the chain
  // has said so already.
  if (!disk) *reason = why.rfind("'", 0) == 0 || why.rfind("the chain", 0) == 0 ? why : "'" + path + "': " + why;
  return disk;
}

}  // namespace container

source_ptr open_disk(source_ptr file, const std::string& path, std::string* reason, const file_opener& open,
                     const probe_bytes* known) {
  container::chain c{open, {}};
  c.paths.push_back(container::normalised(path));
  return container::disk_in_chain(std::move(file), path, c, reason, known);
}

source_ptr open_disk(source_ptr file, const std::string& path, std::string* reason,
                     const reopened_files& chain_files) {
  const file_opener host = [&](const std::string& p, source_error* e) { return chain_files.open(p, e); };
  return open_disk(std::move(file), path, reason, host);
}

bool may_be_container(const probe_bytes& p, bool at_start) { return container::container_of(p, at_start) != nullptr; }

source_ptr open_disk(source_ptr file, const std::string& path, std::string* reason) {
  return open_disk(std::move(file), path, reason, reopened_files());
}
