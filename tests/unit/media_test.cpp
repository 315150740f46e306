// Media as the walk enters them, over a volume in memory: a disk of
// several FAT volumes is a folder "@N" for each (the numbers sfdisk gives),
// a VHD chain resolves beside the child on the same volume and nowhere
// else, and the probes tell a medium from its first bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "source/probe.h"
#include "support/disk_writers.h"
#include "support/fat_tools.h"
#include "support/memory_volume.h"
#include "support/scratch.h"
#include "volume/media.h"

namespace {

using fat_tools::bytes;

std::vector<std::string> names_in(const volume& v, volume_dir& d) {
  listing l;
  EXPECT_TRUE(v.read(d, l));
  std::vector<std::string> out;
  std::size_t pos = 0;
  listed_entry e;
  while (l.next(&pos, &e)) out.emplace_back(e.name);
  return out;
}

std::string text_of(const volume& v, const volume_dir& d, std::string_view name) {
  open_error e = open_error::none;
  source_ptr s = v.file_bytes(d, name, nullptr, &e);
  if (!s) return "(none)";
  std::string t(std::size_t(s->size()), '\0');
  if (!s->read(0, t.size(), reinterpret_cast<unsigned char*>(t.data()))) return "(unread)";
  return t;
}

TEST(media, a_disk_of_several_volumes_is_a_folder_for_each_partition_that_holds_one) {
  if (!fat_tools::have_tools()) GTEST_SKIP() << "mtools and sfdisk are needed";
  scratch tmp("media");
  std::map<int, long> starts;
  ASSERT_TRUE(fat_tools::make_partitioned_disk(tmp.path + "/disk.img", tmp.path + "/t", &starts));
  memory_volume mv;
  mv.file(mv.root(), "DISK.IMG", fat_tools::read_bytes(tmp.path + "/disk.img"));
  open_error error = open_error::none;
  dir_ptr root = mv.open_path("", &error);
  ASSERT_TRUE(root);
  copy_budget copies(64 << 20);
  entered_medium m = enter_medium(mv, *root, "DISK.IMG", &copies);
  ASSERT_TRUE(m.vol) << m.reason;
  dir_ptr top = m.vol->open_path("", &error);
  ASSERT_TRUE(top);
  // Partition 3 is the extended one, which holds 5 and 6.
  EXPECT_EQ(names_in(*m.vol, *top), (std::vector<std::string>{"@1", "@2", "@5", "@6"}));
  for (int n : {1, 2, 5, 6}) {
    SCOPED_TRACE(n);
    std::uint16_t attr = 0;
    dir_ptr part = m.vol->open_child(*top, "@" + std::to_string(n), &attr, &error);
    ASSERT_TRUE(part);
    EXPECT_EQ(attr, FILE_DIRECTORY);
    const std::string file = "PART" + std::to_string(n) + ".TXT";
    EXPECT_EQ(names_in(*m.vol, *part), std::vector<std::string>{file});
    EXPECT_EQ(text_of(*m.vol, *part, file), std::to_string(n) + "\n");
    dir_ptr by_path = m.vol->open_path("\\@" + std::to_string(n), &error);
    ASSERT_TRUE(by_path);
    EXPECT_EQ(names_in(*m.vol, *by_path), std::vector<std::string>{file});
  }
  EXPECT_FALSE(m.vol->open_path("@3", &error));
  EXPECT_FALSE(m.vol->open_path("@7", &error));
}

TEST(media, a_vhd_chain_resolves_beside_the_child_on_its_own_volume_only) {
  // A disk of 64 sectors whose first holds a FAT boot sector is enough to
  // tell the chain was read through: the child stores nothing itself.
  if (!fat_tools::have_tools()) GTEST_SKIP() << "mtools is needed";
  scratch tmp("media");
  const std::string img = tmp.path + "/f.img";
  ASSERT_TRUE(fat_tools::sh("mformat -C -f 360 -i " + fat_tools::quoted(img) + " :: && echo hi > " +
                            fat_tools::quoted(tmp.path + "/hi.txt") + " && mcopy -i " + fat_tools::quoted(img) +
                            " " + fat_tools::quoted(tmp.path + "/hi.txt") + " ::HI.TXT"));
  const bytes raw = fat_tools::read_bytes(img);
  disk_writers::vhd_options dynamic;
  dynamic.block_bytes = 4096;
  const bytes parent = disk_writers::make_vhd(raw, dynamic);
  disk_writers::vhd_options child;
  child.differencing = true;
  child.block_bytes = 4096;
  child.locators = {{"W2ku", "C:\\VMS\\BASE.VHD"}, {"W2ru", ".\\base.vhd"}};
  const bytes top = disk_writers::make_vhd(raw, child, [](std::uint64_t) { return false; });

  struct case_ {
    const char* what;
    bool parent_beside;
    const char* parent_name;
  };
  for (const case_& c : {case_{"beside, in another case", true, "BASE.VHD"}, case_{"beside", true, "base.vhd"},
                         case_{"elsewhere only", false, "base.vhd"}}) {
    SCOPED_TRACE(c.what);
    memory_volume mv;
    mem_node* dir = mv.dir(mv.root(), "VMS");
    mv.file(dir, "CHILD.VHD", top);
    // A parent in another folder of the volume is never looked for.
    mv.file(c.parent_beside ? dir : mv.dir(mv.root(), "OTHER"), c.parent_name, parent);
    open_error error = open_error::none;
    dir_ptr vms = mv.open_path("VMS", &error);
    ASSERT_TRUE(vms);
    copy_budget copies(64 << 20);
    entered_medium m = enter_medium(mv, *vms, "CHILD.VHD", &copies);
    if (c.parent_beside) {
      ASSERT_TRUE(m.vol) << m.reason;
      dir_ptr r = m.vol->open_path("", &error);
      ASSERT_TRUE(r);
      EXPECT_EQ(names_in(*m.vol, *r), std::vector<std::string>{"HI.TXT"});
      EXPECT_EQ(text_of(*m.vol, *r, "HI.TXT"), "hi\n");
    } else {
      EXPECT_FALSE(m.vol);
      EXPECT_EQ(m.error, open_error::not_a_directory);
      EXPECT_NE(m.reason.find("base.vhd"), std::string::npos) << m.reason;
    }
  }
}

TEST(media, probes_tell_a_medium_by_its_first_bytes) {
  struct case_ {
    const char* what;
    bytes head;
    std::uint64_t size;
    bool medium;
  };
  const auto text = [](const char* t) { return bytes(t, t + std::strlen(t)); };
  bytes boot(512);
  boot[510] = 0x55, boot[511] = 0xAA;
  bytes sync(16, 0xFF);
  sync[0] = 0, sync[11] = 0, sync[15] = 1;
  bytes zeros(4096);
  const std::vector<case_> cases = {
      {"a ZIP", text("PK\x03\x04rest"), 100, true},
      {"a program", text("MZ\x90"), 100000, true},
      {"a RAR", bytes{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00}, 100, true},
      {"an ARJ", bytes{0x60, 0xEA, 1, 2}, 100, true},
      {"an LZH", text("!\x10-lh0-xxxx"), 100, true},
      {"a qcow2", text("QFI\xfb"), 100000, true},
      {"a dynamic VHD", text("conectix"), 100000, true},
      {"an ImageDisk", text("IMD 1.18"), 100000, true},
      {"a partition table", boot, 100000, true},
      {"a cue sheet", text("FILE \"GAME.BIN\" BINARY\n"), 40, true},
      {"raw CD sectors", sync, 1000000, true},
      {"a CD's system area", zeros, 1000000, true},
      {"a VMDK, not read: for its line", text("KDMV"), 100000, true},
      {"a gzip file, only compressed", bytes{0x1f, 0x8b, 0x08, 0}, 100000, false},
      {"text", text("hello, world\n"), 13, false},
      {"zeros too short for a CD", zeros, 4096, false},
      {"a cue word in a long file", text("REM long\n"), 100000, false},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    probe_bytes p;
    p.fill_head(c.head.data(), c.head.size(), c.size);
    EXPECT_EQ(may_begin_medium(p), c.medium);
  }
}

}  // namespace

