// The FAT disk-image volume: listings of images made by dosfstools and
// mtools compared with what mdir and mattrib report, partitions of an MBR
// disk laid out by sfdisk, and images edited byte by byte (long names,
// deleted and odd entries, broken chains, truncation, nonsense boot
// sectors).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/fat_tools.h"
#include "support/volume_walk.h"
#include "volume/fat/fat_format.h"
#include "volume/fat/fat_volume.h"
#include "volume/image.h"

namespace {

// An image drive as a drive variable names it ("file", "file@N").
std::unique_ptr<volume> open_fat_image(const char* spec, bool short_names) {
  // The text of a refusal is dropped here: callers judge an open only by whether a volume came
  // back, and a null pointer is an expected result in several tests.
  std::string reason;
  return open_image_volume(spec, short_names, code_page(), &reason);
}

// An image held in memory; partition 0 as a spec without "@N".
std::unique_ptr<volume> open_fat_memory(std::span<const unsigned char> bytes, int partition, bool short_names) {
  std::string reason;
  return open_image_source(memory_source(bytes), partition, short_names, code_page(), &reason);
}

using fat_tools::bytes;

using fat_tools::capture;
using fat_tools::have;
using fat_tools::have_tools;
using fat_tools::quoted;
using fat_tools::sh;

using fat_tools::read_bytes;
using fat_tools::write_bytes;

// FAT packs a date as 7 bits of years since 1980, 4 of month and 5 of day, and a time as 5 bits of
// hours, 6 of minutes and 5 of two-second steps. So 0x288F gives 20, 4, 15, that is 2000-04-15,
// and 0x5A20 gives 11:17. Seconds are left out because the mdir lines this is compared with carry
// none.
std::string date_text(FDATE d, FTIME t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", 1980 + (d >> 9), (d >> 5) & 15, d & 31, t >> 11,
                (t >> 5) & 63);
  return buf;
}
// The order A, S, H, R has to match the strings that mattrib_all gives, since whole lines are
// compared as text. The directory bit gets no letter: it shows as <DIR> in the size column.
std::string attr_letters(unsigned a) {
  return std::string(a & FILE_ARCHIVED ? "A" : "") + (a & FILE_SYSTEM ? "S" : "") +
         (a & FILE_HIDDEN ? "H" : "") + (a & FILE_READONLY ? "R" : "");
}

// Every entry below the root, one line each, "path|size or <DIR>|date
// time|attributes", sorted; directories entered through open_child.
std::vector<std::string> walk(const volume& v) {
  std::vector<std::string> out;
  volume_walk::options o;
  // The deepest path of make_tree has four parts, so this limit cuts nothing there, yet it still
  // ends a walk that would go round in a loop.
  o.depth = 20;
  o.separator = '/';
  volume_walk::hooks h;
  h.entry = [&](const volume_dir&, const std::string& path, const listed_entry& e) {
    EXPECT_TRUE(e.has_details);
    EXPECT_TRUE(e.details.words_ready);
    const bool is_dir = e.kind == entry_kind::directory;
    EXPECT_EQ(is_dir, (e.details.attr & FILE_DIRECTORY) != 0);
    out.push_back(path + "|" + (is_dir ? "<DIR>" : std::to_string(e.details.size)) + "|" +
                  date_text(e.details.date, e.details.time) + "|" + attr_letters(e.details.attr));
  };
  // The attribute word that comes with an opened child must equal the one its parent's listing
  // gave. It is compared only when the child opened, as a failed open is reported by the check
  // above it.
  h.opened = [](const std::string& path, const listed_entry& e, const volume_dir* child, std::uint16_t attr,
                open_error) {
    EXPECT_TRUE(child) << path;
    if (child) {
      EXPECT_EQ(attr, e.details.attr) << path;
    }
  };
  EXPECT_TRUE(volume_walk::walk(v, o, h).root);
  // Sorting takes the order of the entries on disk out of the comparison, so mtools_walk has to
  // sort in the same way.
  std::sort(out.begin(), out.end());
  return out;
}

