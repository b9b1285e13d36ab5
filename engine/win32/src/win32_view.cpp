// The engine's view window: frames drawn with Direct2D and copied to the
// window, input turned into the scene's events, DPI, UI Automation, and the
// view controller that the Windows host holds. Its native children have files
// of their own: the EDIT text inputs (edit_text_input.cpp) and the placement of
// native windows with the scrims over platform views (native_placement.cpp).
#include "engine/win32/win32_view.h"

#include <windowsx.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <set>

#include "engine/trace_marks.h"
#include "engine/win32/message_loop_task_runner.h"
#include "engine/win32/monitor_dpi.h"
#include "engine/win32/wic_image.h"
#include "edit_text_input.h"
#include "native_placement.h"
#include "uia_provider.h"

namespace engine::win32 {
namespace {

constexpr wchar_t kViewClassName[] = L"ENGINE_VIEW";
constexpr UINT kFrameMessage = WM_APP + 2;
constexpr UINT_PTR kAnimationTimer = 1;
constexpr UINT kAnimationInterval = 16;  // about 60 frames a second
#ifndef WM_DPICHANGED_AFTERPARENT
constexpr UINT WM_DPICHANGED_AFTERPARENT = 0x02E3;
#endif

ui::Modifiers CurrentModifiers() {
  ui::Modifiers m;
  m.shift = GetKeyState(VK_SHIFT) < 0;
  m.control = GetKeyState(VK_CONTROL) < 0;
  m.alt = GetKeyState(VK_MENU) < 0;
  return m;
}

void RegisterViewClass(WNDPROC procedure) {
  static bool registered = false;
  if (registered) return;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kViewClassName;
  RegisterClassW(&window_class);
  registered = true;
}

bool IsFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// The engine's key for a virtual key, or nullopt for keys it never handles.
std::optional<ui::KeyEvent> ToKeyEvent(WPARAM key) {
  ui::KeyEvent event;
  event.modifiers = CurrentModifiers();
  switch (key) {
    case VK_TAB: event.key = ui::Key::kTab; break;
    case VK_RETURN: event.key = ui::Key::kEnter; break;
    case VK_SPACE: event.key = ui::Key::kSpace; break;
    case VK_ESCAPE: event.key = ui::Key::kEscape; break;
    case VK_LEFT: event.key = ui::Key::kLeft; break;
    case VK_RIGHT: event.key = ui::Key::kRight; break;
    case VK_UP: event.key = ui::Key::kUp; break;
    case VK_DOWN: event.key = ui::Key::kDown; break;
    case VK_BROWSER_BACK: event.key = ui::Key::kLeft; event.modifiers.alt = true; break;
    case VK_F6: event.key = ui::Key::kF6; break;
    default: return std::nullopt;
  }
  return event;
}

// --- View ---------------------------------------------------------------------

Win32View::Win32View(int width, int height, std::wstring font_folder, HWND parent)
    : text_(std::move(font_folder)), width_(width), height_(height) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  com_initialized_ = SUCCEEDED(com);
  CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&wic_));
  D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                    reinterpret_cast<void**>(factory_.GetAddressOf()));
  RegisterViewClass(WindowProcedure);
  window_ = CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_TABSTOP, 0, 0, width,
                            height, parent ? parent : HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
  dpi_ = MonitorDpi(parent ? MonitorFromWindow(parent, MONITOR_DEFAULTTONEAREST)
                           : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

Win32View::~Win32View() {
  Detach();
  target_.Reset();
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (input_font_) DeleteObject(input_font_);
  if (field_brush_) DeleteObject(field_brush_);
  bitmap_.Reset();
  wic_.Reset();
  factory_.Reset();
  if (com_initialized_) CoUninitialize();
}

void Win32View::Attach(ui::Scene* scene, std::function<void()> on_presented) {
  scene_ = scene;
  on_presented_ = std::move(on_presented);
  scene_->Resize({width_ / scale(), height_ / scale()});
  ScheduleFrame();
}

void Win32View::Detach() {
  uia_.reset();
  overlays_.clear();
  if (window_) KillTimer(window_, kAnimationTimer);
  timer_armed_ = false;
  scene_ = nullptr;
  on_presented_ = nullptr;
}

std::unique_ptr<ui::NativeTextInput> Win32View::CreateTextInput(ui::NativeTextInput::Delegate& delegate) {
  return std::make_unique<EditTextInput>(*this, delegate);
}

void Win32View::ScheduleFrame() {
  // Scene::Frame asks for the next frame itself while an animation runs: the
  // animation timer paces those.
  if (!scene_ || in_frame_ || frame_pending_ || !window_) return;
  // A posted message, not WM_PAINT: a hidden top-level window gets no WM_PAINT,
  // and its first frame must still be drawn (the host shows it after that frame).
  frame_pending_ = PostMessageW(window_, kFrameMessage, 0, 0);
}

void Win32View::ReloadFonts() {
  text_.Reload();
  if (input_font_) DeleteObject(input_font_);
  input_font_ = nullptr;
  for (auto& [edit, input] : inputs_) SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(InputFont()), TRUE);
  ScheduleFrame();
}