namespace {

// A source of zeros whose far reads cost, as a member inflated as it is
// read: it records the furthest byte asked for.
class costly_zeros final : public byte_source {
 public:
  explicit costly_zeros(std::uint64_t size) : size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    if (pos > size_ || size_ - pos < len) return false;
    furthest = std::max(furthest, pos + len);
    std::memset(out, 0, len);
    return true;
  }
  bool far_reads_cost() const override { return true; }
  mutable std::uint64_t furthest = 0;

 private:
  std::uint64_t size_;
};

TEST(media, a_source_whose_far_reads_cost_is_told_by_its_first_bytes_alone) {
  // 700 MB of zeros: no medium, and nothing past the first 64 KiB read to
  // tell (a ZIP end record or a VHD footer would be looked for last).
  const auto zeros = std::make_shared<costly_zeros>(std::uint64_t(700) << 20);
  {
    const file_opener none = [](const std::string&, source_error* e) {
      *e = source_error::not_found;
      return source_ptr();
    };
    medium_options o;
    o.partitions_as_folders = true;
    opened_medium m = open_medium(zeros, "BIG.BIN", none, o);
    EXPECT_FALSE(m.vol);
    EXPECT_LE(zeros->furthest, probe_bytes::near_cap);
  }
}

}  // namespace
