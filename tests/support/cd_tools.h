// CD images for the tests: ISO images made with genisoimage and xorriso,
// what isoinfo and bsdtar say of them, and the test-side writers of the
// formats no Debian tool writes: raw 2,352-byte sectors (a .bin with its
// .cue sheet) and High Sierra.  Header-only, shared by the unit and
// end-to-end tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fat_tools.h"

namespace cd_tools {

using fat_tools::bytes;
using fat_tools::capture;
using fat_tools::have;
using fat_tools::quoted;
using fat_tools::sh;

constexpr std::size_t sector = 2048;
constexpr std::size_t raw_sector = 2352;

inline bool have_tools() {
  return have("genisoimage") && have("xorriso") && have("isoinfo") && have("bsdtar");
}

// One entry of an image as an oracle lists it: the path below the root
// ("DIR/FILE.TXT"), a directory or not, the size, the date as the report
// writes it (mm/dd/yy) and, from isoinfo, the record's flag byte.
struct oracle_entry {
  bool dir = false;
  std::uint64_t size = 0;
  std::string date;
  unsigned flags = 0;
};
using oracle_tree = std::map<std::string, oracle_entry>;

inline std::string month_number(const std::string& mon) {
  static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (mon == names[i]) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02d", i + 1);
      return buf;
    }
  return "??";
}
inline std::string report_date(const std::string& mon, int day, int year) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s/%02d/%02d", month_number(mon).c_str(), day, year % 100);
  return buf;
}

// A primary identifier as the drive names it: without ";1" and a trailing ".".
inline std::string without_version(std::string name) {
  if (std::size_t semi = name.find(';'); semi != std::string::npos) name.resize(semi);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// `isoinfo -l` (joliet: -J) of the image: every entry but "." and "..".
inline oracle_tree isoinfo_tree(const std::string& image, bool joliet) {
  const std::string text = capture("isoinfo -l " + std::string(joliet ? "-J " : "") + "-i " + quoted(image));
  oracle_tree tree;
  std::istringstream in(text);
  std::string line, folder;
  const std::string heading = "Directory listing of /";
  while (std::getline(in, line)) {
    if (line.compare(0, heading.size(), heading) == 0) {
      folder = line.substr(heading.size());
      continue;
    }
    const std::size_t close = line.find("]  ");
    if (close == std::string::npos || line.size() < 10) continue;
    std::string name = line.substr(close + 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == ".." || name.empty()) continue;
    std::istringstream f(line.substr(10, line.find('[') - 10));
    oracle_entry e;
    std::string user, group, links, mon;
    int day = 0, year = 0;
    f >> links >> user >> group >> e.size >> mon >> day >> year;
    e.dir = line[0] == 'd';
    e.date = report_date(mon, day, year);
    std::istringstream flags(line.substr(line.find('[') + 1));
    std::string extent;
    flags >> extent >> std::hex >> e.flags;
    if (e.dir) e.size = 0;
    tree[folder + (joliet ? name : without_version(name))] = e;
  }
  return tree;
}

// `bsdtar -tvf` of the image: path -> "size mm/dd hh:mm" for the files
// dated within the last half year (bsdtar gives the time only for those),
// the names of the primary volume when primary is set.
inline std::map<std::string, std::string> bsdtar_files(const std::string& image, bool primary,
                                                       const std::string& tz = "UTC") {
  const std::string text = capture("TZ=" + tz + " bsdtar -tvf " + quoted(image) +
                                   (primary ? " --options 'iso9660:!rockridge,iso9660:!joliet'" : ""));
  std::map<std::string, std::string> files;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] != '-') continue;
    std::istringstream f(line);
    std::string mode, links, user, group, size, mon, day, when;
    f >> mode >> links >> user >> group >> size >> mon >> day >> when;
    if (when.find(':') == std::string::npos) continue;
    std::string path;
    std::getline(f, path);
    path.erase(0, path.find_first_not_of(' '));
    files[path] = size + " " + report_date(mon, std::stoi(day), 0).substr(0, 5) + " " + when;
  }
  return files;
}

// --- raw sectors ---

inline unsigned char bcd(unsigned v) { return static_cast<unsigned char>(((v / 10) << 4) | (v % 10)); }

