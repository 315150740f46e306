// Shared pieces of the fuzz targets: quiet or captured standard streams, a
// fixed clock, and a small fixture drive made once per process.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "volume/host.h"

namespace fuzz {

// A finding: the message goes to the real standard error (the targets swap
// the stdio variables, never descriptor 2) and the process aborts, which
// libFuzzer reports as a crash with the input that caused it.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::string line = std::string("fuzz check failed: ") + what;
  if (!detail.empty()) line += " [" + std::string(detail) + "]";
  line += "\n";
  [[maybe_unused]] ssize_t written = write(2, line.data(), line.size());
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// A stream that swallows everything, opened once.
inline std::FILE* null_stream() {
  static std::FILE* f = std::fopen("/dev/null", "w");
  if (!f) fail("cannot open /dev/null");
  return f;
}

// Points the stdio variables stdout and stderr at other streams for the life
// of the object (the program writes through them).  Descriptors 1 and 2 stay
// as they are, so sanitizer reports and libFuzzer's own lines still show.
class swapped_streams {
 public:
  swapped_streams(std::FILE* out, std::FILE* err) : out_(stdout), err_(stderr) {
    stdout = out;
    stderr = err;
  }
  ~swapped_streams() {
    std::fflush(stdout);
    std::fflush(stderr);
    stdout = out_;
    stderr = err_;
  }
  swapped_streams(const swapped_streams&) = delete;
  swapped_streams& operator=(const swapped_streams&) = delete;

 private:
  std::FILE* out_;
  std::FILE* err_;
};

// A memory stream whose text can be read after it is closed.
class captured_stream {
 public:
  captured_stream() : stream_(open_memstream(&buf_, &len_)) {
    if (!stream_) fail("open_memstream");
  }
  ~captured_stream() {
    if (stream_) std::fclose(stream_);
    std::free(buf_);
  }
  captured_stream(const captured_stream&) = delete;
  captured_stream& operator=(const captured_stream&) = delete;

  std::FILE* stream() const { return stream_; }
  // Closes the stream (once) and gives what was written.
  std::string_view text() {
    if (stream_) {
      std::fclose(stream_);
      stream_ = nullptr;
    }
    return {buf_, len_};
  }

 private:
  char* buf_ = nullptr;
  std::size_t len_ = 0;
  std::FILE* stream_;
};

// 15 June 1992 12:00:00 UTC.
inline constexpr std::time_t fixed_now = 708609600;

// A temporary folder under $TMPDIR (or /tmp), removed when the process ends
// normally.  A process makes one.
inline std::string make_temp_folder(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/trawlex-fuzz-" + tag + "-XXXXXX";
  if (!mkdtemp(templ.data())) fail("mkdtemp");
  // The canonical form, as /proc/self/fd shows it.
  std::error_code ec;
  templ = std::filesystem::canonical(templ, ec).string();
  if (ec) fail("canonical", templ);
  static std::string removed;
  removed = templ;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(removed, ec);
  });
  return templ;
}

inline void make_file(const std::string& path, std::size_t size = 0, std::time_t mtime = 0,
                      mode_t mode = 0644) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) fail("create fixture file", path);
  if (size && ftruncate(fd, off_t(size)) != 0) fail("size fixture file", path);
  close(fd);
  if (mtime) {
    struct timespec ts[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
  }
}

inline void make_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) fail("create fixture directory", path);
}

// Directories of the fixture drive D, relative to its root, for checks of
// the directory test.  Their names hold letters, digits and "_" only.
inline constexpr const char* fixture_directories[] = {"DIR1", "DIR1/Sub_2", "DIR1/Sub_2/x", "Dir2", "ro_dir"};

struct fixture_drive {
  std::string base;    // the temporary folder
  std::string d_root;  // host root of drive D (the current drive)
  std::string c_root;  // host root of drive C
  std::string o_root;  // host root of drive O, for output files
};

