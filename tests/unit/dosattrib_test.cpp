// The forms of user.DOSATTRIB, read as Samba reads them.

#include "base/dosattrib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

struct row {
  std::string value;
  bool ok;
  std::uint32_t attr;
};

// The value Samba 4.17 stores for a new file: no text, version 5 twice,
// valid_flags 0x11 (attribute and creation time), attribute 0x20, time.
const std::string samba_417_new_file = from_hex("0000050005000000110000002000000066fd036a1f93dd01");

// A value with the text "0x20", then version v (its structure zero but for
// the attribute word at attrib_at) in `size` bytes.
std::string text_then(std::uint16_t v, std::size_t attrib_at, std::size_t size, unsigned char attrib) {
  std::string s("0x20\0\0", 6);  // text, its end, padding to 2
  s += char(v);
  s += char(v >> 8);
  s += char(v);
  s += char(v >> 8);
  s += std::string(2, '\0');  // padding to 4
  std::string info(size, '\0');
  info[attrib_at] = char(attrib);
  return s + info;
}

void check(const std::vector<row>& rows) {
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.value) + " (" + std::to_string(r.value.size()) + " bytes)");
    std::uint32_t attr = 0xDEADBEEF;
    bool ok = parse_dosattrib(reinterpret_cast<const unsigned char*>(r.value.data()), r.value.size(), &attr);
    EXPECT_EQ(ok, r.ok);
    EXPECT_EQ(attr, r.ok ? r.attr : 0xDEADBEEF);
  }
}

TEST(parse_dosattrib, text_form_reads_as_strtoul_base_16) {
  check({
      {"0x22", true, 0x22},
      {std::string("0x21\0", 5), true, 0x21},
      {"0x22\n", true, 0x22},  // what `echo 0x22 | attr -s DOSATTRIB` stores
      {"0X2f", true, 0x2F},
      {"22", true, 0x22},
      {" \t0x26 trailing", true, 0x26},
      {"+0x1", true, 0x1},
      {"-0x1", true, 0xFFFFFFFF},
      {"-20", true, 0xFFFFFFE0},
      {"0x123456789", true, 0x23456789},          // the low 32 bits
      {"0x12345678123456789", true, 0xFFFFFFFF},  // past 64 bits: all ones
      {"0x", true, 0},                            // "0" then a stop
      {"0xZZ", true, 0},
      {"zz", true, 0},                  // no hex digit at all
      {std::string("\0", 1), true, 0},  // an empty text
      {std::string(256, '1'), true, 0xFFFFFFFF},
      {std::string(257, '1'), false, 0},  // too long to be read
      {"", false, 0},
  });
}

TEST(parse_dosattrib, binary_forms_must_be_complete) {
  std::vector<row> rows = {
      {samba_417_new_file, true, 0x20},
      {samba_417_new_file + "trailing", true, 0x20},
      {text_then(1, 0, 40, 0x06), true, 0x06},
      {text_then(2, 4, 53, 0x07), true, 0x07},
      {text_then(3, 4, 44, 0x21), true, 0x21},
      {text_then(4, 4, 24, 0x22), true, 0x22},
      {text_then(5, 4, 16, 0x23), true, 0x23},
      {text_then(1, 0, 39, 0x06), false, 0},
      {text_then(2, 4, 52, 0x07), false, 0},  // no room for the name's end
      {text_then(3, 4, 43, 0x21), false, 0},
      {text_then(4, 4, 23, 0x22), false, 0},
      {text_then(5, 4, 15, 0x23), false, 0},
      {text_then(0, 4, 16, 0x23), false, 0},  // unknown versions
      {text_then(6, 4, 64, 0x23), false, 0},
      {text_then(0xFFFF, 0, 16, 0x23), false, 0},  // the text form's own number
  };
  // valid_flags without the attribute bit: the word still counts.
  std::string no_flag = samba_417_new_file;
  no_flag[8] = 0x10;
  rows.push_back({no_flag, true, 0x20});
  std::string copy_differs = samba_417_new_file;
  copy_differs[4] = 0x04;
  rows.push_back({copy_differs, false, 0});
  // Every cut of the version 5 value past its first byte is unusable (Samba
  // rejects 16 to 23 bytes as it rejects the shorter ones); its first byte
  // alone is an empty text.
  for (std::size_t n = 2; n < samba_417_new_file.size(); ++n)
    rows.push_back({samba_417_new_file.substr(0, n), false, 0});
  rows.push_back({samba_417_new_file.substr(0, 1), true, 0});
  check(rows);
}

}  // namespace