// The same lines from mdir -/ -a and mattrib -/.
std::vector<std::string> mtools_walk(const std::string& image) {
  // mdir prints no attributes, so they come from a second tool and are joined to the mdir rows by
  // path. The keys have the form "Program Files/Mixed.Txt": forward slashes and none at the front.
  std::map<std::string, std::string> attrs = fat_tools::mattrib_all(image);
  const std::string d = capture("mdir -/ -a -i " + quoted(image) + " ::");
  const std::regex header("^Directory for ::/(.*)$");
  // The groups are the padded 8-character base, the padded 3-character extension, the size or
  // <DIR>, the date, the hour, the minutes and, if there is one, the long name. The size may hold
  // spaces between its digits, and the hour may be a single digit.
  const std::regex row(
      "^(.{8}) (.{3}) +(<DIR>|[0-9 ]*[0-9]) +(\\d{4}-\\d\\d-\\d\\d) +(\\d+):(\\d\\d) (?: (.+))?$");
  std::vector<std::string> out;
  std::string dir;
  std::size_t at = 0;
  // Only lines ended by a newline are taken. A line that matches neither pattern, such as a total,
  // is passed over, so a row the pattern misses shows up as a missing entry in the comparison.
  for (std::size_t end; (end = d.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = d.substr(at, end - at);
    std::smatch m;
    if (std::regex_match(line, m, header)) {
      dir = m[1].str().empty() ? "" : m[1].str() + "/";
    } else if (std::regex_match(line, m, row)) {
      // When the field is all blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the
      // whole string is erased and an absent extension becomes empty.
      auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
      std::string name = m[7].matched ? m[7].str() : trim(m[1].str());
      if (!m[7].matched && !trim(m[2].str()).empty()) name += "." + trim(m[2].str());
      // mdir prints the dot entries of subdirectories but the volume does not deliver them, so
      // they must go before the lists are compared.
      if (name == "." || name == "..") continue;
      std::string size = m[3].str();
      size.erase(std::remove(size.begin(), size.end(), ' '), size.end());
      // The hour goes through a number to get its leading zero: " 9:05" in mdir's output becomes
      // "09:05", the form date_text writes.
      const int hour = std::stoi(m[5].str());
      char time[8];
      std::snprintf(time, sizeof time, "%02d:%s", hour, m[6].str().c_str());
      // A path that mattrib did not report gets an empty string from the map, hence a line that
      // ends in a bare "|".
      out.push_back(dir + name + "|" + size + "|" + m[4].str() + " " + time + "|" + attrs[dir + name]);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A host tree for mcopy: long and short names, mixed case, a name of an
// 8.3 form in lower case, deep folders, a folder of many long names that
// takes several clusters, fixed times.
void make_tree(const std::string& t) {
  namespace fs = std::filesystem;
  fs::create_directories(t + "/Program Files/Deep/Deeper");
  fs::create_directories(t + "/Hidden");
  fs::create_directories(t + "/ReadOnly");
  fs::create_directories(t + "/Many");
  auto file = [](const std::string& p, const std::string& content) { std::ofstream(p) << content; };
  file(t + "/hello.txt", "abc");
  file(t + "/README", "12345");
  file(t + "/SYSTEM.DAT", std::string(700, 'x'));
  file(t + "/Program Files/Mixed.Txt", "x");
  file(t + "/Program Files/Deep/Deeper/a very long file name with spaces.data", "yy");
  file(t + "/Hidden/inside.c", "int");
  // File i holds i bytes, so the sizes run from 0 to 39 and include an empty file. Each name takes
  // two long-name slots and an 8.3 entry; with the two dot entries that is 122 entries of 32
  // bytes, 3904 bytes or eight clusters of 512.
  for (int i = 0; i < 40; ++i)
    file(t + "/Many/long file number " + std::to_string(i) + ".text", std::string(i, 'm'));
  // The times are set after all the files exist, because creating a file changes its folder's
  // time. The two single files come after the sweep over the tree, which would otherwise overwrite
  // their dates.
  sh("find " + quoted(t) + " -exec touch -d '2010-06-15 12:34:56' {} +");
  sh("touch -d '1999-12-31 23:59:58' " + quoted(t + "/hello.txt"));
  // This is the earliest date the FAT format can hold, with a year field of 0.
  sh("touch -d '1980-01-01 00:00:00' " + quoted(t + "/README"));
}

// Copies the tree into the image and sets attributes on files and folders.
bool fill_image(const std::string& image, const std::string& tree) {
  const std::string i = " -i " + quoted(image) + " ";
  // The star stays unquoted for the shell to expand, which is why the command first changes into
  // the tree. mcopy's -m keeps the times make_tree set. The attributes come last since their
  // targets must be in the image by then, and the first command that fails ends the chain.
  return sh("cd " + quoted(tree) + " && mcopy -s -m" + i + "* ::") && sh("mmd" + i + "::/Empty") &&
         sh("mattrib" + i + "+h ::/Hidden") && sh("mattrib" + i + "+r ::/ReadOnly") &&
         sh("mattrib" + i + "+r +h +s +a ::/README") && sh("mattrib" + i + "-a ::/hello.txt") &&
         sh("mattrib" + i + "+s ::/SYSTEM.DAT") && sh("mattrib" + i + "+h ::/Hidden/inside.c");
}

// The sizes and options are text because they are pasted into the mkfs.fat command line; the name
// also becomes the file name of the image.
struct image_kind {
  const char* name;
  const char* mkfs;  // options of mkfs.fat before the image name
  const char* kib;
};
// The count of clusters decides the FAT type: below 4085 is FAT12, below 65525 is FAT16. With one
// 512-byte sector to a cluster, 20480 KiB gives a little under 40960 clusters and 40000 KiB a
// little under 80000, so a change of size or of -s can move an image out of its type.
constexpr image_kind image_kinds[] = {
    {"FAT12", "-F 12", "1440"},
    {"FAT16", "-F 16 -s 1", "20480"},
    {"FAT32", "-F 32 -s 1", "40000"},
};

TEST(fat_image, listings_match_mtools) {
  if (!have_tools()) GTEST_SKIP() << "dosfstools or mtools missing";
  scratch s("trawlex-fat");
  make_tree(s / "tree");
  for (const image_kind& k : image_kinds) {
    SCOPED_TRACE(k.name);
    const std::string image = s / (std::string(k.name) + ".img");
    ASSERT_TRUE(sh(std::string("mkfs.fat ") + k.mkfs + " -C " + quoted(image) + " " + k.kib));
    ASSERT_TRUE(fill_image(image, s / "tree"));
    std::unique_ptr<volume> v = open_fat_image(image.c_str(), false);
    ASSERT_TRUE(v);
    const std::vector<std::string> expected = mtools_walk(image);
    // The tree and the folder Empty make 53 entries. The lower bound catches an mdir output that
    // the patterns no longer match, which would otherwise leave little or nothing to compare.
    EXPECT_GT(expected.size(), 45u);
    EXPECT_EQ(walk(*v), expected);
  }
}

TEST(fat_image, names_short_names_and_lookup) {
  if (!have_tools()) GTEST_SKIP() << "dosfstools or mtools missing";
  scratch s("trawlex-fat");
  make_tree(s / "tree");
  const std::string image = s / "disk.img";
  ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + quoted(image) + " 1440"));
  ASSERT_TRUE(fill_image(image, s / "tree"));

  std::unique_ptr<volume> v = open_fat_image(image.c_str(), false);
  ASSERT_TRUE(v);
  open_error err;
  dir_ptr root = v->open_path("\\", &err);
  ASSERT_TRUE(root);
  listing l;
  ASSERT_TRUE(v->read(*root, l));
  std::map<std::string, std::string> shorts;
  // The position is the caller's cursor into the listing: it starts at 0 and next moves it on, so
  // a second listing needs it set back to 0.
  std::size_t pos = 0;
  listed_entry e;
  while (l.next(&pos, &e)) shorts[std::string(e.name)] = std::string(e.short_name);
  EXPECT_EQ(shorts["Program Files"], "PROGRA~1");
  EXPECT_EQ(shorts["hello.txt"], "");  // the 8.3 name with its lower-case flags is the name
  EXPECT_EQ(shorts["README"], "");

  // Only the 8.3 names, as stored.
  std::unique_ptr<volume> sv = open_fat_image(image.c_str(), true);
  ASSERT_TRUE(sv);
  // An empty path names the root just as the single backslash does above.
  dir_ptr sroot = sv->open_path("", &err);
  ASSERT_TRUE(sroot);
  listing sl;
  ASSERT_TRUE(sv->read(*sroot, sl));
  std::vector<std::string> names;
  pos = 0;
  while (sl.next(&pos, &e)) {
    EXPECT_TRUE(e.short_name.empty());
    names.emplace_back(e.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"EMPTY", "HELLO.TXT", "HIDDEN", "MANY", "PROGRA~1", "README",
                                             "READONLY", "SYSTEM.DAT"}));

  // Lookup takes either slash, ignores case, accepts a trailing slash and finds a directory by its
  // long or its 8.3 name. The volume opened for 8.3 names alone does not know the long ones. A
  // missing part gives not_found, while a file used as a directory gives not_a_directory, whether
  // it stands last or in the middle.
  struct row {
    const volume* vol;
    const char* path;
    open_error error;
  };
  const row rows[] = {
      {v.get(), "Program Files\\Deep\\Deeper", open_error::none},
      {v.get(), "/program files/DEEP/deeper", open_error::none},
      {v.get(), "\\PROGRA~1\\deep", open_error::none},
      {v.get(), "progra~1", open_error::none},
      {v.get(), "Hidden\\", open_error::none},
      {v.get(), "Missing", open_error::not_found},
      {v.get(), "Program Files\\Mixed.Txt", open_error::not_a_directory},
      {v.get(), "hello.txt\\x", open_error::not_a_directory},
      {v.get(), "Program Files\\Deep\\Nope", open_error::not_found},
      {sv.get(), "PROGRA~1\\DEEP", open_error::none},
      {sv.get(), "Program Files", open_error::not_found},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    dir_ptr d = r.vol->open_path(r.path, &err);
    EXPECT_EQ(bool(d), r.error == open_error::none);
    // The error is compared on success too, so an open that works must set it to none and not
    // leave the value of the row before.
    EXPECT_EQ(err, r.error);
  }

  // open_child gives the attribute word; details agree with the listing.
  std::uint16_t attr = 0;
  ASSERT_TRUE(v->open_child(*root, "Hidden", &attr, &err));
  EXPECT_EQ(attr, FILE_DIRECTORY | FILE_HIDDEN);
  ASSERT_TRUE(v->open_child(*root, "ReadOnly", &attr, &err));
  EXPECT_EQ(attr, FILE_DIRECTORY | FILE_READONLY);
  EXPECT_FALSE(v->open_child(*root, "README", &attr, &err));
  EXPECT_EQ(err, open_error::not_a_directory);
  // This entry has a name and nothing else, so details has to find README in the directory by
  // itself. The expected values are those that fill_image and make_tree gave the file: four
  // attributes, the five bytes of "12345" and its date.
  listed_entry bare;
  bare.name = "README";
  entry_details d;
  ASSERT_TRUE(v->details(*root, bare, {true, false}, &d));
  EXPECT_EQ(d.attr, FILE_ARCHIVED | FILE_SYSTEM | FILE_HIDDEN | FILE_READONLY);
  EXPECT_EQ(d.size, 5u);
  EXPECT_EQ(date_text(d.date, d.time), "1980-01-01 00:00");
  bare.name = "gone";
  EXPECT_FALSE(v->details(*root, bare, {true, false}, &d));
}

// On FAT32 the root is an ordinary cluster chain, so a directory entry can point at it, which the
// fixed root area of FAT12 and FAT16 does not allow. The test writes such an entry, and one that
// points at its own directory, into the image by hand; entering either would make a recursive walk
// go round.
TEST(fat_image, a_fat32_directory_that_leads_back_to_the_root_is_not_entered) {
  if (!have_tools()) GTEST_SKIP() << "dosfstools or mtools missing";
  scratch s("trawlex-fat");
  const std::string image = s / "disk.img";
  ASSERT_TRUE(sh("mkfs.fat -F 32 -s 1 -C " + quoted(image) + " 40000"));
  ASSERT_TRUE(sh("mmd -i " + quoted(image) + " ::SUB"));
  bytes img = read_bytes(image);
  fat::geometry g;
  unsigned char boot[512];
  std::memcpy(boot, img.data(), sizeof boot);
  ASSERT_TRUE(fat::read_boot_sector(boot, &g));
  // Data clusters are numbered from 2, so cluster 2 lies right at data_offset and cluster 5 lies
  // three clusters further on.
  const auto at_cluster = [&](std::uint32_t c) { return g.data_offset + std::uint64_t(c - 2) * g.cluster_bytes; };
  // SUB's entry in the root, then a free entry in SUB for TOROOT, a
  // directory entry that points at the root's cluster, and one for SELF,
  // that points at SUB itself.
  std::uint64_t e = at_cluster(g.root_cluster);
  while (std::memcmp(img.data() + e, "SUB        ", 11) != 0) e += 32;
  // The first cluster is split over the entry: the low 16 bits at offset 26 and the high 16 bits
  // at offset 20. put_dir below writes the same two halves back.
  const std::uint32_t sub = fat::le16(img.data() + e + 26) | std::uint32_t(fat::le16(img.data() + e + 20)) << 16;
  std::uint64_t free_at = at_cluster(sub);
  while (img[free_at] != 0) free_at += 32;
  const auto put_dir = [&](std::uint64_t at, const char* name11, std::uint32_t c) {
    std::memcpy(img.data() + at, name11, 11);
    img[at + 11] = 0x10;
    img[at + 20] = std::uint8_t(c >> 16), img[at + 21] = std::uint8_t(c >> 24);
    img[at + 26] = std::uint8_t(c), img[at + 27] = std::uint8_t(c >> 8);
  };
  put_dir(free_at, "TOROOT     ", g.root_cluster);
  // SUB's single cluster holds 16 entries, and a new directory uses two of them for "." and "..".
  // TOROOT therefore lands in the third and SELF in the fourth, without a need to lengthen the
  // chain.
  put_dir(free_at + 32, "SELF       ", sub);

  std::unique_ptr<volume> v = open_fat_memory(img, 0, false);
  ASSERT_TRUE(v);
  open_error err;
  dir_ptr root = v->open_path("", &err);
  ASSERT_TRUE(root);
  std::uint16_t attr = 0;
  dir_ptr d = v->open_child(*root, "SUB", &attr, &err);
  ASSERT_TRUE(d);
  listing l;
  ASSERT_TRUE(v->read(*d, l));
  std::vector<std::string> names;
  std::size_t pos = 0;
  listed_entry entry;
  while (l.next(&pos, &entry)) names.push_back(std::string(entry.name));
  EXPECT_EQ(names, (std::vector<std::string>{"TOROOT", "SELF"}));  // listed, but never entered
  for (const char* name : {"TOROOT", "SELF"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(v->open_child(*d, name, &attr, &err));
    // The refusal is failed and not not_found, because the entry does exist and is a directory.
    // The path form below must give the same answer as the step from parent to child.
    EXPECT_EQ(err, open_error::failed);
    EXPECT_FALSE(v->open_path(std::string("SUB\\") + name, &err));
    EXPECT_EQ(err, open_error::failed);
  }
}

// --- partitions ---

TEST(fat_image, partitions_of_an_mbr_disk) {
  if (!have_tools() || !have("sfdisk")) GTEST_SKIP() << "mtools or sfdisk missing";
  scratch s("trawlex-fat");
  const std::string disk = s / "disk.img";
  std::map<int, long> starts;
  ASSERT_TRUE(fat_tools::make_partitioned_disk(disk, s / "f", &starts));
  struct row {
    std::string spec;
    const char* file;  // the one file of the volume; null: no volume
  };
  // The bare name takes the first partition with a FAT volume. Logical partitions are numbered
  // from 5 whatever the number of primary ones, so 3 and 4 stay empty here while 5 and 6 open.
  const row rows[] = {
      {disk, "PART1.TXT"},        {disk + "@1", "PART1.TXT"}, {disk + "@2", "PART2.TXT"},
      {disk + "@5", "PART5.TXT"}, {disk + "@6", "PART6.TXT"}, {disk + "@3", nullptr},
      {disk + "@4", nullptr},     {disk + "@7", nullptr},     {s / "missing.img", nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.spec);
    std::unique_ptr<volume> v = open_fat_image(r.spec.c_str(), false);
    ASSERT_EQ(bool(v), r.file != nullptr);
    if (!v) continue;
    std::vector<std::string> files = walk(*v);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].substr(0, files[0].find('|')), r.file);
  }

  // Without a FAT volume in partition 1, the first that has one is the drive.
  bytes b = read_bytes(disk);
  // The starts are in sectors, hence the factor 512. Clearing this one sector removes the boot
  // sector of partition 1 but leaves its entry in the partition table, so a search moves on to
  // partition 2 while a request for partition 1 itself must fail.
  std::fill_n(b.begin() + starts[1] * 512, 512, 0);
  std::unique_ptr<volume> v = open_fat_memory(b, 0, false);
  ASSERT_TRUE(v);
  EXPECT_EQ(walk(*v)[0].substr(0, 9), "PART2.TXT");
  EXPECT_FALSE(open_fat_memory(b, 1, false));
}

