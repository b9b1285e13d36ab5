// A stand-in application for the Windows program's tests. It writes what it sees
// to the file named by its first argument, one "key=value" line at a time, then
// acts as its second argument says:
//   close     asks the top-level window to close once the first frame is shown
//   quit      posts a quit message once the first frame is shown
//   list      calls "list" on the printer channel, writes the answer, then closes
//   fail      makes the entry point fail (the program must exit with 1)
//   geometry  writes the window's, the client area's and the view's rectangles;
//             with a third argument "hold" it keeps the window open until a file
//             named like the report plus ".done" exists (for a screenshot)
//   minimized minimises the top-level window, then holds it open like "geometry
//             hold"; when released it writes whether the window is still
//             minimised and whether it is the foreground window
//   resize    resizes the top-level window and writes where the view went
//   dpichange sends WM_DPICHANGED (144 DPI, with a suggested rectangle) and
//             writes where the window and the view went and the screen's width
//             in logical pixels
//   fonts     copies the font file named by the third argument into data\fonts,
//             then sends WM_FONTCHANGE, writing the text's width at each step
//   theme     writes the title bar's dark mode attribute, then for each further
//             argument ("0", "1", "absent", or "text0": the text "0" instead of
//             a number) sets the app theme registry value, sends
//             WM_DWMCOLORIZATIONCOLORCHANGED and writes the attribute again; an
//             argument "setting:<value>" sends WM_SETTINGCHANGE "ImmersiveColorSet"
//             instead (an app theme switch), "other:<value>" WM_SETTINGCHANGE
//             "intl" (a setting that is not the theme)
//   linger    closes like "close"; the app's shutdown, which runs while the
//             window is being destroyed, first writes "lingering=yes" and then
//             takes the number of ms of the third argument
#include <windows.h>

#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "engine/app_context.h"
#include "engine/method_channel.h"
#include "engine/ui/widget.h"
#include "engine/win32/proc_address.h"

namespace {

constexpr wchar_t kTopLevelClass[] = L"DESKTOP_HOST_WINDOW";
constexpr wchar_t kViewClass[] = L"ENGINE_VIEW";
constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr char kProbeText[] = "Tillbrio";

std::ofstream report;
std::string report_path;
engine::AppContext* context = nullptr;
std::unique_ptr<engine::MethodChannel> printer;
bool first_build_seen = false;

HWND TopLevelWindow() { return FindWindowW(kTopLevelClass, nullptr); }

void Write(const std::string& key, const std::string& value) { report << key << "=" << value << std::endl; }

std::string YesNo(bool value) { return value ? "yes" : "no"; }

std::string Box(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right - rect.left) +
         "x" + std::to_string(rect.bottom - rect.top);
}

std::string ClientBox(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return Box(client);
}

// The view's rectangle in its parent's client coordinates.
std::string ChildBox(HWND parent, HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return Box(rect);
}

HWND ViewWindow(HWND top) { return FindWindowExW(top, nullptr, kViewClass, nullptr); }

// Runs |step| on the UI thread after |delay|.
void Later(std::chrono::milliseconds delay, std::function<void()> step) {
  context->task_runner().PostDelayed(delay, std::move(step));
}

void Close() { PostMessageW(TopLevelWindow(), WM_CLOSE, 0, 0); }

float ProbeTextWidth() {
  for (const auto& info : context->scene().Widgets())
    if (info.widget && info.widget->kind == engine::ui::WidgetKind::kText && info.widget->text == kProbeText)
      return info.rect.width;
  return -1;
}

float RootWidth() {
  auto widgets = context->scene().Widgets();
  return widgets.empty() ? -1 : widgets.front().rect.width;
}

// Calls |done| with what |measure| gives once that differs from |old_value| (a
// frame came with a new layout), or after about two seconds.
void AwaitChange(std::function<float()> measure, float old_value, int tries, std::function<void(float)> done) {
  float value = measure();
  if (value != old_value || tries >= 40) {
    done(value);
    return;
  }
  Later(std::chrono::milliseconds(50), [=] { AwaitChange(measure, old_value, tries + 1, done); });
}

