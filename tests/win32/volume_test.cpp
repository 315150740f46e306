// The Windows volume and host facade on a real (Wine) drive: a tree made
// in a temporary folder of drive C by Windows' own calls, so that the
// attributes and times are Windows' view of them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/win32_convert.h"
#include "host/win32_streams.h"
#include "volume/host.h"
#include "volume/win32/win32_volume.h"

namespace {

using win32::to_utf16;
using win32::to_utf8;

// Removes a tree, read-only entries included.
void remove_tree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  // A path that does not exist gives no search handle and skips the loop, so SetUp can call this
  // on a tree that was never made.
  HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      // Every folder lists itself and its parent; following either would recurse without end or
      // climb out of the tree.
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      // Windows refuses to delete a read-only entry, so the attributes are reset before the entry
      // is touched, a folder's as well as a file's.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        remove_tree(child);
      else
        DeleteFileW(child.c_str());
    } while (FindNextFileW(h, &data));
    // The search handle is closed before the folder is removed, since an open one would keep the
    // folder in use.
    FindClose(h);
  }
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(path.c_str());
}

// Converts by the daylight saving rule in force on the given date, not by today's offset. Under
// TZ=Europe/Paris, 2001-07-01 12:00 becomes 10:00 UTC and 2001-02-03 04:05:06 becomes 03:05:06
// UTC, and the volume must turn both back into the local times given here.
FILETIME filetime_of_local(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  // The third member is the day of the week, which the conversion to a FILETIME ignores, so 0 will
  // do for any date.
  SYSTEMTIME local{year, month, 0, day, hour, minute, second, 0}, utc;
  EXPECT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc));
  FILETIME t;
  EXPECT_TRUE(SystemTimeToFileTime(&utc, &t));
  return t;
}

// A tree under %TEMP%:
//   Docs\            hidden, system
//     a.txt          5 bytes, written 2001-02-03 04:05:06 local time
//     summer.txt     written 2001-07-01 12:00:00 local time
//     Secret.txt     hidden, system, read-only
//     big.bin        5 GiB (sparse)
//     old.txt        written in 1970
//   Caf\u00e9\             non-ASCII name
//   ReadOnly\        read-only folder
//   plain.txt
class win32_tree : public ::testing::Test {
 protected:
  // The order matters: contents first, then write times, and attributes last, because a read-only
  // or hidden file can no longer be opened the way the helpers open it.
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(n, 3u);
    wchar_t full[MAX_PATH + 1];
    // %TEMP% may be spelled with 8.3 short names. The tests compare host paths with below_, and
    // the volume answers with long names, so the root is made long first.
    n = GetLongPathNameW(temp, full, MAX_PATH + 1);
    ASSERT_GT(n, 3u);
    // volume_ is fixed to drive C, and the cut of three characters for below_ relies on a root
    // that starts with "C:\".
    ASSERT_EQ(L'C', full[0]);
    static int serial = 0;
    root_ = std::wstring(full, n);
    if (root_.back() != L'\\') root_ += L'\\';
    // The process id keeps test programs running side by side apart, and the serial number does
    // the same for the tests within one process.
    root_ += L"trawlex-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
    // An earlier run with the same process id may have left its tree behind, and CreateDirectoryW
    // fails on an existing folder.
    remove_tree(root_);
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    // The tree's path on drive C, below its root.
    below_ = to_utf8(std::wstring_view(root_).substr(3));