// --- byte edits on a floppy image whose root directory the test writes ---

// A FAT12 floppy made by mkfs.fat, with helpers that write root entries,
// FAT entries and clusters directly.  Geometry of a 1440 KiB floppy: FAT at
// sector 1, root (224 entries) at sector 19, cluster 2 at sector 33.
class floppy : public ::testing::Test {
 public:
  // The two FATs of 9 sectors follow the boot sector, so the root starts at sector 1 + 18 = 19.
  // Its 224 entries of 32 bytes fill 14 sectors, so the data starts at 33. The byte offsets are
  // 9728 and 16896.
  static constexpr std::size_t root = 19 * 512, data = 33 * 512;
  void SetUp() override {
    if (!have("mkfs.fat")) GTEST_SKIP() << "dosfstools missing";
    ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + quoted(dir / "f.img") + " 1440"));
    // googletest builds a new fixture for each test, so edits to img do not pass from one test to
    // the next. Within a test, the loops over rows have to restore it themselves.
    img = read_bytes(dir / "f.img");
    // The fixed offsets above hold only for this size, so another layout stops the test before the
    // helpers write to the wrong place.
    ASSERT_EQ(img.size(), 1440u * 1024);
  }
  // The pointer goes straight into img and is good only until img is resized or replaced. The
  // index is not checked against the end of the directory.
  unsigned char* slot(std::size_t dir_offset, int index) { return img.data() + dir_offset + 32 * index; }
  // Entries of the directory at dir_offset, by index.
  void put_short(std::size_t dir_offset, int index, const char* name11, unsigned char attr,
                 std::uint32_t size = 0, std::uint16_t cluster = 0, unsigned char case_flags = 0) {
    fat_tools::put_short(img, dir_offset + 32 * std::size_t(index), name11, attr, size, cluster, case_flags);
  }
  // The long-name slots are written from first on, and the result is the index after them, where
  // the 8.3 entry belongs. Callers pass it straight to put_short.
  int put_long(std::size_t dir_offset, int first, std::u16string units, const char* name11) {
    return fat_tools::put_long(img, dir_offset, first, std::move(units), name11);
  }
  void set_fat(std::uint32_t c, std::uint32_t value) { fat_tools::set_floppy_fat12(img, c, value); }

  // For example, cluster 5 lies at 16896 + 3 * 512 = 18432.
  std::size_t cluster(std::uint32_t c) const { return data + (c - 2) * 512; }

  // Names (and short names after "/") of the root listing, in order.
  std::vector<std::string> root_names(const bytes& image, bool short_names = false) {
    std::vector<std::string> out;
    std::unique_ptr<volume> v = open_fat_memory(image, 0, short_names);
    // The two steps that can fail give marker names of their own, so a failed comparison tells
    // which one it was and does not look like an empty root.
    if (!v) return {"<no volume>"};
    open_error err;
    dir_ptr d = v->open_path("", &err);
    if (!d) return {"<no root>"};
    listing l;
    v->read(*d, l);
    std::size_t pos = 0;
    listed_entry e;
    while (l.next(&pos, &e))
      out.push_back(std::string(e.name) + (e.short_name.empty() ? "" : "/") + std::string(e.short_name));
    return out;
  }

  scratch dir{"trawlex-fat"};
  bytes img;
};