// Builds the fixture drives, maps C, D and O to them (every other drive
// letter unmapped) and makes D:\DIR1 the current directory.  The drive
// table is built from that state (fixture_drives), so this runs first.
inline const fixture_drive& setup_fixture_drive() {
  static fixture_drive f = [] {
    fixture_drive d;
    d.base = make_temp_folder("drive");
    d.d_root = d.base + "/d";
    d.c_root = d.base + "/c";
    d.o_root = d.base + "/o";
    make_dir(d.d_root);
    make_dir(d.c_root);
    make_dir(d.o_root);
    const std::string& r = d.d_root;
    for (const char* dir : fixture_directories) make_dir(r + "/" + dir);
    make_file(r + "/ROOT.TXT", 12, 708609600);
    make_file(r + "/NOEXT");
    make_file(r + "/A.BAK", 5000, 315532800);  // 1 January 1980
    make_file(r + "/100%s%n.txt");
    make_file(r + "/caf\xe9.dat");
    make_file(r + "/.hidden");
    make_file(r + "/old.txt", 1, 86400);       // 1970
    make_file(r + "/far.txt", 1, 7258118400);  // 2200
    make_file(r + "/ro.txt", 3, 0, 0444);
    make_file(r + "/DIR1/FILE1.TXT", 10);
    make_file(r + "/DIR1/Sub_2/deep.c", 100);
    make_file(r + "/DIR1/Sub_2/x/bottom.h");
    make_file(r + "/Dir2/README");
    make_file(r + "/Dir2/[a]*?.x");
    make_file(r + "/ro_dir/in.txt");
    make_dir(r + "/.dotdir");
    make_file(r + "/.dotdir/inside.txt");
    if (symlink(".", (r + "/loop").c_str()) != 0) fail("symlink");
    if (symlink("missing", (r + "/dangling.txt").c_str()) != 0) fail("symlink");
    if (symlink("ROOT.TXT", (r + "/link.txt").c_str()) != 0) fail("symlink");
    if (mkfifo((r + "/fifo").c_str(), 0644) != 0) fail("mkfifo");
    // Stored DOS attributes: hidden and system on one file, read-only on a
    // directory (which keeps it from being entered).  A file system without
    // extended attributes just leaves them out.
    setxattr((r + "/ROOT.TXT").c_str(), "user.DOSATTRIB", "0x26", 5, 0);
    setxattr((r + "/ro_dir").c_str(), "user.DOSATTRIB", "0x11", 5, 0);
    make_file(d.c_root + "/AUTOEXEC.BAT", 20);
    make_dir(d.c_root + "/DOS");

    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      char name[] = "TRAWLEX_DRIVE_?";
      name[sizeof name - 2] = letter;
      unsetenv(name);
    }
    setenv("TRAWLEX_DRIVE_C", d.c_root.c_str(), 1);
    setenv("TRAWLEX_DRIVE_D", d.d_root.c_str(), 1);
    setenv("TRAWLEX_DRIVE_O", d.o_root.c_str(), 1);
    // A zone with summer time, written out so that no zone files are needed.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    if (chdir((r + "/DIR1").c_str()) != 0) fail("chdir");
    return d;
  }();
  return f;
}

// The drive table of the fixture, built by the host's own code from the
// drive map and the working directory that setup_fixture_drive leaves:
// D current with D:\DIR1 its current directory, C and O at their roots.
inline const drive_table& fixture_drives() {
  setup_fixture_drive();
  static const std::unique_ptr<drive_table> drives = host::make_drive_table();
  return *drives;
}

// The open descriptors that name something under `folder`, one "fd -> path"
// per line.  A run that leaks a directory or an output file of the fixture
// shows as a change of this text; descriptors of libFuzzer and the sanitizer
// runtime (pipes to the symbolizer, say) name other things.
inline std::string open_descriptors(const std::string& folder) {
  std::string list;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    std::string target = std::filesystem::read_symlink(e.path(), link_ec).string();
    if (link_ec || !target.starts_with(folder)) continue;
    list += e.path().filename().string() + " -> " + target + "\n";
  }
  return list;
}

}  // namespace fuzz
