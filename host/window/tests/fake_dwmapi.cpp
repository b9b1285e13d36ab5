// A stand-in for dwmapi.dll that remembers the dark title bar attribute of each
// window, so that the program's tests can read back what the program set. Wine's
// own DwmSetWindowAttribute accepts the attribute and forgets it. Loaded in place
// of the system library only by the tests (WINEDLLOVERRIDES="dwmapi=n").
//
// Only the two functions that the program and the test application call are
// exported. Everything runs on the program's UI thread.
#include <windows.h>

namespace {

constexpr DWORD kUseImmersiveDarkMode = 20;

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
  if (attribute != kUseImmersiveDarkMode) return S_OK;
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
// "set to light" can be told apart.
extern "C" __declspec(dllexport) HRESULT WINAPI DwmGetWindowAttribute(HWND window, DWORD attribute, void* value,
                                                                      DWORD size) {
  if (attribute != kUseImmersiveDarkMode || !value || size != sizeof(BOOL)) return E_INVALIDARG;
  const Entry* entry = Find(window);
  if (!entry) return E_FAIL;
  *static_cast<BOOL*>(value) = entry->dark;
  return S_OK;
}