void Win32View::PlaceKeyboardFocus(void* handle, PlatformView::FocusEntry) {
  // A platform view that enters its content by itself has done so already
  // (PlatformView::TakeFocus); this gives its window the keyboard.
  HWND target = handle ? static_cast<HWND>(handle) : window_;
  if (target && IsWindow(target) && GetFocus() != target) SetFocus(target);
}

void Win32View::SetDpi(unsigned dpi) {
  if (dpi == 0 || dpi == dpi_) return;
  dpi_ = dpi;
  target_.Reset();
  if (input_font_) DeleteObject(input_font_);
  input_font_ = nullptr;
  for (auto& [edit, input] : inputs_) SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(InputFont()), FALSE);
  regions_.clear();
  if (scene_) scene_->Resize({width_ / scale(), height_ / scale()});
  ScheduleFrame();
}

void Win32View::UpdateDpi() {
  if (window_) SetDpi(MonitorDpi(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST)));
}

void Win32View::DrawNow() {
  frame_pending_ = false;  // a queued frame message then draws once more, harmlessly
  ProduceFrame();
}

void Win32View::ProduceFrame() {
  if (!scene_) return;
  in_frame_ = true;
  frame_ = scene_->Frame(std::chrono::milliseconds(GetTickCount64()));
  in_frame_ = false;
  if (frames_ == 0) TraceMark("first-layout");
  PlaceNatives();
  Render();
  if (frames_ == 0) TraceMark("first-paint");
  ++frames_;
  if (scene_ && scene_->NeedsFrame()) {
    if (!timer_armed_) timer_armed_ = SetTimer(window_, kAnimationTimer, kAnimationInterval, nullptr) != 0;
  } else if (timer_armed_) {
    KillTimer(window_, kAnimationTimer);
    timer_armed_ = false;
  }
  if (on_presented_) {
    auto callback = on_presented_;
    callback();
  }
}

void Win32View::Render() {
  if (!factory_ || !wic_ || !window_ || width_ <= 0 || height_ <= 0) return;
  if (!target_) {
    bitmap_.Reset();
    if (FAILED(wic_->CreateBitmap(static_cast<UINT>(width_), static_cast<UINT>(height_), GUID_WICPixelFormat32bppPBGRA,
                                  WICBitmapCacheOnLoad, &bitmap_)))
      return;
    auto properties = D2D1::RenderTargetProperties(
        D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED),
        static_cast<float>(dpi_), static_cast<float>(dpi_));
    if (FAILED(factory_->CreateWicBitmapRenderTarget(bitmap_.Get(), properties, &target_))) return;
    target_->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
  }
  target_->BeginDraw();
  PaintDisplayList(target_.Get(), frame_, text_);
  if (FAILED(target_->EndDraw())) {
    target_.Reset();
    return;
  }
  if (HDC dc = GetDC(window_)) {
    CopyFrame(dc, RECT{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)});
    ReleaseDC(window_, dc);
  }
  ValidateRect(window_, nullptr);
  // Empty inputs show the frame under them (their hint): they paint again from
  // the new one.
  for (auto& [edit, input] : inputs_)
    if (IsWindowVisible(edit) && GetWindowTextLengthW(edit) == 0) InvalidateRect(edit, nullptr, FALSE);
}

