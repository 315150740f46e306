// Whole runs of run_trawlex: the flag scan, the grouping of arguments and
// the walks, over the drive table of the fixture drives (D current, with
// D:\DIR1 its current directory; C and O small), with "now" fixed and two
// helper threads.  Input: the arguments, one per line (an empty input is
// one empty argument, so the help screens, which read standard input, are
// never reached).
//
// So that a run never writes outside the fixture, the value of every -O flag
// is replaced by one of a few output names on drive O, chosen by its first
// character (or left empty, which cannot be opened).
//
// Checked: the status is 0 or 1; 1 comes with its message (the -O file
// cannot be opened or written, or the walk ran out of descriptors or
// memory); the banner is written first; no descriptor stays open after the
// run, so every -O file it opened has been closed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "driver/driver.h"
#include "fuzz_support.h"
#include "select/select.h"

namespace {

constexpr std::size_t max_arguments = 4096;
std::string out_folder;
const drive_table* drives = nullptr;

std::time_t fixed_clock() { return fuzz::fixed_now; }

bool is_output_flag(const std::string& a) {
  return a.size() >= 2 && a[0] == '-' && (a[1] == 'O' || a[1] == 'o');
}

// Replaces the value of every -O flag of the trailing flags (the ones the
// flag scan handles) with a name chosen by its first character.
void tame_output_flags(std::vector<std::string>& args) {
  std::size_t first_flag = args.size();
  while (first_flag > 1 && !args[first_flag - 1].empty() && args[first_flag - 1][0] == '-') --first_flag;
  for (std::size_t i = args.size(); i-- > first_flag;) {
    std::string& a = args[i];
    if (!is_output_flag(a)) continue;
    if (a.size() == 2) continue;  // "-O" alone cannot be opened
    switch (static_cast<unsigned char>(a[2]) % 5) {
      case 0: a = "-O" + out_folder + "/result.txt"; break;  // a host path
      case 1: a = "-OO:\\RESULT.TXT"; break;                 // through the drive map
      case 2: a = "-Oo:result.lst"; break;                   // drive-relative
      case 3: a = "-OO:\\NO\\SUCH\\DIR\\X"; break;           // cannot be created
      default: a = "-OQ:\\X"; break;                         // no such drive
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fuzz::fixture_drive& f = fuzz::setup_fixture_drive();
  out_folder = f.o_root;
  drives = &fuzz::fixture_drives();
  date_clock = fixed_clock;
  // Helpers of the walk on every run, the same number on every machine.
  setenv("TRAWLEX_THREADS", "2", 1);
  unsetenv("TRAWLEX_PATHS");
  fuzz::check(current_drive_letter(*drives) == 'D', "the fixture drive D is not current");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"trawlex"};
  for (std::size_t at = 0; args.size() <= max_arguments;) {
    std::size_t end = in.find('\n', at);
    std::string_view a = in.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    std::string arg(a);
    if (std::size_t zero = arg.find('\0'); zero != std::string::npos) arg.resize(zero);
    args.push_back(std::move(arg));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  tame_output_flags(args);

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  fuzz::captured_stream err;
  int status;
  {
    fuzz::swapped_streams quiet(fuzz::null_stream(), err.stream());
    status = run_trawlex(int(args.size()), argv.data(), *drives);
  }
  std::string_view messages = err.text();
  fuzz::check(status == 0 || status == 1, "status is neither 0 nor 1");
  fuzz::check(messages.starts_with("TRAWLEX"), "the banner does not come first");
  if (status == 1)
    fuzz::check(messages.find("Unable to Open ") != std::string_view::npos ||
                    messages.find("Unable to Write ") != std::string_view::npos ||
                    messages.find("Too many open files\n") != std::string_view::npos ||
                    messages.find("Insufficient memory\n") != std::string_view::npos,
                "status 1 without its message");
  const std::string left_open = fuzz::open_descriptors(fuzz::setup_fixture_drive().base);
  fuzz::check(left_open.empty(), "a descriptor was left open", left_open);
  return 0;
}