// Flag 0x08 puts the base in small letters and 0x10 the extension, so 0x18 does both: LOWER gives
// lower.txt and BASE gives base.TXT. With short names asked for, the flags are ignored and the
// stored capitals come back. Index 11 is left as zeros on purpose, as a first byte of 0 ends a
// directory.
TEST_F(floppy, entries_that_are_and_are_not_delivered) {
  put_short(root, 0, "DISK LABEL ", 0x08);
  put_short(root, 1, ".          ", 0x10);
  put_short(root, 2, "..         ", 0x10);
  put_short(root, 3, "\xE5GONE   TXT", 0x20);
  put_short(root, 4, "\x05LITE   TXT", 0x20);  // stands for 0xE5: sigma in code page 437
  put_short(root, 5, "LOWER   TXT", 0x20, 0, 0, 0x18);
  put_short(root, 6, "BASE    TXT", 0x20, 0, 0, 0x08);
  put_short(root, 7, "NOEXT      ", 0x20);
  put_short(root, 8, "CAF\x90    TXT", 0x20, 0, 0, 0x18);  // flags change every capital letter
  put_short(root, 9, "        TXT", 0x20);                 // no name
  put_short(root, 10, "AFTER   TXT", 0x27, 1234);
  put_short(root, 12, "HIDDEN  TXT", 0x20);  // after the end marker at 11
  EXPECT_EQ(root_names(img), (std::vector<std::string>{"\xCF\x83LITE.TXT", "lower.txt", "base.TXT", "NOEXT",
                                                       "caf\xC3\xA9.txt", "AFTER.TXT"}));
  EXPECT_EQ(root_names(img, true), (std::vector<std::string>{"\xCF\x83LITE.TXT", "LOWER.TXT", "BASE.TXT",
                                                             "NOEXT", "CAF\xC3\x89.TXT", "AFTER.TXT"}));

  std::unique_ptr<volume> v = open_fat_memory(img, 0, false);
  open_error err;
  dir_ptr d = v->open_path("", &err);
  listing l;
  v->read(*d, l);
  std::size_t pos = 0;
  listed_entry e;
  // The loop stops as soon as AFTER.TXT has been read, so e still holds that entry for the checks
  // that follow.
  while (l.next(&pos, &e) && e.name != "AFTER.TXT") {
  }
  // The stored byte 0x27 is 0x20 archive, 0x04 system, 0x02 hidden and 0x01 read-only.
  EXPECT_EQ(e.details.attr, FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED);
  EXPECT_EQ(e.details.size, 1234u);
  EXPECT_EQ(e.details.date, 0x288F);
  EXPECT_EQ(e.details.time, 0x5A20);
  EXPECT_EQ(e.kind, entry_kind::file);
}