bool Win32View::CopyFrame(HDC dc, RECT source) {
  if (!bitmap_ || !target_) return false;
  UINT bitmap_width = 0, bitmap_height = 0;
  bitmap_->GetSize(&bitmap_width, &bitmap_height);
  if (source.left < 0 || source.top < 0 || source.right > static_cast<LONG>(bitmap_width) ||
      source.bottom > static_cast<LONG>(bitmap_height) || source.right <= source.left || source.bottom <= source.top)
    return false;
  ComPtr<IWICBitmapLock> lock;
  WICRect all{0, 0, static_cast<INT>(bitmap_width), static_cast<INT>(bitmap_height)};
  if (FAILED(bitmap_->Lock(&all, WICBitmapLockRead, &lock))) return false;
  UINT stride = 0, size = 0;
  BYTE* pixels = nullptr;
  lock->GetStride(&stride);
  lock->GetDataPointer(&size, &pixels);
  if (!pixels) return false;
  // The rows of |source| alone, as a DIB of their own: a source rectangle
  // that starts at its first row means the same for top-down and bottom-up DIBs.
  int width = source.right - source.left, height = source.bottom - source.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = static_cast<LONG>(stride / 4);
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  const BYTE* rows = pixels + static_cast<size_t>(source.top) * stride;
  return StretchDIBits(dc, 0, 0, width, height, source.left, 0, width, height, rows, &info, DIB_RGB_COLORS,
                       SRCCOPY) != 0;
}

void Win32View::OnSize(int width, int height) {
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  target_.Reset();
  if (scene_) {
    scene_->Resize({width / scale(), height / scale()});
    // Drawn at once: the window shows the new size without a stretched frame.
    DrawNow();
  }
}

ui::Point Win32View::ToLogical(LPARAM lparam) const {
  return {static_cast<float>(GET_X_LPARAM(lparam)) / scale(), static_cast<float>(GET_Y_LPARAM(lparam)) / scale()};
}

bool Win32View::SaveFrame(const std::wstring& png_path, float image_scale) {
  int width = static_cast<int>(std::lround(frame_.size.width * image_scale));
  int height = static_cast<int>(std::lround(frame_.size.height * image_scale));
  if (width <= 0 || height <= 0) return false;
  Image image = RenderDisplayList(frame_, text_, width, height, image_scale);
  return !image.pixels.empty() && WritePng(png_path, image);
}

LRESULT CALLBACK Win32View::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<Win32View*>(create->lpCreateParams)->window_ = window;
  }
  auto* self = reinterpret_cast<Win32View*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->HandleMessage(message, wparam, lparam);
}

