// End-to-end robustness: walks while another process changes the tree,
// directories that cannot be read, names that are not plain text, a very
// large directory, and hostile command lines.  Every run must end in order
// (status 0 or 1, no sanitizer report, not killed by the harness's timeout),
// list everything that existed throughout, and write nothing twice unless
// two patterns select it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "harness.h"

namespace {

using lines = std::vector<std::string>;

// The first and last part of a long text, for failure messages.
std::string excerpt(const std::string& s) {
  if (s.size() <= 1200) return s;
  return s.substr(0, 600) + "\n[... " + std::to_string(s.size() - 1200) + " bytes ...]\n" +
         s.substr(s.size() - 600);
}

// The run ended in order: status 0 or 1, neither sanitizer spoke, and the
// harness did not have to kill it.
void expect_orderly(const run_result& r) {
  EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << excerpt(r.err);
  for (const char* report :
       {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error", "[killed after timeout]"})
    EXPECT_EQ(r.err.find(report), std::string::npos) << report << "\n" << excerpt(r.err);
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

lines split_lines(const std::string& text) {
  lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The full DOS paths of a report whose directory texts begin with "D:\" and
// whose names hold no blank: each header line names the directory of the
// columns below it, and each column starts with its name.
lines report_paths(const std::string& out) {
  lines paths;
  std::string dir;
  for (const std::string& line : split_lines(out)) {
    if (line.empty()) continue;
    if (line.rfind("D:\\", 0) == 0) {
      dir = line;
      continue;
    }
    for (std::size_t at = 0; at < line.size();) {
      std::size_t bar = line.find(" | ", at);
      std::string column = line.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
      std::size_t name_at = column.find_first_not_of(' ');
      if (name_at != std::string::npos) {
        std::string name = column.substr(name_at, column.find(' ', name_at) - name_at);
        paths.push_back(dir + (dir.size() == 3 ? "" : "\\") + name);
      }
      if (bar == std::string::npos) break;
      at = bar + 3;
    }
  }
  return paths;
}

// "D:\" and the path below the fixture's root with "\" for "/".
std::string dos_path(const std::string& rel) {
  std::string p = "D:\\" + rel;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

class robustness : public drive_d_test {
 protected:
  void SetUp() override {
    drive_d_test::SetUp();
    opts.timeout_seconds = 30;
  }
};

// ---------------------------------------------------------------------------
// A tree that changes while it is walked.

// Changes the tree below `root` from a thread of its own until stopped:
// files come and go next to the stable files, and directories below churn/
// are made, filled, renamed, turned into a link back to the root or into a
// plain file, made unreadable, and removed.  No file name is used twice,
// and every path at which a file might be seen is recorded before the file
// can be seen there.
class churner {
 public:
  churner(std::string root, int stable_dirs) : root_(std::move(root)), stable_dirs_(stable_dirs) {}
  ~churner() { stop(); }

  void start() {
    thread_ = std::thread([this] {
      for (unsigned long n = 0; !stop_; ++n) step(n);
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool may_have_seen(const std::string& dos) {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_.count(dos) != 0;
  }
  unsigned long steps() const { return steps_; }

 private:
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  void record(const std::string& rel) {
    std::lock_guard<std::mutex> lock(mutex_);
    made_.insert(dos_path(rel));
  }
  void make_file(const std::string& rel) {
    record(rel);
    int fd = open(at(rel).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) close(fd);
  }
  // The files of churn/<from> may also be seen below churn/<to>.
  bool rename_dir(const std::string& from, const std::string& to) {
    for (const char* f : {"f0.TMP", "f1.TMP", "f2.TMP", "s/g.TMP"}) record("churn/" + to + "/" + f);
    return rename(at("churn/" + from).c_str(), at("churn/" + to).c_str()) == 0;
  }
  // chmod of a directory only: some names are links to the root by now.
  void chmod_dir(const std::string& rel, mode_t mode) {
    struct stat st;
    if (lstat(at(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) chmod(at(rel).c_str(), mode);
  }
  void remove_tree(const std::string& rel) {
    chmod_dir(rel, 0755);
    std::error_code ec;
    std::filesystem::remove_all(at(rel), ec);
  }

  void step(unsigned long n) {
    const std::string id = std::to_string(n);
    // Next to the stable files.
    const std::string stable = "stable/d" + std::to_string(n % stable_dirs_) + "/";
    make_file(stable + "t" + id + ".TMP");
    if (n >= 30)
      unlink(at("stable/d" + std::to_string((n - 30) % stable_dirs_) + "/t" + std::to_string(n - 30) + ".TMP")
                 .c_str());

    // A new directory with files and a subdirectory.
    const std::string c = "churn/c" + id;
    mkdir(at(c).c_str(), 0755);
    for (const char* f : {"/f0.TMP", "/f1.TMP", "/f2.TMP"}) make_file(c + f);
    mkdir(at(c + "/s").c_str(), 0755);
    make_file(c + "/s/g.TMP");

    if (n >= 1 && n % 3 == 0) rename_dir("c" + std::to_string(n - 1), "r" + std::to_string(n - 1));
    if (n >= 2 && n % 5 == 0) {
      // A directory turns into a link to the root: a walker that followed
      // it would list the stable files again below churn/.
      const std::string name = std::to_string(n - 2);
      if (rename_dir("c" + name, "x" + name)) {
        [[maybe_unused]] int made = symlink(root_.c_str(), at("churn/c" + name).c_str());
      }
    }
    if (n >= 3 && n % 7 == 0) {
      // A directory turns into a plain file of the same name.
      const std::string name = std::to_string(n - 3);
      if (rename_dir("c" + name, "y" + name)) make_file("churn/c" + name);
    }
    if (n >= 4) {
      // Unreadable for a while (a fault only for a walker that is not root).
      chmod_dir("churn/c" + std::to_string(n - 4), n % 2 ? 0 : 0755);
    }
    if (n >= 12) {
      const std::string old = std::to_string(n - 12);
      for (const char* prefix : {"churn/c", "churn/r", "churn/x", "churn/y"}) remove_tree(prefix + old);
    }
    steps_ = n + 1;
  }

  const std::string root_;
  const int stable_dirs_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned long> steps_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::set<std::string> made_;
};

TEST_F(robustness, walk_under_churn_lists_every_stable_file_once_per_pattern) {
  constexpr int stable_dirs = 20;
  std::set<std::string> stable;
  for (int d = 0; d < stable_dirs; ++d) {
    const std::string dir = "stable/d" + std::to_string(d);
    tree.file(dir + "/top.DAT");
    stable.insert(dos_path(dir + "/top.DAT"));
    for (int e = 0; e < 3; ++e) {
      for (int f = 0; f < 25; ++f) {
        const std::string rel = dir + "/e" + std::to_string(e) + "/f" + std::to_string(f) + ".DAT";
        tree.file(rel);
        stable.insert(dos_path(rel));
      }
    }
  }
  tree.dir("churn");

  churner churn(tree.root(), stable_dirs);
  churn.start();
  // Let the churn get going: every kind of change has happened once.
  while (churn.steps() < 20) std::this_thread::yield();
  for (int round = 0; round < 24; ++round) {
    const bool list_mode = round % 2 == 0;
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + (list_mode ? ", list" : ", report"));
    std::vector<std::string> args{"D:\\", "*", "*.DAT"};
    if (list_mode) args.push_back("-f");
    run_result r = run(args);
    expect_orderly(r);
    EXPECT_EQ(r.status, 0);

    std::map<std::string, int> seen;
    for (const std::string& p : list_mode ? split_lines(r.out) : report_paths(r.out)) ++seen[p];
    // Each stable file once under each of the two patterns.
    lines wrong;
    for (const std::string& s : stable)
      if (seen[s] != 2) wrong.push_back(s + " written " + std::to_string(seen[s]) + " times");
    // Everything else is a churn file that could have been there, once.
    for (const auto& [path, times] : seen) {
      if (stable.count(path)) continue;
      if (!churn.may_have_seen(path) || times != 1)
        wrong.push_back(path + " written " + std::to_string(times) + " times");
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong paths, first: " << wrong.front();
  }
  churn.stop();
}

TEST_F(robustness, unreadable_directories_are_passed_over) {
  if (running_windows_build()) GTEST_SKIP() << "Wine runs as the prefix's owner: no unprivileged run";
  // Permissions do not stop root: the program runs as a user they do stop,
  // who must reach everything but the three locked directories.
  if (!can_run_unprivileged()) GTEST_SKIP() << "cannot run the program as an unprivileged user";
  opts.unprivileged = true;
  for (const char* open_dir : {".", "a", "b", "c", "d", "d/deep"}) tree.dir(open_dir, 0755);
  tree.file("a/ok.TXT");
  tree.file("a/locked/x.TXT");
  tree.file("b/noread/y.TXT");
  tree.file("c/nosearch/z.TXT");
  tree.file("d/deep/w.TXT");
  tree.dir("a/locked", 0);
  tree.dir("b/noread", 0311);    // may be entered, not listed
  tree.dir("c/nosearch", 0644);  // may be listed, not entered
  for (bool list_mode : {true, false}) {
    SCOPED_TRACE(list_mode ? "list" : "report");
    std::vector<std::string> args{"D:", "*"};
    if (list_mode) args.push_back("-f");
    run_result r = run(args);
    expect_orderly(r);
    EXPECT_EQ(r.status, 0);
    std::set<std::string> got;
    for (const std::string& p : list_mode ? split_lines(r.out) : report_paths(r.out)) got.insert(p);
    EXPECT_TRUE(got.count("D:\\a\\ok.TXT"));
    EXPECT_TRUE(got.count("D:\\d\\deep\\w.TXT"));
    EXPECT_FALSE(got.count("D:\\a\\locked\\x.TXT"));
    EXPECT_FALSE(got.count("D:\\b\\noread\\y.TXT"));
  }
}

// ---------------------------------------------------------------------------
// Names that are not plain text.

TEST_F(robustness, names_with_odd_bytes_are_listed_as_they_are) {
  if (running_windows_build())
    GTEST_SKIP()
        << "Windows names are UTF-16: bytes that are not UTF-8 reach the program as Wine's replacements";
  const lines names = {
      "\xff\xfe.TXT",   // not UTF-8
      "caf\xe9.TXT",    // Latin-1
      "\x80",           // a lone continuation byte, no extension
      "tab\there.TXT",  // control characters
      "ctl\x01\x1f.TXT",
      "-f.TXT",  // looks like a flag
      "sp ace.TXT",
      " lead",
      "*star?.TXT",  // the matcher's own characters
      "[br]-.TXT",
      "...",
      std::string(255, 'N'),  // the longest name a directory holds
  };
  lines expected;
  for (const std::string& n : names) {
    tree.file(n);
    expected.push_back("D:\\" + n);
  }
  tree.file("d\xff\xfe/in.TXT");
  tree.file("%s%n%x/fmt%d.TXT");
  expected.push_back("D:\\d\xff\xfe\\in.TXT");
  expected.push_back("D:\\%s%n%x\\fmt%d.TXT");
  std::sort(expected.begin(), expected.end());

  run_result all = run({"D:", "*", "-f"});
  expect_orderly(all);
  EXPECT_EQ(sorted_lines(all.out), expected);

  struct row {
    std::vector<std::string> args;
    lines expected;
  };
  const row rows[] = {
      {{"D:", "\xff*", "-f"}, {"D:\\\xff\xfe.TXT"}},
      {{"D:", "CAF\xe9.txt", "-f"}, {"D:\\caf\xe9.TXT"}},  // ASCII letters fold, the rest stays
      {{"D:", "caf\xc9.TXT", "-f"}, {}},
      {{"D:", "\\*star\\?.TXT", "-f"}, {"D:\\*star?.TXT"}},
      {{"D:", "\\[br]-.TXT", "-f"}, {}},  // "\[" still opens a set
      {{"D:", "[[]br]-.TXT", "-f"}, {"D:\\[br]-.TXT"}},
      {{"D:\\d\xff\xfe", "*", "-f"}, {"D:\\D\xff\xfe\\in.TXT"}},
      {{"D:", "-f.TXT", "NONE", "-f"}, {"D:\\-f.TXT"}},  // not a flag: a name follows it
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args[1]);
    run_result res = run(r.args);
    expect_orderly(res);
    EXPECT_EQ(sorted_lines(res.out), r.expected);
  }

  // The report writes a directory text holding "%" as it is.
  run_result report = run({"D:\\%s%n%x", "*"});
  expect_orderly(report);
  EXPECT_EQ(report.out.substr(0, 14), "\nD:\\%S%N%X\n   ");
  EXPECT_NE(report.out.find("fmt%d.TXT"), std::string::npos) << report.out;
}

// ---------------------------------------------------------------------------
// A directory of 200,000 entries.

TEST_F(robustness, directory_of_200000_files_is_listed_whole) {
  constexpr int count = 200000;
  tree.dir("BIG");
  int dir = open(tree.path("BIG").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  lines expected;
  expected.reserve(count);
  // Mostly hard links (a directory entry is made faster that way), each
  // 50,000 of them to a new empty file.
  char name[16];
  char target[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "F%06d.TXT", i);
    if (i % 50000 == 0) std::snprintf(target, sizeof target, "%s", name);
    if (i % 50000 == 0 || linkat(dir, target, dir, name, 0) != 0) {
      int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fd, 0) << name;
      close(fd);
    }
    expected.push_back(std::string("D:\\BIG\\") + name);
  }
  close(dir);

  // The own matcher, then the platform's rules over the same directory.
  run_result all = run({"D:\\BIG", "*", "-f"});
  expect_orderly(all);
  EXPECT_EQ(all.status, 0);
  lines got = sorted_lines(all.out);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the listing differs from the 200,000 names";

  run_result half = run({"D:\\BIG", "F1?????.TXT", "-f"});
  expect_orderly(half);
  lines got_half = sorted_lines(half.out);
  EXPECT_TRUE(got_half == lines(expected.begin() + 100000, expected.end()))
      << got_half.size() << " lines for F1?????.TXT";
}

// ---------------------------------------------------------------------------
// Hostile command lines.

class hostile : public robustness {
 protected:
  const lines all_files{"D:\\A.TXT", "D:\\sub\\B.TXT", "D:\\sub\\deeper\\C.BAK"};
  const lines sub_files{"D:\\SUB\\B.TXT", "D:\\SUB\\deeper\\C.BAK"};

  void SetUp() override {
    robustness::SetUp();
    opts.timeout_seconds = 15;
    // Dated in the past, so that "today" selects none of them.
    tree.file("A.TXT", 10, utc(1991, 1, 2));
    tree.file("sub/B.TXT", 2000, utc(1991, 1, 2));
    tree.file("sub/deeper/C.BAK", 300000, utc(1991, 1, 2));
  }
};

TEST_F(hostile, huge_arguments) {
  if (running_windows_build()) GTEST_SKIP() << "a Windows command line holds at most 32767 characters";
  struct row {
    std::string what;
    std::vector<std::string> args;
    lines expected;  // list output, sorted
  };
  const row rows[] = {
      {"100,000-character name", {"D:", std::string(100000, 'A'), "-f"}, {}},
      {"100,000 stars", {"D:", std::string(100000, '*'), "-f"}, all_files},
      {"star and question mark, 50,000 times: more characters than any name",
       {"D:", repeat("*?", 50000), "-f"},
       {}},
      {"100,000 opening brackets", {"D:", std::string(100000, '['), "-f"}, {}},
      {"stars and brackets", {"D:", repeat("*[", 30000), "-f"}, {}},
      {"unclosed ranges", {"D:", repeat("[a-", 30000), "-f"}, {}},
      {"100,000 backslashes and a star", {"D:", std::string(100000, '\\') + "*", "-f"}, {}},
      {"100,000 opening parentheses", {"D:", std::string(100000, '('), "-f"}, {}},
      {"100,000 backslashes: a network name, no directory",
       {std::string(100000, '\\'), "*", "-f"},
       all_files},
      {"./ 50,000 times, then sub", {repeat("./", 50000) + "sub", "*", "-f"}, sub_files},
      {"sub and ../sub, 14,000 times", {"sub/" + repeat("../sub/", 14000), "*", "-f"}, sub_files},
      {"a/ 50,000 times: too long for a path", {repeat("a/", 50000), "-f"}, {}},
      {"../ 30,000 times: above the root, no directory", {repeat("../", 30000), "*", "-f"}, all_files},
      {"-D and 100,000 opening parentheses: later than today",
       {"D:", "*", "-f", "-D" + std::string(100000, '(')},
       {}},
      {"-D and 100,000 digits", {"D:", "*", "-f", "-D" + std::string(100000, '9')}, {}},
      {"-S and 100,000 digits", {"D:", "*", "-f", "-S" + std::string(100000, '9')}, {}},
      {"-S- and 100,000 digits", {"D:", "*", "-f", "-S-" + std::string(100000, '9')}, all_files},
      {"-O and a 100,000-character name", {"D:", "*", "-f", "-O" + std::string(100000, 'o')}, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    run_result res = run(r.args);
    expect_orderly(res);
    if (r.what.starts_with("-O")) {
      EXPECT_EQ(res.status, 1);
      continue;
    }
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(sorted_lines(res.out), r.expected);
  }
}

TEST_F(hostile, pattern_of_100000_question_marks) {
  // Matched by the platform's rules, as the pattern holds neither "*" nor
  // "[": each "?" takes a character or, at a "." or the end, none (never
  // the "." itself), so with ".???" after them every name matches.  The
  // cost must stay linear in the pattern's length.  (30000 on Windows,
  // whose command line holds at most 32767 characters)
  run_result r = run({"D:", std::string(running_windows_build() ? 30000 : 100000, '?') + ".???", "-f"});
  expect_orderly(r);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sorted_lines(r.out), all_files);
}

TEST_F(hostile, malformed_date_and_size_values) {
  const lines date_values = {"",
                             "(",
                             "()",
                             "(-",
                             "((((((((((((((((((((",
                             ")",
                             "-",
                             "--",
                             "-(",
                             "-)",
                             "-(-",
                             "1",
                             "12",
                             "12345",
                             "99999999",
                             "00000000000000",
                             "(99999999999999999999Y)",
                             "(-99999999999M)",
                             "(-99999999999999999999)",
                             "(9223372036854775807)",
                             "(+)",
                             "(M",
                             "(Y)",
                             "( - 5 d)",
                             "(\t5)",
                             "(5)-",
                             "(5)--",
                             "(5)-(",
                             "0-",
                             "0-0-0",
                             "\xff",
                             "(\xff)",
                             "-\xff",
                             "(-1)(-2)-(-3)",
                             "123199-(",
                             "01019",
                             "0101~~",
                             "9999999999"};
  const lines size_values = {"",
                             "-",
                             "--",
                             "---",
                             "+",
                             "+-",
                             "-+",
                             " -",
                             "\t",
                             "-+5",
                             "1-2-3",
                             "99999999999999999999999",
                             "-99999999999999999999",
                             "-18446744073709551616",
                             "9223372036854775807",
                             "-9223372036854775808",
                             "4294967296",
                             "-4294967295",
                             "\xff",
                             "- 5",
                             "-\t7",
                             "0x10",
                             "1e9"};
  for (const std::string& v : date_values) {
    SCOPED_TRACE("-D" + v);
    run_result r = run({"D:", "*", "-f", "-D" + v});
    expect_orderly(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_of(r.err, "Searching for files "), 1u) << r.err;
  }
  for (const std::string& v : size_values) {
    SCOPED_TRACE("-S" + v);
    run_result r = run({"D:", "*", "-f", "-S" + v});
    expect_orderly(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_of(r.err, "Searching for file sizes "), 1u) << r.err;
  }
}

// Every text of up to `length` characters over `alphabet`.
lines every_text(const std::string& alphabet, int length) {
  lines out{""};
  for (std::size_t from = 0, n = 0; n < std::size_t(length); ++n) {
    std::size_t to = out.size();
    for (std::size_t i = from; i < to; ++i)
      for (char c : alphabet) out.push_back(out[i] + c);
    from = to;
  }
  return out;
}

TEST_F(hostile, every_short_date_and_size_shape_in_one_run_each) {
  // One flag per shape; each must be confirmed by its own line.
  const lines date_shapes = every_text("(-)09MYd +", 3);
  const lines size_shapes = every_text("-+ \t09", 4);
  for (const auto& [letter, shapes, confirmation] :
       {std::tuple{"-D", &date_shapes, "Searching for files "},
        std::tuple{"-S", &size_shapes, "Searching for file sizes "}}) {
    SCOPED_TRACE(letter);
    std::vector<std::string> args{"D:", "*", "-f"};
    for (const std::string& s : *shapes) args.push_back(letter + s);
    run_result r = run(args);
    expect_orderly(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(count_of(r.err, confirmation), shapes->size());
  }
}

TEST_F(hostile, thousands_of_arguments) {
  // A Windows command line holds at most 32767 characters: 1,000 there.
  const std::size_t many = running_windows_build() ? 1000 : 5000;
  {
    SCOPED_TRACE("5,000 patterns: each file once per pattern");
    std::vector<std::string> args{"D:"};
    args.insert(args.end(), many, "*");
    args.push_back("-f");
    run_result r = run(args);
    expect_orderly(r);
    lines got = split_lines(r.out);
    EXPECT_EQ(got.size(), many * all_files.size());
    for (const std::string& f : all_files)
      EXPECT_EQ(std::size_t(std::count(got.begin(), got.end(), f)), many) << f;
  }
  {
    SCOPED_TRACE("5,000 directories: each searched");
    std::vector<std::string> args(many, "D:\\sub\\deeper");
    args.insert(args.end(), {"*.BAK", "-f"});
    run_result r = run(args);
    expect_orderly(r);
    EXPECT_EQ(r.out, repeat("D:\\SUB\\DEEPER\\C.BAK\n", many));
  }
  {
    SCOPED_TRACE("5,000 names that match nothing, of every bracket and parenthesis");
    std::vector<std::string> args{"D:"};
    for (std::size_t i = 0; i < many; ++i) args.push_back(i % 2 ? "[" : "(");
    args.push_back("-f");
    run_result r = run(args);
    expect_orderly(r);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
  }
  {
    SCOPED_TRACE("5,000 flags");
    std::vector<std::string> args{"D:", "*"};
    for (std::size_t i = 0; i < many; ++i) args.push_back(i % 3 == 0 ? "-f" : i % 3 == 1 ? "-" : "-Z");
    run_result r = run(args);
    expect_orderly(r);
    EXPECT_EQ(sorted_lines(r.out), all_files);
  }
  // (On Windows the -O names would be taken on drive D:, and 2,000 of them
  // do not fit on a command line.)
  if (!running_windows_build()) {
    SCOPED_TRACE("2,000 output files");
    fixture_tree outs;
    std::vector<std::string> args{"D:", "*", "-f"};
    for (int i = 0; i < 2000; ++i) args.push_back("-O" + outs.path("out" + std::to_string(i)));
    run_result r = run(args);
    expect_orderly(r);
    if (r.status == 0) {
      // The leftmost file holds the results; the others stay empty.
      EXPECT_EQ(sorted_lines(read_file(outs.path("out0"))), all_files);
      EXPECT_EQ(std::filesystem::file_size(outs.path("out1999")), 0u);
    } else {
      // Out of descriptors: said so, and nothing searched.
      EXPECT_NE(r.err.find("Unable to Open "), std::string::npos);
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
