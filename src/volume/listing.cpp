// A directory's listing: records of a fixed head, the name, the short name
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
  if (name.size() > 255 || short_name.size() > 255) return;
  const std::size_t size = head_size + name.size() + 1 + short_name.size() + 1 + (details ? details_size : 0);
  if (used_ + size > bytes_.size())
    bytes_.resize(std::max({used_ + size, 2 * bytes_.size(), std::size_t(4096)}));
  char* p = bytes_.data() + used_;
  used_ += size;
  ++count_;
  *p++ = char(kind);
  *p++ = char(details ? has_details_flag : 0);
  *p++ = char(name.size());
  *p++ = char(short_name.size());
  if (!name.empty()) std::memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = '\0';
  if (!short_name.empty()) std::memcpy(p, short_name.data(), short_name.size());
  p += short_name.size();
  *p++ = '\0';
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