void WriteGeometry(HWND top) {
  RECT outer{};
  GetWindowRect(top, &outer);
  Write("window", Box(outer));
  Write("client", ClientBox(top));
  HWND view = ViewWindow(top);
  Write("view", view ? ChildBox(top, view) : "none");
  Write("view_is_only_child", YesNo(view && GetWindow(view, GW_HWNDNEXT) == nullptr &&
                                    GetWindow(view, GW_HWNDPREV) == nullptr));
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(top, &placement);
  Write("show", placement.showCmd == SW_SHOWNORMAL ? "normal" : std::to_string(placement.showCmd));
  Write("focus_in_view", YesNo(view && GetFocus() == view));
}

void HoldUntilReleased(int tries, std::function<void()> before_close = {}) {
  if (GetFileAttributesA((report_path + ".done").c_str()) != INVALID_FILE_ATTRIBUTES || tries > 300) {
    if (before_close) before_close();
    Close();
    return;
  }
  Later(std::chrono::milliseconds(50), [tries, before_close] { HoldUntilReleased(tries + 1, before_close); });
}

// The dark mode attribute, under its number of Windows 10 20H1 and later (20)
// or of the builds before (19).
std::string DarkTitleBar(HWND window) {
  using GetAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, void*, DWORD);
  auto get = engine::win32::ProcAddress<GetAttributeFn>(GetModuleHandleW(L"dwmapi.dll"), "DwmGetWindowAttribute");
  BOOL dark = FALSE;
  if (!get) return "unset";
  for (DWORD attribute : {20, 19}) {
    if (SUCCEEDED(get(window, attribute, &dark, sizeof(dark)))) return YesNo(dark);
  }
  return "unset";
}

void SetAppTheme(const std::string& value) {
  if (value == "absent") {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme");
    return;
  }
  if (value == "text0") {
    static constexpr wchar_t kText[] = L"0";
    RegSetKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", REG_SZ, kText, sizeof(kText));
    return;
  }
  DWORD light = static_cast<DWORD>(std::stoul(value));
  RegSetKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", REG_DWORD, &light, sizeof(light));
}

