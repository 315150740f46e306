// The forms of stored DOS attributes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/dosattrib.h"

namespace {

TEST(parse_dosattrib, forms_and_damage) {
  struct row {
    std::string value;
    bool ok;
    std::uint32_t attr;
  };
  const std::string v5("\0\0\x05\0\x05\0\0\0\x11\0\0\0\x22\0\0\0", 16);
  const row rows[] = {
      {"0x22", true, 0x22},
      {std::string("0x21\0", 5), true, 0x21},
      {"0X2f", true, 0x2F},
      {"0x", false, 0},
      {"22", false, 0},
      {"0xZZ", false, 0},
      {"0x123456789", false, 0},
      {v5, true, 0x22},
      {v5.substr(0, 15), false, 0},                                             // cut short
      {std::string("\0\0\x05\0\x05\0\0\0\x10\0\0\0\x22\0\0\0", 16), false, 0},  // not valid
      {std::string("\0\0\x05\0\x04\0\0\0\x11\0\0\0\x22\0\0\0", 16), false, 0},  // copy differs
      {std::string("0x20\0\0\x01\0\x01\0\0\0\x06\0\0\0", 16), true, 0x06},      // version 1 after text
      {std::string("\0\0\x02\0\x02\0\0\0\0\0\0\0\x07\0\0\0", 16), true, 0x07},  // version 2
      {std::string("\0\0\x09\0\x09\0\0\0\x11\0\0\0\x22\0\0\0", 16), false, 0},  // unknown version
      {"", false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.value));
    std::uint32_t attr = 0;
    bool ok = parse_dosattrib(reinterpret_cast<const unsigned char*>(r.value.data()), r.value.size(), &attr);
    EXPECT_EQ(ok, r.ok);
    if (ok) {
      EXPECT_EQ(attr, r.attr);
    }
  }
}

}  // namespace
