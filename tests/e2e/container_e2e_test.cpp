// End-to-end runs over disk containers: VHD, qcow2, VDI, ImageDisk, CopyQM
// and GPT disks made in the test from raw FAT images with qemu-img,
// qemu-io, sfdisk, mkfs.fat and mtools (VHD differencing disks, ImageDisk
// and CopyQM files, which no Debian tool writes, with the writers of
// tests/support, CopyQM's checked by libdsk's dsktrans).  The
// oracle is the raw disk: trawlex on a container prints exactly what it
// prints on `qemu-img convert -O raw` of it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "support/disk_writers.h"
#include "support/fat_tools.h"

namespace {

using fat_tools::bytes;
using fat_tools::read_bytes;
using fat_tools::sh;
using fat_tools::write_bytes;

// The flag sets every container is compared under: list and report mode,
// and the selections that read the details.
const std::vector<std::vector<std::string>> flag_sets = {
    {"-f"}, {}, {"-f", "-h"}, {"-f", "-a", "-s10-3000"}, {"-d010195-123105"}, {"-f", "-r-"}};

class containers : public ::testing::Test {
 protected:
  fixture_tree host;
  fixture_tree images;
  run_options opts;

  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the tests below need no
    // check of their own for these tools. They check only for sfdisk, qemu-io or vhdiinfo.
    if (running_windows_build()) GTEST_SKIP() << "disk images are drives of the Linux build only";
    if (!fat_tools::have_tools() || !fat_tools::have("qemu-img"))
      GTEST_SKIP() << "dosfstools, mtools or qemu-utils missing";
    host.file("HOST.TXT");
    opts.env["TRAWLEX_DRIVE_H"] = host.root();
    opts.cwd = host.root();
  }
  std::string image(const std::string& name) const { return images.path(name); }

  // `flags` comes by value and `opts` is copied, so the drive letter and the target set here do
  // not leak into the next run. The target A: * goes in front of the flags.
  run_result run(const std::string& spec, std::vector<std::string> flags) {
    run_options o = opts;
    o.env["TRAWLEX_DRIVE_A"] = spec;
    flags.insert(flags.begin(), {"A:", "*"});
    return run_trawlex(flags, o);
  }

  // trawlex on `spec` prints what it prints on `raw_spec`, under every flag set.
  void expect_same_as_raw(const std::string& spec, const std::string& raw_spec, std::size_t at_least = 1) {
    // The raw run comes first and supplies the expected status, output and stderr. Because stderr
    // must match too, a container may not cause a warning that its raw disk does not.
    for (const std::vector<std::string>& flags : flag_sets) {
      std::string all;
      for (const std::string& f : flags) all += f + " ";
      SCOPED_TRACE("flags: " + all);
      const run_result want = run(raw_spec, flags);
      const run_result got = run(spec, flags);
      EXPECT_EQ(got.status, want.status);
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(got.err, want.err);
      // Two empty listings would compare equal, so the plain -f run must also print `at_least`
      // lines. The other flag sets add headers or filter files, which makes a line count there say
      // little.
      if (flags.size() == 1 && flags[0] == "-f") {
        EXPECT_GE(sorted_lines(got.out).size(), at_least);
      }
    }
  }

  // The line about the variable when A: cannot be a drive.
  static std::string refused(const std::string& spec, const std::string& reason) {
    // With spec x.img and reason "no partition 4" this gives "TRAWLEX_DRIVE_A=x.img: no partition
    // 4; A: is not a drive" and a newline.
    return "TRAWLEX_DRIVE_A=" + spec + ": " + reason + "; A: is not a drive\n";
  }
};

// A random tree of directories and files (names long and short, sizes,
// dates, some hidden or read-only) copied into the FAT volume at byte
// `offset` of `img` with mtools.
void fill_random_tree(const std::string& img, std::uint64_t offset, unsigned seed) {
  // The tree is built on the host first and goes when this function returns; only the copy inside
  // the image remains. An ASSERT that fails here leaves just this function, and the caller goes on
  // with whatever the image then holds.
  fixture_tree src;
  std::mt19937 rng(seed);
  const char* stems[] = {"Report", "a", "LONG FILE NAME", "data", "x_y", "Mixed Case", "README", "z9"};
  const char* exts[] = {".TXT", ".c", ".Doc", "", ".dat", ".bin"};
  // The empty string is the volume's root. Parents are drawn from this list alone, so a parent
  // directory has been made before anything is put in it.
  std::vector<std::string> dirs{""};
  for (int i = 0; i < 60; ++i) {
    const std::string& parent = dirs[rng() % dirs.size()];
    // The loop index is part of the name, so no two entries collide, even under FAT's case-blind
    // comparison: "a 5.c" and "a 12.c" can share a directory.
    const std::string name = std::string(stems[rng() % 8]) + " " + std::to_string(i) + exts[rng() % 6];
    // About one draw in five makes a directory. A parent path of 60 characters or more gets only
    // files, which bounds the depth: "Dir 12/" adds 7 characters a level.
    if (rng() % 5 == 0 && parent.size() < 60) {
      // `parent` refers into `dirs`, and push_back may move the elements. The new string is
      // complete before that happens, and `parent` must not be read after this line.
      dirs.push_back(parent + "Dir " + std::to_string(i) + "/");
      src.dir(dirs.back());
    } else {
      // Sizes run from 0 to 4999 bytes, so empty files and files of several clusters both occur.
      // Years run from 1985 to 2014, within FAT's range, and days stop at 28 so that a date is
      // valid in February as well.
      src.file(parent + name, rng() % 5000, utc(1985 + int(rng() % 30), 1 + int(rng() % 12), 1 + int(rng() % 28)));
    }
  }
  // mtools takes the place of a volume inside an image as a byte offset after @@; offset 0 means
  // the image is the volume itself.
  const std::string target = fat_tools::quoted(img + "@@" + std::to_string(offset));
  // The cd lets the shell expand * to names relative to the tree's root. -m keeps the modification
  // times, and TZ=UTC makes mcopy store them as the UTC times they were made with.
  ASSERT_TRUE(sh("cd " + fat_tools::quoted(src.root()) + " && TZ=UTC mcopy -s -m -i " + target + " * ::"));
  // -a includes hidden files, -b prints bare paths and -/ descends into subdirectories. A
  // directory's line ends in a slash, which the loop below uses to leave directories alone.
  std::vector<std::string> files = sorted_lines(fat_tools::capture("mdir -/ -b -a -i " + target + " ::"));
  for (std::size_t i = 0; i < files.size(); i += 7)
    if (!files[i].empty() && files[i].back() != '/')
      sh("mattrib -i " + target + (i % 2 ? " +h " : " +r ") + fat_tools::quoted(files[i]));
}

