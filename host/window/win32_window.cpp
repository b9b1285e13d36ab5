/*
 * Ties one native top-level window to one C++ object. Open registers the shared window class when
 * needed and passes `this` to CreateWindowExW; ClassWindowProcedure stores that pointer in the
 * window's user data at WM_NCCREATE and sends later messages to the virtual HandleMessage.
 * Destruction can start from either side: Teardown calls DestroyWindow, which sends WM_DESTROY
 * back into HandleMessage, and a window closed by the user reaches the same case, which calls
 * Teardown. Clearing window_ there keeps the two from repeating each other. The count of live
 * objects decides when the class is unregistered.
 */
#include "host/window/win32_window.h"

#include <dwmapi.h>

#include <cwchar>

#include "engine/win32/monitor_dpi.h"
#include "engine/win32/proc_address.h"

namespace host {
namespace {

constexpr wchar_t kWindowClassName[] = L"DESKTOP_HOST_WINDOW";
constexpr WORD kApplicationIconId = 101;
// DWMWA_USE_IMMERSIVE_DARK_MODE from Windows 10 20H1 on (and Windows 11); the
// builds 1809 to 1909 know the same attribute as 19 and refuse 20.
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr DWORD kUseImmersiveDarkModeBefore20H1 = 19;
// The text of the WM_SETTINGCHANGE that tells of a switch between the light and
// the dark app theme; WM_DWMCOLORIZATIONCOLORCHANGED only tells of the accent colour.
constexpr wchar_t kAppThemeSetting[] = L"ImmersiveColorSet";

// Number of Win32Window objects alive (not native windows).
int live_window_count = 0;

struct WindowClassRecord {
  bool registered = false;
};

WindowClassRecord& ClassRecord() {
  static WindowClassRecord* record = new WindowClassRecord();  // kept until the process ends
  return *record;
}

// Truncates toward zero: at 120 DPI the scale is 1.25, so 15 gives 18.75 and becomes 18.
int Scale(int value, double scale) { return static_cast<int>(static_cast<double>(value) * scale); }

// Lets Windows scale the title bar and borders with the monitor's DPI, where the
// system offers it (Windows 10 1607 and later).
void EnableNonClientScaling(HWND window) {
  HMODULE user32 = LoadLibraryA("User32.dll");
  if (!user32) return;
  using EnableNonClientDpiScalingFn = BOOL(WINAPI*)(HWND);
  auto enable = engine::win32::ProcAddress<EnableNonClientDpiScalingFn>(user32, "EnableNonClientDpiScaling");
  if (enable) enable(window);
  FreeLibrary(user32);
}

}  // namespace

Win32Window::Win32Window() { ++live_window_count; }

Win32Window::~Win32Window() {
  // Counted down before Teardown, so that the last object sees zero there and unregisters the
  // class. Virtual calls made from here reach this class's own versions, because the derived part
  // is already gone; a derived BeforeTeardown runs only for a Teardown that happens earlier.
  --live_window_count;
  Teardown();
}

const wchar_t* Win32Window::ClassName() { return kWindowClassName; }

bool Win32Window::Open(const std::wstring& title, const Point& origin, const Size& size) {
  Teardown();

  WindowClassRecord& record = ClassRecord();
  if (!record.registered) {
    WNDCLASSW window_class{};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = ClassWindowProcedure;
    window_class.cbClsExtra = 0;
    window_class.cbWndExtra = 0;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(kApplicationIconId));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = nullptr;
    window_class.lpszMenuName = nullptr;
    window_class.lpszClassName = kWindowClassName;
    RegisterClassW(&window_class);
    // A failed registration shows up as a failed creation just below.
    record.registered = true;
  }

