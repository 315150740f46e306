// A directory's listing: records of a small head, the name, the short name
// and, when the volume gave them, the entry's details.

#include <algorithm>
#include <cstring>

#include "volume/volume.h"

namespace {

template <typename T>
void put(char*& at, T value) {
  std::memcpy(at, &value, sizeof value);
  at += sizeof value;
}
template <typename T>
T get(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

}  // namespace

void listing::add(std::string_view name, entry_kind kind, std::string_view short_name,
                  const entry_details* details) {
  if (name.size() > name_max || short_name.size() > 255) return;
  const bool has_short = !short_name.empty();
  const bool wide = name.size() > 255;
  const std::size_t size = head_size + (wide ? 1 : 0) + (has_short ? 1 : 0) + name.size() + short_name.size() +
                           (details ? details_size : 0);
  if (used_.empty() || used_.back() + size > block_size) {
    // Left uninitialized: records are written before they are read, and
    // zeroing 64 KiB for every directory read was most of the cost of a
    // directory typed on the command line.
    if (used_.size() == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size));
    used_.push_back(0);
  }
  char* p = blocks_[used_.size() - 1].get() + used_.back();
  used_.back() += size;
  ++count_;
  *p++ = char(static_cast<unsigned char>(kind) | (details ? has_details_flag : 0) |
              (has_short ? has_short_flag : 0) | (wide ? wide_name_flag : 0));
  *p++ = char(name.size() & 0xFF);
  if (wide) *p++ = char(name.size() >> 8);
  if (has_short) *p++ = char(short_name.size());
  if (!name.empty()) std::memcpy(p, name.data(), name.size());
  p += name.size();
  if (!short_name.empty()) std::memcpy(p, short_name.data(), short_name.size());
  p += short_name.size();
  if (details) {
    put(p, details->attr);
    put(p, details->size);
    put(p, static_cast<unsigned char>(details->words_ready));
    put(p, details->date);
    put(p, details->time);
    put(p, details->unix_time);
  }
}

void listing::decode_details(const char* p, entry_details* out) {
  out->attr = get<std::uint16_t>(p);
  out->size = get<std::uint64_t>(p);
  out->words_ready = get<unsigned char>(p) != 0;
  out->date = get<FDATE>(p);
  out->time = get<FTIME>(p);
  out->unix_time = get<std::int64_t>(p);
}
