// Keeps Wine's desktop open while the Windows tests run.
//
// Wine closes its desktop a second after the last program with windows ends,
// and the next such program starts the desktop's explorer.exe again. That
// explorer inherits the program's standard output and error, and CTest, which
// waits for the end of a test's output, then counts the test as running for as
// long as the desktop stays open: 80 s and more for a test that took one, while
// other tests come and go (and a test's time-out, were it to last longer).
// Started with each persistent Wine server, with its output elsewhere, this
// program keeps the desktop open, with a window that is never shown, until the
// server ends.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"TillbrioTestDesktopKeeper";
  if (!RegisterClassW(&windowClass)) return 1;
  // A top-level window, so that the program is on the desktop; never shown.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 1;
  // Messages are answered, so that a broadcast to every window never waits on it.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
