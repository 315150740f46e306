// The selection test.

#include "base/dos.h"
#include "base/entry.h"
#include "select/select.h"

bool selected(const settings& s, const entry_words& vol, entry_details& d, bool need_date) {
  if (s.hidden_only && !(d.attr & (FILE_HIDDEN | FILE_SYSTEM))) return false;
  if (s.archive_only && !(d.attr & FILE_ARCHIVED)) return false;
  if (d.size < std::uint64_t(s.min_size)) return false;
  // size_no_limit is 0x7FFFFFFF, a size real files can exceed, so without this check a 3 GiB file
  // would fail an open upper bound.
  if (s.max_size != size_no_limit && d.size > std::uint64_t(s.max_size)) return false;
  if (need_date) {
    vol.make_words(d);
    // A DOS date word holds the year in its top bits, then month and day, so integer order is date
    // order.
    if (d.date < s.min_date || d.date > s.max_date) return false;
  }
  return true;
}
