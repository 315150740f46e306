// Disk images for the tests, made with dosfstools, mtools and sfdisk: the
// shell helpers, mattrib's view of an image, and an MBR disk of four FAT
// partitions.  Header-only, shared by the unit and end-to-end tests.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fat_tools {

using bytes = std::vector<unsigned char>;

// A whole image file, read or written at once.
inline bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  bytes b(std::size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  b.resize(std::size_t(in.gcount()));
  return b;
}
inline void write_bytes(const std::string& path, const bytes& b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}
// mkfs.fat and the mtools the tests run.
inline bool have_tools() {
  return have("mkfs.fat") && have("mformat") && have("mcopy") && have("mmd") && have("mdir") &&
         have("mattrib");
}

// Single quotes around s (which holds none) for the shell.
inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command quietly with mtools' geometry checks off; true when
// it succeeds.
inline bool sh(const std::string& cmd) {
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command.
inline std::string capture(const std::string& cmd) {
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  std::string out;
  if (std::FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// What `mattrib -/` shows of every entry below the root: its path from the
// root ("DIR/file.txt", long names) and its attribute letters without
// blanks ("AH", "R", "" for none).
inline std::map<std::string, std::string> mattrib_all(const std::string& image) {
  std::map<std::string, std::string> attrs;
  const std::string a = capture("mattrib -/ -i " + quoted(image) + " ::");
  std::size_t at = 0;
  for (std::size_t end; (end = a.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = a.substr(at, end - at);
    const std::size_t path = line.find("::/");
    if (path == std::string::npos || path + 3 == line.size()) continue;
    std::string letters;
    for (char c : line.substr(0, path))
      if (c != ' ') letters += c;
    attrs[line.substr(path + 3)] = letters;
  }
  return attrs;
}

// Lays out a 12 MiB disk with sfdisk, two primary partitions (1, 2) and an
// extended one holding two logical partitions (5, 6), formats each as FAT
// and puts one file in it, PART<n>.TXT holding "<n>\n".  Fills *starts with
// each partition's first sector (the extended one, 3, included).  False when
// a tool fails.
inline bool make_partitioned_disk(const std::string& disk, const std::string& scratch_file,
                                  std::map<int, long>* starts) {
  if (!sh("rm -f " + quoted(disk) + " && truncate -s 12M " + quoted(disk))) return false;
  if (!sh("printf 'label: dos\\nstart=2048,size=4096,type=1\\nstart=6144,size=4096,type=6\\n"
          "start=10240,size=14336,type=5\\nstart=12288,size=4096,type=6\\nstart=18432,size=4096,type=1\\n'"
          " | sfdisk " +
          quoted(disk)))
    return false;
  const std::string layout = capture("sfdisk -d " + quoted(disk));
  const std::regex part("img(\\d+) : start= *(\\d+),");
  starts->clear();
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), part); it != std::sregex_iterator(); ++it)
    (*starts)[std::stoi((*it)[1])] = std::stol((*it)[2]);
  if (starts->size() != 5) return false;
  for (int n : {1, 2, 5, 6}) {
    if (!starts->count(n)) return false;
    const std::string target = quoted(disk + "@@" + std::to_string((*starts)[n] * 512));
    if (!sh("mformat -T 4096 -h 1 -s 32 -i " + target + " ::")) return false;
    if (!sh("echo " + std::to_string(n) + " > " + quoted(scratch_file) + " && mcopy -i " + target + " " +
            quoted(scratch_file) + " ::/PART" + std::to_string(n) + ".TXT"))
      return false;
  }
  return true;
}

// Sets the FAT12 entry of cluster c to value in both FATs of a 1440 KiB
// floppy as mkfs.fat makes it (the FATs at sectors 1 and 10).
inline void set_floppy_fat12(std::vector<unsigned char>& img, std::uint32_t c, std::uint32_t value) {
  for (std::size_t fat : {std::size_t(512), std::size_t(10 * 512)}) {
    unsigned char* p = img.data() + fat + c + c / 2;
    if (c & 1) {
      p[0] = std::uint8_t((p[0] & 0x0F) | (value << 4));
      p[1] = std::uint8_t(value >> 4);
    } else {
      p[0] = std::uint8_t(value);
      p[1] = std::uint8_t((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
  }
}

// A test-side writer of directory entries, for trees no tool writes (loops,
// damage, long names past what mtools stores).  An 8.3 entry at byte `at`:
// name11 holds the 11 stored bytes; dated 2000-04-15 11:17:00.
inline void put_short(std::vector<unsigned char>& img, std::size_t at, const char* name11, unsigned char attr,
                      std::uint32_t size = 0, std::uint32_t cluster = 0, unsigned char case_flags = 0) {
  unsigned char* e = img.data() + at;
  std::memset(e, 0, 32);
  std::memcpy(e, name11, 11);
  e[11] = attr;
  e[12] = case_flags;
  e[20] = std::uint8_t(cluster >> 16), e[21] = std::uint8_t(cluster >> 24);
  e[22] = 0x20, e[23] = 0x5A;  // 11:17:00
  e[24] = 0x8F, e[25] = 0x28;  // 2000-04-15
  e[26] = std::uint8_t(cluster), e[27] = std::uint8_t(cluster >> 8);
  for (int i = 0; i < 4; ++i) e[28 + i] = std::uint8_t(size >> (8 * i));
}

// The long-name slots for units, for the 8.3 entry whose stored name is
// name11, in the directory at byte dir: written into its entries from
// `first` on, last slot first, as a file system writes them (the 8.3 entry
// goes right after).  Returns the slot count.
inline int put_long(std::vector<unsigned char>& img, std::size_t dir, int first, std::u16string units,
                    const char* name11) {
  const int count = int((units.size() + 12) / 13);
  if (units.size() % 13 != 0) units.push_back(0);
  while (units.size() % 13 != 0) units.push_back(0xFFFF);
  unsigned char sum = 0;
  for (int i = 0; i < 11; ++i)
    sum = static_cast<unsigned char>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + static_cast<unsigned char>(name11[i]));
  static constexpr int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (int n = 1; n <= count; ++n) {
    unsigned char* e = img.data() + dir + 32 * std::size_t(first + count - n);
    std::memset(e, 0, 32);
    e[0] = std::uint8_t(n | (n == count ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = sum;
    for (int i = 0; i < 13; ++i) {
      const char16_t u = units[std::size_t((n - 1) * 13 + i)];
      e[offsets[i]] = std::uint8_t(u), e[offsets[i] + 1] = std::uint8_t(u >> 8);
    }
  }
  return count;
}

}  // namespace fat_tools
