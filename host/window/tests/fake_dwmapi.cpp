// A stand-in for dwmapi.dll that remembers the dark title bar attribute of each
// window, so that the program's tests can read back what the program set. Wine's
// own DwmSetWindowAttribute accepts the attribute and forgets it. Loaded in place
// of the system library only by the tests (WINEDLLOVERRIDES="dwmapi=n").
//
// By default it acts as Windows 10 20H1 and later, where the attribute is 20.
// With FAKE_DWMAPI_WINDOWS_BUILD set to a build from 1809 to 1909 (17763 to
// 18363) it acts as those, which refuse 20 and know the attribute as 19.
//
// Only the two functions that the program and the test application call are
// exported. Everything runs on the program's UI thread.
#include <windows.h>

#include <cstdlib>

namespace {

constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr DWORD kUseImmersiveDarkModeBefore20H1 = 19;
constexpr long kWindows10Build20H1 = 19041;

// The attribute that this Windows knows for the dark title bar.
DWORD DarkModeAttribute() {
  const char* build = std::getenv("FAKE_DWMAPI_WINDOWS_BUILD");
  if (build != nullptr && std::strtol(build, nullptr, 10) < kWindows10Build20H1) return kUseImmersiveDarkModeBefore20H1;
  return kUseImmersiveDarkMode;
}

bool IsDarkModeAttribute(DWORD attribute) {
  return attribute == kUseImmersiveDarkMode || attribute == kUseImmersiveDarkModeBefore20H1;
}

struct Entry {
  HWND window;
  BOOL dark;
};

// A handful of windows at most live in the program under test.
Entry entries[16];
int entry_count = 0;

Entry* Find(HWND window) {
  for (int i = 0; i < entry_count; ++i)
    if (entries[i].window == window) return &entries[i];
  return nullptr;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND window, DWORD attribute,
                                                                      const void* value, DWORD size) {
  if (!IsWindow(window)) return E_HANDLE;
  if (!IsDarkModeAttribute(attribute)) return S_OK;
  // The other number is unknown to this Windows.
  if (attribute != DarkModeAttribute()) return E_INVALIDARG;
  if (!value || size != sizeof(BOOL)) return E_INVALIDARG;
  Entry* entry = Find(window);
  if (!entry) {
    if (entry_count == 16) return E_OUTOFMEMORY;
    entry = &entries[entry_count++];
    entry->window = window;
  }
  entry->dark = *static_cast<const BOOL*>(value);
  return S_OK;
}

// Fails for a window whose attribute was never set, so that "never set" and
// "set to light" can be told apart, and for the number this Windows does not know.
extern "C" __declspec(dllexport) HRESULT WINAPI DwmGetWindowAttribute(HWND window, DWORD attribute, void* value,
                                                                      DWORD size) {
  if (attribute != DarkModeAttribute() || !value || size != sizeof(BOOL)) return E_INVALIDARG;
  const Entry* entry = Find(window);
  if (!entry) return E_FAIL;
  *static_cast<BOOL*>(value) = entry->dark;
  return S_OK;
}
