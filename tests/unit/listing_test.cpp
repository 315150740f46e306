// A listing gives back every entry as it was added, in order, whatever
// mix of short names and details its records hold and wherever its
// blocks end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "volume/volume.h"

namespace {

struct added {
  std::string name;
  std::string short_name;
  entry_kind kind;
  bool with_details;
};

TEST(Listing, GivesBackEveryRecordAsAdded) {
  std::vector<added> want;
  // Enough records, some of the longest one-byte length, some longer up to
  // the longest name allowed, to fill several blocks; each mix of short
  // name and details in turn.
  for (int i = 0; i < 3000; ++i) {
    std::string name = i % 13 == 0  ? std::string(256 + std::size_t(i) % (name_max - 255), char('A' + i % 26))
                       : i % 7 == 0 ? std::string(255, char('a' + i % 26))
                                    : "file" + std::to_string(i);
    if (i == 26) name = std::string(name_max, 'm');
    std::string short_name = i % 2 ? "FILE~" + std::to_string(i % 10) : "";
    want.push_back({name, short_name, entry_kind(i % 5), i % 3 == 0});
  }
  listing l;
  for (std::size_t i = 0; i < want.size(); ++i) {
    entry_details d;
    d.attr = std::uint16_t(i);
    d.size = std::uint64_t(i) << 33;
    d.unix_time = -std::int64_t(i);
    d.date = FDATE(i + 1);
    d.time = FTIME(i + 2);
    d.words_ready = i % 2 == 0;
    l.add(want[i].name, want[i].kind, want[i].short_name, want[i].with_details ? &d : nullptr);
  }
  l.add(std::string(name_max + 1, 'x'), entry_kind::file);  // longer than any volume stores: dropped
  ASSERT_EQ(l.size(), want.size());
  ASSERT_GT(l.bytes(), std::size_t(1) << 17);

  listed_entry e;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_TRUE(l.next(&pos, &e)) << i;
    EXPECT_EQ(e.name, want[i].name) << i;
    EXPECT_EQ(e.short_name, want[i].short_name) << i;
    EXPECT_EQ(e.kind, want[i].kind) << i;
    ASSERT_EQ(e.has_details, want[i].with_details) << i;
    if (e.has_details) {
      EXPECT_EQ(e.details.attr, std::uint16_t(i));
      EXPECT_EQ(e.details.size, std::uint64_t(i) << 33);
      EXPECT_EQ(e.details.unix_time, -std::int64_t(i));
      EXPECT_EQ(e.details.date, FDATE(i + 1));
      EXPECT_EQ(e.details.time, FTIME(i + 2));
      EXPECT_EQ(e.details.words_ready, i % 2 == 0);
    }
  }
  EXPECT_FALSE(l.next(&pos, &e));

  l.clear();
  pos = 0;
  EXPECT_EQ(l.size(), 0u);
  EXPECT_FALSE(l.next(&pos, &e));
}

}  // namespace