// The 2,048-byte sectors of iso wrapped into raw 2,352-byte ones (sync
// pattern, header with the address and mode, for mode 2 the form 1
// subheader; error codes left zero), each followed by `subchannel` bytes
// of subchannel data (96 as .mdf files store them; a pattern that holds no
// sync pattern).
inline bytes raw_sectors(const bytes& iso, int mode, std::size_t subchannel = 0) {
  bytes out;
  const std::size_t count = (iso.size() + sector - 1) / sector;
  out.reserve(count * (raw_sector + subchannel));
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char s[raw_sector] = {};
    s[0] = 0x00;
    std::fill(s + 1, s + 11, 0xFF);
    s[11] = 0x00;
    const std::size_t lba = i + 150;
    s[12] = bcd(unsigned(lba / (75 * 60)));
    s[13] = bcd(unsigned(lba / 75 % 60));
    s[14] = bcd(unsigned(lba % 75));
    s[15] = static_cast<unsigned char>(mode);
    const std::size_t data = mode == 1 ? 16 : 24;
    if (mode == 2) s[18] = s[22] = 0x08;  // submode: data, form 1
    const std::size_t n = std::min(sector, iso.size() - i * sector);
    std::copy(iso.begin() + std::ptrdiff_t(i * sector), iso.begin() + std::ptrdiff_t(i * sector + n),
              s + data);
    out.insert(out.end(), s, s + raw_sector);
    for (std::size_t b = 0; b < subchannel; ++b) out.push_back(static_cast<unsigned char>(0x80 | (b + i)));
  }
  return out;
}

// `count` sectors of audio: a tone, never the sync pattern.
inline bytes audio_sectors(std::size_t count) {
  bytes out(count * raw_sector);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>((i * 7) % 251 + 1);
  return out;
}

// "mm:ss:ff" of a sector count.
inline std::string msf(std::size_t frames) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02zu:%02zu:%02zu", frames / (75 * 60), frames / 75 % 60, frames % 75);
  return buf;
}

// --- High Sierra ---

inline std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// Moves each record's flag byte to where High Sierra keeps it (over the
// GMT offset, which High Sierra does not have), in the directory at
// `extent` of `length` bytes and below it.
inline void to_high_sierra_records(bytes& img, std::uint32_t extent, std::uint32_t length, int depth) {
  if (depth > 16) return;
  for (std::size_t at = 0; at < length; at += sector) {
    const std::size_t base = std::size_t(extent) * sector + at;
    for (std::size_t pos = 0; pos + 34 <= sector && base + pos < img.size();) {
      unsigned char* r = img.data() + base + pos;
      if (r[0] == 0) break;
      const unsigned char flags = r[25];
      r[24] = flags;
      r[25] = 0;
      const bool dot = r[32] == 1 && r[33] <= 1;
      if ((flags & 2) && !dot) to_high_sierra_records(img, le32(r + 2), le32(r + 10), depth + 1);
      pos += r[0];
    }
  }
}

// An ISO image (without Joliet) rewritten as High Sierra: the primary
// descriptor in the older layout, the terminator, and every record.
inline bytes to_high_sierra(bytes img) {
  unsigned char* pvd = img.data() + 16 * sector;
  unsigned char hs[sector] = {};
  for (int i = 0; i < 4; ++i) hs[i] = static_cast<unsigned char>((16 >> (8 * i)) & 0xFF);
  hs[7] = 16;
  hs[8] = 1;
  std::copy_n("CDROM", 5, hs + 9);
  hs[14] = 1;
  std::copy_n(pvd + 8, 64, hs + 16);     // system and volume identifiers
  std::copy_n(pvd + 80, 8, hs + 88);     // volume space size
  std::copy_n(pvd + 120, 16, hs + 128);  // set size, sequence number, block size, path table size
  std::copy_n(pvd + 156, 34, hs + 180);  // the root record
  unsigned char* root = hs + 180;
  root[24] = root[25];
  root[25] = 0;
  const std::uint32_t root_extent = le32(root + 2), root_length = le32(root + 10);
  std::copy_n(hs, sector, pvd);
  unsigned char* term = img.data() + 17 * sector;
  std::fill(term, term + sector, 0);
  term[8] = 255;
  std::copy_n("CDROM", 5, term + 9);
  term[14] = 1;
  to_high_sierra_records(img, root_extent, root_length, 0);
  return img;
}

}  // namespace cd_tools
