#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

// The whole text of the four screens, as the program writes it.
std::string expected_help() {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "help_expected.txt";
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string prompt = " \nPlease Press Return\n";

// Where each of the first three screens ends in the expected text: right
// after its prompt.
std::vector<std::string::size_type> screen_ends(const std::string& help) {
  std::vector<std::string::size_type> ends;
  for (auto at = help.find(prompt); at != std::string::npos; at = help.find(prompt, at + 1))
    ends.push_back(at + prompt.size());
  return ends;
}

// Standard error after the banner line and the empty line that follows it;
// empty while the banner is not complete.
std::string after_banner(const std::string& err) {
  std::string::size_type first = err.find('\n');
  if (first == std::string::npos || err.size() < first + 2) return "";
  if (err[first + 1] != '\n') return "[no empty line after the banner] " + err;
  return err.substr(first + 2);
}

TEST(HelpScreens, EmptyInputShowsAllScreensWithoutWaiting) {
  run_result r = run_trawlex({});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(expected_help(), after_banner(r.err));
  EXPECT_EQ(0u, r.err.rfind("TRAWLEX", 0)) << r.err;
}

// The binary run without arguments, with a pipe as standard input so that the
// test decides when each pause gets its character.  Standard output and
// standard error go to unlinked temporary files.
class piped_run {
 public:
  piped_run() {
    // A write to a process that ended too early fails instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    out_fd_ = temp_file();
    err_fd_ = temp_file();
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env_s{"TZ=UTC", "PATH=/usr/bin:/bin", "LC_ALL=C"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* v = std::getenv(name)) env_s.push_back(std::string(name) + "=" + v);
    std::vector<char*> env_p;
    for (auto& s : env_s) env_p.push_back(s.data());
    env_p.push_back(nullptr);
    std::string binary = TRAWLEX_BINARY;
    char* argv_p[] = {binary.data(), nullptr};

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out_fd_, 1);
      dup2(err_fd_, 2);
      close(in[0]);
      close(in[1]);
      execve(argv_p[0], argv_p, env_p.data());
      _exit(127);
    }
    close(in[0]);
    in_fd_ = in[1];
  }

  ~piped_run() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_fd_ >= 0) close(in_fd_);
    close(out_fd_);
    close(err_fd_);
  }

  piped_run(const piped_run&) = delete;
  piped_run& operator=(const piped_run&) = delete;

  // True while the process has not ended.
  bool running() {
    if (exited_) return false;
    int st = 0;
    pid_t got = waitpid(pid_, &st, WNOHANG);
    if (got == pid_) {
      exited_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return !exited_;
  }

  // Waits until standard error holds `count` prompts or the process has
  // ended; false after the time limit.
  bool wait_for_prompts(int count) {
    for (auto limit = deadline(); std::chrono::steady_clock::now() < limit; pause_a_little()) {
      const std::string text = err();
      int seen = 0;
      for (auto at = text.find(prompt); at != std::string::npos; at = text.find(prompt, at + 1)) ++seen;
      if (seen >= count || !running()) return true;
    }
    return false;
  }

  // Waits for the end of the process and returns its status, -1 after the
  // time limit.
  int wait_exit() {
    for (auto limit = deadline(); std::chrono::steady_clock::now() < limit; pause_a_little())
      if (!running()) return status_;
    return -1;
  }

  void send(const std::string& text) {
    if (write(in_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      ADD_FAILURE() << "cannot write to the pipe";
  }

  std::string out() const { return contents(out_fd_); }
  std::string err() const { return contents(err_fd_); }

 private:
  static int temp_file() {
    char templ[] = "/tmp/trawlex-help-XXXXXX";
    int fd = mkstemp(templ);
    if (fd < 0) throw std::runtime_error("mkstemp");
    unlink(templ);
    return fd;
  }
  static std::string contents(int fd) {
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
  static std::chrono::steady_clock::time_point deadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(30);
  }
  static void pause_a_little() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

// The process has written the banner and the help text up to the end of
// screen `screen` (counted from 1), and a little later it is still waiting at
// the pause.
void expect_waiting_after(piped_run& run, const std::string& help, int screen) {
  ASSERT_TRUE(run.wait_for_prompts(screen)) << "no prompt after 30 s";
  const auto screen_end = screen_ends(help).at(static_cast<std::size_t>(screen - 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(run.running()) << "ended without waiting at the pause";
  EXPECT_EQ(help.substr(0, screen_end), after_banner(run.err()));
}

TEST(HelpScreens, EachReturnAnswersOnePause) {
  const std::string help = expected_help();
  ASSERT_EQ(3u, screen_ends(help).size());
  piped_run run;
  for (int screen = 1; screen <= 3; ++screen) {
    SCOPED_TRACE("pause after screen " + std::to_string(screen));
    expect_waiting_after(run, help, screen);
    run.send("\n");
  }
  EXPECT_EQ(1, run.wait_exit());
  EXPECT_EQ(help, after_banner(run.err()));
  EXPECT_EQ("", run.out());
}

// Each pause takes one character: two letters and Return typed at the first
// pause answer all three, and the program ends without further input (the
// pipe stays open, so an extra read would hang it).
TEST(HelpScreens, TwoLettersAndReturnAnswerAllThreePauses) {
  const std::string help = expected_help();
  ASSERT_EQ(3u, screen_ends(help).size());
  piped_run run;
  expect_waiting_after(run, help, 1);
  run.send("ab\n");
  EXPECT_EQ(1, run.wait_exit());
  EXPECT_EQ(help, after_banner(run.err()));
  EXPECT_EQ("", run.out());
}

}  // namespace