TEST_F(containers, each_container_prints_what_its_raw_disk_prints) {
  if (!fat_tools::have("sfdisk")) GTEST_SKIP() << "sfdisk missing";
  struct volume_kind {
    const char* name;
    int fat;
    int kib;  // the volume's size
    int sectors_per_cluster;
  };
  const volume_kind kinds[] = {{"FAT12", 12, 4096, 4}, {"FAT16", 16, 16384, 1}, {"FAT32", 32, 40960, 1}};
  struct container_kind {
    const char* name;
    const char* convert;  // qemu-img convert's options
  };
  const container_kind conversions[] = {
      {"dynamic VHD", "-O vpc -o subformat=dynamic"},
      {"fixed VHD", "-O vpc -o subformat=fixed,force_size=on"},
      {"qcow2 v3", "-O qcow2"},
      {"qcow2 v2", "-O qcow2 -o compat=0.10"},
      {"qcow2 v3, deflated", "-c -O qcow2"},
      {"qcow2 v2, 4 KiB clusters, deflated", "-c -O qcow2 -o compat=0.10,cluster_size=4096"},
      {"dynamic VDI", "-O vdi"},
      {"fixed VDI", "-O vdi -o static=on"},
      {"qcow2 v3, extended L2 entries", "-O qcow2 -o extended_l2=on"},
      {"qcow2 v3, extended L2 entries, 16 KiB clusters, deflated", "-c -O qcow2 -o extended_l2=on,cluster_size=16384"},
  };
  unsigned seed = 1;
  for (const volume_kind& k : kinds)
    for (bool partitioned : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (partitioned ? ", in partition 1" : ""));
      const std::string raw = image("disk.raw");
      std::uint64_t offset = 0;
      if (partitioned) {
        offset = 2048 * 512;
        ASSERT_TRUE(sh("rm -f " + fat_tools::quoted(raw) + " && truncate -s " + std::to_string(k.kib + 1024) + "K " + fat_tools::quoted(raw)));
        ASSERT_TRUE(sh("printf 'label: dos\\nstart=2048,type=c\\n' | sfdisk " + fat_tools::quoted(raw)));
        ASSERT_TRUE(sh("mkfs.fat -F " + std::to_string(k.fat) + " -s " + std::to_string(k.sectors_per_cluster) + " --offset 2048 " + fat_tools::quoted(raw) + " " +
                       std::to_string(k.kib)));
      } else {
        ASSERT_TRUE(sh("rm -f " + fat_tools::quoted(raw) + " && mkfs.fat -F " + std::to_string(k.fat) + " -s " + std::to_string(k.sectors_per_cluster) + " -C " +
                       fat_tools::quoted(raw) + " " + std::to_string(k.kib)));
      }
      fill_random_tree(raw, offset, seed++);
      const std::string part = partitioned ? "@1" : "";
      for (const container_kind& c : conversions) {
        SCOPED_TRACE(c.name);
        const std::string box = image("disk.box"), back = image("back.raw");
        ASSERT_TRUE(sh("qemu-img convert -f raw " + std::string(c.convert) + " " + fat_tools::quoted(raw) + " " + fat_tools::quoted(box)));
        ASSERT_TRUE(sh("qemu-img convert -O raw " + fat_tools::quoted(box) + " " + fat_tools::quoted(back)));
        expect_same_as_raw(box + part, back + part, 20);
      }
    }
}

TEST_F(containers, gpt_partitions_and_the_backup_header) {
  if (!fat_tools::have("sfdisk")) GTEST_SKIP() << "sfdisk missing";
  const std::string disk = image("gpt.img");
  ASSERT_TRUE(sh("truncate -s 12M " + fat_tools::quoted(disk)));
  ASSERT_TRUE(sh("printf 'label: gpt\\nstart=2048,size=4096\\nstart=6144,size=4096\\nstart=10240,size=8192\\n' | "
                 "sfdisk " + fat_tools::quoted(disk)));
  const std::string f = images.path("f");
  for (const auto& [n, start, kib] : {std::tuple{1, 2048, 2048}, std::tuple{3, 10240, 4096}}) {
    ASSERT_TRUE(sh("mkfs.fat -F 12 --offset " + std::to_string(start) + " " + fat_tools::quoted(disk) + " " + std::to_string(kib)));
    ASSERT_TRUE(sh("echo " + std::to_string(n) + " > " + fat_tools::quoted(f) + " && mcopy -i " +
                   fat_tools::quoted(disk + "@@" + std::to_string(start * 512)) + " " + fat_tools::quoted(f) + " ::/PART" +
                   std::to_string(n) + ".TXT"));
  }
  const bytes intact = read_bytes(disk);
  struct damage {
    const char* what;
    void (*edit)(bytes&);
    bool readable;
  };
  const damage damages[] = {
      {"intact", [](bytes&) {}, true},
      {"primary header gone", [](bytes& b) { std::fill_n(b.begin() + 512, 512, 0); }, true},
      {"primary entries damaged", [](bytes& b) { b[1024 + 56] ^= 0x55; }, true},
      {"both headers gone",
       [](bytes& b) {
         std::fill_n(b.begin() + 512, 512, 0);
         std::fill_n(b.end() - 512, 512, 0);
       },
       false},
  };
  for (const damage& d : damages) {
    SCOPED_TRACE(d.what);
    bytes b = intact;
    d.edit(b);
    write_bytes(disk, b);
    struct row {
      std::string suffix, out, reason;
    };
    const std::vector<row> rows =
        d.readable ? std::vector<row>{{"", "A:\\PART1.TXT\n", ""},
                                      {"@1", "A:\\PART1.TXT\n", ""},
                                      {"@3", "A:\\PART3.TXT\n", ""},
                                      {"@2", "", "partition 2 is not a FAT volume, CD image or archive"},
                                      {"@4", "", "no partition 4"}}
                   : std::vector<row>{{"", "", "no partition holds a FAT volume, CD image or archive"},
                                      {"@1", "", "no partition 1"}};
    for (const row& r : rows) {
      SCOPED_TRACE("gpt.img" + r.suffix);
      const run_result res = run(disk + r.suffix, {"-f"});
      EXPECT_EQ(res.status, r.reason.empty() ? 0 : 1);
      EXPECT_EQ(res.out, r.out);
      EXPECT_EQ(after_banner(res.err), r.reason.empty() ? "" : refused(disk + r.suffix, r.reason));
    }
  }
}

// Three states of one FAT16 volume, each made from the one before with
// mtools: files added, removed and renamed, a directory added.
struct three_states {
  std::string a, b, c;  // raw images
};
// States b and c start as byte copies, so the sectors mtools did not touch stay identical and the
// images keep one size, 8 MiB. `differing` relies on both.
three_states make_states(const fixture_tree& images) {
  three_states s{images.path("a.raw"), images.path("b.raw"), images.path("c.raw")};
  // This function returns a value, which rules out ASSERT_TRUE; a failed step is recorded and the
  // rest still runs.
  EXPECT_TRUE(sh("mkfs.fat -F 16 -s 1 -C " + fat_tools::quoted(s.a) + " 8192"));
  fill_random_tree(s.a, 0, 7);
  const std::string f = images.path("f");
  EXPECT_TRUE(sh("cp " + fat_tools::quoted(s.a) + " " + fat_tools::quoted(s.b) + " && echo b > " + fat_tools::quoted(f) + " && mcopy -i " +
                 fat_tools::quoted(s.b) + " " + fat_tools::quoted(f) + " ::/ADDED_IN_B.TXT && mmd -i " + fat_tools::quoted(s.b) + " ::/NEW_DIR"));
  // c both gains and loses a file against b, so a reader that stops at the parent's data shows a
  // file too many and one too few.
  EXPECT_TRUE(sh("cp " + fat_tools::quoted(s.b) + " " + fat_tools::quoted(s.c) + " && mcopy -i " + fat_tools::quoted(s.c) + " " + fat_tools::quoted(f) +
                 " ::/NEW_DIR/IN_C.TXT && mdel -i " + fat_tools::quoted(s.c) + " ::/ADDED_IN_B.TXT"));
  return s;
}

