// The CD volume on damaged images (genisoimage's images edited byte by
// byte: loops, cross-links, records past their sector, extents past the
// end), and the raw-sector source and cue sheets under it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "source/cd_sectors.h"
#include "support/scratch.h"
#include "support/cd_tools.h"
#include "support/volume_walk.h"
#include "volume/image.h"

namespace {

using cd_tools::bytes;
using cd_tools::quoted;

// The primary-volume image genisoimage makes of the given files (paths
// with "/"; an entry ending in "/" is a directory).
bytes master(const std::vector<std::string>& files) {
  scratch s("trawlex-cd");
  std::filesystem::create_directories(s / "tree");
  for (const std::string& f : files) {
    if (f.back() == '/') {
      std::filesystem::create_directories(s / ("tree/" + f));
      continue;
    }
    std::filesystem::create_directories(std::filesystem::path(s / ("tree/" + f)).parent_path());
    fat_tools::write_bytes(s / ("tree/" + f), bytes{'x'});
  }
  if (!cd_tools::sh("genisoimage -quiet -o " + quoted(s / "a.iso") + " " + quoted(s / "tree"))) return {};
  return fat_tools::read_bytes(s / "a.iso");
}

// The offset of the directory record named id (as recorded, "A" or
// "F.TXT;1") whose extent is not `except` (-1: any); npos when none.
std::size_t record_of(const bytes& img, const std::string& id, long except = -1) {
  for (std::size_t at = 17 * cd_tools::sector; at + 33 + id.size() <= img.size(); ++at) {
    if (img[at + 32] != id.size() || std::memcmp(&img[at + 33], id.data(), id.size()) != 0) continue;
    if (img[at] < 33 + id.size() || long(cd_tools::le32(&img[at + 2])) == except) continue;
    return at;
  }
  return std::string::npos;
}

void copy_extent(bytes& img, std::size_t to_record, std::size_t from_record) {
  std::copy_n(img.begin() + std::ptrdiff_t(from_record + 2), 16, img.begin() + std::ptrdiff_t(to_record + 2));
}

// Every path a walk from the root reaches (files and directories), at
// most 1,000 of them, and the directories it could not open.
struct walk_result {
  std::vector<std::string> paths;
  std::vector<std::string> refused;
};
walk_result walk_image(const bytes& img) {
  std::string reason;
  std::unique_ptr<volume> v = open_image_source(memory_source(img), 0, true, code_page(), &reason);
  walk_result out;
  if (!v) {
    out.refused.push_back("(no volume: " + reason + ")");
    return out;
  }
  // A directory that cannot be opened or read is refused.
  volume_walk::options o;
  o.depth = 1000;
  o.entries = 1000;
  volume_walk::hooks h;
  h.entry = [&](const volume_dir&, const std::string& path, const listed_entry&) { out.paths.push_back(path); };
  h.opened = [&](const std::string& path, const listed_entry&, const volume_dir* child, std::uint16_t, open_error) {
    if (!child) out.refused.push_back(path);
  };
  h.unreadable = [&](const std::string& path) { out.refused.push_back(path.empty() ? "(root)" : path); };
  volume_walk::walk(*v, o, h);
  std::sort(out.paths.begin(), out.paths.end());
  return out;
}

class cd_damage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cd_tools::have("genisoimage")) GTEST_SKIP() << "genisoimage missing";
  }
};

