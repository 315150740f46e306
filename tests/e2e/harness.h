// End-to-end test support: fixture trees in a temporary folder and runs of
// the built trawlex binary with a fixed environment.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
  long max_rss_kib = 0;  // the most memory the run held (getrusage's ru_maxrss)
};

struct run_options {
  // Environment besides the fixed TZ=UTC and PATH; a TZ here replaces UTC.
  std::map<std::string, std::string> env;
  std::string input;         // standard input (empty: an empty file)
  std::string cwd;           // working directory (empty: the test's own)
  std::string faketime;      // e.g. "@1992-06-15 12:00:00" to fix "today" (libfaketime)
  // The run is killed after this many seconds of a plain build; the
  // harness multiplies it for a program that runs slower (ThreadSanitizer
  // 10, the other sanitizers and Wine 4).
  int timeout_seconds = 60;
  int max_open_files = 0;    // the run's limit on open descriptors (0: as inherited)
  long max_stack_kib = 0;    // the run's stack limit in KiB (0: as inherited)
  long max_memory_kib = 0;   // the run's address-space limit in KiB (0: as inherited)
  // Run the program as a user who owns nothing of the fixture: when the
  // suite runs as root, as nobody (uid and gid 65534, no supplementary
  // groups), whom permissions stop; otherwise as the suite's own user.  The
  // fixture, its root and the folders above it (TMPDIR) must then be
  // readable and searchable by others where the program should reach them
  // (see can_run_unprivileged).
  bool unprivileged = false;
  // Remove the working directory (cwd, which must be empty) after entering
  // it and before the program starts, so that it runs without one.
  bool remove_cwd_before_exec = false;
  // Keep standard output as written: on the Windows build its lines end
  // in CR LF, which run_trawlex otherwise checks and turns into "\n".
  bool raw_output = false;
};

// A temporary folder, removed with everything in it when the object goes.
class fixture_tree {
 public:
  fixture_tree();
  // The folder is made in `base` instead of TMPDIR.
  explicit fixture_tree(const std::string& base);
  ~fixture_tree();
  fixture_tree(const fixture_tree&) = delete;
  fixture_tree& operator=(const fixture_tree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  // Creates the directory rel (and its parents).
  void dir(const std::string& rel, unsigned mode = 0755);
  // Creates the file rel (parents included) of `size` bytes (sparse beyond
  // the content), with the modification time `mtime` (UTC seconds; 0 keeps now).
  void file(const std::string& rel, std::uint64_t size = 0, std::time_t mtime = 0,
            const std::string& content = "");
  void symlink(const std::string& target, const std::string& rel);
  void set_mtime(const std::string& rel, std::time_t mtime);
  // Sets user.DOSATTRIB to the given raw bytes; false when the file system
  // refuses extended attributes.
  bool set_dosattrib(const std::string& rel, const std::string& value);

 private:
  std::string root_;
};

// Seconds since 1970 UTC for a UTC calendar date and time.
std::time_t utc(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

// Runs the trawlex binary with args (argument 0 is added) and the options.
run_result run_trawlex(const std::vector<std::string>& args, const run_options& opts = {});

// Splits text into lines (without their ends) and sorts them, for comparing
// output whose order comes from the host's directory order.
std::vector<std::string> sorted_lines(const std::string& text);

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::string& path);

// Results as the tests compare them: on the Windows build every line end
// must be CR LF (a test failure otherwise) and becomes "\n"; on Linux the
// bytes as they are.
std::string results_text(const std::string& bytes);
// read_file of a results (-O) file, as results_text.
std::string read_results(const std::string& path);

// Standard error after the banner line and the empty line that follows it
// (a test failure when they are missing).
std::string after_banner(const std::string& err);

// s quoted for the shell (single quotes).
std::string shell_quoted(const std::string& s);

// s written `times` times in a row.
std::string repeat(const std::string& s, std::size_t times);

// One run of `D: * -F` with extra flags, and what it must give.
struct flag_run {
  std::vector<std::string> flags;
  std::vector<std::string> files;  // expected list lines, sorted
  std::string messages;            // standard error after the banner
};

// Runs each row over the tree mapped as drive D: and checks status 0, the
// messages and the sorted list.  A non-empty `today` (libfaketime's form,
// e.g. "@1992-06-15 12:00:00") fixes the date of every run.
void check_runs(const fixture_tree& tree, const std::vector<flag_run>& runs, const std::string& today = "");

// The binary run in the background with a pipe as standard input, so that
// the test decides when the program gets each character; standard output
// and standard error go to unlinked temporary files that can be read at any
// time.  The environment is run_trawlex's fixed one.  The process is killed
// when the object goes, unless it has ended.
class piped_run {
 public:
  explicit piped_run(const std::vector<std::string>& args = {});
  ~piped_run();
  piped_run(const piped_run&) = delete;
  piped_run& operator=(const piped_run&) = delete;

