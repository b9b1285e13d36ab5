// For the stand-in applications that the program's tests load as data\app.so.
#pragma once

#include <windows.h>

#include <string>

namespace host::testing {

// The program's top-level window. The application runs on the program's UI thread,
// which owns that window: looking only among this thread's windows keeps the
// windows of any other program on the same display out.
inline HWND FindHostWindowOfThisThread() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM out) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring(name) != L"DESKTOP_HOST_WINDOW") return TRUE;
        *reinterpret_cast<HWND*>(out) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace host::testing
