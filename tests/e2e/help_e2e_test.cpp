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

TEST(HelpScreens, EmptyInputShowsAllScreensWithoutWaiting) {
  run_result r = run_trawlex({});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(expected_help(), after_banner(r.err));
  EXPECT_EQ(0u, r.err.rfind("TRAWLEX", 0)) << r.err;
}

// The process has written the banner and the help text up to the end of
// screen `screen` (counted from 1), and a little later it is still waiting at
// the pause.
void expect_waiting_after(piped_run& run, const std::string& help, int screen) {
  ASSERT_TRUE(run.wait_for_err(prompt, screen)) << "no prompt after 30 s";
  const auto screen_end = screen_ends(help).at(static_cast<std::size_t>(screen - 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(run.running()) << "ended without waiting at the pause";
  EXPECT_EQ(help.substr(0, screen_end), after_banner(run.err()));
}

TEST(HelpScreens, EachReturnAnswersOnePause) {
  if (running_windows_build())
    GTEST_SKIP()
        << "under Wine the program's first output waits for the first byte on a piped standard input";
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
  if (running_windows_build())
    GTEST_SKIP()
        << "under Wine the program's first output waits for the first byte on a piped standard input";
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