void AfterFirstFrame(const std::vector<std::string>& arguments) {
  const std::string& action = arguments[1];
  HWND window = TopLevelWindow();
  Write("visible", YesNo(IsWindowVisible(window)));
  if (action == "quit") {
    PostQuitMessage(0);
  } else if (action == "list") {
    printer->InvokeMethod("list", engine::EncodableValue(), [](engine::MethodResponse response) {
      Write("list", response.kind == engine::MethodResponse::Kind::kSuccess ? engine::DebugString(response.value)
                                                                           : "failed");
      Close();
    });
  } else if (action == "geometry") {
    WriteGeometry(window);
    Write("ready", "yes");
    if (arguments.size() > 2 && arguments[2] == "hold") {
      HoldUntilReleased(0);
    } else {
      Close();
    }
  } else if (action == "minimized") {
    ShowWindow(window, SW_MINIMIZE);
    Write("minimized", YesNo(IsIconic(window)));
    Write("ready", "yes");
    HoldUntilReleased(0, [window] {
      Write("iconic", YesNo(IsIconic(window)));
      Write("foreground", YesNo(GetForegroundWindow() == window));
    });
  } else if (action == "resize") {
    SetWindowPos(window, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Write("resized_window", [&] { RECT r{}; GetWindowRect(window, &r); return Box(r); }());
    Write("resized_client", ClientBox(window));
    HWND view = ViewWindow(window);
    Write("resized_view", view ? ChildBox(window, view) : "none");
    Close();
  } else if (action == "dpichange") {
    Write("root_width", std::to_string(RootWidth()));
    RECT suggested{100, 50, 1300, 850};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT outer{};
    GetWindowRect(window, &outer);
    Write("dpi_window", Box(outer));
    Write("dpi_client", ClientBox(window));
    HWND view = ViewWindow(window);
    Write("dpi_view", view ? ChildBox(window, view) : "none");
    // The scene is laid out again at the next frame.
    AwaitChange(RootWidth, RootWidth(), 0, [](float width) {
      Write("dpi_root_width", std::to_string(width));
      Close();
    });
  } else if (action == "fonts") {
    // The program starts with only the bold face of the text family: the text is
    // measured in bold. The regular face is added now; only a font reload makes
    // the engine see it.
    const float bold = ProbeTextWidth();
    Write("width_at_start", std::to_string(bold));
    const std::wstring spare(arguments[2].begin(), arguments[2].end());
    Write("copied", YesNo(CopyFileW(spare.c_str(), L"data\\fonts\\Roboto-Regular.ttf", TRUE)));
    context->scene().MarkNeedsBuild();
    // Half the usual wait: long enough for the rebuilt frame.
    AwaitChange(ProbeTextWidth, bold, 20, [bold](float width) {
      Write("width_after_copy", std::to_string(width));
      SendMessageW(TopLevelWindow(), WM_FONTCHANGE, 0, 0);
      AwaitChange(ProbeTextWidth, bold, 0, [](float after) {
        Write("width_after_fontchange", std::to_string(after));
        Close();
      });
    });
  } else if (action == "theme") {
    Write("dark", DarkTitleBar(window));
    for (size_t i = 2; i < arguments.size(); ++i) {
      const std::string& step = arguments[i];
      const size_t colon = step.find(':');
      const std::string how = colon == std::string::npos ? "" : step.substr(0, colon);
      SetAppTheme(colon == std::string::npos ? step : step.substr(colon + 1));
      if (how == "setting") {
        SendMessageW(window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
      } else if (how == "other") {
        SendMessageW(window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"));
      } else {
        SendMessageW(window, WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
      }
      Write("dark_after_" + step, DarkTitleBar(window));
    }
    Close();
  } else {
    Close();
  }
}

// The window is shown after the first frame: polls from the UI thread until it is
// visible (or about five seconds have passed), then acts.
void AwaitFirstFrame(const std::vector<std::string>& arguments, int tries) {
  if (IsWindowVisible(TopLevelWindow()) || tries > 200) {
    AfterFirstFrame(arguments);
    return;
  }
  Later(std::chrono::milliseconds(25), [arguments, tries] { AwaitFirstFrame(arguments, tries + 1); });
}

}  // namespace

ENGINE_APP_ENTRY_POINT int engine_app_main(engine::AppContext* app) {
  const std::vector<std::string> arguments = app->arguments();
  if (arguments.empty()) return 1;
  report_path = arguments[0];
  report.open(report_path, std::ios::trunc);
  for (size_t i = 0; i < arguments.size(); ++i) Write("argument" + std::to_string(i), arguments[i]);
  if (arguments.size() < 2) return 1;
  if (arguments[1] == "fail") return 1;
  context = app;

  // The entry point runs while the host window is being opened: the top-level
  // window exists, hidden, and the view waits for the host to adopt it.
  HWND top = TopLevelWindow();
  Write("visible_at_entry", YesNo(top && IsWindowVisible(top)));
  Write("client_at_entry", top ? ClientBox(top) : "none");
  HWND waiting_view = FindWindowExW(HWND_MESSAGE, nullptr, kViewClass, nullptr);
  Write("view_at_entry", waiting_view ? ClientBox(waiting_view) : "none");

  printer = std::make_unique<engine::MethodChannel>(app->messenger(), "tillbrio/printer");
  app->scene().SetRoot([] {
    if (!first_build_seen) {
      first_build_seen = true;
      Write("visible_at_first_build", YesNo(IsWindowVisible(TopLevelWindow())));
    }
    return engine::ui::Center(engine::ui::Text(kProbeText));
  });
  context->task_runner().Post([arguments] { AwaitFirstFrame(arguments, 0); });
  const DWORD linger_ms = arguments[1] == "linger" && arguments.size() > 2 ? std::stoul(arguments[2]) : 0;
  app->SetShutdownHandler([linger_ms] {
    if (linger_ms > 0) {
      Write("lingering", "yes");
      Sleep(linger_ms);
    }
    Write("shutdown", "yes");
    printer.reset();
  });
  return 0;
}