TEST_F(cd_damage, loops_and_cross_links_are_not_entered) {
  // A/B/F.TXT, C/, G.TXT: B made to point at the root, at A or at C, or C
  // at A.  The outcome is the same on any number of threads: the rules
  // look at the path alone.
  const bytes clean = master({"A/B/F.TXT", "C/", "G.TXT"});
  ASSERT_FALSE(clean.empty());
  const std::size_t a = record_of(clean, "A"), b = record_of(clean, "B"), c = record_of(clean, "C");
  ASSERT_NE(b, std::string::npos);
  const std::size_t root_dot =
      std::size_t(cd_tools::le32(&clean[16 * cd_tools::sector + 156 + 2])) * cd_tools::sector;
  EXPECT_EQ(walk_image(clean).paths, (std::vector<std::string>{"A", "A\\B", "A\\B\\F.TXT", "C", "G.TXT"}));
  struct row {
    const char* what;
    std::size_t record, from;
    std::vector<std::string> paths, refused;
  };
  const row rows[] = {
      {"B names the root", b, root_dot, {"A", "A\\B", "C", "G.TXT"}, {"A\\B"}},
      {"B names its parent", b, a, {"A", "A\\B", "C", "G.TXT"}, {"A\\B"}},
      {"C names A as well", c, a, {"A", "A\\B", "A\\B\\F.TXT", "C", "G.TXT"}, {"C"}},
      {"B names C, of another directory: no loop", b, c, {"A", "A\\B", "C", "G.TXT"}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    bytes img = clean;
    copy_extent(img, r.record, r.from);
    const walk_result w = walk_image(img);
    EXPECT_EQ(w.paths, r.paths);
    EXPECT_EQ(w.refused, r.refused);
  }
}

TEST_F(cd_damage, records_past_their_sector_and_extents_past_the_end) {
  // A root of 80 files fills two sectors.
  std::vector<std::string> files;
  for (int i = 0; i < 80; ++i) files.push_back("FILE" + std::to_string(100 + i) + ".TXT");
  files.push_back("SUB/IN.TXT");
  const bytes clean = master(files);
  ASSERT_FALSE(clean.empty());
  const walk_result all = walk_image(clean);
  ASSERT_EQ(all.paths.size(), 82u);
  const std::size_t root =
      std::size_t(cd_tools::le32(&clean[16 * cd_tools::sector + 156 + 2])) * cd_tools::sector;

  // The last record of the root's first sector claims more than the room left.
  bytes past = clean;
  std::size_t last = root;
  for (std::size_t at = root; at < root + cd_tools::sector && past[at] != 0; at += past[at]) last = at;
  ASSERT_GT(last, root);
  const std::string lost(reinterpret_cast<const char*>(&past[last + 33]), past[last + 32] - 2);
  past[last] = 255;
  walk_result w = walk_image(past);
  EXPECT_EQ(w.paths.size(), 81u);
  EXPECT_EQ(std::count(w.paths.begin(), w.paths.end(), lost), 0) << lost;

  // Cut inside the root's second sector: the first one is listed.
  bytes cut(clean.begin(), clean.begin() + std::ptrdiff_t(root + cd_tools::sector + 100));
  w = walk_image(cut);
  EXPECT_GT(w.paths.size(), 30u);
  EXPECT_LT(w.paths.size(), 82u);

  // A subdirectory whose extent lies past the end is listed, not opened.
  bytes beyond = clean;
  const std::size_t sub = record_of(beyond, "SUB");
  ASSERT_NE(sub, std::string::npos);
  for (int i = 0; i < 4; ++i) beyond[sub + 2 + i] = 0xFF, beyond[sub + 9 - i] = 0xFF;
  w = walk_image(beyond);
  EXPECT_EQ(w.paths.size(), 81u);
  EXPECT_EQ(w.refused, std::vector<std::string>{"SUB"});

  // A descriptor whose root lies past the end is no volume.
  bytes no_root = clean;
  for (int i = 0; i < 4; ++i) no_root[16 * cd_tools::sector + 156 + 2 + i] = 0x7F;
  EXPECT_EQ(walk_image(no_root).refused, std::vector<std::string>{"(no volume: not a FAT volume, CD image or archive)"});
}

TEST_F(cd_damage, associated_files_are_left_out) {
  bytes img = master({"A.TXT", "B.TXT", "C.TXT"});
  ASSERT_FALSE(img.empty());
  const std::size_t b = record_of(img, "B.TXT;1");
  ASSERT_NE(b, std::string::npos);
  img[b + 25] |= 0x04;
  EXPECT_EQ(walk_image(img).paths, (std::vector<std::string>{"A.TXT", "C.TXT"}));
}

TEST(cd_sectors, raw_sectors_give_the_user_data_across_sector_ends) {
  bytes data(5 * cd_tools::sector);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + i / 2048);
  for (const std::size_t subchannel : {0, 96})
  for (int mode : {1, 2}) {
    SCOPED_TRACE(std::to_string(mode) + (subchannel ? " with subchannel" : ""));
    const bytes raw = cd_tools::raw_sectors(data, mode, subchannel);
    source_ptr src = detect_raw_sectors(memory_source(raw));
    ASSERT_TRUE(src);
    ASSERT_EQ(src->size(), data.size());
    for (std::size_t pos : {0ul, 100ul, 2040ul, 2048ul, 4000ul, 8191ul}) {
      for (std::size_t len : {1ul, 8ul, 2048ul, 5000ul}) {
        if (pos + len > data.size()) continue;
        std::vector<unsigned char> out(len);
        ASSERT_TRUE(src->read(pos, len, out.data())) << pos << "+" << len;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + std::ptrdiff_t(pos)))
            << pos << "+" << len;
      }
    }
    unsigned char b;
    EXPECT_FALSE(src->read(data.size(), 1, &b));
  }
  // The user data of plain sectors has no sync pattern.
  EXPECT_FALSE(detect_raw_sectors(memory_source(data)));
}

