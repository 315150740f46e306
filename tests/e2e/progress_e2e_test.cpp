// The progress line appears only on a terminal, and only when the results
// go elsewhere; it never stays on the screen or reaches the results.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

// Runs `command` under a pseudo-terminal made by script(1) and returns what
// reached the terminal.
std::string on_terminal(const fixture_tree& tree, const std::string& command) {
  std::string typescript = tree.path("typescript");
  std::string full = "cd '" + tree.root() + "' && TZ=UTC TRAWLEX_DRIVE_D='" + tree.path("d") +
                     "' script -qfec \"" + command + "\" '" + typescript + "' >/dev/null 2>&1 </dev/null";
  int rc = std::system(full.c_str());
  EXPECT_EQ(rc, 0) << full;
  return read_file(typescript);
}

class progress : public ::testing::Test {
 protected:
  fixture_tree tree;
  void SetUp() override {
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) is not installed";
    tree.file("d/a/b/X.C");
    tree.file("d/Y.C");
  }
};

TEST_F(progress, shown_and_erased_when_results_are_redirected) {
  if (running_windows_build())
    GTEST_SKIP()
        << "a Windows console is not a terminal's byte stream (tests/win32's console probe covers it)";
  std::string bin = program_binary();
  for (std::string redirect : {" > out.txt", " -Oout.txt"}) {
    SCOPED_TRACE(redirect);
    std::string screen = on_terminal(tree, bin + " D: '*.C' -f" + redirect);
    std::size_t line = screen.find(" directories, ");
    ASSERT_NE(line, std::string::npos) << screen;
    // After the last progress text the line is erased.
    EXPECT_NE(screen.find("\r\033[K", screen.rfind(" files")), std::string::npos) << screen;
    std::string out = read_file(tree.path("out.txt"));
    EXPECT_EQ(sorted_lines(out), (std::vector<std::string>{"D:\\Y.C", "D:\\a\\b\\X.C"}));
  }
}

TEST_F(progress, absent_when_results_go_to_the_terminal_or_stderr_is_redirected) {
  if (running_windows_build())
    GTEST_SKIP()
        << "a Windows console is not a terminal's byte stream (tests/win32's console probe covers it)";
  std::string bin = program_binary();
  std::string screen = on_terminal(tree, bin + " D: '*.C' -f");
  EXPECT_EQ(screen.find(" directories, "), std::string::npos) << screen;
  EXPECT_NE(screen.find("D:\\Y.C"), std::string::npos) << screen;

  on_terminal(tree, bin + " D: '*.C' -f > out.txt 2> err.txt");
  std::string err = read_file(tree.path("err.txt"));
  EXPECT_EQ(err.find(" directories, "), std::string::npos) << err;
  EXPECT_EQ(err.find('\033'), std::string::npos);
}

}  // namespace
