// A directory's listing: records of a fixed head, the name, the short name
// and, when the volume gave them, the entry's details.

#include <cstring>

#include "volume/volume.h"

namespace {

// Head of a record: kind, flags, name length, short-name length.
constexpr std::size_t head_size = 4;
constexpr unsigned char has_details_flag = 1;
constexpr std::size_t details_size = 2 + 8 + 1 + 2 + 2 + 8;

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
  std::size_t size = head_size + name.size() + 1 + short_name.size() + 1 + (details ? details_size : 0);
  std::size_t at = bytes_.size();
  bytes_.resize(at + size);
  char* p = bytes_.data() + at;
  *p++ = char(kind);
  *p++ = char(details ? has_details_flag : 0);
  *p++ = char(name.size());
  *p++ = char(short_name.size());
  std::memcpy(p, name.data(), name.size());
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

void listing::decode(std::size_t offset, listed_entry* e) const {
  const char* p = bytes_.data() + offset;
  e->offset = offset;
  e->kind = entry_kind(static_cast<unsigned char>(p[0]));
  e->has_details = (static_cast<unsigned char>(p[1]) & has_details_flag) != 0;
  std::size_t name_len = static_cast<unsigned char>(p[2]);
  std::size_t short_len = static_cast<unsigned char>(p[3]);
  p += head_size;
  e->name = {p, name_len};
  p += name_len + 1;
  e->short_name = {p, short_len};
  p += short_len + 1;
  if (e->has_details) {
    e->details.attr = get<std::uint16_t>(p);
    e->details.size = get<std::uint64_t>(p);
    e->details.words_ready = get<unsigned char>(p) != 0;
    e->details.date = get<FDATE>(p);
    e->details.time = get<FTIME>(p);
    e->details.unix_time = get<std::int64_t>(p);
  }
}

listed_entry listing::at(std::size_t offset) const {
  listed_entry e;
  decode(offset, &e);
  return e;
}

bool listing::next(std::size_t* pos, listed_entry* out) const {
  if (*pos >= bytes_.size()) return false;
  decode(*pos, out);
  const char* p = bytes_.data() + *pos;
  *pos += head_size + static_cast<unsigned char>(p[2]) + 1 + static_cast<unsigned char>(p[3]) + 1 +
          ((static_cast<unsigned char>(p[1]) & has_details_flag) ? details_size : 0);
  return true;
}
