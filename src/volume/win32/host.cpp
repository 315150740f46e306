// The drive table on Windows: the real drives with the process's current
// drive and directories.

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/win32_convert.h"
#include "host/win32_wide.h"
#include "volume/host.h"
#include "volume/image.h"
#include "volume/win32/win32_volume.h"

namespace host {

using win32::wide_result;

// Goes over the 26 letters twice: Windows drives first, each with its current directory, then
// image files for the letters left over. Both passes test the same mask, read once, so a letter is
// never filled by both. Trouble with a setting becomes a line in notes and does not stop the table
// from being built.
std::unique_ptr<drive_table> make_drive_table() {
  auto table = std::make_unique<drive_table>();
  table->current = 0;
  std::wstring cwd = wide_result([](DWORD n, wchar_t* buf) { return GetCurrentDirectoryW(n, buf); });
  // A network current directory begins with two backslashes, so it fails this test and current
  // stays 0; one on C: gives 3.
  if (cwd.size() >= 2 && cwd[1] == L':') {
    wchar_t c = cwd[0];
    if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
    if (c >= L'A' && c <= L'Z') table->current = int(c - L'A') + 1;
  }

  const char* codepage = std::getenv("TRAWLEX_CODEPAGE");
  // The comparison is case-sensitive: "oem" passes silently, "OEM" gets the note.
  if (codepage && *codepage && std::strcmp(codepage, "oem") != 0)
    table->notes.push_back(std::string("TRAWLEX_CODEPAGE=") + codepage +
                           ": not understood (oem); files and pipes get UTF-8");
  const code_page names = dos_code_page_setting(std::getenv("TRAWLEX_DOS_CODEPAGE"), &table->notes);
  DWORD mask = GetLogicalDrives();
  for (int d = 1; d <= 26; ++d) {
    // Bit 0 is A, so d = 3 tests bit 2 for C.
    if (!(mask & (1u << (d - 1)))) continue;
    char letter = char('A' + d - 1);
    table->volumes[std::size_t(d)] = std::make_unique<win32::win32_volume>(letter, names);
    // "X:" names drive X's current directory, as cmd.exe keeps it.
    const wchar_t drive[3] = {wchar_t(letter), L':', L'\0'};
    std::wstring full =
        wide_result([&](DWORD n, wchar_t* buf) { return GetFullPathNameW(drive, n, buf, nullptr); });
    // Clearing bit 0x20 lets "c" (0x63) match "C" (0x43). A drive whose reply has another form
    // stays in the table, but without has_cwd.
    if (full.size() < 3 || (unsigned(full[0]) & ~0x20u) != unsigned(letter) || full[1] != L':' ||
        full[2] != L'\\')
      continue;
    // "C:\Work\Src" is kept as "Work\Src"; a root leaves an empty string with has_cwd still true.
    std::wstring_view below = std::wstring_view(full).substr(3);
    while (!below.empty() && below.back() == L'\\') below.remove_suffix(1);
    table->cwd[std::size_t(d)] = win32::to_utf8(below);
    table->has_cwd[std::size_t(d)] = true;
  }
  // Disk images as drives: TRAWLEX_DRIVE_<letter> for a letter that is not
  // a Windows drive (the environment's names are the same in any case).
  const char* short_env = std::getenv("TRAWLEX_SHORT_NAMES");
  const bool short_names = short_env && std::strcmp(short_env, "1") == 0;
  for (int d = 1; d <= 26; ++d) {
    wchar_t name[] = L"TRAWLEX_DRIVE_?";
    // Index 14 is the question mark, after the 14 characters of the prefix.
    name[14] = wchar_t(L'A' + d - 1);
    const std::wstring wide = wide_result([&](DWORD n, wchar_t* buf) { return GetEnvironmentVariableW(name, buf, n); });
    if (wide.empty()) continue;
    const std::string value = win32::to_utf8(wide);
    const char letter = char('A' + d - 1);
    const std::string variable = std::string("TRAWLEX_DRIVE_") + letter + "=" + value;
    if (mask & (1u << (d - 1))) {
      table->notes.push_back(variable + ": not used, " + letter + ": is a Windows drive");
      continue;
    }
    std::string reason;
    table->volumes[std::size_t(d)] =
        open_image_volume(value.c_str(), short_names, names, &reason, table->chain_files);
    // Both a failed image and a letter never set have a null volume; unusable tells them apart.
    if (!table->volumes[std::size_t(d)]) {
      table->notes.push_back(variable + ": " + reason + "; " + letter + ": is not a drive");
      table->unusable[std::size_t(d)] = true;
    }
  }
  return table;
}

}  // namespace host