TEST_F(floppy, long_names_only_when_whole_and_in_order) {
  // On disk the last part of a long name comes first. The three slots carry the numbers 0x43 (3
  // with the mark 0x40), 2 and 1 at indexes 0 to 2, and the 8.3 entry follows at index 3. When the
  // chain is broken the file is still listed, under its 8.3 name alone.
  const char* name11 = "LONGNA~1TXT";
  const std::u16string lfn = u"A long name, in two slots.txt";  // 29 units: 3 slots
  struct row {
    const char* what;
    void (*edit)(floppy&, int first);  // first: index of the first slot
    std::vector<std::string> names;
  };
  const std::vector<std::string> whole{"A long name, in two slots.txt/LONGNA~1.TXT"};
  const std::vector<std::string> broken{"LONGNA~1.TXT"};
  const row rows[] = {
      {"intact", [](floppy&, int) {}, whole},
      {"checksum of another name", [](floppy& f, int first) { f.slot(root, first)[13] ^= 1; }, broken},
      {"checksum of every slot wrong",
       [](floppy& f, int first) {
         // All three slots still agree with one another here, so only a check against the 8.3 name
         // itself can find the damage.
         for (int i = 0; i < 3; ++i) f.slot(root, first + i)[13] ^= 1;
       },
       broken},
      {"first slot lacks 0x40", [](floppy& f, int first) { f.slot(root, first)[0] = 3; }, broken},
      {"slots swapped",
       [](floppy& f, int first) {
         // The numbers now run 0x43, 1, 2 in place of 0x43, 2, 1.
         std::swap_ranges(f.slot(root, first + 1), f.slot(root, first + 2), f.slot(root, first + 2));
       },
       broken},
      {"a slot missing",
       [](floppy& f, int first) {
         // The 64 bytes are slot number 1 and the 8.3 entry, which move down over slot number 2.
         // The old copy of the 8.3 entry at index 3 is then marked deleted, or the file would be
         // listed twice.
         std::memmove(f.slot(root, first + 1), f.slot(root, first + 2), 64);
         std::memset(f.slot(root, first + 3), 0xE5, 1);
       },
       broken},
      {"a deleted entry between",
       [](floppy& f, int first) {
         // The 8.3 entry has to move to index 4 before the deleted entry is written at index 3,
         // where it stood.
         std::memmove(f.slot(root, first + 4), f.slot(root, first + 3), 32);
         f.put_short(root, first + 3, "\xE5OTHER  TXT", 0x20);
       },
       broken},
      {"count too high", [](floppy& f, int first) { f.slot(root, first)[0] = 0x40 | 21; }, broken},
      {"a second chain before it restarts",
       [](floppy& f, int first) {
         // Moving the four entries up by one leaves the first slot in place as well, so the
         // numbers read 0x43, 0x43, 2, 1. The second 0x43 starts a new chain, which is whole.
         std::memmove(f.slot(root, first + 1), f.slot(root, first), 4 * 32);
         std::memcpy(f.slot(root, first), f.slot(root, first + 1), 32);
       },
       whole},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The copy is put back at the end of the row, so every row begins with the same empty root.
    bytes saved = img;
    const int first = 0;
    put_short(root, put_long(root, first, lfn, name11), name11, 0x20);
    r.edit(*this, first);
    EXPECT_EQ(root_names(img), r.names);
    img = saved;
  }
}

