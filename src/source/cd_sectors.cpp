// Raw CD sectors and cue sheets.

#include "source/cd_sectors.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "host/host.h"
#include "source/block_map.h"

namespace {

constexpr std::uint64_t user_bytes = 2048;
constexpr unsigned raw_bytes = 2352;
// Raw sectors followed by their 96 bytes of subchannel data.
constexpr unsigned raw_subchannel_bytes = 2448;
constexpr std::size_t max_sheet_bytes = 64 * 1024;
constexpr unsigned char sync_pattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

class raw_sectors final : public byte_source {
 public:
  raw_sectors(source_ptr base, std::uint64_t offset, std::uint64_t sectors, unsigned stride, unsigned header)
      : base_(std::move(base)), offset_(offset), sectors_(sectors), stride_(stride), header_(header) {}
  std::uint64_t size() const override { return sectors_ * user_bytes; }
  bool far_reads_cost() const override { return base_->far_reads_cost(); }
  bool read(std::uint64_t pos, std::size_t len, unsigned char* out) const override {
    return read_blocks(size(), user_bytes, pos, len, out, [this](const block_piece& p) {
      return base_->read(offset_ + p.block * stride_ + header_ + p.in_block, p.len, p.out);
    });
  }

 private:
  source_ptr base_;
  std::uint64_t offset_;
  std::uint64_t sectors_;
  unsigned stride_;
  unsigned header_;
};

// A track of a sheet: the file it is in, its format, where it starts and
// (once the next track of that file is seen) where it ends, in frames.
struct track {
  std::size_t file = 0;
  unsigned stride = 0;  // 0: not a data track
  unsigned header = 0;
  // -1 until index 1 is read; open_cue_sheet also relies on this to recognise the indexes that
  // come before it.
  std::int64_t start = -1;
  // -1 lets the track run to the end of its file.
  std::int64_t end = -1;
};

// The sector format of a TRACK's mode word; stride 0 for audio and the rest.
void track_format(std::string_view mode, track* t) {
  struct format {
    const char* mode;
    unsigned stride, header;
  };
  static constexpr format formats[] = {
      {"MODE1/2048", 2048, 0}, {"MODE1/2352", 2352, 16}, {"MODE2/2352", 2352, 24}, {"MODE2/2336", 2336, 8},
      {"MODE1/2448", 2448, 16}, {"MODE2/2448", 2448, 24}};
  for (const format& f : formats)
    if (folded_equal(mode, f.mode)) {
      t->stride = f.stride;
      t->header = f.header;
    }
}

// The words of one line: blank-separated, or quoted (quotes removed).
std::vector<std::string_view> words(std::string_view line) {
  // The words are views into line, so the text behind it must outlive them.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      // A quote that is never closed takes the rest of the line.
      const std::size_t end = close == std::string_view::npos ? line.size() : close;
      out.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      std::size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
      out.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

// "mm:ss:ff" as frames (75 a second); -1 when malformed.
std::int64_t frames(std::string_view msf) {
  std::int64_t part[3] = {0, 0, 0};
  int at = 0;
  bool digits = false;
  for (char c : msf) {
    // A colon needs a digit before it, so an empty part is malformed.
    if (c == ':' && digits && at < 2) {
      ++at;
      // The limit is tested before the multiplication, so a part stays below 1,000,000 and the sum
      // of frames cannot overflow.
      digits = false;
    } else if (c >= '0' && c <= '9' && part[at] < 100000) {
      part[at] = part[at] * 10 + (c - '0');
      digits = true;
    } else {
      return -1;
    }
  }
  if (at != 2 || !digits || part[1] > 59 || part[2] > 74) return -1;
  // "00:02:00" gives (0 * 60 + 2) * 75 = 150.
  return (part[0] * 60 + part[1]) * 75 + part[2];
}

// The sheet's text; empty when it is too long or unreadable.
std::string sheet_text(const byte_source& sheet) {
  // Checked before the allocation, so a large image is never loaded just to see whether it is a
  // sheet.
  if (sheet.size() > max_sheet_bytes) return {};
  std::string text(std::size_t(sheet.size()), '\0');
  if (!sheet.read(0, text.size(), reinterpret_cast<unsigned char*>(text.data()))) return {};
  // A leading UTF-8 byte order mark would otherwise stick to the first command word and keep it
  // from matching.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

// The folder part of a path, with its separator ("" for none).
std::string folder_of(const std::string& path) {
#ifdef _WIN32
  const std::size_t sep = path.find_last_of("/\\:");
#else
  const std::size_t sep = path.rfind('/');
#endif
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

// On Windows a name with a drive letter counts as absolute even without a slash after the colon,
// so no folder is put before it.
bool absolute(std::string_view name) {
#ifdef _WIN32
  return (!name.empty() && (name[0] == '/' || name[0] == '\\')) || (name.size() > 1 && name[1] == ':');
#else
  return !name.empty() && name[0] == '/';
#endif
}

}  // namespace

// For a path that names no file: the first in byte order of the names in
// its folder that equal its last part but for case (sheets made on Windows
// say GAME.BIN for game.bin); empty when none does.
std::string in_another_case(const std::string& path) {
  const std::string folder = folder_of(path);
  const std::string_view name = std::string_view(path).substr(folder.size());
  std::string best;
  bool found = false;
  host::folder_names(folder.empty() ? "." : folder.c_str(), [&](std::string_view entry) {
    if (folded_equal(entry, name) && (!found || entry < best)) {
      best = entry;
      found = true;
    }
  });
  return found ? folder + best : std::string();
}

source_ptr raw_sector_source(source_ptr base, std::uint64_t offset, std::uint64_t sectors, unsigned stride,
                             unsigned header) {
  return std::make_shared<raw_sectors>(std::move(base), offset, sectors, stride, header);
}

source_ptr detect_raw_sectors(source_ptr base) {
  // The mode byte of a sector that opens with the sync pattern; 0 for none.
  const auto mode_at = [&](std::uint64_t at) -> unsigned char {
    unsigned char head[16];
    if (!base->read(at, sizeof head, head) || std::memcmp(head, sync_pattern, 12) != 0) return 0;
    return head[15] == 1 || head[15] == 2 ? head[15] : 0;
  };
  // Sector 16 (the first volume descriptor) tells the stride by where it
  // lies; sector 0, the same for both, by where sector 1 lies.
  for (const unsigned stride : {raw_bytes, raw_subchannel_bytes})
    for (const std::uint64_t sector : {16, 0}) {
      const unsigned char mode = mode_at(sector * stride);
      if (!mode) continue;
      if (sector == 0 && stride == raw_bytes && mode_at(raw_subchannel_bytes) && !mode_at(raw_bytes)) continue;
      return raw_sector_source(base, 0, base->size() / stride, stride, mode == 1 ? 16 : 24);
    }
  return nullptr;
}

bool looks_like_cue_sheet(const byte_source& sheet) { return begins_cue_sheet(sheet_text(sheet)); }

bool begins_cue_sheet(std::string_view text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  const std::size_t end = text.find_first_of(" \t\r\n", first);
  const std::string_view word = text.substr(first, end == std::string_view::npos ? end : end - first);
  for (const char* command : {"FILE", "REM", "CATALOG", "CDTEXTFILE", "PERFORMER", "TITLE", "SONGWRITER"})
    if (folded_equal(word, command)) return true;
  return false;
}

std::vector<std::string> cue_sheet_files(const byte_source& sheet) {
  const std::string text = sheet_text(sheet);
  std::vector<std::string> files;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string_view> w = words(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (w.size() >= 2 && folded_equal(w[0], "FILE")) files.emplace_back(w[1]);
  }
  return files;
}

source_ptr open_cue_sheet(const byte_source& sheet, const std::string& sheet_path, std::string* reason) {
  const file_opener host = [](const std::string& path, source_error* error) {
    source_ptr file = host_file_source(path.c_str(), error);
    if (!file && *error == source_error::not_found) {
      const std::string other = in_another_case(path);
      if (!other.empty()) file = host_file_source(other.c_str(), error);
    }
    return file;
  };
  return open_cue_sheet(sheet, sheet_path, reason, host);
}

source_ptr open_cue_sheet(const byte_source& sheet, const std::string& sheet_path, std::string* reason,
                          const file_opener& open) {
  const std::string text = sheet_text(sheet);
  std::vector<std::string> files;
  std::vector<track> tracks;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string_view> w = words(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (w.empty()) continue;
    if (folded_equal(w[0], "FILE") && w.size() >= 2) {
      files.emplace_back(w[1]);
    } else if (folded_equal(w[0], "TRACK") && w.size() >= 3 && !files.empty()) {
      track t;
      t.file = files.size() - 1;
      track_format(w[2], &t);
      tracks.push_back(t);
    } else if (folded_equal(w[0], "INDEX") && w.size() >= 3 && !tracks.empty()) {
      const std::int64_t f = frames(w[2]);
      if (f < 0) continue;
      track& t = tracks.back();
      // The first index of a track ends the one before in the same file;
      // the track itself starts at index 1.
      if (tracks.size() > 1 && t.start < 0) {
        track& before = tracks[tracks.size() - 2];
        if (before.file == t.file && before.end < 0) before.end = f;
      }
      if (w[1] == "01" || w[1] == "1") t.start = f;
    }
  }
  const auto data =
      std::find_if(tracks.begin(), tracks.end(), [](const track& t) { return t.stride && t.start >= 0; });
  if (data == tracks.end()) {
    *reason = "the cue sheet names no data track";
    return nullptr;
  }
  const std::string& name = files[data->file];
  const std::string path = absolute(name) ? name : folder_of(sheet_path) + name;
  source_error error = source_error::none;
  source_ptr file = open(path, &error);
  if (!file) {
    *reason = "the cue sheet's file " + name + ": " + source_error_text(error);
    return nullptr;
  }
  const std::uint64_t offset = std::uint64_t(data->start) * data->stride;
  std::uint64_t bytes = file->size() > offset ? file->size() - offset : 0;
  if (data->end > data->start) bytes = std::min(bytes, std::uint64_t(data->end - data->start) * data->stride);
  return raw_sector_source(std::move(file), offset, bytes / data->stride, data->stride, data->header);
}
