// Shows every widget of the engine in one window, as the Linux gallery does, for
// looking at the Material 3 look by eye, for screenshots and for the gallery test.
//
//   engine_gallery [--open=sheet|dialog|message] [--tooltip] [--hidden]
//                  [--check=<image.png>]   (draws, checks that every widget kind is
//                                           on screen, saves the frame, exits)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/win32/message_loop_task_runner.h"
#include "engine/win32/win32_view.h"
#include "gallery_widgets.h"

namespace {

// A native child standing in for the web view.
class LabelView : public engine::PlatformView {
 public:
  LabelView() {
    label_ = CreateWindowExW(0, L"STATIC", L"Vue native (platform view)", WS_CHILD | SS_CENTER | SS_CENTERIMAGE, 0, 0,
                             10, 10, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  ~LabelView() override { DestroyWindow(label_); }
  void* NativeHandle() override { return label_; }

 private:
  HWND label_;
};

struct Gallery {
  explicit Gallery(HWND parent)
      : view(1100, 760, engine::win32::ResolveProjectPath(L"data\\fonts"), parent),
        scene(view, engine::win32::MessageLoopTaskRunner::ForProcess()),
        screen(scene, [] { return std::make_unique<LabelView>(); }) {}
  engine::win32::Win32View view;
  engine::ui::Scene scene;
  engine::gallery::GalleryScreen screen;
};

LRESULT CALLBACK FrameProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* gallery = reinterpret_cast<Gallery*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SIZE:
      if (gallery) MoveWindow(gallery->view.window(), 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      return 0;
    case WM_WINDOWPOSCHANGED:
      // The scrim over the native child follows the window, as in the host.
      if (gallery) gallery->view.PositionOverlays();
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Every kind of widget that the gallery shows must be on screen.
int CheckEveryWidget(const Gallery& gallery) {
  auto missing = gallery.screen.MissingKinds();
  for (auto kind : missing) std::fprintf(stderr, "widget kind %d is not on screen\n", static_cast<int>(kind));
  return static_cast<int>(missing.size());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring open, check;
  bool tooltip = false, hidden = false;
  for (int i = 1; i < argc; ++i) {
    if (std::wcsncmp(argv[i], L"--open=", 7) == 0) open = argv[i] + 7;
    if (std::wcsncmp(argv[i], L"--check=", 8) == 0) check = argv[i] + 8;
    if (std::wcscmp(argv[i], L"--tooltip") == 0) tooltip = true;
    if (std::wcscmp(argv[i], L"--hidden") == 0) hidden = true;
  }
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = FrameProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = L"ENGINE_GALLERY";
  RegisterClassW(&window_class);
  RECT outer{0, 0, 1100, 760};
  AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
  HWND frame = CreateWindowExW(0, L"ENGINE_GALLERY", L"Galerie du moteur", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0,
                               0, outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (!frame) return 2;
  auto gallery = std::make_unique<Gallery>(frame);
  // The window holds 1100 x 760 logical pixels at the monitor's DPI.
  if (unsigned dpi = gallery->view.dpi(); dpi != 96) {
    RECT scaled{0, 0, MulDiv(1100, static_cast<int>(dpi), 96), MulDiv(760, static_cast<int>(dpi), 96)};
    AdjustWindowRect(&scaled, WS_OVERLAPPEDWINDOW, FALSE);
    SetWindowPos(frame, nullptr, 0, 0, scaled.right - scaled.left, scaled.bottom - scaled.top,
                 SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  }
  SetWindowLongPtrW(frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(gallery.get()));
  gallery->scene.SetRoot([g = gallery.get()] { return g->screen.Build(); });
  gallery->view.Attach(&gallery->scene, nullptr);
  gallery->screen.Open(std::string(open.begin(), open.end()));
  if (tooltip) {
    // Rest the pointer on the settings button once laid out.
    engine::win32::MessageLoopTaskRunner::ForProcess().PostDelayed(std::chrono::milliseconds(300), [g = gallery.get()] {
      float s = g->view.dpi() / 96.f;
      SendMessageW(g->view.window(), WM_MOUSEMOVE, 0, MAKELPARAM(static_cast<int>((1100 - 24) * s), static_cast<int>(28 * s)));
    });
  }
  if (!hidden) ShowWindow(frame, SW_SHOWNORMAL);
  int status = 0;
  if (!check.empty()) {
    // Long enough for a slow first frame, the tooltip's delay and the sheet's layout.
    engine::win32::MessageLoopTaskRunner::ForProcess().PostDelayed(std::chrono::milliseconds(4000), [&] {
      gallery->view.DrawNow();
      status = CheckEveryWidget(*gallery);
      if (!gallery->view.SaveFrame(check)) {
        std::fprintf(stderr, "cannot save the frame\n");
        status += 100;
      }
      PostQuitMessage(0);
    });
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  gallery->view.Detach();
  SetWindowLongPtrW(frame, GWLP_USERDATA, 0);
  gallery.reset();
  DestroyWindow(frame);
  CoUninitialize();
  return status;
}