  // True while the process has not ended.
  bool running();
  // Waits until standard error holds `count` copies of `text` or the process
  // has ended; false after 30 seconds.
  bool wait_for_err(const std::string& text, int count);
  // Waits for the end of the process and returns its status (128 + signal
  // number when killed), -1 after 30 seconds.
  int wait_exit();
  // Writes text to the program's standard input (a test failure when the
  // pipe takes less).
  void send(const std::string& text);

  std::string out() const;  // standard output so far
  std::string err() const;  // standard error so far

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

// The binary run in the background with standard error on a
// pseudo-terminal (80 columns, output processing off, so the screen holds
// the bytes as written) and standard output either on the same terminal or
// in a pipe that is read only once the process has ended, so that a run
// with many results stops in a write for as long as the test wants.  The
// environment is run_trawlex's fixed one with opts.env; opts.cwd is the
// working directory.  The process is killed when the object goes, unless it
// has ended.
class terminal_run {
 public:
  terminal_run(const std::vector<std::string>& args, const run_options& opts, bool results_on_terminal);
  ~terminal_run();
  terminal_run(const terminal_run&) = delete;
  terminal_run& operator=(const terminal_run&) = delete;

  // Reads the terminal until it holds `text` (true) or the process has
  // closed it or 30 seconds have passed (false).
  bool wait_for_screen(const std::string& text);
  // Sends the signal to the process.
  void signal(int sig);
  // Reads the terminal and the pipe until the process has closed both, then
  // waits for its end and returns its status (128 + signal number when a
  // signal ended it), -1 after 30 seconds.
  int wait_exit();

  const std::string& screen() const { return screen_; }  // the terminal so far
  const std::string& out() const { return out_; }        // the pipe's bytes, after wait_exit

 private:
  // Reads whatever the terminal (and, when `pipe_too`, the pipe) hold,
  // waiting up to `ms`; false once everything read from is closed.
  bool read_some(int ms, bool pipe_too);

  pid_t pid_ = -1;
  int master_fd_ = -1, out_fd_ = -1;
  bool exited_ = false;
  std::string screen_, out_;
};

// A test with a fixture tree mapped as drive D:, which is also the current
// drive (the working directory is the tree's root).
class drive_d_test : public ::testing::Test {
 protected:
  fixture_tree tree;
  run_options opts;

  void SetUp() override {
    opts.env["TRAWLEX_DRIVE_D"] = tree.root();
    opts.cwd = tree.root();
  }
  run_result run(const std::vector<std::string>& args) { return run_trawlex(args, opts); }
};

// True when the suite runs the Windows build, trawlex.exe, under Wine: the
// drives D: to L: of run_options::env's TRAWLEX_DRIVE_<letter> are Wine's
// drive letters, mapped to the folders (the working directory inside one of
// them is that drive's path), and attributes are Windows' own, set with its
// attrib.  Tests of what only the POSIX host has are skipped there.
bool running_windows_build();

// The Linux program the suite runs: the build's own trawlex, or the one
// TRAWLEX_E2E_BINARY names (a sanitizer build's, run by the default build's
// suite; TRAWLEX_E2E_SANITIZER then says which: address or thread).
const std::string& program_binary();

// True when that program runs under a sanitizer, whose runtime holds
// descriptors and address space of its own.
bool program_sanitized();

// A drive variable's value (a host path) as the program sees it: the same
// on Linux; on the Windows build a Linux path becomes one on Wine's Z:
// drive, as the harness passes it on.
std::string drive_value_seen(const std::string& value);

// The words that start the program, before its arguments: the binary, or
// Wine's runner and trawlex.exe.
std::vector<std::string> program_command();

// program_command() as single-quoted words for sh, with TRAWLEX_DRIVE_D
// (or, for the Windows build, the drive's mapping) set to `drive_d`.
std::string program_shell_command(const std::string& drive_d);

// True when libfaketime was found at configuration time, is still there and
// is usable with this build of trawlex (tests that need it are skipped
// otherwise).
bool have_faketime();

// True when run_options::unprivileged can take effect: the suite does not
// run as root, or it can drop to nobody (tests that need it are skipped
// otherwise).
bool can_run_unprivileged();
