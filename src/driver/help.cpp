// The help screens: the usage text, the flag help and the examples, shown
// when the program is started without any argument.

#include <array>
#include <cstdio>
#include <span>

#include "driver/driver.h"

namespace {

// The texts of each screen, written in order.  The first three screens end
// with the prompt for the pause that follows them.

// Screen 1: usage.
constexpr std::array<const char*, 14> usage_screen = {
    "\nUsage is:\nTrawlex [[path] ... file.ext ...] ...] [-FLAGS]\n",
    "Flags: [-F] [-H] [-A] [-Ootfi] [-D[mdy1][-mdy2]] [-S[low][-high] [-R{+|-}]\n",
    "\nScans all directories for file.ext ...  Multiple names may be specified.\n",
    "Unix style wildcards are permitted in file names.  File names should NOT\n",
    "include path or drive.  Path names may include drive letter.  Path names may \n",
    "appear intermixed with file names.  Directory names should NOT include file.\n",
    "names.  When present, a directory name limits searching for all subsequent file\n",
    "names to the specified drive and directory until a new directory name is\n",
    "specified.  Returns 0 if any files found, else 1.\n",
    " \n",
    "d:\\path limits search to specified path.  If omitted, default drive searched\n",
    "If more than one path precedes a list of files, all paths are searched for the\n",
    "specified files.\n",
    " \nPlease Press Return\n",
};

// Screen 2: the flags.
constexpr std::array<const char*, 19> flags_screen = {
    "TRAWLEX Flags:\n\n",
    "-F -- output a list of pathnames to each file found.  If omitted, output report\n",
    "-H -- Hidden/System files only.\n",
    "-A -- Archived files only.\n",
    "-Ootfi -- Send output to file otfi.\n",
    "-D[mdy1][-mdy2] -- Only select files with filedates between mdy1-mdy2\n",
    "        Specify dates as mmddyy.  If mdy1 omitted, look for dates <= mdy2.\n",
    "        If mdy2 omitted, look for dates >= mdy1.\n",
    "        You may use () to indicate todays date.  Use (n) for todays date\n",
    "        plus n days, (nM) for todays date plus n months, (nY) for todays\n",
    "        plus n years.  Use (-n) for todays date minus n days, (-nM) for\n",
    "        todays date -n months, (-nY) for todays date minus n years.\n",
    "        Any date earlier than 1/1/1980 is automatically translated to 1/1/1980.\n",
    "-S[low][-high] -- Only select files with file size between low-high\n",
    "        Specify low, high in bytes.  If low omitted, look for sizes <= high.\n",
    "        If high omitted, look for sizes >= low.\n",
    "-R- --  Turn off recursion.  Only look in specified directory.\n",
    "-R+ --  Turn on recursion.  Look in all subdirectories (default).\n",
    " \nPlease Press Return\n",
};

// Screen 3: examples.
constexpr std::array<const char*, 14> examples_screen = {
    "\nExamples:\n",
    "Search for all .BAK files and output a list of files to bakfiles.dat\n",
    "TRAWLEX *.BAK -f -obakfiles.dat    -OR- TRAWLEX *.BAK -f >bakfiles.dat\n\n",
    "Search for all .BAK files in current directory\n",
    "TRAWLEX *.BAK -f -r-\n\n",
    "Search for all .C files in the C:\\MSC or the D:\\BORLANDC directories\n",
    "TRAWLEX C:\\MSC *.C D:\\BORLANDC *.C -OR- TRAWLEX C:\\MSC D:\\BORLANDC *.C\n\n",
    "Search for all files no more than 180 days old on drives C:, D: and E:\n",
    "TRAWLEX C: D: E: * -d(-180)\n\n",
    "Search for all files at least 180 days old on drives C:, D: and E:\n",
    "TRAWLEX C: D: E: * -d-(-180)\n\n",
    "Search for all files between 15 and 18 months old on the current drive.\n",
    "TRAWLEX \\ * -d(-18m)-(-15m)\n\n",
    " \nPlease Press Return\n",
};

// Screen 4: the last examples.
constexpr std::array<const char*, 4> last_examples_screen = {
    "Search for all files less than 7 days old that are larger than 1MB on drive C:.\n",
    "TRAWLEX C: * -d(-7d) -s1000000\n\n",
    "SEARCH for all files on drive C less 33 bytes long.\n",
    "TRAWLEX C: * -s-32\n",
};

void write_screen(std::span<const char* const> texts) {
  for (const char* text : texts) std::fputs(text, stderr);
}

// Waits for the user: takes one character of standard input and drops it.
// At the end of the input it returns at once, so the screens follow each
// other without waiting.
void pause_screen() { static_cast<void>(std::getchar()); }

}  // namespace

void show_help_screens() {
  write_screen(usage_screen);
  pause_screen();
  write_screen(flags_screen);
  pause_screen();
  write_screen(examples_screen);
  pause_screen();
  write_screen(last_examples_screen);
}