// The sectors in which two images differ.
std::function<bool(std::uint64_t)> differing(const bytes& x, const bytes& y) {
  // The images are captured by reference and must outlive the returned function. There is no
  // bounds check: sector s must lie wholly inside both. Sector 3, for example, compares bytes 1536
  // to 2047.
  return [&x, &y](std::uint64_t s) {
    return !std::equal(x.begin() + std::ptrdiff_t(s * 512), x.begin() + std::ptrdiff_t(s * 512 + 512),
                       y.begin() + std::ptrdiff_t(s * 512));
  };
}

TEST_F(containers, vhd_differencing_chains_and_parent_locators) {
  const three_states s = make_states(images);
  const bytes a = read_bytes(s.a), b = read_bytes(s.b), c = read_bytes(s.c);
  // The writer's dynamic disk reads back through qemu-img as the raw one
  // (qemu-img stops at the last whole cylinder of the disk's geometry).
  const std::string check = image("check.vhd");
  write_bytes(check, disk_writers::make_vhd(c, {}));
  ASSERT_TRUE(sh("qemu-img convert -f vpc -O raw " + fat_tools::quoted(check) + " " + fat_tools::quoted(image("check.raw"))));
  const bytes back = read_bytes(image("check.raw"));
  ASSERT_GT(back.size(), c.size() - 16 * 63 * 512);
  ASSERT_TRUE(std::equal(back.begin(), back.end(), c.begin()));

  // base.vhd (qemu-img's) <- mid.vhd (b's changes) <- top.vhd (c's), in
  // three folders; mid names its parent in each of the ways a locator can.
  images.dir("base disks");
  images.dir("mid");
  images.dir("top");
  const std::string base = image("base disks/base.vhd"), mid = image("mid/mid.vhd"), top = image("top/top.vhd");
  ASSERT_TRUE(sh("qemu-img convert -O vpc -o subformat=dynamic " + fat_tools::quoted(s.a) + " " + fat_tools::quoted(base)));
  disk_writers::vhd_options top_o;
  top_o.differencing = true;
  top_o.block_bytes = 512 * 1024;
  top_o.locators = {{"W2ru", "..\\mid\\mid.vhd"}};
  write_bytes(top, disk_writers::make_vhd(c, top_o, differing(b, c)));
  struct row {
    const char* what;
    disk_writers::vhd_options o;
    bool copy_beside = false;  // a copy of base.vhd in mid's folder
  };
  const auto diff = [](std::string name, std::vector<disk_writers::vhd_locator> l) {
    disk_writers::vhd_options o;
    o.differencing = true;
    o.parent_name = std::move(name);
    o.locators = std::move(l);
    return o;
  };
  const row rows[] = {
      {"relative Windows path", diff("", {{"W2ru", ".\\..\\base disks\\base.vhd"}})},
      {"absolute Windows path, the name beside the child fails, then relative",
       diff("", {{"W2ku", "C:\\Images\\base.vhd"}, {"W2ru", "..\\base disks\\base.vhd"}})},
      {"Mac OS X file URL", diff("", {{"MacX", "file://localhost" + image("base%20disks/base.vhd")}})},
      {"absolute Windows path to a copy beside the child", diff("", {{"W2ku", "D:\\old\\base.vhd"}}), true},
      {"the parent's name alone, beside the child", diff("base.vhd", {}), true},
  };
  // A second opinion on the writer's differencing header: vhdiinfo's.
  if (fat_tools::have("vhdiinfo")) {
    const std::string info = fat_tools::capture("vhdiinfo " + fat_tools::quoted(top));
    EXPECT_NE(info.find("Disk type\t\t: Differential"), std::string::npos) << info;
  }
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string beside = fat_tools::quoted(image("mid/base.vhd"));
    ASSERT_TRUE(sh(r.copy_beside ? "cp " + fat_tools::quoted(base) + " " + beside : "rm -f " + beside));
    write_bytes(mid, disk_writers::make_vhd(b, r.o, differing(a, b)));
    expect_same_as_raw(mid, s.b, 20);
    expect_same_as_raw(top, s.c, 20);
  }
  // A parent that is missing, and a chain that loops.
  write_bytes(mid, disk_writers::make_vhd(b, diff("", {{"W2ru", ".\\gone.vhd"}}), differing(a, b)));
  run_result res = run(top, {"-f"});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(after_banner(res.err),
            refused(top, "'" + image("top/../mid/mid.vhd") + "': its VHD parent disk is not found ('" +
                             image("top/../mid/") + "gone.vhd': no such file or directory)"));
  write_bytes(mid, disk_writers::make_vhd(b, diff("", {{"W2ru", "..\\top\\top.vhd"}}), differing(a, b)));
  res = run(top, {"-f"});
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(after_banner(res.err),
            refused(top, "the chain of parent disks loops back to '" + image("top/../mid/../top/top.vhd") + "'"));
}

