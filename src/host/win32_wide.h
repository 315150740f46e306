// A wide string a Windows call fills: shared by the host facade and the
// Windows drive table.
#pragma once

#include <windows.h>

#include <string>

namespace win32 {

// Asked for its size first.
template <typename Call>
inline std::wstring wide_result(Call call) {
  std::wstring text(MAX_PATH, L'\0');
  for (int tries = 0; tries < 3; ++tries) {
    DWORD n = call(DWORD(text.size()), text.data());
    if (n == 0) return {};
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.resize(n);  // n is the size needed, its terminating zero included
  }
  return {};
}

}  // namespace win32
