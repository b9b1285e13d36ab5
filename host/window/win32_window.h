// The base of the host's top-level window: class registration, DPI-scaled
// creation, the title bar theme, one child content window that fills the client
// area, and the routing of every window message to a virtual handler.
//
// Everything here runs on the UI thread that owns the window and pumps its
// messages; the process-wide window count and class record are not synchronised.
#pragma once

#include <windows.h>

#include <string>

namespace host {

class Win32Window {
 public:
  struct Point {
    int x;
    int y;
  };
  struct Size {
    int width;
    int height;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the native window, hidden, at |origin| and |size| given in logical
  // units of 96 DPI and scaled to the monitor nearest to |origin|. A window this
  // object already holds is torn down first. Returns true when the native window
  // exists and AfterOpen returned true; after a false AfterOpen the hidden window
  // stays until Teardown or the destructor.
  bool Open(const std::wstring& title, const Point& origin, const Size& size);

  // Shows the window in its normal state; returns whether ShowWindow did.
  bool Reveal();

  // Runs BeforeTeardown, destroys the native window and unregisters the class
  // once no window object is left.
  void Teardown();

  HWND NativeHandle() const { return window_; }
  RECT ClientBounds() const;

  // Makes |content| the one child window: it fills the client area from now on
  // and takes the keyboard focus.
  void PlaceContent(HWND content);

  // When set, destroying the native window posts the quit message (exit code 0).
  void SetExitOnClose(bool exit_on_close) { exit_on_close_ = exit_on_close; }

  static LRESULT CALLBACK ClassWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

  // Dark or light title bar as the user's Windows app theme says; leaves it
  // unchanged when the theme value cannot be read. Applied when the window is
  // created and again whenever the app theme or the accent colour changes.
  static void ApplyTitleBarTheme(HWND window);

  // The class name, for tests and for nothing else.
  static const wchar_t* ClassName();

 protected:
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  // Runs inside Open once the native window exists and is themed, still hidden.
  virtual bool AfterOpen();
  // Runs first in every Teardown, including the one at WM_DESTROY.
  virtual void BeforeTeardown();

 private:
  bool exit_on_close_ = false;
  HWND window_ = nullptr;
  HWND content_ = nullptr;
};

}  // namespace host