TEST(cd_sectors, cue_sheets_are_told_by_their_text) {
  struct row {
    std::string text;
    bool cue;
  };
  const row rows[] = {
      {"FILE \"a.bin\" BINARY\n  TRACK 01 MODE1/2352\n", true},
      {"\xEF\xBB\xBFREM GENRE Game\r\nFILE a.bin BINARY\r\n", true},
      {"  \n\tcatalog 0000000000000\nFILE a BINARY\n", true},
      {"TRACK 01 AUDIO\n", false},
      {std::string("FILE\0x", 6), false},
      {"", false},
      {"FILES are here\n", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    const bytes b(r.text.begin(), r.text.end());
    EXPECT_EQ(looks_like_cue_sheet(*memory_source(b)), r.cue);
  }
  const bytes big(70000, ' ');
  EXPECT_FALSE(looks_like_cue_sheet(*memory_source(big)));
}

TEST(cd_sectors, every_data_mode_of_a_sheet_gives_the_user_data) {
  scratch s("trawlex-cd");
  bytes data(3 * cd_tools::sector);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i / 7);
  struct row {
    const char* mode;
    std::size_t stride, header;
  };
  const row rows[] = {
      {"MODE1/2048", 2048, 0}, {"MODE1/2352", 2352, 16}, {"MODE2/2352", 2352, 24}, {"MODE2/2336", 2336, 8},
      {"MODE1/2448", 2448, 16}, {"MODE2/2448", 2448, 24}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.mode);
    bytes track;
    for (std::size_t i = 0; i < 3; ++i) {
      bytes sector(r.stride, 0xEE);
      std::copy_n(data.begin() + std::ptrdiff_t(i * cd_tools::sector), cd_tools::sector,
                  sector.begin() + std::ptrdiff_t(r.header));
      track.insert(track.end(), sector.begin(), sector.end());
    }
    fat_tools::write_bytes(s / "t.bin", track);
    const std::string sheet = std::string("FILE t.bin BINARY\nTRACK 01 ") + r.mode + "\nINDEX 01 00:00:00\n";
    std::string reason;
    source_ptr src = open_cue_sheet(*memory_source(bytes(sheet.begin(), sheet.end())), s / "t.cue", &reason);
    ASSERT_TRUE(src) << reason;
    bytes out(data.size());
    ASSERT_EQ(src->size(), data.size());
    ASSERT_TRUE(src->read(0, out.size(), out.data()));
    EXPECT_EQ(out, data);
  }
}

TEST(cd_sectors, a_file_is_found_whatever_its_case_when_no_name_matches_exactly) {
  scratch s("trawlex-cd");
  const bytes data(cd_tools::sector, 0x11), other(cd_tools::sector, 0x22);
  fat_tools::write_bytes(s / "game.bin", data);
  std::filesystem::create_directories(s / "Sub");
  fat_tools::write_bytes(s / "Sub/Disc.Iso", data);
  struct row {
    bool twin;  // with Game.bin beside game.bin
    std::string file;
    unsigned char first;  // of the track; 0: no file found
  };
  const row rows[] = {
      {false, "GAME.BIN", 0x11},
      {false, "game.bin", 0x11},
      {false, "Sub/DISC.ISO", 0x11},
      {false, "GAME.BIN.X", 0},
      // Where several names fold equal, the first in byte order; an exact
      // name wins over all.
      {true, "GAME.BIN", 0x22},
      {true, "game.bin", 0x11},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.file + (r.twin ? " beside Game.bin" : ""));
    if (r.twin) fat_tools::write_bytes(s / "Game.bin", other);
    const std::string sheet = "FILE \"" + r.file + "\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n";
    std::string reason;
    source_ptr src = open_cue_sheet(*memory_source(bytes(sheet.begin(), sheet.end())), s / "t.cue", &reason);
    if (!r.first) {
      EXPECT_FALSE(src);
      EXPECT_EQ(reason, "the cue sheet's file " + r.file + ": no such file or directory");
      continue;
    }
    ASSERT_TRUE(src) << reason;
    unsigned char b = 0;
    ASSERT_TRUE(src->read(0, 1, &b));
    EXPECT_EQ(b, r.first);
  }
}

TEST(cd_sectors, the_data_track_ends_where_the_next_track_of_its_file_begins) {
  scratch s("trawlex-cd");
  bytes data(40 * cd_tools::sector, 0x5A);
  bytes bin = cd_tools::raw_sectors(data, 2);
  const bytes audio = cd_tools::audio_sectors(10);
  bin.insert(bin.end(), audio.begin(), audio.end());
  fat_tools::write_bytes(s / "Disc One.bin", bin);
  const std::string sheet =
      "file \"Disc One.bin\" binary\n track 01 mode2/2352\n  index 01 00:00:00\n"
      " TRACK 02 AUDIO\n  INDEX 00 00:00:30\n  INDEX 01 00:00:32\n";
  const bytes text(sheet.begin(), sheet.end());
  std::string reason;
  source_ptr src = open_cue_sheet(*memory_source(text), s / "disc.cue", &reason);
  ASSERT_TRUE(src) << reason;
  EXPECT_EQ(src->size(), 30 * cd_tools::sector);
  unsigned char b = 0;
  ASSERT_TRUE(src->read(29 * cd_tools::sector, 1, &b));
  EXPECT_EQ(b, 0x5A);
}

}  // namespace