TEST_F(floppy, long_names_from_utf16) {
  struct row {
    std::u16string units;
    std::string name;
  };
  // Half a surrogate pair, a slash, a backslash and a control character each become U+FFFD, so a
  // stored name cannot bring a path separator into a path. A zero unit ends the name, and a 0xFFFF
  // before that is dropped. Thirteen units fill one slot exactly, which leaves no room for a
  // terminator.
  const row rows[] = {
      {u"caf\u00e9 \u65e5\u672c.txt", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.txt"},
      {u"emoji \U0001F600.txt", "emoji \xF0\x9F\x98\x80.txt"},
      {std::u16string(u"lone ") + char16_t(0xD83D) + u"x.txt", "lone \xEF\xBF\xBDx.txt"},
      {std::u16string(u"low ") + char16_t(0xDE00) + u".txt", "low \xEF\xBF\xBD.txt"},
      {u"exactly13unit", "exactly13unit"},  // no terminator, no padding
      {u"a\\b/c\td",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD"
       "d"},
      {std::u16string(u"ab") + char16_t(0) + u"cd", "ab"},
      {std::u16string(u"pad") + char16_t(0xFFFF) + u"ded", "padded"},
      {std::u16string(1, char16_t(0)), "NAME.TXT"},  // an empty long name is no name
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bytes saved = img;
    put_short(root, put_long(root, 0, r.units, "NAME    TXT"), "NAME    TXT", 0x20);
    const std::vector<std::string> names = root_names(img);
    ASSERT_EQ(names.size(), 1u);
    // When the long name is refused, the 8.3 name is the entry's only name and root_names adds no
    // second part after a slash.
    EXPECT_EQ(names[0], r.name == "NAME.TXT" ? r.name : r.name + "/NAME.TXT");
    img = saved;
  }
  // The longest names, whose UTF-8 forms pass 255 bytes, are listed whole:
  // 255 units of three bytes each.
  std::string wide;
  // The result is 765 bytes long. On disk the 255 units take 20 slots, as 19 slots of 13 units
  // hold only 247.
  for (int i = 0; i < 255; ++i) wide += "\xE6\x97\xA5";
  put_short(root, put_long(root, 0, std::u16string(255, u'\u65e5'), "WIDE    TXT"), "WIDE    TXT", 0x20);
  EXPECT_EQ(root_names(img), std::vector<std::string>{wide + "/WIDE.TXT"});
}

TEST_F(floppy, damaged_chains_end_the_listing) {
  // A subdirectory of three clusters (5 -> 6 -> 7), 16 entries each.
  put_short(root, 0, "SUB        ", 0x10, 0, 5);
  // The chain is 5, 6, 7, and 0xFFF marks its end. All 48 entries are in use, so no zero byte ends
  // the directory early and the number listed shows how many clusters were read.
  set_fat(5, 6);
  set_fat(6, 7);
  set_fat(7, 0xFFF);
  for (int c = 5; c <= 7; ++c)
    for (int i = 0; i < 16; ++i) {
      // The base is padded by hand to eight characters: "F5_03", three blanks and "TXT" make the
      // 11 bytes of an entry, and the twelfth is the terminator.
      char name[12];
      std::snprintf(name, sizeof name, "F%d_%02d   TXT", c, i);
      put_short(cluster(std::uint32_t(c)), i, name, 0x20);
    }
  auto count = [&](const bytes& image) {
    std::unique_ptr<volume> v = open_fat_memory(image, 0, false);
    open_error err;
    dir_ptr d = v ? v->open_path("SUB", &err) : nullptr;
    if (!d) return -1;
    listing l;
    if (!v->read(*d, l)) return -2;
    int n = 0;
    std::size_t pos = 0;
    listed_entry e;
    while (l.next(&pos, &e)) ++n;
    return n;
  };
  struct row {
    const char* what;
    std::function<void(bytes&)> edit;
    int entries;  // -1: the directory cannot be opened; -2: not read
  };
  // Each count is 16 times the clusters read before the damage. In the loop back to the start, 5,
  // 6 and 7 are read and the return to 5 ends the listing at 48. The volume has 2847 clusters, 2
  // to 2848, so 2900 lies outside, as does first cluster 0x0F05, which is 3845. In the image cut
  // 100 bytes into cluster 6, the three entries left whole there are not delivered.
  const row rows[] = {
      {"intact", [](bytes&) {}, 48},
      {"loop back to the start", [&](bytes&) { set_fat(7, 5); }, 48},
      {"loop onto itself", [&](bytes&) { set_fat(6, 6); }, 32},
      {"free cluster in the chain", [&](bytes&) { set_fat(6, 0); }, 32},
      {"bad cluster mark", [&](bytes&) { set_fat(5, 0xFF7); }, 16},
      {"past the last cluster", [&](bytes&) { set_fat(6, 2900); }, 32},
      {"reserved value 1", [&](bytes&) { set_fat(5, 1); }, 16},
      {"first cluster out of range", [&](bytes&) { slot(root, 0)[26] = 1; }, -1},
      {"first cluster past the volume", [&](bytes&) { slot(root, 0)[27] = 0x0F; }, -1},
      {"image cut in the second cluster", [&](bytes& b) { b.resize(cluster(6) + 100); }, 16},
      {"image cut before the first cluster", [&](bytes& b) { b.resize(cluster(5) + 10); }, -2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    bytes saved = img;
    // The edits that use set_fat or slot change img through the fixture, and the others change it
    // through the parameter, so the row must be run on img itself and not on a copy.
    r.edit(img);
    EXPECT_EQ(count(img), r.entries);
    img = saved;
  }
}

TEST_F(floppy, boot_sectors_that_are_not_fat) {
  put_short(root, 0, "FILE    TXT", 0x20);
  EXPECT_EQ(root_names(img), std::vector<std::string>{"FILE.TXT"});
  struct row {
    const char* what;
    std::function<void(bytes&)> edit;
    bool opens;
  };
  // The fields of a boot sector are little-endian, so the low byte goes first.
  auto at16 = [](bytes& b, std::size_t at, unsigned v) {
    b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8);
  };
  // The first rows show what does not decide: the signature and the type label may be wrong. The
  // fields the layout is worked out from must make sense, for instance 20 sectors cannot hold the
  // 33 that come before the data. A lone boot sector still opens, because opening does not need
  // the root directory to be there.
  const row rows[] = {
      {"as made", [](bytes&) {}, true},
      {"no 0x55AA signature", [](bytes& b) { b[510] = b[511] = 0; }, true},
      {"type label says FAT32", [](bytes& b) { std::memcpy(&b[54], "FAT32   ", 8); }, true},
      {"jump 0xE9", [](bytes& b) { b[0] = 0xE9; }, true},
      {"no jump", [](bytes& b) { b[0] = 0; }, false},
      {"bytes per sector 0", [&](bytes& b) { at16(b, 11, 0); }, false},
      {"bytes per sector 1000", [&](bytes& b) { at16(b, 11, 1000); }, false},
      {"bytes per sector 8192", [&](bytes& b) { at16(b, 11, 8192); }, false},
      {"bytes per sector 256", [&](bytes& b) { at16(b, 11, 256); }, false},
      {"sectors per cluster 0", [](bytes& b) { b[13] = 0; }, false},
      {"sectors per cluster 3", [](bytes& b) { b[13] = 3; }, false},
      {"no reserved sector", [&](bytes& b) { at16(b, 14, 0); }, false},
      {"no FAT", [](bytes& b) { b[16] = 0; }, false},
      {"no root entries", [&](bytes& b) { at16(b, 17, 0); }, false},
      {"media byte 0x12", [](bytes& b) { b[21] = 0x12; }, false},
      {"no sectors", [&](bytes& b) { at16(b, 19, 0); }, false},
      {"fewer sectors than the FATs", [&](bytes& b) { at16(b, 19, 20); }, false},
      {"empty", [](bytes& b) { b.clear(); }, false},
      {"shorter than a boot sector", [](bytes& b) { b.resize(511); }, false},
      {"text", [](bytes& b) { b.assign(2048, 'x'); }, false},
      {"only the boot sector", [](bytes& b) { b.resize(512); }, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The edits work on a copy here, so img needs no restoring and is still the unchanged floppy
    // in the next row.
    bytes b = img;
    r.edit(b);
    std::unique_ptr<volume> v = open_fat_memory(b, 0, false);
    EXPECT_EQ(bool(v), r.opens);
    if (v) {
      // Whatever is left of the image, walking it stays inside.
      open_error err;
      dir_ptr d = v->open_path("", &err);
      listing l;
      if (d) v->read(*d, l);
    }
  }
  // The file factory: an empty file, a short one, a missing one.
  write_bytes(dir / "empty.img", {});
  // The bytes 0xEB pass for a jump at the start, so this file has to be refused for its length.
  write_bytes(dir / "short.img", bytes(100, 0xEB));
  for (const char* name : {"empty.img", "short.img", "none.img", "f.img@1"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(open_fat_image((dir / name).c_str(), false));
  }
  // The same file opens without a number, so the refusal of f.img@1 above comes from asking for a
  // partition of an image that has none.
  EXPECT_TRUE(open_fat_image((dir / "f.img").c_str(), false));
}

TEST(fat_format, short_names_and_utf16) {
  struct row {
    const char* raw;  // 11 name bytes, then the case byte
    unsigned char flags;
    const char* with_case;
    const char* as_stored;
  };
  const row rows[] = {
      {"README     ", 0, "README", "README"},
      {"A       B  ", 0, "A.B", "A.B"},
      {"MAKEFILE   ", 0x08, "makefile", "MAKEFILE"},
      {"MAIN    C  ", 0x10, "MAIN.c", "MAIN.C"},
      {"\x05"
       "ABC    TXT",
       0,
       "\xCF\x83"
       "ABC.TXT",
       "\xCF\x83"
       "ABC.TXT"},
      {"\x80\xFF      \xE1  ", 0x18, "\xC3\xA7\xC2\xA0.\xC3\x9F", "\xC3\x87\xC2\xA0.\xC3\x9F"},
      // Every capital of the code page has its small letter: Ñ, Σ, Ω and Γ.
      {"\xA5\xE4\xEA     \xE2  ", 0x18, "\xC3\xB1\xCF\x83\xCF\x89.\xCE\xB3",
       "\xC3\x91\xCE\xA3\xCE\xA9.\xCE\x93"},
      {"HAS SPC TXT", 0, "HAS SPC.TXT", "HAS SPC.TXT"},
      {"A/B\\\x01\x00  TXT", 0,
       "A\xEF\xBF\xBD"
       "B\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.TXT",
       "A\xEF\xBF\xBD"
       "B\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.TXT"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.with_case);
    unsigned char e[32] = {};
    // The count is fixed at 11 because one of the names holds a zero byte, where a string copy
    // would stop.
    std::memcpy(e, r.raw, 11);
    e[12] = r.flags;
    // An 8.3 name is at most 11 characters and a dot. At three bytes of UTF-8 for a character that
    // is 34 bytes, so 40 is enough.
    char out[40];
    // short_name returns the length it wrote, and the string is built from that length and not
    // from a terminator.
    EXPECT_EQ(std::string(out, fat::short_name(e, true, code_page(), out, sizeof out)), r.with_case);
    EXPECT_EQ(std::string(out, fat::short_name(e, false, code_page(), out, sizeof out)), r.as_stored);
    // A buffer too small is never written past.
    char small[3];
    EXPECT_LE(fat::short_name(e, true, code_page(), small, sizeof small), sizeof small);
  }
  const std::uint16_t units[] = {'a', 0xD83D, 0xDE00, 'b'};
  char out[8];
  // The surrogate pair is one character of four bytes, so the total is 1 + 4 + 1 = 6. A result
  // above the capacity is how a caller learns that the text did not fit.
  EXPECT_EQ(fat::utf16_to_utf8(units, out, sizeof out), 6u);
  EXPECT_EQ(fat::utf16_to_utf8(units, out, 5), 6u);  // cap + 1: does not fit
}

// The page decides both which character a byte stands for and which small letter belongs to it:
// 0x9D is the capital Ø in page 850 and becomes ø under the flags. A byte the page does not define
// gives U+FFFD with the flags and without them.
TEST(fat_format, short_names_in_other_code_pages) {
  struct row {
    unsigned number;
    const char* raw;  // 11 name bytes
    const char* with_case;  // with both lower-case flags
    const char* as_stored;
  };
  const row rows[] = {
      {850, "NA\xD8VE   TXT", "na\xC3\xAFve.txt", "NA\xC3\x8FVE.TXT"},       // Ï
      {850, "\x9DRSTED  DOC", "\xC3\xB8rsted.doc", "\xC3\x98RSTED.DOC"},     // Ø
      {866, "\x8F\x88\x90     TXT", "\xD0\xBF\xD0\xB8\xD1\x80.txt", "\xD0\x9F\xD0\x98\xD0\xA0.TXT"},
      {857, "A\xD5      TXT", "a\xEF\xBF\xBD.txt", "A\xEF\xBF\xBD.TXT"},  // a byte without a character
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.as_stored);
    const std::optional<code_page> names = code_page::numbered(r.number);
    // An unknown page number gives an empty optional, so this must hold before names is
    // dereferenced below.
    ASSERT_TRUE(names);
    unsigned char e[32] = {};
    std::memcpy(e, r.raw, 11);
    e[12] = 0x18;
    char out[40];
    EXPECT_EQ(std::string(out, fat::short_name(e, true, *names, out, sizeof out)), r.with_case);
    EXPECT_EQ(std::string(out, fat::short_name(e, false, *names, out, sizeof out)), r.as_stored);
  }
}

}  // namespace