    dir(L"Docs");
    file(L"Docs\\a.txt", "hello");
    FILETIME t = filetime_of_local(2001, 2, 3, 4, 5, 6);
    set_time(L"Docs\\a.txt", t);
    file(L"Docs\\summer.txt", "");
    set_time(L"Docs\\summer.txt", filetime_of_local(2001, 7, 1, 12, 0, 0));
    file(L"Docs\\Secret.txt", "");
    file(L"Docs\\old.txt", "");
    // The low half comes first in a FILETIME. The date lies before 1980, the first year a DOS date
    // can hold, so the listing has to clamp it.
    set_time(L"Docs\\old.txt", FILETIME{0xD53E8000u, 0x019DB1DEu});  // 1970-01-01 UTC
    // 5 * 2^30 is 5368709120, which does not fit in 32 bits, so a size taken from the low half
    // alone would come out as 1 GiB.
    sparse(L"Docs\\big.bin", 5ull << 30);
    attributes(L"Docs\\Secret.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY);
    attributes(L"Docs", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    dir(L"Caf\u00e9");
    dir(L"ReadOnly");
    attributes(L"ReadOnly", FILE_ATTRIBUTE_READONLY);
    file(L"plain.txt", "x");
  }
  void TearDown() override { remove_tree(root_); }

  std::wstring at(const std::wstring& relative) const { return root_ + L"\\" + relative; }
  // Gives a path as the volume takes it: no drive letter and no leading backslash. An empty
  // relative path means the tree's own folder, without a trailing backslash.
  std::string on_drive(std::string_view relative) const {
    return relative.empty() ? below_ : below_ + "\\" + std::string(relative);
  }
  void dir(const std::wstring& relative) { ASSERT_TRUE(CreateDirectoryW(at(relative).c_str(), nullptr)); }
  void file(const std::wstring& relative, std::string_view text) {
    // Nothing is shared while the file is written, so the handle must be closed before the volume
    // or another helper opens it. CREATE_ALWAYS also gives the file its archive bit, which the
    // listing test expects on a.txt.
    HANDLE h = CreateFileW(at(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD written;
    WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(h);
  }
  // Gives the file its size by moving the end-of-file mark; no data is written.
  void sparse(const std::wstring& relative, std::uint64_t size) {
    HANDLE h = CreateFileW(at(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(size);
    EXPECT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
  }
  void set_time(const std::wstring& relative, FILETIME t) {
    // The right to write attributes is all that SetFileTime needs, and backup semantics would let
    // the same call open a folder.
    HANDLE h = CreateFileW(at(relative).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // The null pointers leave the creation and access times alone; only the write time is set.
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &t));
    CloseHandle(h);
  }
  void attributes(const std::wstring& relative, DWORD attr) {
    ASSERT_TRUE(SetFileAttributesW(at(relative).c_str(), attr));
  }

  // The entries of the tree's directory `relative`, by name.
  std::map<std::string, listed_entry> list(std::string_view relative, listing& store) {
    // Returns an empty map if the folder does not open. The checks are EXPECT because a fatal
    // gtest assertion cannot stand in a function that returns a value. The caller supplies the
    // listing and keeps it for as long as it uses the entries.
    open_error error;
    dir_ptr d = volume_.open_path(on_drive(relative), &error);
    std::map<std::string, listed_entry> entries;
    EXPECT_NE(nullptr, d);
    if (!d) return entries;
    EXPECT_TRUE(volume_.read(*d, store));
    // The cursor starts at 0 and next() moves it on, returning false after the last entry.
    std::size_t pos = 0;
    listed_entry e;
    while (store.next(&pos, &e)) entries[std::string(e.name)] = e;
    return entries;
  }

  std::wstring root_;
  std::string below_;
  win32::win32_volume volume_{'C', code_page()};
};

TEST_F(win32_tree, ListingCarriesEveryDetail) {
  listing store;
  auto entries = list("Docs", store);
  // The map sorts names by byte value, so "Secret.txt" comes before "a.txt" because capitals
  // precede small letters. The check says nothing about the volume's own listing order.
  std::vector<std::string> names;
  for (const auto& [name, e] : entries) names.push_back(name);
  EXPECT_EQ((std::vector<std::string>{"Secret.txt", "a.txt", "big.bin", "old.txt", "summer.txt"}),
            names);  // no "." or ".."

  for (const auto& [name, e] : entries) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(e.has_details);
    EXPECT_TRUE(e.details.words_ready);
    EXPECT_EQ(entry_kind::file, e.kind);
  }
  // A missing name would be inserted as an empty entry by operator[], so the checks below would
  // fail rather than crash. References into a map survive such insertions.
  const auto& a = entries["a.txt"].details;
  EXPECT_EQ(FILE_ARCHIVED, a.attr);
  EXPECT_EQ(5u, a.size);
  // A DOS date keeps years since 1980 from bit 9, the month from bit 5 and the day below: 21 * 512
  // + 2 * 32 + 3 = 10819, or 0x2A43.
  EXPECT_EQ(FDATE(((2001 - 1980) << 9) | (2 << 5) | 3), a.date);
  // A DOS time keeps the hour from bit 11, the minute from bit 5 and the seconds halved: 4 * 2048
  // + 5 * 32 + 3 = 8355, or 0x20A3.
  EXPECT_EQ(FTIME((4 << 11) | (5 << 5) | (6 / 2)), a.time);
  // By the time zone's rules for that date: summer time in July whatever
  // the season now (the tests run with TZ=Europe/Paris).
  EXPECT_EQ(FDATE(((2001 - 1980) << 9) | (7 << 5) | 1), entries["summer.txt"].details.date);
  EXPECT_EQ(FTIME(12 << 11), entries["summer.txt"].details.time);
  EXPECT_EQ(FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED, entries["Secret.txt"].details.attr);
  EXPECT_EQ(5ull << 30, entries["big.bin"].details.size);
  // 1970 is clamped to the first DOS day, and the time goes to 0 with it instead of keeping its
  // own hour.
  EXPECT_EQ(fdate_1980, entries["old.txt"].details.date);
  EXPECT_EQ(0, entries["old.txt"].details.time);

  listing top;
  auto root = list("", top);
  EXPECT_EQ(entry_kind::directory, root["Docs"].kind);
  EXPECT_EQ(FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM, root["Docs"].details.attr);
  // A folder's read-only bit is not shown (Wine does not keep it at all; Windows does).
  EXPECT_EQ(FILE_DIRECTORY, root["ReadOnly"].details.attr);
  EXPECT_EQ(1u, root.count("Caf\xc3\xa9"));
}

TEST_F(win32_tree, DetailsAreWhatTheListingHad) {
  listing store;
  auto entries = list("Docs", store);
  // The folder is opened a second time, so the entry is looked up through a handle other than the
  // one that listed it.
  open_error error;
  dir_ptr d = volume_.open_path(on_drive("Docs"), &error);
  ASSERT_NE(nullptr, d);
  entry_details got;
  ASSERT_TRUE(volume_.details(*d, entries["a.txt"], {true, true}, &got));
  EXPECT_EQ(entries["a.txt"].details.size, got.size);
  EXPECT_EQ(entries["a.txt"].details.date, got.date);
  EXPECT_EQ(entries["a.txt"].details.attr, got.attr);
}

TEST_F(win32_tree, PathsAreLookedUpByTheProgramsOwnCaseRule) {
  // Each path goes through both open_path and host_path. The found column is spelled as on the
  // disk, so host_path must return the stored case and not the caller's: "docs/" gives "Docs",
  // with the trailing slash dropped.
  struct row {
    std::string path;
    open_error error;
    std::string found;  // the host path's tail, as on the drive
  } rows[] = {
      {"Docs", open_error::none, "Docs"},
      {"DOCS", open_error::none, "Docs"},
      {"docs/", open_error::none, "Docs"},
      {"Caf\xc3\xa9", open_error::none, "Caf\xc3\xa9"},
      {"cAF\xc3\xa9", open_error::none, "Caf\xc3\xa9"},
      {"CAF\xc3\x89", open_error::none, "Caf\xc3\xa9"},  // letters beyond ASCII fold, as Windows folds them
      {"caf\xc3\xa8", open_error::not_found, ""},
      {"Docs\\a.txt", open_error::not_a_directory, ""},
      {"Docs\\nothing", open_error::not_found, ""},
      {"nothing\\Docs", open_error::not_found, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    // Starts as a failure, so a successful open has to store none itself to pass.
    open_error error = open_error::failed;
    dir_ptr d = volume_.open_path(on_drive(r.path), &error);
    EXPECT_EQ(r.error, error);
    EXPECT_EQ(r.error == open_error::none, d != nullptr);
    char out[4096];
    bool found = volume_.host_path(on_drive(r.path), out, sizeof out);
    // host_path answers for folders only: Docs\a.txt exists, yet it fails here just as open_path
    // does.
    EXPECT_EQ(r.error == open_error::none, found);
    if (found) {
      EXPECT_EQ("C:\\" + on_drive(r.found), std::string(out));
    }
  }
}

TEST_F(win32_tree, ANameOfTwoHundredCjkCharactersIsListedWhole) {
  // 600 bytes of UTF-8, where a name of 255 UTF-16 units may take 765.  The
  // listing must hold the name as FindFirstFileW gives it; Wine keeps names
  // in the host's file system, which may shorten it (to 255 bytes on Linux).
  std::wstring wide;
  for (int i = 0; i < 200; ++i) wide += i < 100 ? L'\u4e2d' : L'\u6587';
  HANDLE h = CreateFileW((L"\\\\?\\" + at(L"Docs\\" + wide)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                         nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  WIN32_FIND_DATAW data;
  // The name is searched by its first character, which no other file in Docs has, so it is found
  // even if the file system shortened the rest.
  HANDLE find = FindFirstFileW((L"\\\\?\\" + at(L"Docs\\\u4e2d*")).c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, find);
  FindClose(find);
  const std::string stored = to_utf8(data.cFileName);
  if (stored.size() < 600) std::printf("note: the file system keeps %zu bytes of the name\n", stored.size());
  listing store;
  const std::map<std::string, listed_entry> entries = list("Docs", store);
  EXPECT_EQ(1u, entries.count(stored));
}

TEST_F(win32_tree, AShortNameFindsItsFolderAfterEveryLongName) {
  dir(L"A long folder name");
  wchar_t short_path[MAX_PATH + 1];
  DWORD n = GetShortPathNameW(at(L"A long folder name").c_str(), short_path, MAX_PATH + 1);
  // On success the length leaves out the terminating null, so it can serve as the length of the
  // view below.
  ASSERT_GT(n, 0u);
  std::wstring_view alias(short_path, n);
  // Keeps only the last component, as the folders above it may have been shortened too.
  alias = alias.substr(alias.rfind(L'\\') + 1);
  // Without a short name for the folder, Windows returns its long name, and there is nothing to
  // test.
  if (alias == L"A long folder name") GTEST_SKIP() << "this drive keeps no short names";
  open_error error;
  EXPECT_NE(nullptr, volume_.open_path(on_drive(to_utf8(alias)), &error));
  char out[4096];
  ASSERT_TRUE(volume_.host_path(on_drive(to_utf8(alias)), out, sizeof out));
  // The alias only serves to find the folder; the path that comes back carries the long name.
  EXPECT_EQ("C:\\" + on_drive("A long folder name"), std::string(out));
}

TEST_F(win32_tree, HostPathFailsWhenItDoesNotFit) {
  std::string want = "C:\\" + on_drive("Docs");
  // One byte more than the path, for the terminating null: this exact fit must succeed, and one
  // byte less must fail rather than cut the path short.
  std::vector<char> out(want.size() + 1);
  EXPECT_TRUE(volume_.host_path(on_drive("docs"), out.data(), out.size()));
  EXPECT_EQ(want, std::string(out.data()));
  EXPECT_FALSE(volume_.host_path(on_drive("docs"), out.data(), out.size() - 1));
}

TEST_F(win32_tree, OpenChildGivesTheAttributeWordOfADirectoryOnly) {
  open_error error;
  dir_ptr top = volume_.open_path(on_drive(""), &error);
  ASSERT_NE(nullptr, top);
  std::uint16_t attr = 0;
  dir_ptr docs = volume_.open_child(*top, "Docs", &attr, &error);
  ASSERT_NE(nullptr, docs);
  EXPECT_EQ(FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM, attr);
  listing store;
  EXPECT_TRUE(volume_.read(*docs, store));
  // The folder got from open_child can be read like one from open_path.
  EXPECT_GT(store.size(), 0u);

  // A file and a missing name both give null; only the error tells them apart.
  EXPECT_EQ(nullptr, volume_.open_child(*top, "plain.txt", &attr, &error));
  EXPECT_EQ(open_error::not_a_directory, error);
  EXPECT_EQ(nullptr, volume_.open_child(*top, "gone", &attr, &error));
  EXPECT_EQ(open_error::not_found, error);
}

TEST_F(win32_tree, PathsLongerThanMaxPathWork) {
  // Nested folders of 50 characters until the path is well past 260.
  std::wstring relative;
  std::string on;
  const std::wstring name(50, L'n');
  // The first round adds 50 characters and each later one 51, with the backslash, until root and
  // relative path together reach 600.
  while (root_.size() + relative.size() < 600) {
    relative += (relative.empty() ? L"" : L"\\") + name;
    // CreateDirectoryW makes only the last component, so the folders are made one level at a time.
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + at(relative)).c_str(), nullptr));
  }
  ASSERT_TRUE(CloseHandle(CreateFileW((L"\\\\?\\" + at(relative) + L"\\deep.txt").c_str(), GENERIC_WRITE, 0,
                                      nullptr, CREATE_ALWAYS, 0, nullptr)));
  open_error error;
  dir_ptr d = volume_.open_path(on_drive(to_utf8(relative)), &error);
  ASSERT_NE(nullptr, d);
  listing store;
  ASSERT_TRUE(volume_.read(*d, store));
  std::size_t pos = 0;
  listed_entry e;
  // The deepest folder holds this one file, and "." and ".." are not listed, so the first entry
  // must be it.
  ASSERT_TRUE(store.next(&pos, &e));
  EXPECT_EQ("deep.txt", e.name);
  // TearDown removes the tree by its plain path, which does not reach this deep, so the nested
  // folders go here, from the outermost down, with the prefix.
  remove_tree(L"\\\\?\\" + at(name));
}

TEST_F(win32_tree, ADirectoryLinkIsListedNeverEntered) {
  // The link is looked up again after the call, so a host that reports success without making one
  // is skipped too.
  if (!CreateSymbolicLinkW(at(L"link").c_str(), at(L"Docs").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      GetFileAttributesW(at(L"link").c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "this host makes no symbolic links";
  listing store;
  auto entries = list("", store);
  ASSERT_EQ(1u, entries.count("link"));
  // The target is a folder, but the entry is classed by the link itself.
  EXPECT_EQ(entry_kind::link, entries["link"].kind);
  EXPECT_TRUE(entries["link"].details.attr & FILE_REPARSE);
  open_error error;
  dir_ptr top = volume_.open_path(on_drive(""), &error);
  std::uint16_t attr;
  EXPECT_EQ(nullptr, volume_.open_child(*top, "link", &attr, &error));
}

// The bytes of a plain file, opened below its folder's handle: shared so
// that another program writes and deletes it meanwhile; a folder and a
// missing or empty file give none.
TEST_F(win32_tree, FileBytesAreThoseOfAPlainFileOnly) {
  open_error error;
  dir_ptr top = volume_.open_path(on_drive(""), &error);
  dir_ptr docs = volume_.open_path(on_drive("Docs"), &error);
  ASSERT_NE(nullptr, top);
  ASSERT_NE(nullptr, docs);
  // Set to failed first, so that the check for none proves the call stored it.
  error = open_error::failed;
  source_ptr bytes = volume_.file_bytes(*docs, "a.txt", nullptr, &error);
  ASSERT_NE(nullptr, bytes);
  EXPECT_EQ(open_error::none, error);
  ASSERT_EQ(5u, bytes->size());
  unsigned char got[3] = {};
  // Offset 1 and length 3 of "hello" give "ell".
  ASSERT_TRUE(bytes->read(1, 3, got));
  EXPECT_EQ("ell", std::string(reinterpret_cast<const char*>(got), 3));
  // Offset 3 plus length 3 ends at 6, past the 5 bytes of the file: the whole read fails and is
  // not shortened to "lo".
  EXPECT_FALSE(bytes->read(3, 3, got));

  constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // bytes is still open here, so this succeeds only if its handle lets others write. The writer in
  // turn shares everything, or it would clash with the reader already there.
  HANDLE writer =
      CreateFileW(at(L"Docs\\a.txt").c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, writer) << GetLastError();
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  ASSERT_TRUE(SetFileAttributesW(at(L"Docs\\a.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  // Deleting works while bytes is open only if that handle shares deletion as well, which is why
  // bytes is released after this step.
  EXPECT_TRUE(DeleteFileW(at(L"Docs\\a.txt").c_str())) << GetLastError();
  bytes.reset();

  // A folder, a missing name and an empty file. Only summer.txt lies in Docs, so its first letter
  // picks the parent folder below.
  for (const char* name : {"Docs", "gone", "summer.txt"}) {
    SCOPED_TRACE(name);
    error = open_error::none;
    EXPECT_EQ(nullptr, volume_.file_bytes(*(name[0] == 's' ? docs : top), name, nullptr, &error));
    EXPECT_EQ(open_error::failed, error);
  }
}

TEST_F(win32_tree, AFileLinkGivesNoBytes) {
  // The invalid value has all bits set, the reparse bit included, so a missing link would pass the
  // second test; the third one catches it.
  if (!CreateSymbolicLinkW(at(L"link.txt").c_str(), at(L"plain.txt").c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      !(GetFileAttributesW(at(L"link.txt").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) ||
      GetFileAttributesW(at(L"link.txt").c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "this host makes no symbolic links to files";
  open_error error;
  dir_ptr top = volume_.open_path(on_drive(""), &error);
  ASSERT_NE(nullptr, top);
  error = open_error::none;
  EXPECT_EQ(nullptr, volume_.file_bytes(*top, "link.txt", nullptr, &error));
  EXPECT_EQ(open_error::failed, error);
  // The target gives its bytes from the same folder, so the refusal above is due to the link
  // alone.
  EXPECT_NE(nullptr, volume_.file_bytes(*top, "plain.txt", nullptr, &error));
}

TEST_F(win32_tree, DriveTableHasTheProcesssCurrentDirectories) {
  wchar_t saved[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(at(L"Docs").c_str()));
  // cmd.exe keeps each other drive's current directory in "=X:".
  ASSERT_TRUE(SetEnvironmentVariableW(L"=Z:", L"Z:\\tmp\\"));
  // The table is built while the changed settings hold, and they are put back at once, before any
  // assertion can leave the test. The folder also could not be removed in TearDown while it was
  // the process's current one.
  auto table = host::make_drive_table();
  SetCurrentDirectoryW(saved);
  SetEnvironmentVariableW(L"=Z:", nullptr);

  // Drives count from 1 for A, so C is 3 and Z is 26; 0 is no drive.
  EXPECT_EQ(3, table->current);
  ASSERT_TRUE(table->exists(3));
  ASSERT_TRUE(table->exists(26));
  EXPECT_FALSE(table->exists(0));
  EXPECT_TRUE(table->has_cwd[3]);
  EXPECT_EQ(on_drive("Docs"), table->cwd[3]);
  EXPECT_TRUE(table->has_cwd[26]);
  EXPECT_EQ("tmp", table->cwd[26]);
  DWORD drives = GetLogicalDrives();
  for (int d = 1; d <= 26; ++d) {
    SCOPED_TRACE(d);
    // Bit 0 of the mask stands for A, hence the shift by d - 1.
    EXPECT_EQ((drives >> (d - 1)) & 1, DWORD(table->exists(d)));
  }
  // The table's drive C is this volume: it finds the tree.
  open_error error;
  EXPECT_NE(nullptr, table->drive(3)->open_path(table->cwd[3], &error));
}

// Reads the raw bytes, so CR LF arrives unchanged. A file that cannot be opened gives a text that
// none of the expected results equals.
std::string read_file(const std::wstring& path) {
  std::string text;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(missing)";
  char buf[4096];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  CloseHandle(h);
  return text;
}

// Two-byte pieces split "Caf\xc3\xa9" into "Ca", "f\xc3" and "\xa9 ", so the accented letter is
// cut between two writes. In code page 437 it becomes the single byte 0x82, and the euro sign
// becomes a question mark.
TEST_F(win32_tree, ResultsGoToAFileAsUtf8OrInTheOemCodePage) {
  // Lines end in CR LF in a file, whatever the code page.
  const std::string text = "Caf\xc3\xa9 \xe2\x82\xac\nend\n";
  const std::string lines = "Caf\xc3\xa9 \xe2\x82\xac\r\nend\r\n";
  struct row {
    const char* codepage;  // TRAWLEX_CODEPAGE, or null
    std::string want;
  } rows[] = {
      {nullptr, lines},
      {"utf8", lines},
      // Code page 437 (Wine's OEM code page in the C locale) has no euro.
      {"oem", GetOEMCP() == 437 ? std::string("Caf\x82 ?\r\nend\r\n") : std::string()},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.codepage ? r.codepage : "(unset)");
    if (r.want.empty()) continue;  // another OEM code page: not checked
    // A null value removes the variable. It is set for Windows and, below, for the C run time,
    // which keeps a copy of the environment of its own.
    SetEnvironmentVariableA("TRAWLEX_CODEPAGE", r.codepage);
    _putenv((std::string("TRAWLEX_CODEPAGE=") + (r.codepage ? r.codepage : "")).c_str());
    const std::string out = to_utf8(at(L"r\u00e9sultats.txt"));
    std::FILE* f = host::create_output(out.c_str());
    ASSERT_NE(nullptr, f);
    // In pieces that cut sequences: the OEM writer must not lose them.
    for (std::size_t i = 0; i < text.size(); i += 2)
      EXPECT_TRUE(host::write_results(f, text.data() + i, std::min<std::size_t>(2, text.size() - i)));
    // Done while f is still a valid stream: after fclose the pointer must not be used, and the
    // next row's file may get the same address.
    win32::forget_results_stream(f);
    std::fclose(f);
    // Read only after fclose, which writes out what the stream still buffered.
    EXPECT_EQ(r.want, read_file(at(L"r\u00e9sultats.txt")));
  }
  // An empty value removes the variable, so later tests do not inherit the last row's code page.
  _putenv("TRAWLEX_CODEPAGE=");
}

TEST(Host, ResultsToAPipeWhoseReaderHasGoneFail) {
  HANDLE read_end, write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  CloseHandle(read_end);
  // From here the descriptor owns the pipe's handle, and then the stream owns the descriptor, so
  // the fclose at the end closes all three.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), 0);
  ASSERT_GE(fd, 0);
  std::FILE* f = _fdopen(fd, "wb");
  ASSERT_NE(nullptr, f);
  // The stream's buffer takes the first lines; a write that fills it fails.
  const std::string line(100, 'x');
  bool failed = false;
  // Up to 1000 lines of 100 bytes are tried, and the loop stops at the first failure.
  for (int i = 0; i < 1000 && !failed; ++i) failed = !host::write_results(f, line.data(), line.size());
  EXPECT_TRUE(failed);
  EXPECT_TRUE(host::reader_gone()) << "errno " << errno << ", error " << GetLastError();
  win32::forget_results_stream(f);
  std::fclose(f);
}

TEST(Host, ArgumentsAgreeWithTheRunTimesOwnSplit) {
  int count = 0;
  char** argv = host::arguments(__argc, __argv, &count);
  ASSERT_EQ(__argc, count);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(__argv[i], argv[i]);  // the test's command line is plain ASCII
  }
  // Like the argv of main, the array ends in a null pointer after the last argument.
  EXPECT_EQ(nullptr, argv[count]);
}

void add_one(void* p) { ++*static_cast<int*>(p); }

TEST(Host, ThreadsRunAndJoin) {
  // Each thread has an int of its own, so no lock is needed. The array is declared outside the
  // inner block and so outlives the threads that write to it.
  int ran[4] = {};
  {
    host::thread threads[4];
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(threads[i].start(add_one, &ran[i], 64 * 1024));
    // Only after the join may this thread read ran[0]; the join orders the thread's write before
    // the read.
    threads[0].join();
    EXPECT_EQ(1, ran[0]);
    threads[0].join();  // a second join does nothing
  }                     // the others are joined here
  for (int r : ran) EXPECT_EQ(1, r);
  EXPECT_GE(host::processors(), 1);
}

TEST(Host, AFileIsNoTerminal) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(nullptr, f);
  EXPECT_FALSE(host::stream_is_terminal(f));
  // A stream that is not a terminal has no width, and 80 is the value given in its place.
  EXPECT_EQ(80, host::terminal_columns(f));
  std::fclose(f);
}

}  // namespace