  const POINT unscaled_origin{origin.x, origin.y};
  // The unscaled origin picks the monitor, whose DPI then scales position and size alike: at 144
  // DPI the factor is 1.5, so an origin of 10 becomes 15 and a width of 1280 becomes 1920.
  HMONITOR monitor = MonitorFromPoint(unscaled_origin, MONITOR_DEFAULTTONEAREST);
  const double scale = static_cast<double>(engine::win32::MonitorDpi(monitor)) / 96.0;

  // WM_NCCREATE and further messages arrive before this call returns, so the window procedure sets
  // window_, not this function. Without WS_VISIBLE the window stays hidden until Reveal.
  HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, Scale(origin.x, scale),
                                Scale(origin.y, scale), Scale(size.width, scale), Scale(size.height, scale), nullptr,
                                nullptr, GetModuleHandleW(nullptr), this);
  if (!window) return false;

  ApplyTitleBarTheme(window);
  return AfterOpen();
}

// ShowWindow reports whether the window was visible before the call, so showing a hidden window
// gives false.
bool Win32Window::Reveal() { return ShowWindow(window_, SW_SHOWNORMAL) != 0; }

void Win32Window::Teardown() {
  BeforeTeardown();
  if (window_) {
    DestroyWindow(window_);
    window_ = nullptr;
  }
  // Zero only while the last object is being destroyed; the Teardown at the start of Open leaves
  // the class registered. Clearing the flag lets a later object register it again.
  if (live_window_count == 0) {
    UnregisterClassW(kWindowClassName, nullptr);
    ClassRecord().registered = false;
  }
}

RECT Win32Window::ClientBounds() const {
  RECT bounds{};
  GetClientRect(window_, &bounds);
  return bounds;
}

void Win32Window::PlaceContent(HWND content) {
  content_ = content;
  // The parent is set first because MoveWindow places a child relative to its parent's client
  // area.
  SetParent(content, window_);
  RECT bounds = ClientBounds();
  MoveWindow(content, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
  SetFocus(content);
}

LRESULT CALLBACK Win32Window::ClassWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    EnableNonClientScaling(window);
    self->window_ = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Null until WM_NCCREATE has stored the pointer; messages sent earlier, such as
  // WM_GETMINMAXINFO, get default processing.
  if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return self->HandleMessage(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      // Windows is already destroying this handle. With the field cleared first, Teardown skips a
      // second DestroyWindow but still calls BeforeTeardown, which therefore runs twice when
      // Teardown itself began the destruction.
      window_ = nullptr;
      Teardown();
      if (exit_on_close_) PostQuitMessage(0);
      return 0;

    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // Takes the rectangle Windows proposes for the new DPI; the WM_SIZE that follows a changed
      // size refits the content.
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_SIZE: {
      RECT bounds = ClientBounds();
      if (content_) {
        MoveWindow(content_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, TRUE);
      }
      return 0;
    }

    case WM_ACTIVATE:
      if (content_) SetFocus(content_);
      return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplyTitleBarTheme(window);
      return 0;

    case WM_SETTINGCHANGE:
      if (lparam != 0 && std::wcscmp(reinterpret_cast<const wchar_t*>(lparam), kAppThemeSetting) == 0) {
        ApplyTitleBarTheme(window);
      }
      break;
  }
  // The message's own window, not the handle field: after WM_DESTROY the field is
  // empty, yet WM_NCDESTROY still needs its default processing.
  return DefWindowProcW(window, message, wparam, lparam);
}

bool Win32Window::AfterOpen() { return true; }

void Win32Window::BeforeTeardown() {}

void Win32Window::ApplyTitleBarTheme(HWND window) {
  DWORD light_theme = 0;
  DWORD size = sizeof(light_theme);
  LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light_theme, &size);
  if (status != ERROR_SUCCESS) return;
  BOOL dark = light_theme == 0 ? TRUE : FALSE;
  if (FAILED(DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof(dark)))) {
    DwmSetWindowAttribute(window, kUseImmersiveDarkModeBefore20H1, &dark, sizeof(dark));
  }
}

}  // namespace host
