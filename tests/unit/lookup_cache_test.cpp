// The run's lookup listings: the DOS rules over a listing, and the bounds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "volume/lookup_cache.h"

namespace {

struct named {
  const char* name;
  const char* short_name;
};

listing listing_of(const std::vector<named>& entries) {
  listing l;
  for (const named& e : entries) l.add(e.name, entry_kind::directory, e.short_name);
  return l;
}

TEST(find_by_dos_rules, folded_name_then_short_name_then_name_rules_each_first_in_order) {
  const listing names = listing_of({{"Alpha.", ""},
                                    {"PROGRAM FILES", "PROGRA~1"},
                                    {"progra~1", ""},
                                    {"Dir", ""},
                                    {"DIR", ""},
                                    {"Long Name", "LONGNA~1"},
                                    {"alpha", ""}});
  struct row {
    const char* component;
    const char* found;
  };
  for (const row& r : {row{"dir", "Dir"},            // the first of two that fold equal
                       row{"PROGRA~1", "progra~1"},  // a folded name before an earlier short name
                       row{"longna~1", "Long Name"}, // the short name
                       row{"ALPHA", "alpha"},        // folding before the name rules
                       row{"dir.", "Dir"},           // the name rules: "DIR." names DIR
                       row{"d?r", ""},               // no wildcard rule for a lookup
                       row{"none", ""}}) {
    SCOPED_TRACE(r.component);
    EXPECT_EQ(find_by_dos_rules(names, r.component), r.found);
  }
}

TEST(lookup_cache, keeps_listings_and_answers_within_its_bounds_oldest_first) {
  const int vol = 0, other = 0;
  const std::size_t one = listing_of({{"a", ""}}).bytes();
  lookup_cache cache(3 * one + 16, 2);
  EXPECT_EQ(cache.find(&vol, ""), nullptr);
  auto kept = cache.keep(&vol, "", listing_of({{"a", ""}}));
  EXPECT_EQ(cache.find(&vol, ""), kept);
  EXPECT_EQ(cache.find(&other, ""), nullptr);  // another volume's
  EXPECT_FALSE(cache.answer(&vol, "", "A").has_value());
  cache.remember(&vol, "", "A", "a");
  cache.remember(&vol, "", "B", "");
  EXPECT_EQ(cache.answer(&vol, "", "A"), "a");
  EXPECT_EQ(cache.answer(&vol, "", "B"), "");
  cache.remember(&vol, "/none", "A", "a");  // no listing kept: not remembered
  EXPECT_FALSE(cache.answer(&vol, "/none", "A").has_value());

  // A third directory drops the oldest, and its answers with it.
  cache.keep(&vol, "/b", listing_of({{"b", ""}}));
  cache.keep(&vol, "/c", listing_of({{"c", ""}}));
  EXPECT_EQ(cache.directories(), 2u);
  EXPECT_EQ(cache.find(&vol, ""), nullptr);
  EXPECT_FALSE(cache.answer(&vol, "", "A").has_value());
  EXPECT_NE(cache.find(&vol, "/b"), nullptr);
  EXPECT_LE(cache.bytes(), 3 * one + 16);

  // A listing larger than the whole bound is given back but not kept.
  listing big;
  for (int i = 0; i < 20000; ++i) big.add("name" + std::to_string(i), entry_kind::file);
  auto given = cache.keep(&vol, "/big", std::move(big));
  EXPECT_EQ(given->size(), 20000u);
  EXPECT_EQ(cache.find(&vol, "/big"), nullptr);
  EXPECT_NE(cache.find(&vol, "/c"), nullptr);
}

}  // namespace