LRESULT Win32View::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kFrameMessage:
      if (!frame_pending_) return 0;  // DrawNow drew it already
      frame_pending_ = false;
      ProduceFrame();
      return 0;
    case WM_TIMER:
      if (wparam != kAnimationTimer) break;
      if (scene_ && scene_->NeedsFrame()) {
        ProduceFrame();
      } else {
        KillTimer(window_, kAnimationTimer);
        timer_armed_ = false;
      }
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window_, &paint);
      EndPaint(window_, &paint);
      if (scene_ && frames_ == 0) ProduceFrame();
      else Render();
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      OnSize(LOWORD(lparam), HIWORD(lparam));
      return 0;
    case WM_MOVE:
    case WM_SHOWWINDOW:
      PositionOverlays();
      break;
    case WM_DPICHANGED_AFTERPARENT:
      UpdateDpi();
      return 0;
    case WM_DESTROY:
      // UI Automation clients (a screen reader runs all day on some tills)
      // keep what they were given: they are told that this window's tree is
      // gone, and the elements they still hold answer that they are no longer
      // available instead of keeping the tree alive.
      if (uia_) {
        uia_->Disconnect();
        uia_.reset();
      }
      break;
    case WM_GETOBJECT:
      // A UI Automation client asks for the view's tree: from now on the
      // scene builds its semantics after every frame.
      if (static_cast<long>(lparam) == kUiaRootObjectId && scene_) {
        if (!uia_) uia_ = std::make_unique<UiaSemantics>(*scene_, window_, [this] { return scale(); });
        return uia_->ReturnRoot(wparam, lparam);
      }
      break;
    case WM_GETDLGCODE:
      return DLGC_WANTALLKEYS | DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS;
    case WM_MOUSEMOVE:
      if (!tracking_leave_) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window_, 0};
        tracking_leave_ = TrackMouseEvent(&track);
      }
      if (scene_) scene_->PointerMove(ToLogical(lparam));
      return 0;
    case WM_MOUSELEAVE:
      tracking_leave_ = false;
      if (scene_) scene_->PointerLeave();
      return 0;
    case WM_SETFOCUS:
      // The view is given the keyboard when its window is activated; the child
      // that the user was at takes it on (the focused field's input, or the web
      // view), so that typing goes on where it was. A press on the view keeps
      // it: the scene's own widgets then get the keys.
      if (scene_ && !pressed_for_focus_) {
        std::optional<ui::NativeChild> child = scene_->KeyboardNativeChild();
        HWND handle = child ? static_cast<HWND>(child->handle) : nullptr;
        if (handle && IsWindow(handle) && GetParent(handle) == window_) SetFocus(handle);
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
      // The view takes the focus from an input unless the press lands in a
      // field, which then gives it to its own input.
      if (GetFocus() != window_) {
        pressed_for_focus_ = true;
        SetFocus(window_);
        pressed_for_focus_ = false;
      }
      SetCapture(window_);
      ui::PointerButton button = message == WM_LBUTTONDOWN   ? ui::PointerButton::kPrimary
                                 : message == WM_RBUTTONDOWN ? ui::PointerButton::kSecondary
                                                             : ui::PointerButton::kMiddle;
      if (scene_) scene_->PointerDown(ToLogical(lparam), button);
      return 0;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      if (GetCapture() == window_) ReleaseCapture();
      ui::PointerButton button = message == WM_LBUTTONUP   ? ui::PointerButton::kPrimary
                                 : message == WM_RBUTTONUP ? ui::PointerButton::kSecondary
                                                           : ui::PointerButton::kMiddle;
      if (scene_) scene_->PointerUp(ToLogical(lparam), button);
      return 0;
    }
    case WM_XBUTTONDOWN:
      if (scene_)
        scene_->PointerDown(ToLogical(lparam), GET_XBUTTON_WPARAM(wparam) == XBUTTON1 ? ui::PointerButton::kBack
                                                                                      : ui::PointerButton::kForward);
      return TRUE;
    case WM_XBUTTONUP:
      return TRUE;  // handled at the press; no WM_APPCOMMAND follows
    case WM_APPCOMMAND:
      if (GET_APPCOMMAND_LPARAM(lparam) == APPCOMMAND_BROWSER_BACKWARD && scene_) {
        scene_->Back();
        return TRUE;
      }
      break;
    case WM_MOUSEWHEEL: {
      POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      ScreenToClient(window_, &point);
      float notches = static_cast<float>(GET_WHEEL_DELTA_WPARAM(wparam)) / WHEEL_DELTA;
      if (scene_) scene_->Scroll({point.x / scale(), point.y / scale()}, -notches * 48.f);
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      auto event = ToKeyEvent(wparam);
      if (event && scene_ && scene_->KeyDown(*event)) return 0;
      break;
    }
    case WM_CHAR:
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == EN_CHANGE) {
        auto it = inputs_.find(reinterpret_cast<HWND>(lparam));
        if (it != inputs_.end()) it->second->OnChanged();
        return 0;
      }
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      if (inputs_.count(reinterpret_cast<HWND>(lparam)))
        return reinterpret_cast<LRESULT>(FieldBrush(reinterpret_cast<HWND>(lparam), reinterpret_cast<HDC>(wparam)));
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

