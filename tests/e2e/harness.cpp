#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;

namespace {

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The Windows build the suite runs against under Wine, when
// TRAWLEX_E2E_WINDOWS_EXE names its trawlex.exe: the Wine prefix beside it
// (made by the Windows build's tests), Wine's loader and the runner script.
struct windows_setup {
  bool on = false;
  std::string exe, prefix, wine64, run_script;
};
const windows_setup& windows() {
  static const windows_setup w = [] {
    windows_setup s;
    const char* exe = std::getenv("TRAWLEX_E2E_WINDOWS_EXE");
    if (!exe || !*exe) return s;
    s.on = true;
    s.exe = exe;
    s.prefix = fs::path(s.exe).parent_path().string() + "/wineprefix";
    s.run_script = std::string(TRAWLEX_SOURCE_DIR) + "/tests/wine/run.sh";
    for (const char* loader : {"/usr/lib/wine/wine64", "/usr/lib64/wine/wine64", "/usr/bin/wine64"})
      if (access(loader, X_OK) == 0) {
        s.wine64 = loader;
        break;
      }
    if (s.wine64.empty()) throw std::runtime_error("wine64 was not found (apt-get install wine64)");
    return s;
  }();
  return w;
}

// The sanitizer the program runs under ("" for none): the build's own, or
// TRAWLEX_E2E_SANITIZER's with TRAWLEX_E2E_BINARY.
const std::string& sanitizer() {
  static const std::string s = [] {
    const char* binary = std::getenv("TRAWLEX_E2E_BINARY");
    const char* named = std::getenv("TRAWLEX_E2E_SANITIZER");
    if (binary && *binary) return std::string(named ? named : "");
    return std::string(TRAWLEX_SANITIZER);
  }();
  return s;
}

// The time limits of runs are this many times those of a plain build.
int time_scale() {
  if (sanitizer() == "thread") return 10;
  return !sanitizer().empty() || windows().on ? 4 : 1;
}

// The library found when the build was configured, if it is still there
// (never for Wine's runs).
const char* faketime_library() {
#ifdef TRAWLEX_FAKETIME
  if (windows().on) return nullptr;
  return access(TRAWLEX_FAKETIME, R_OK) == 0 ? TRAWLEX_FAKETIME : nullptr;
#else
  return nullptr;
#endif
}

// The user and group that an unprivileged run takes when the suite is root.
constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

// In a child about to exec: gives up root for nobody; false when it cannot.
bool drop_to_nobody() {
  return setgroups(0, nullptr) == 0 && setgid(nobody_gid) == 0 && setuid(nobody_uid) == 0;
}

// The environment of every run: a fixed time zone, path and locale, and the
// sanitizer settings of the suite's own environment.
std::map<std::string, std::string> fixed_environment() {
  std::map<std::string, std::string> env{{"TZ", "UTC"}, {"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env[name] = v;
  return env;
}

// "NAME=value" texts for execve, and the pointer array over them.
struct exec_environment {
  std::vector<std::string> texts;
  std::vector<char*> pointers;

  explicit exec_environment(const std::map<std::string, std::string>& env) {
    for (auto& [k, v] : env) texts.push_back(k + "=" + v);
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
};

// Text quoted for sh.
std::string quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The letters of drives that the Wine prefix lets a test map (see
// tests/wine/prefix.sh; M: is the Windows volume tests' own).
constexpr std::string_view wine_letters = "defghijkl";

// The run's TRAWLEX_DRIVE_<letter> variables become the mapping of Wine's
// drive letters, every other letter pointing at an empty folder so that no
// run sees the drives of the run before.  Other letters (C: is Wine's own
// drive) cannot be mapped.
void map_wine_drives(std::map<std::string, std::string>& env) {
  std::string drives;
  for (char letter : wine_letters) {
    const std::string name = std::string("TRAWLEX_DRIVE_") + char(letter - 'a' + 'A');
    auto it = env.find(name);
    const std::string folder = it == env.end() ? windows().prefix + "/drive_empty" : it->second;
    drives += std::string(drives.empty() ? "" : " ") + letter + "=" + folder;
  }
  // Variables of the other letters name disk images: they are passed on,
  // a Linux path becoming one on Wine's Z: drive.
  for (auto it = env.begin(); it != env.end();) {
    const bool drive_variable = it->first.rfind("TRAWLEX_DRIVE_", 0) == 0 && it->first.size() == 15;
    const char letter = drive_variable ? char(it->first[14] | 0x20) : 0;
    if (drive_variable && wine_letters.find(letter) == std::string_view::npos) {
      it->second = drive_value_seen(it->second);
      ++it;
    } else {
      it = it->first.rfind("TRAWLEX_DRIVE_", 0) == 0 ? env.erase(it) : std::next(it);
    }
  }
  env["TRAWLEX_WINE_DRIVES"] = drives;
  // Wine's own settings live in the prefix; it wants a home all the same.
  if (const char* home = std::getenv("HOME")) env["HOME"] = home;
}

// Runs Windows' attrib under Wine on `path` in the folder mapped as D:.
bool wine_attrib(const std::string& folder, const std::string& change, const std::string& path) {
  std::string cmd = "TRAWLEX_WINE_DRIVES=" + quoted("d=" + folder);
  for (const auto& w : program_command()) {
    if (w == windows().exe) break;
    cmd += " " + quoted(w);
  }
  cmd += " attrib " + change + " " + quoted(path) + " >/dev/null 2>&1 </dev/null";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

bool running_windows_build() { return windows().on; }

std::string drive_value_seen(const std::string& value) {
  if (!running_windows_build() || value.empty() || value[0] != '/') return value;
  std::string win = "Z:" + value;
  for (char& c : win)
    if (c == '/') c = '\\';
  return win;
}

std::vector<std::string> program_command() {
  const windows_setup& w = windows();
  if (w.on) return {"/bin/sh", w.run_script, w.prefix, w.wine64, w.exe};
  return {program_binary()};
}

const std::string& program_binary() {
  static const std::string b = [] {
    const char* named = std::getenv("TRAWLEX_E2E_BINARY");
    return std::string(named && *named ? named : TRAWLEX_BINARY);
  }();
  return b;
}

bool program_sanitized() { return !sanitizer().empty(); }

std::string program_shell_command(const std::string& drive_d) {
  std::map<std::string, std::string> env{{"TRAWLEX_DRIVE_D", drive_d}};
  if (running_windows_build()) map_wine_drives(env);
  std::string cmd;
  for (const auto& [k, v] : env) cmd += k + "=" + quoted(v) + " ";
  for (const auto& w : program_command()) cmd += (cmd.empty() ? "" : " ") + quoted(w);
  return cmd;
}

fixture_tree::fixture_tree()
    : fixture_tree([] {
        const char* base = std::getenv("TMPDIR");
        return std::string(base && *base ? base : "/tmp");
      }()) {}

fixture_tree::fixture_tree(const std::string& base) {
  std::string templ = base + "/trawlex-e2e-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  check(mkdtemp(buf.data()) != nullptr, "mkdtemp");
  root_ = buf.data();
}

fixture_tree::~fixture_tree() {
  // Make everything writable and searchable again so that it can be removed.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
  }
  chmod(root_.c_str(), 0755);
  fs::remove_all(root_, ec);
}

void fixture_tree::dir(const std::string& rel, unsigned mode) {
  fs::create_directories(path(rel));
  check(chmod(path(rel).c_str(), mode) == 0, "chmod " + rel);
}

void fixture_tree::file(const std::string& rel, std::uint64_t size, std::time_t mtime,
                        const std::string& content) {
  fs::path p = path(rel);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  check(fd >= 0, "create " + rel);
  if (!content.empty()) check(write(fd, content.data(), content.size()) == (ssize_t)content.size(), "write");
  if (size > content.size()) check(ftruncate(fd, (off_t)size) == 0, "truncate " + rel);
  close(fd);
  if (mtime) set_mtime(rel, mtime);
}

void fixture_tree::symlink(const std::string& target, const std::string& rel) {
  fs::path p = path(rel);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  check(::symlink(target.c_str(), p.c_str()) == 0, "symlink " + rel);
}

void fixture_tree::set_mtime(const std::string& rel, std::time_t mtime) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = mtime;
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  check(utimensat(AT_FDCWD, path(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW) == 0, "utimensat " + rel);
}

bool fixture_tree::set_dosattrib(const std::string& rel, const std::string& value) {
  if (!running_windows_build())
    return setxattr(path(rel).c_str(), "user.DOSATTRIB", value.data(), value.size(), 0) == 0;
  // Windows' own view: its attrib sets the read-only, hidden and system
  // bits of the text form "0x<hex>"; Wine has no way to clear the archive bit.
  if (value.rfind("0x", 0) != 0) return false;
  const unsigned long bits = std::strtoul(value.c_str() + 2, nullptr, 16);
  std::string win = "D:\\" + rel;
  std::replace(win.begin(), win.end(), '/', '\\');
  for (auto [bit, change] : {std::pair{0x1ul, "+r"}, std::pair{0x2ul, "+h"}, std::pair{0x4ul, "+s"}})
    if ((bits & bit) && !wine_attrib(root_, change, win)) return false;
  return true;
}

std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

bool have_faketime() {
  // libfaketime deadlocks inside the thread sanitizer's runtime and clang's
  // sanitizer runtimes at start-up.
  if (sanitizer() == "thread" || sanitizer() == "clang") return false;
  return faketime_library() != nullptr;
}

bool can_run_unprivileged() {
  if (geteuid() != 0) return true;
  static const bool can = [] {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) _exit(drop_to_nobody() ? 0 : 1);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }();
  return can;
}

namespace {

const std::string killed_note = "\n[killed after timeout]";

// The program's command line for execve: the words and the pointers into
// them, ended by a null pointer.
struct command_line {
  std::vector<std::string> words;
  std::vector<char*> pointers;
  explicit command_line(const std::vector<std::string>& args) : words(program_command()) {
    words.insert(words.end(), args.begin(), args.end());
    for (auto& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
  }
};

// The status of an ended child: its exit status, or 128 + the signal that
// ended it.
int status_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Kills a child that has not ended and reaps it.
void end_child(pid_t pid, bool exited) {
  if (pid > 0 && !exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// The binary as a user who owns nothing of the build can run it: a copy in
// a folder of its own in /tmp that anyone may search, since the build tree
// may lie below a folder only its owner can enter (a clone in mktemp -d).
// Made once, removed when the suite ends.  (The Windows build's runs are
// never unprivileged: Wine runs as the prefix's owner.)
const std::string& binary_for_anyone() {
  struct copy {
    std::string dir, path;
    copy() {
      char templ[] = "/tmp/trawlex-bin-XXXXXX";
      check(mkdtemp(templ) != nullptr, "mkdtemp");
      dir = templ;
      path = dir + "/" + std::filesystem::path(program_binary()).filename().string();
      std::filesystem::copy_file(program_binary(), path);
      check(chmod(dir.c_str(), 0755) == 0 && chmod(path.c_str(), 0755) == 0, "chmod");
    }
    ~copy() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static const copy c;
  return c.path;
}

run_result run_once(const std::vector<std::string>& args, const run_options& opts) {
  command_line command(args);
  if (opts.unprivileged && geteuid() == 0 && !running_windows_build()) {
    command.words[0] = binary_for_anyone();
    command.pointers[0] = command.words[0].data();
  }
  std::map<std::string, std::string> env = fixed_environment();
  for (auto& [k, v] : opts.env) env[k] = v;
  if (running_windows_build()) map_wine_drives(env);
  if (!opts.faketime.empty()) {
    const char* lib = faketime_library();
    if (!lib) throw std::runtime_error("libfaketime is not installed");
    env["LD_PRELOAD"] = lib;
    env["FAKETIME"] = opts.faketime;
    env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
    env["FAKETIME_DONT_RESET"] = "1";
    // The sanitizer runtime wants to be loaded first; libfaketime comes before it.
    std::string asan = env.count("ASAN_OPTIONS") ? env["ASAN_OPTIONS"] + ":" : "";
    env["ASAN_OPTIONS"] = asan + "verify_asan_link_order=0";
  }

  exec_environment exec_env(env);

  char in_templ[] = "/tmp/trawlex-in-XXXXXX";
  int in_fd = mkstemp(in_templ);
  check(in_fd >= 0, "mkstemp");
  unlink(in_templ);
  if (!opts.input.empty()) {
    check(write(in_fd, opts.input.data(), opts.input.size()) == (ssize_t)opts.input.size(), "write input");
    lseek(in_fd, 0, SEEK_SET);
  }

  int out_pipe[2], err_pipe[2];
  check(pipe2(out_pipe, O_CLOEXEC) == 0 && pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");
  pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Nothing of the suite's own (ctest's pipes, a parallel run's files)
    // reaches the program, so that a limit on open files is the program's
    // alone.
    close_range(3, ~0u, 0);
    if (opts.unprivileged && geteuid() == 0 && !drop_to_nobody()) _exit(125);
    const std::string& cwd = opts.cwd;
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (opts.remove_cwd_before_exec && rmdir(cwd.c_str()) != 0) _exit(126);
    for (auto [resource, limit] : {std::pair{RLIMIT_NOFILE, long(opts.max_open_files)},
                                   std::pair{RLIMIT_STACK, opts.max_stack_kib * 1024},
                                   std::pair{RLIMIT_AS, opts.max_memory_kib * 1024}}) {
      if (limit <= 0) continue;
      struct rlimit rl;
      getrlimit(resource, &rl);
      rl.rlim_cur = rlim_t(limit);
      if (setrlimit(resource, &rl) != 0) _exit(126);
    }
    execve(command.pointers[0], command.pointers.data(), exec_env.pointers.data());
    _exit(127);
  }
  close(in_fd);
  close(out_pipe[1]);
  close(err_pipe[1]);

  run_result r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds * time_scale());
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  bool killed = false;
  char buf[65536];
  while (open_fds > 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    int n = poll(fds, 2, (int)std::min<long long>(left, 1000));
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, (size_t)got);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& p : fds)
    if (p.fd >= 0) close(p.fd);
  int st = 0;
  struct rusage usage {};
  while (wait4(pid, &st, 0, &usage) < 0 && errno == EINTR) {
  }
  r.max_rss_kib = usage.ru_maxrss;
  if (killed) r.err += killed_note;
  r.status = status_of(st);
  return r;
}

}  // namespace

run_result run_trawlex(const std::vector<std::string>& args, const run_options& opts) {
  run_result r = run_once(args, opts);
  // Now and then a Wine session hangs as it starts (the server of the run
  // before ending as this one connects): a run killed after its time gets
  // one more try, which a program that really hangs fails as well.
  if (running_windows_build() && r.err.size() >= killed_note.size() &&
      r.err.compare(r.err.size() - killed_note.size(), killed_note.size(), killed_note) == 0) {
    std::fprintf(stderr, "[the run under Wine was killed after %d s; running it again]\n",
                 opts.timeout_seconds);
    r = run_once(args, opts);
  }
  // A failed run without the banner, which the program writes before
  // anything else, never reached the program: Wine could not start it (on
  // a loaded machine its server may be ending as the run connects).  It
  // gets one more try too.
  static const std::string banner_start = "TRAWLEX  Disk file finder";
  if (running_windows_build() && r.status != 0 && r.err.compare(0, banner_start.size(), banner_start) != 0) {
    std::fprintf(stderr, "[the run under Wine did not start (status %d, \"%.200s\"); running it again]\n", r.status,
                 r.err.c_str());
    r = run_once(args, opts);
  }
  if (!opts.raw_output) r.out = results_text(r.out);
  return r;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string results_text(const std::string& bytes) {
  if (!running_windows_build()) return bytes;
  std::string text;
  text.reserve(bytes.size());
  std::size_t bare = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) ++bare;
    text += bytes[i];
  }
  if (bare > 0) ADD_FAILURE() << bare << " line ends without CR in: " << bytes;
  return text;
}

std::string read_results(const std::string& path) { return results_text(read_file(path)); }

std::string after_banner(const std::string& err) {
  const std::string::size_type first = err.find('\n');
  if (first == std::string::npos || err.compare(first + 1, 1, "\n") != 0) {
    ADD_FAILURE() << "no banner line and empty line in: " << err;
    return err;
  }
  return err.substr(first + 2);
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string repeat(const std::string& s, std::size_t times) {
  std::string out;
  out.reserve(s.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += s;
  return out;
}

void check_runs(const fixture_tree& tree, const std::vector<flag_run>& runs, const std::string& today) {
  for (const auto& r : runs) {
    std::string trace;
    for (const auto& f : r.flags) trace += f + " ";
    SCOPED_TRACE("flags " + trace + (today.empty() ? "" : "on " + today));
    std::vector<std::string> args{"D:", "*", "-F"};
    args.insert(args.end(), r.flags.begin(), r.flags.end());
    run_options opts;
    opts.env["TRAWLEX_DRIVE_D"] = tree.root();
    opts.faketime = today;
    const run_result res = run_trawlex(args, opts);
    EXPECT_EQ(0, res.status);
    EXPECT_EQ(r.messages, after_banner(res.err));
    EXPECT_EQ(r.files, sorted_lines(res.out));
  }
}

namespace {

// An unlinked temporary file open for reading and writing.
int temp_file() {
  char templ[] = "/tmp/trawlex-piped-XXXXXX";
  int fd = mkostemp(templ, O_CLOEXEC);
  check(fd >= 0, "mkstemp");
  unlink(templ);
  return fd;
}

std::string contents(int fd) {
  std::string text;
  char buf[4096];
  for (off_t at = 0;;) {
    ssize_t got = pread(fd, buf, sizeof buf, at);
    if (got <= 0) break;
    text.append(buf, static_cast<size_t>(got));
    at += got;
  }
  return text;
}

std::chrono::steady_clock::time_point piped_deadline() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(30 * time_scale());
}

void pause_a_little() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

}  // namespace

piped_run::piped_run(const std::vector<std::string>& args) {
  // A write to a process that ended too early fails instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  out_fd_ = temp_file();
  err_fd_ = temp_file();
  int in[2];
  check(pipe2(in, O_CLOEXEC) == 0, "pipe");
  std::map<std::string, std::string> env = fixed_environment();
  if (running_windows_build()) map_wine_drives(env);
  exec_environment exec_env(env);
  command_line command(args);

  pid_ = fork();
  check(pid_ >= 0, "fork");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out_fd_, 1);
    dup2(err_fd_, 2);
    execve(command.pointers[0], command.pointers.data(), exec_env.pointers.data());
    _exit(127);
  }
  close(in[0]);
  in_fd_ = in[1];
}

piped_run::~piped_run() {
  end_child(pid_, exited_);
  if (in_fd_ >= 0) close(in_fd_);
  close(out_fd_);
  close(err_fd_);
}

bool piped_run::running() {
  if (exited_) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    exited_ = true;
    status_ = status_of(st);
  }
  return !exited_;
}

bool piped_run::wait_for_err(const std::string& text, int count) {
  for (auto limit = piped_deadline(); std::chrono::steady_clock::now() < limit; pause_a_little()) {
    const std::string now = err();
    int seen = 0;
    for (auto at = now.find(text); at != std::string::npos; at = now.find(text, at + 1)) ++seen;
    if (seen >= count || !running()) return true;
  }
  return false;
}

int piped_run::wait_exit() {
  for (auto limit = piped_deadline(); std::chrono::steady_clock::now() < limit; pause_a_little())
    if (!running()) return status_;
  return -1;
}

void piped_run::send(const std::string& text) {
  if (write(in_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    ADD_FAILURE() << "cannot write to the pipe";
}

std::string piped_run::out() const { return contents(out_fd_); }
std::string piped_run::err() const { return contents(err_fd_); }

terminal_run::terminal_run(const std::vector<std::string>& args, const run_options& opts,
                           bool results_on_terminal) {
  master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  check(master_fd_ >= 0 && grantpt(master_fd_) == 0 && unlockpt(master_fd_) == 0, "posix_openpt");
  const char* slave_name = ptsname(master_fd_);
  check(slave_name != nullptr, "ptsname");
  const std::string slave = slave_name;
  int out[2] = {-1, -1};
  if (!results_on_terminal) check(pipe2(out, O_CLOEXEC) == 0, "pipe");

  std::map<std::string, std::string> env = fixed_environment();
  for (auto& [k, v] : opts.env) env[k] = v;
  exec_environment exec_env(env);
  command_line command(args);

  pid_ = fork();
  check(pid_ >= 0, "fork");
  if (pid_ == 0) {
    // A session of its own, with the terminal as its controlling terminal.
    if (setsid() < 0) _exit(126);
    int tty = open(slave.c_str(), O_RDWR);
    if (tty < 0) _exit(126);
    struct termios mode;
    if (tcgetattr(tty, &mode) != 0) _exit(126);
    mode.c_oflag &= ~tcflag_t(OPOST);
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 80;
    if (tcsetattr(tty, TCSANOW, &mode) != 0 || ioctl(tty, TIOCSWINSZ, &size) != 0) _exit(126);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0) _exit(126);
    dup2(null_in, 0);
    dup2(results_on_terminal ? tty : out[1], 1);
    dup2(tty, 2);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    // The test's own signals decide the end, even where the suite was
    // started with them ignored (a background job of a script).
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    execve(command.pointers[0], command.pointers.data(), exec_env.pointers.data());
    _exit(127);
  }
  if (out[1] >= 0) close(out[1]);
  out_fd_ = out[0];
}

terminal_run::~terminal_run() {
  end_child(pid_, exited_);
  if (master_fd_ >= 0) close(master_fd_);
  if (out_fd_ >= 0) close(out_fd_);
}

bool terminal_run::read_some(int ms, bool pipe_too) {
  struct pollfd fds[2] = {{master_fd_, POLLIN, 0}, {pipe_too ? out_fd_ : -1, POLLIN, 0}};
  if (fds[0].fd < 0 && fds[1].fd < 0) return false;
  int n = poll(fds, 2, ms);
  if (n < 0 && errno != EINTR) return false;
  char buf[65536];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    if (got > 0) {
      (i == 0 ? screen_ : out_).append(buf, static_cast<size_t>(got));
      continue;
    }
    // The terminal reads as an error (EIO) once no process holds it open.
    if (got < 0 && errno == EINTR) continue;
    int& fd = i == 0 ? master_fd_ : out_fd_;
    close(fd);
    fd = -1;
  }
  return true;
}

bool terminal_run::wait_for_screen(const std::string& text) {
  for (auto limit = piped_deadline(); std::chrono::steady_clock::now() < limit;) {
    if (screen_.find(text) != std::string::npos) return true;
    if (master_fd_ < 0) return false;
    read_some(100, false);
  }
  return screen_.find(text) != std::string::npos;
}

void terminal_run::signal(int sig) {
  if (pid_ > 0 && !exited_) kill(pid_, sig);
}

int terminal_run::wait_exit() {
  auto limit = piped_deadline();
  while ((master_fd_ >= 0 || out_fd_ >= 0) && std::chrono::steady_clock::now() < limit) read_some(100, true);
  for (; std::chrono::steady_clock::now() < limit; pause_a_little()) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      return status_of(st);
    }
  }
  return -1;
}