TEST_F(containers, qcow2_backing_chains_of_any_format) {
  if (!fat_tools::have("qemu-io")) GTEST_SKIP() << "qemu-io missing";
  const three_states s = make_states(images);
  // base.qcow2 <- mid.qcow2 (b's clusters) <- top.qcow2 (c's), each made
  // by qemu-img against its backing file; then a write through qemu-io
  // marks one entry of the root deleted.
  const std::string base = image("base.qcow2"), mid = image("mid.qcow2"), top = image("top.qcow2");
  ASSERT_TRUE(sh("qemu-img convert -O qcow2 " + fat_tools::quoted(s.a) + " " + fat_tools::quoted(base)));
  ASSERT_TRUE(sh("qemu-img convert -O qcow2 -B base.qcow2 -F qcow2 " + fat_tools::quoted(s.b) + " " + fat_tools::quoted(mid)));
  ASSERT_TRUE(sh("qemu-img convert -c -O qcow2 -o compat=0.10 -B mid.qcow2 -F qcow2 " + fat_tools::quoted(s.c) + " " + fat_tools::quoted(top)));
  const bytes c = read_bytes(s.c);
  const char name[] = "IN_C    TXT";
  const auto at = std::search(c.begin(), c.end(), name, name + 11);
  ASSERT_NE(at, c.end());
  ASSERT_TRUE(sh("qemu-io -c 'write -P 229 " + std::to_string(at - c.begin()) + " 1' " + fat_tools::quoted(top)));
  const std::string back = image("top.raw");
  ASSERT_TRUE(sh("qemu-img convert -O raw " + fat_tools::quoted(top) + " " + fat_tools::quoted(back)));
  expect_same_as_raw(top, back, 20);
  EXPECT_EQ(run(top, {"-f"}).out.find("IN_C"), std::string::npos);
  EXPECT_NE(run(mid, {"-f"}).out.find("ADDED_IN_B.TXT"), std::string::npos);

  // Backing files of other kinds: a raw image and a dynamic VHD.
  for (const char* kind : {"raw", "vpc"}) {
    SCOPED_TRACE(kind);
    std::string backing = s.a;
    if (std::string(kind) == "vpc") {
      backing = image("a.vhd");
      ASSERT_TRUE(sh("qemu-img convert -O vpc " + fat_tools::quoted(s.a) + " " + fat_tools::quoted(backing)));
    }
    const std::string over = image("over.qcow2");
    ASSERT_TRUE(sh("rm -f " + fat_tools::quoted(over) + " && qemu-img convert -O qcow2 -B " + fat_tools::quoted(backing) + " -F " + kind +
                   " " + fat_tools::quoted(s.b) + " " + fat_tools::quoted(over)));
    expect_same_as_raw(over, s.b, 20);
  }

  // Images that cannot be used say why.
  const std::string loop = image("loop.qcow2");
  ASSERT_TRUE(sh("qemu-img create -f qcow2 -b mid.qcow2 -F qcow2 " + fat_tools::quoted(loop)));
  ASSERT_TRUE(sh("qemu-img rebase -u -b loop.qcow2 -F qcow2 " + fat_tools::quoted(mid)));
  const std::string zstd = image("zstd.qcow2"), secret = image("secret.qcow2");
  // A backing file that is missing, and one that is a damaged VHD (its
  // footer's checksum wrong).
  const std::string gone = image("gone-child.qcow2"), bad_parent = image("bad-parent.qcow2");
  ASSERT_TRUE(sh("qemu-img create -f qcow2 -b gone.qcow2 -F qcow2 -u " + fat_tools::quoted(gone) + " 8M"));
  ASSERT_TRUE(sh("qemu-img create -f qcow2 -b top.raw -F raw " + fat_tools::quoted(bad_parent)));
  {
    bytes b = read_bytes(back);
    std::copy_n("conectix", 8, b.end() - 512);
    write_bytes(back, b);
  }
  ASSERT_TRUE(sh("qemu-img convert -c -O qcow2 -o compression_type=zstd " + fat_tools::quoted(s.a) + " " + fat_tools::quoted(zstd)));
  // An image marked encrypted (AES) in its header, as qemu-img info tells:
  // qemu-img's own LUKS images time their key on the processor, which
  // fails on a busy machine ("Unable to get accurate CPU usage").
  ASSERT_TRUE(sh("qemu-img create -q -f qcow2 " + fat_tools::quoted(secret) + " 1M"));
  {
    bytes b = read_bytes(secret);
    b[35] = 1;  // crypt_method, big-endian at 32
    write_bytes(secret, b);
  }
  ASSERT_NE(fat_tools::capture("qemu-img info --output=json " + fat_tools::quoted(secret)).find("\"encrypted\": true"),
            std::string::npos);
  const std::pair<std::string, std::string> refusals[] = {
      {loop, "the chain of parent disks loops back to '" + image("loop.qcow2") + "'"},
      {gone, "its backing file cannot be opened ('" + image("gone.qcow2") + "': no such file or directory)"},
      {bad_parent, "'" + image("top.raw") + "': a VHD disk whose footer is damaged"},
      {zstd, "a qcow2 image with zstd-compressed clusters"},
      {secret, "an encrypted qcow2 image"},
  };
  for (const auto& [img, reason] : refusals) {
    SCOPED_TRACE(img);
    const run_result res = run(img, {"-f"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(after_banner(res.err), refused(img, reason));
  }
}

// Extended L2 entries: an image over its backing file that qemu-io writes
// a few bytes of, so that its clusters are partly its own and partly the
// backing file's; and entries whose subcluster bitmaps are corrupt.
TEST_F(containers, qcow2_subclusters_of_extended_l2_entries) {
  if (!fat_tools::have("qemu-io")) GTEST_SKIP() << "qemu-io missing";
  const three_states s = make_states(images);
  const std::string base = image("base.qcow2"), top = image("top.qcow2");
  ASSERT_TRUE(sh("qemu-img convert -O qcow2 -o extended_l2=on " + fat_tools::quoted(s.c) + " " + fat_tools::quoted(base)));
  ASSERT_TRUE(sh("qemu-img create -q -f qcow2 -o extended_l2=on,cluster_size=32768 -b base.qcow2 -F qcow2 " +
                 fat_tools::quoted(top)));
  // IN_C.TXT marked deleted (one byte of a subcluster written, the rest of
  // it copied from the backing file), and 4 KiB at 1 MiB written as zeros
  // (subclusters that read as zeros).
  const bytes c = read_bytes(s.c);
  const char name[] = "IN_C    TXT";
  const auto at = std::search(c.begin(), c.end(), name, name + 11);
  ASSERT_NE(at, c.end());
  ASSERT_TRUE(sh("qemu-io -c 'write -P 229 " + std::to_string(at - c.begin()) + " 1' -c 'write -z 1048576 4096' " +
                 fat_tools::quoted(top) + " >/dev/null"));
  const std::string back = image("top.raw");
  ASSERT_TRUE(sh("qemu-img convert -O raw " + fat_tools::quoted(top) + " " + fat_tools::quoted(back)));
  expect_same_as_raw(top, back, 20);
  EXPECT_EQ(run(top, {"-f"}).out.find("IN_C"), std::string::npos);

  // The bitmap of the first cluster's entry made corrupt.
  const bytes plain = read_bytes(base);
  const std::string packed = image("packed.qcow2");
  ASSERT_TRUE(sh("qemu-img convert -c -O qcow2 -o extended_l2=on " + fat_tools::quoted(s.c) + " " + fat_tools::quoted(packed)));
  const bytes deflated = read_bytes(packed);
  const auto first_entry = [](const bytes& b) {
    std::uint64_t l1 = 0, l2 = 0;
    for (int i = 0; i < 8; ++i) l1 = (l1 << 8) | b[40 + std::size_t(i)];
    for (int i = 0; i < 8; ++i) l2 = (l2 << 8) | b[l1 + std::size_t(i)];
    return std::size_t(l2 & 0x00FFFFFFFFFFFE00ull);
  };
  struct row {
    const char* what;
    const bytes* from;
    std::uint64_t bitmap;
    bool no_host;  // the entry's host offset cleared
    std::string reason;
  };
  const row rows[] = {
      {"allocated and zero", &plain, 0x0000000100000001ull, false,
       "a qcow2 image whose subcluster bitmap marks a subcluster both allocated and zero"},
      {"allocated in no cluster", &plain, 0x1ull, true,
       "a qcow2 image whose allocated subclusters have no host cluster"},
      {"compressed with a bitmap", &deflated, 0x1ull, false,
       "a qcow2 image whose compressed cluster has a subcluster bitmap"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    bytes b = *r.from;
    const std::size_t entry = first_entry(b);
    ASSERT_EQ(b[entry] & 0x40, r.from == &deflated ? 0x40 : 0);
    disk_writers::put_be(b, entry + 8, r.bitmap, 8);
    if (r.no_host) disk_writers::put_be(b, entry, 0, 8);
    const std::string img = image("corrupt.qcow2");
    write_bytes(img, b);
    const run_result res = run(img, {"-f"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(after_banner(res.err), refused(img, r.reason));
  }
}

TEST_F(containers, imagedisk_floppies_read_as_the_raw_floppy) {
  const std::string raw = image("floppy.img");
  ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + fat_tools::quoted(raw) + " 1440"));
  fill_random_tree(raw, 0, 11);
  const bytes floppy = read_bytes(raw);
  // 80 cylinders, 2 heads and 18 sectors of 512 bytes make 1474560 bytes, so the geometry passed
  // to make_imd covers the image exactly.
  ASSERT_EQ(floppy.size(), 1440u * 1024);
  // Interleaved sectors; plain, deleted-data and data-error records.
  const std::vector<unsigned> interleave{1, 10, 2, 11, 3, 12, 4, 13, 5, 14, 6, 15, 7, 16, 8, 17, 9, 18};
  const std::string imd = image("floppy.imd");
  write_bytes(imd, disk_writers::make_imd(floppy, 80, 2, 18, interleave, [](unsigned c, unsigned h, unsigned s) {
                // Spreads the record kinds over the disk: n = 22 is a deleted-data record, n = 26
                // a data error, n = 23 plain. At n = 143, a multiple of both 11 and 13, the first
                // test wins. The listing must equal the raw floppy's, so the data of the two
                // marked kinds has to be used as well.
                const unsigned n = c * 36 + h * 18 + s;
                return n % 11 == 0 ? disk_writers::imd_record::deleted
                       : n % 13 == 0 ? disk_writers::imd_record::error
                                     : disk_writers::imd_record::plain;
              }));
  expect_same_as_raw(imd, raw, 20);
  // What trawlex lists is what mtools reads of the raw floppy.
  {
    std::vector<std::string> want;
    for (const std::string& line : sorted_lines(fat_tools::capture("mdir -/ -b -a -i " + fat_tools::quoted(raw) + " ::")))
      if (!line.empty() && line.back() != '/') want.push_back(line);
    std::vector<std::string> got;
    for (std::string line : sorted_lines(run(imd, {"-f"}).out)) {
      // Brings the paths into mdir's form: A:\Dir 3\a 5.c becomes ::/Dir 3/a 5.c.
      std::replace(line.begin(), line.end(), '\\', '/');
      got.push_back("::/" + line.substr(3));
    }
    // Both lists are sorted again after the change, because a backslash and a slash fall in
    // different places among the letters.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

TEST_F(containers, copyqm_floppies_read_as_the_raw_floppy) {
  if (!fat_tools::have("dsktrans")) GTEST_SKIP() << "dsktrans missing (Debian's libdsk-utils), the CopyQM oracle";
  const std::string raw = image("floppy.img");
  ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + fat_tools::quoted(raw) + " 1440"));
  fill_random_tree(raw, 0, 12);
  const bytes floppy = read_bytes(raw);
  ASSERT_EQ(floppy.size(), 1440u * 1024);
  const std::string cqm = image("floppy.cqm");
  write_bytes(cqm, disk_writers::make_cqm(floppy, 512, 18, 2, 80, 1000));
  // The writer is trusted once libdsk reads its file back as the floppy.
  const std::string back = image("back.img");
  ASSERT_TRUE(sh("dsktrans -itype qm " + fat_tools::quoted(cqm) + " -otype raw " + fat_tools::quoted(back) +
                 " >/dev/null 2>&1"));
  ASSERT_TRUE(read_bytes(back) == floppy);
  expect_same_as_raw(cqm, raw, 20);
  // What trawlex lists is what mtools reads of the raw floppy.
  {
    std::vector<std::string> want;
    for (const std::string& line : sorted_lines(fat_tools::capture("mdir -/ -b -a -i " + fat_tools::quoted(raw) + " ::")))
      if (!line.empty() && line.back() != '/') want.push_back(line);
    std::vector<std::string> got;
    for (std::string line : sorted_lines(run(cqm, {"-f"}).out)) {
      std::replace(line.begin(), line.end(), '\\', '/');
      got.push_back("::/" + line.substr(3));
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
  // A damaged header says so.
  const std::string bad = image("bad.cqm");
  bytes b = read_bytes(cqm);
  b[0x1C] ^= 0x20;
  write_bytes(bad, b);
  const run_result res = run(bad, {"-f"});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(after_banner(res.err), refused(bad, "a CopyQM file whose header checksum does not add up"));
}

TEST_F(containers, a_volume_at_the_far_end_of_a_huge_disk) {
  // Disks whose tables are too large to hold (a 1 TiB dynamic VHD, a 64 GiB
  // qcow2 image of 512-byte clusters: 16 MiB of L1 table, a 1 TiB dynamic
  // VDI: 4 MiB of block map): one partition in
  // the last 8 MiB, written through qemu-io.
  if (!fat_tools::have("qemu-io")) GTEST_SKIP() << "qemu-io missing";
  const std::string raw = image("fat.raw");
  ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + fat_tools::quoted(raw) + " 8192"));
  fill_random_tree(raw, 0, 9);
  struct row {
    const char* format;
    const char* options;
    std::uint64_t size;
  };
  const row rows[] = {{"vpc", "subformat=dynamic", 1ull << 40},
                      {"qcow2", "cluster_size=512", 64ull << 30},
                      {"vdi", "static=off", 1ull << 40}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.format);
    const std::string big = image("big"), mbr = image("mbr");
    const std::uint64_t start = (r.size - (8u << 20)) / 512;
    bytes table(512, 0);
    table[446 + 4] = 0x01;
    for (int i = 0; i < 4; ++i) {
      table[446 + 8 + std::size_t(i)] = std::uint8_t(start >> (8 * i));
      table[446 + 12 + std::size_t(i)] = std::uint8_t((16384u) >> (8 * i));
    }
    table[510] = 0x55;
    table[511] = 0xAA;
    write_bytes(mbr, table);
    const std::string format = r.format;
    ASSERT_TRUE(sh("rm -f " + fat_tools::quoted(big) + " && qemu-img create -f " + format + " -o " + r.options + " " +
                   fat_tools::quoted(big) + " " + std::to_string(r.size)));
    ASSERT_TRUE(sh("qemu-io -f " + format + " -c 'write -s " + mbr + " 0 512' -c 'write -s " + raw + " " +
                   std::to_string(start * 512) + " 8M' " + fat_tools::quoted(big)));
    const run_result want = run(raw, {"-f"});
    const run_result got = run(big + "@1", {"-f"});
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(after_banner(got.err), "");
    EXPECT_GE(sorted_lines(got.out).size(), 20u);
  }
}

TEST_F(containers, a_format_known_but_not_read_is_named) {
  // Each made by its own tool from one FAT floppy (or the folder it was
  // filled from), which the drive would read as it is.
  fixture_tree src;
  src.file("README.TXT", 100);
  const std::string raw = image("floppy.img"), dir = fat_tools::quoted(src.root());
  ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + fat_tools::quoted(raw) + " 360 && mcopy -i " + fat_tools::quoted(raw) + " " +
                 fat_tools::quoted(src.path("README.TXT")) + " ::"));
  const std::string in = fat_tools::quoted(raw);
  struct row {
    const char* name;
    const char* tool;  // the row is left out when it is missing
    std::string make;  // writing the file $out
    const char* reason;
  };
  const row rows[] = {
      {"vmdk", "qemu-img", "qemu-img convert -O vmdk " + in + " \"$out\"", "a VMDK disk, which is not read"},
      {"vhdx", "qemu-img", "qemu-img convert -O vhdx " + in + " \"$out\"", "a VHDX disk, which is not read"},
      {"qed", "qemu-img", "qemu-img convert -O qed " + in + " \"$out\"", "a QED disk, which is not read"},
      {"parallels", "qemu-img", "qemu-img convert -O parallels " + in + " \"$out\"",
       "a Parallels disk, which is not read"},
      {"tar", "tar", "tar -cf \"$out\" -C " + dir + " README.TXT", "a tar archive, which is not read"},
      {"7z", "bsdtar", "bsdtar --format 7zip -cf \"$out\" -C " + dir + " README.TXT", "a 7z archive, which is not read"},
      {"cpio", "bsdtar", "bsdtar --format newc -cf \"$out\" -C " + dir + " README.TXT",
       "a cpio archive, which is not read"},
      {"ar", "bsdtar", "bsdtar --format ar -cf \"$out\" -C " + dir + " README.TXT", "an ar archive, which is not read"},
      {"cab", "gcab", "cd " + dir + " && gcab -c \"$out\" README.TXT", "a CAB archive, which is not read"},
      {"gz", "gzip", "gzip -c " + in + " > \"$out\"", "a gzip-compressed file, which is not read"},
      {"xz", "xz", "xz -c " + in + " > \"$out\"", "an xz-compressed file, which is not read"},
      {"bz2", "bzip2", "bzip2 -c " + in + " > \"$out\"", "a bzip2-compressed file, which is not read"},
      {"zst", "zstd", "zstd -q -c " + in + " > \"$out\"", "a zstd-compressed file, which is not read"},
      // Cut inside the first member's header: nothing of it can be read.
      {"cut.zip", "zip", "cd " + dir + " && zip -q -X - README.TXT | head -c 20 > \"$out\"", "a ZIP archive cut short"},
      {"zeros", "head", "head -c 4096 /dev/zero > \"$out\"", "not a FAT volume, CD image or archive"},
  };
  EXPECT_EQ(run(raw, {"-f"}).out, "A:\\README.TXT\n");
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (!fat_tools::have(r.tool)) continue;
    const std::string file = image(std::string("made.") + r.name);
    ASSERT_TRUE(sh("out=" + fat_tools::quoted(file) + "; " + r.make));
    const run_result res = run(file, {"-f"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(after_banner(res.err), refused(file, r.reason));
  }
}

TEST_F(containers, damaged_containers_end_quietly) {
  const std::string raw = image("small.raw");
  ASSERT_TRUE(sh("mkfs.fat -F 12 -C " + fat_tools::quoted(raw) + " 2048"));
  fill_random_tree(raw, 0, 5);
  const std::string vhd = image("d.vhd"), qcow = image("d.qcow2");
  ASSERT_TRUE(sh("qemu-img convert -O vpc " + fat_tools::quoted(raw) + " " + fat_tools::quoted(vhd)));
  ASSERT_TRUE(sh("qemu-img convert -O qcow2 -o cluster_size=4096 " + fat_tools::quoted(raw) + " " + fat_tools::quoted(qcow)));
  const bytes v = read_bytes(vhd), q = read_bytes(qcow);
  const auto be64 = [](const bytes& b, std::size_t at) {
    std::uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x = (x << 8) | b[at + std::size_t(i)];
    return x;
  };
  struct row {
    const char* what;
    const bytes* from;
    std::function<void(bytes&)> edit;
  };
  const row rows[] = {
      {"VHD cut in half", &v, [](bytes& b) { b.resize(b.size() / 2); }},
      {"VHD table entries past the end",
       &v, [&](bytes& b) { std::fill_n(b.begin() + std::ptrdiff_t(be64(b, 512 + 16)), 16, 0x7F); }},
      {"VHD of a huge declared size", &v,
       [](bytes& b) {
         for (std::size_t f : {std::size_t(0), b.size() - 512}) {
           std::fill_n(b.begin() + std::ptrdiff_t(f + 48), 8, 0x7F);
           disk_writers::vhd_checksum(b, f, 512, f + 64);
         }
       }},
      {"qcow2 cut in half", &q, [](bytes& b) { b.resize(b.size() / 2); }},
      {"qcow2 L1 pointing at the header", &q,
       [&](bytes& b) { std::fill_n(b.begin() + std::ptrdiff_t(be64(b, 40)), 8, 0); b[be64(b, 40) + 6] = 0x00; }},
      {"qcow2 L2 tables pointing into themselves", &q,
       [&](bytes& b) {
         const std::uint64_t l2 = be64(b, std::size_t(be64(b, 40))) & 0x00FFFFFFFFFFFE00ull;
         for (std::size_t i = 0; i < 512; ++i) disk_writers::put_be(b, std::size_t(l2 + 8 * i), l2, 8);
       }},
      {"qcow2 of a huge declared size and L1", &q,
       [](bytes& b) {
         disk_writers::put_be(b, 24, ~std::uint64_t(0) >> 2, 8);
         disk_writers::put_be(b, 36, 0xFFFFFFFF, 4);
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    bytes b = *r.from;
    r.edit(b);
    const std::string img = image("damaged");
    write_bytes(img, b);
    run_options o = opts;
    o.env["TRAWLEX_DRIVE_A"] = img;
    o.timeout_seconds = 30;
    // (The sanitizers' shadow memory needs more address space than this.)
    if (!program_sanitized()) o.max_memory_kib = 256 * 1024;
    const run_result res = run_trawlex({"A:", "*", "-f"}, o);
    EXPECT_TRUE(res.status == 0 || res.status == 1) << res.status << res.err;
  }
}

// A VDI image whose header or block map is damaged: its reason, or the
// disk's when a block lies past the end of the file.
TEST_F(containers, damaged_vdi_images_say_why) {
  const std::string raw = image("small.raw"), vdi = image("d.vdi");
  ASSERT_TRUE(sh("mkfs.fat -F 16 -C " + fat_tools::quoted(raw) + " 16384"));
  fill_random_tree(raw, 0, 11);
  ASSERT_TRUE(sh("qemu-img convert -O vdi " + fat_tools::quoted(raw) + " " + fat_tools::quoted(vdi)));
  const bytes v = read_bytes(vdi);
  const auto put_le = [](bytes& b, std::size_t at, std::uint64_t x, int n) {
    for (int i = 0; i < n; ++i) b[at + std::size_t(i)] = std::uint8_t(x >> (8 * i));
  };
  const auto le32 = [](const bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
  };
  const std::size_t map = le32(v, 0x154);
  struct row {
    const char* what;
    std::function<void(bytes&)> edit;
    const char* reason;
  };
  const row rows[] = {
      {"cut in the header", [](bytes& b) { b.resize(0x100); }, "a VDI disk whose header is cut short"},
      {"version 0", [&](bytes& b) { put_le(b, 0x44, 0x00000001, 4); }, "a VDI disk of version 0.1"},
      {"header size", [&](bytes& b) { put_le(b, 0x48, 0x20, 4); }, "a VDI disk whose header is damaged"},
      {"undo image", [&](bytes& b) { put_le(b, 0x4C, 3, 4); }, "a VDI disk of unknown type 3"},
      {"differencing image", [&](bytes& b) { put_le(b, 0x4C, 4, 4); }, "a differencing VDI disk, which is not read"},
      {"blocks of 1000 bytes", [&](bytes& b) { put_le(b, 0x178, 1000, 4); },
       "a VDI disk with a block size of 1000 bytes"},
      {"huge extra bytes", [&](bytes& b) { put_le(b, 0x17C, 0x7FFFFFFF, 4); },
       "a VDI disk with 2147483647 extra bytes in each block"},
      {"a size past its blocks", [&](bytes& b) { put_le(b, 0x170, ~std::uint64_t(0), 8); },
       "a VDI disk of 18446744073709551615 bytes in 16 blocks of 1048576 bytes"},
      {"map past the end", [&](bytes& b) { put_le(b, 0x154, std::uint32_t(b.size() - 8), 4); },
       "a VDI disk whose block map is cut short"},
      {"first block past the end", [&](bytes& b) { put_le(b, map, 0x1000, 4); }, "its virtual disk cannot be read"},
      {"cut after the map", [&](bytes& b) { b.resize(le32(b, 0x158)); }, "its virtual disk cannot be read"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    bytes b = v;
    r.edit(b);
    const std::string img = image("damaged.vdi");
    write_bytes(img, b);
    const run_result res = run(img, {"-f"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(after_banner(res.err), refused(img, r.reason));
  }
  // A zero block reads as zeros, whatever the file holds where it would
  // be: the FAT volume's boot sector gone.
  bytes zeroed = v;
  put_le(zeroed, map, 0xFFFFFFFE, 4);
  write_bytes(image("zeroed.vdi"), zeroed);
  EXPECT_EQ(after_banner(run(image("zeroed.vdi"), {"-f"}).err),
            refused(image("zeroed.vdi"), "not a FAT volume, CD image or archive"));
}

// A differencing VHD keeps its parent's unique ID: a disk of the parent's
// name with another ID is not read under the child, and the next name the
// child gives for its parent is tried.
TEST_F(containers, a_vhd_parent_replaced_by_another_disk_is_refused) {
  const three_states s = make_states(images);
  const bytes a = read_bytes(s.a), b = read_bytes(s.b);
  const std::string base = image("base.vhd"), other = image("other.vhd"), child = image("child.vhd");
  ASSERT_TRUE(sh("qemu-img convert -O vpc " + fat_tools::quoted(s.a) + " " + fat_tools::quoted(base)));
  ASSERT_TRUE(sh("qemu-img convert -O vpc " + fat_tools::quoted(s.c) + " " + fat_tools::quoted(other)));
  const auto unique_id = [](const std::string& vhd) {
    const bytes v = read_bytes(vhd);
    return bytes(v.end() - 512 + 68, v.end() - 512 + 84);
  };
  const bytes base_id = unique_id(base);
  ASSERT_NE(base_id, unique_id(other));
  const auto write_child = [&](std::vector<disk_writers::vhd_locator> locators) {
    disk_writers::vhd_options o;
    o.differencing = true;
    o.parent_name = "base.vhd";
    o.parent_id = base_id;
    o.locators = std::move(locators);
    write_bytes(child, disk_writers::make_vhd(b, o, differing(a, b)));
  };
  // The parent it was made over; then a locator to another disk first.
  write_child({});
  expect_same_as_raw(child, s.b, 20);
  write_child({{"W2ru", "other.vhd"}});
  expect_same_as_raw(child, s.b, 20);
  // A parent that is gone, for the status of a drive that cannot be used.
  const std::string gone = image("gone.vhd");
  {
    disk_writers::vhd_options o;
    o.differencing = true;
    o.parent_name = "nowhere.vhd";
    write_bytes(gone, disk_writers::make_vhd(b, o, differing(a, b)));
  }
  const run_result unusable = run(gone, {"-f"});
  // The parent's file replaced by another disk, found by either name.
  ASSERT_TRUE(sh("cp " + fat_tools::quoted(other) + " " + fat_tools::quoted(base)));
  for (bool with_locator : {false, true}) {
    SCOPED_TRACE(with_locator ? "a locator to another disk, then the name" : "the name");
    write_child(with_locator ? std::vector<disk_writers::vhd_locator>{{"W2ru", "other.vhd"}}
                             : std::vector<disk_writers::vhd_locator>{});
    const run_result res = run(child, {"-f"});
    EXPECT_EQ(res.status, unusable.status);
    EXPECT_EQ(res.out, unusable.out);
    EXPECT_EQ(after_banner(res.err),
              refused(child, "its parent disk '" + image(with_locator ? "other.vhd" : "base.vhd") + "' is another disk"));
  }
}

// A FIFO, a device or a socket named as an image, a cue sheet's file, a
// qcow2 backing file or a VHD parent is refused at once with its kind, even
// when its drive is not searched: nothing waits for a writer.
TEST_F(containers, files_that_are_no_image_files_are_refused_at_once) {
  const std::string fifo = image("fifo"), sock = image("socket");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string socket_reason = "a socket, not an image file";
  const bool have_socket = sh("python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' " +
                              fat_tools::quoted(sock));
  const std::string qcow = image("over-fifo.qcow2"), vhd = image("over-fifo.vhd"), cue = image("fifo.cue");
  ASSERT_TRUE(sh("qemu-img create -f qcow2 -b " + fat_tools::quoted(fifo) + " -F raw -u " + fat_tools::quoted(qcow) + " 8M"));
  disk_writers::vhd_options o;
  o.differencing = true;
  o.parent_name = "fifo";
  write_bytes(vhd, disk_writers::make_vhd(bytes(1 << 20, 0), o));
  const std::string sheet = "FILE \"fifo\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
  write_bytes(cue, bytes(sheet.begin(), sheet.end()));
  struct row {
    std::string spec, reason;
  };
  std::vector<row> rows = {
      {fifo, "a FIFO, not an image file"},
      {"/dev/zero", "a character device, not an image file"},
      {qcow, "its backing file cannot be opened ('" + fifo + "': a FIFO, not an image file)"},
      {vhd, "its VHD parent disk cannot be opened ('" + fifo + "': a FIFO, not an image file)"},
      {cue, "the cue sheet's file fifo: a FIFO, not an image file"},
  };
  if (have_socket) rows.push_back({sock, socket_reason});
  for (const row& r : rows) {
    SCOPED_TRACE(r.spec);
    run_options o2 = opts;
    o2.env["TRAWLEX_DRIVE_A"] = r.spec;
    o2.timeout_seconds = 10;
    const run_result res = run_trawlex({"H:", "*", "-f"}, o2);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, "H:\\HOST.TXT\n");
    EXPECT_EQ(after_banner(res.err), refused(r.spec, r.reason));
  }  // A FIFO that the walk finds, named as an archive, is listed and not entered.
  ASSERT_EQ(mkfifo(image("trap.zip").c_str(), 0644), 0);
  run_options o3 = opts;
  o3.env["TRAWLEX_DRIVE_I"] = images.root();
  o3.env["TRAWLEX_ARCHIVES"] = "1";
  o3.timeout_seconds = 10;
  const run_result walked = run_trawlex({"I:", "trap.*", "-f"}, o3);
  EXPECT_EQ(walked.status, 0);
  EXPECT_EQ(walked.out, "I:\\trap.zip\n");
}

// Two chains of 15 qcow2 files: the files below each drive's own are opened
// while read, a few at a time, so that a small limit on open files still
// gives every result; a limit too small for that says so.
TEST_F(containers, deep_chains_need_few_descriptors) {
  const three_states s = make_states(images);
  const int depth = 15;
  for (const std::string chain : {"a", "b"}) {
    const std::string first = image(chain + "0.qcow2");
    ASSERT_TRUE(sh("qemu-img convert -O qcow2 " + fat_tools::quoted(chain == "a" ? s.a : s.b) + " " + fat_tools::quoted(first)));
    for (int i = 1; i < depth; ++i)
      ASSERT_TRUE(sh("qemu-img create -q -f qcow2 -b " + chain + std::to_string(i - 1) + ".qcow2 -F qcow2 " +
                     fat_tools::quoted(image(chain + std::to_string(i) + ".qcow2"))));
  }
  run_options o = opts;
  o.env["TRAWLEX_DRIVE_A"] = image("a" + std::to_string(depth - 1) + ".qcow2");
  o.env["TRAWLEX_DRIVE_B"] = image("b" + std::to_string(depth - 1) + ".qcow2");
  const std::vector<std::string> args = {"A:\\", "B:\\", "*", "-f"};
  const run_result full = run_trawlex(args, o);
  ASSERT_EQ(full.status, 0);
  ASSERT_EQ(after_banner(full.err), "");
  ASSERT_GE(sorted_lines(full.out).size(), 40u);
  // (The sanitizer runtimes hold descriptors of their own, and need some
  // free for their checks.)
  const int enough = program_sanitized() ? 40 : 24;
  const std::vector<int> limits = program_sanitized() ? std::vector<int>{40, 24, 16} : std::vector<int>{24, 16, 12, 9, 7, 5, 4};
  for (const char* threads : {"0", "8"}) {
    o.env["TRAWLEX_THREADS"] = threads;
    for (int files : limits) {
      SCOPED_TRACE(std::string("threads ") + threads + ", open files " + std::to_string(files));
      o.max_open_files = files;
      const run_result r = run_trawlex(args, o);
      if (files == enough || (r.status == 0 && after_banner(r.err).empty())) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, full.out);
        EXPECT_EQ(after_banner(r.err), "");
        continue;
      }
      // Otherwise the run ends with status 1 and the shortage named: in the
      // line of a drive that could not be opened, or at the end.
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.find("too many open files") != std::string::npos ||
                  r.err.find("Too many open files\n") != std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("cannot be read"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
    }
  }
}

}  // namespace

namespace {

// The Windows build too: an image in a folder whose path is longer than
// 260 characters is a drive for a letter that is not already one; a letter
// that is a drive keeps it, and the variable gets a line.
TEST(image_drives_on_every_build, dynamic_vhd_and_vdi_disks_deep_in_folders_and_a_letter_taken) {
  if (!fat_tools::have_tools() || !fat_tools::have("qemu-img")) GTEST_SKIP() << "dosfstools, mtools or qemu-utils missing";
  fixture_tree images;
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += "a folder with a long name to pass the limit of paths " + std::to_string(i) + "/";
  images.dir(deep);
  const std::string raw = images.path("disk.raw"), vhd = images.path(deep + "disk.vhd"),
                    vdi = images.path(deep + "disk.vdi");
  ASSERT_GT(vhd.size(), 260u);
  ASSERT_TRUE(sh("mkfs.fat -F 16 -s 1 -C " + fat_tools::quoted(raw) + " 8192"));
  fill_random_tree(raw, 0, 3);
  ASSERT_TRUE(sh("qemu-img convert -O vpc " + fat_tools::quoted(raw) + " " + fat_tools::quoted(vhd)));
  ASSERT_TRUE(sh("qemu-img convert -O vdi " + fat_tools::quoted(raw) + " " + fat_tools::quoted(vdi)));
  std::vector<std::string> want;
  for (std::string line : sorted_lines(fat_tools::capture("mdir -/ -b -a -i " + fat_tools::quoted(raw) + " ::"))) {
    if (line.empty() || line.back() == '/') continue;
    std::replace(line.begin(), line.end(), '/', '\\');
    want.push_back("A:\\" + line.substr(3));
  }
  std::sort(want.begin(), want.end());
  ASSERT_GE(want.size(), 20u);
  run_options o;
  for (const std::string& disk : {vhd, vdi}) {
    SCOPED_TRACE(disk.substr(disk.size() - 3));
    o.env["TRAWLEX_DRIVE_A"] = disk;
    const run_result res = run_trawlex({"A:", "*", "-f"}, o);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(sorted_lines(res.out), want);
    EXPECT_EQ(after_banner(res.err), "");
  }
  if (running_windows_build()) {
    // Z: is Wine's drive of the root (searched without its subdirectories:
    // the line comes before any search).
    o.env.erase("TRAWLEX_DRIVE_A");
    o.env["TRAWLEX_DRIVE_Z"] = raw;
    const run_result taken = run_trawlex({"Z:\\", "NOTHING.AT.ALL", "-f", "-R-"}, o);
    EXPECT_EQ(after_banner(taken.err),
              "TRAWLEX_DRIVE_Z=" + drive_value_seen(raw) + ": not used, Z: is a Windows drive\n");
  }
}

}  // namespace