// --- View controller ----------------------------------------------------------

namespace {
std::wstring FontFolder(const EngineProject& project) {
  std::wstring assets = ResolveProjectPath(project.asset_folder);
  return IsFolder(assets + L"\\fonts") ? assets + L"\\fonts" : assets;
}
}  // namespace

Win32ViewController::Win32ViewController(int width, int height, const EngineProject& project,
    const PluginRegistration& register_plugins)
    : view_(std::make_unique<Win32View>(width, height, FontFolder(project))) {
  engine_ = Engine::Start(project, MessageLoopTaskRunner::ForProcess(), *view_, &error_, register_plugins);
  if (!engine_) return;
  // A text scale that the project asks for wins over the system's.
  if (project.text_scale_percent <= 0) engine_->scene().SetTextScale(SystemTextScale());
  view_->Attach(&engine_->scene(), [this] { engine_->OnFramePresented(); });
}

float SystemTextScale() {
  // Settings > Accessibility > Text size writes this value (100 to 225) and
  // broadcasts WM_SETTINGCHANGE.
  DWORD percent = 0;
  DWORD size = sizeof(percent);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor", RRF_RT_REG_DWORD,
                   nullptr, &percent, &size) != ERROR_SUCCESS ||
      percent < 100 || percent > 225)
    return 1.f;
  return static_cast<float>(percent) / 100.f;
}

Win32ViewController::~Win32ViewController() {
  view_->Detach();
  engine_.reset();
  view_.reset();
}

void Win32ViewController::ForceRedraw() {
  if (engine_) view_->DrawNow();
}

std::optional<intptr_t> Win32ViewController::HandleTopLevelWindowMessage(void*, uint32_t message, uintptr_t wparam,
                                                                         intptr_t) {
  switch (message) {
    case WM_DPICHANGED:
      // The host then moves the window to the suggested rectangle, and the new
      // size reaches the view through WM_SIZE.
      view_->SetDpi(LOWORD(wparam));
      break;
    case WM_DISPLAYCHANGE:
      view_->UpdateDpi();
      break;
    case WM_WINDOWPOSCHANGED:
      // Moved, resized, shown or hidden: the scrims over platform views follow.
      view_->PositionOverlays();
      break;
    case WM_SETTINGCHANGE:
      // Text and display settings: measure again at the monitor's DPI and the
      // text size of "Make text bigger".
      view_->UpdateDpi();
      if (engine_) {
        engine_->scene().SetTextScale(SystemTextScale());
        engine_->scene().InvalidateTextLayout();
      }
      view_->ScheduleFrame();
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::unique_ptr<Win32ViewController> CreateViewController(int width, int height, const EngineProject& project,
    const PluginRegistration& register_plugins) {
  return std::make_unique<Win32ViewController>(width, height, project, register_plugins);
}

void ResyncOutputStreams() {
  // The C runtime's stdout and stderr were reopened on the console; the C++
  // streams write through them again once synchronised, and forget the failure
  // of writes made before.
  std::ios::sync_with_stdio(true);
  for (std::ostream* stream : {&std::cout, &std::cerr, &std::clog}) stream->clear();
  for (std::wostream* stream : {&std::wcout, &std::wcerr, &std::wclog}) stream->clear();
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace engine::win32
