#include "engine/win32/win32_view.h"

#include <windowsx.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <set>

#include "engine/win32/message_loop_task_runner.h"
#include "engine/win32/monitor_dpi.h"
#include "engine/win32/wic_image.h"
#include "uia_provider.h"

namespace engine::win32 {

namespace {

constexpr wchar_t kViewClassName[] = L"ENGINE_VIEW";
constexpr wchar_t kInputProperty[] = L"engine.text-input";
constexpr UINT kFrameMessage = WM_APP + 2;
constexpr UINT_PTR kAnimationTimer = 1;
constexpr UINT kAnimationInterval = 16;  // about 60 frames a second
#ifndef WM_DPICHANGED_AFTERPARENT
constexpr UINT WM_DPICHANGED_AFTERPARENT = 0x02E3;
#endif

COLORREF ToColorRef(ui::Color c) { return RGB(c.r(), c.g(), c.b()); }

// |top| drawn with its own alpha over the opaque |bottom|.
ui::Color Blend(ui::Color bottom, ui::Color top) {
  float a = top.a() / 255.f;
  auto mix = [a](uint8_t b, uint8_t t) { return static_cast<uint32_t>(std::lround(b * (1 - a) + t * a)); };
  return ui::Color(0xFF000000u | mix(bottom.r(), top.r()) << 16 | mix(bottom.g(), top.g()) << 8 |
                   mix(bottom.b(), top.b()));
}

ui::Modifiers CurrentModifiers() {
  ui::Modifiers m;
  m.shift = GetKeyState(VK_SHIFT) < 0;
  m.control = GetKeyState(VK_CONTROL) < 0;
  m.alt = GetKeyState(VK_MENU) < 0;
  return m;
}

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

// One region from the first rectangle with the others cut out of it; the
// caller owns it.
HRGN VisibleRegion(const std::vector<RECT>& visible) {
  HRGN region = CreateRectRgn(visible[0].left, visible[0].top, visible[0].right, visible[0].bottom);
  for (size_t i = 1; i < visible.size(); ++i) {
    HRGN cut = CreateRectRgn(visible[i].left, visible[i].top, visible[i].right, visible[i].bottom);
    CombineRgn(region, region, cut, RGN_DIFF);
    DeleteObject(cut);
  }
  return region;
}

bool SameRects(const std::vector<RECT>& a, const std::vector<RECT>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const RECT& x, const RECT& y) {
           return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
         });
}

}  // namespace

// --- Scrim over a platform view -----------------------------------------------

// A platform view (the web view) is a window of its own that the view cannot
// paint over, so the scrim of a modal surface above it is laid over it as a
// translucent layered window: owned by the top-level window (it then stays
// above it, minimises and goes with it), never active, and transparent to the
// mouse, so a click on the scrim reaches the view below, where the scene
// dismisses the modal. A layered child window would need Windows 8's manifest
// entry in every host; an owned layered popup works everywhere.
class ScrimOverlay {
 public:
  explicit ScrimOverlay(HWND owner) : owner_(owner) {
    static const bool registered = [] {
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = &ScrimOverlay::Procedure;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = kScrimClassName;
      return RegisterClassW(&window_class) != 0;
    }();
    if (!registered) return;
    window_ = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW,
                              kScrimClassName, L"", WS_POPUP, 0, 0, 1, 1, owner, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
  }
  ~ScrimOverlay() {
    if (window_) DestroyWindow(window_);
  }
  ScrimOverlay(const ScrimOverlay&) = delete;
  ScrimOverlay& operator=(const ScrimOverlay&) = delete;

  HWND window() const { return window_; }
  HWND owner() const { return owner_; }

  // |place|: the platform view's rectangle in the view's client coordinates;
  // |visible|: its visible part and the boxes cut out of it, relative to |place|.
  void Update(const RECT& place, const std::vector<RECT>& visible, ui::Color tint) {
    if (!window_) return;
    place_ = place;
    COLORREF color = RGB(tint.r(), tint.g(), tint.b());
    if (color != color_ || tint.a() != alpha_) {
      color_ = color;
      alpha_ = tint.a();
      SetWindowLongPtrW(window_, GWLP_USERDATA, static_cast<LONG_PTR>(color_));
      SetLayeredWindowAttributes(window_, 0, alpha_, LWA_ALPHA);
      InvalidateRect(window_, nullptr, TRUE);
    }
    if (!SameRects(visible, visible_) && !visible.empty()) {
      HRGN region = VisibleRegion(visible);
      if (!SetWindowRgn(window_, region, TRUE)) DeleteObject(region);  // the window owns it on success
      visible_ = visible;
    }
  }

  // Moves the overlay over the platform view on screen; shows it only while the
  // view itself is on screen.
  void Position(HWND view) {
    if (!window_) return;
    POINT origin{place_.left, place_.top};
    ClientToScreen(view, &origin);
    bool shown = IsWindowVisible(view) && !IsIconic(owner_);
    SetWindowPos(window_, nullptr, origin.x, origin.y, place_.right - place_.left, place_.bottom - place_.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  }

 private:
  static constexpr wchar_t kScrimClassName[] = L"ENGINE_SCRIM";

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(window, GWLP_USERDATA)));
        FillRect(dc, &paint.rcPaint, brush);
        DeleteObject(brush);
        EndPaint(window, &paint);
        return 0;
      }
      case WM_ERASEBKGND:
        return 1;
      case WM_NCHITTEST:
        return HTTRANSPARENT;
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  HWND owner_;
  HWND window_ = nullptr;  // owned
  RECT place_{};
  std::vector<RECT> visible_;
  COLORREF color_ = CLR_INVALID;
  BYTE alpha_ = 0;
};

// --- Text input ---------------------------------------------------------------

// The native text input: a borderless single-line EDIT control over the field's
// text box, in the engine's font, with the field's colours (WM_CTLCOLOREDIT).
// Tab, Escape, Enter and the back keys go to the engine; Enter inserts nothing
// and submits nothing. The EDIT's own clipboard commands (Ctrl+C/X/V, the
// context menu) work as usual; Ctrl+A selects everything.
class EditTextInput : public ui::NativeTextInput {
 public:
  EditTextInput(Win32View& view, Delegate& delegate) : view_(view), delegate_(delegate) {
    edit_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_LEFT | ES_AUTOHSCROLL, 0, 0, 0, 0, view.window(), nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    if (!edit_) return;
    SetPropW(edit_, kInputProperty, this);
    original_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditTextInput::Procedure)));
    SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(view.InputFont()), FALSE);
    SendMessageW(edit_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
    view_.inputs_[edit_] = this;
  }

  ~EditTextInput() override {
    if (!edit_) return;
    view_.inputs_.erase(edit_);
    view_.regions_.erase(edit_);
    RemovePropW(edit_, kInputProperty);
    SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
    if (GetFocus() == edit_) SetFocus(view_.window());
    DestroyWindow(edit_);
  }

  void SetText(const std::string& text) override {
    setting_ = true;
    SetWindowTextW(edit_, Utf8ToUtf16(text).c_str());
    setting_ = false;
  }
  std::string GetText() const override {
    int length = GetWindowTextLengthW(edit_);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(edit_, text.data(), length + 1)));
    return Utf16ToUtf8(text);
  }
  // EDIT has no keyboard kinds and no automatic correction: a web address needs
  // nothing more than a plain single line.
  void Configure(ui::KeyboardHint, bool, const ui::FontSpec&) override {}
  void Focus() override {
    if (edit_ && GetFocus() != edit_) SetFocus(edit_);
  }
  void Blur() override {
    if (edit_ && GetFocus() == edit_) SetFocus(view_.window());
  }
  void* NativeHandle() override { return edit_; }
  bool DrawsText() const override { return true; }

  void OnChanged() {
    // Between empty and not empty the whole line changes look (hint or text):
    // an EDIT may redraw only the characters it changed.
    bool empty = GetWindowTextLengthW(edit_) == 0;
    if (empty != was_empty_) InvalidateRect(edit_, nullptr, TRUE);
    was_empty_ = empty;
    if (!setting_) delegate_.OnTextChanged(GetText());
  }
  HWND edit() const { return edit_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = static_cast<EditTextInput*>(GetPropW(window, kInputProperty));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    WNDPROC original = self->original_;
    switch (message) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: {
        if (wparam == 'A' && GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0) {
          SendMessageW(window, EM_SETSEL, 0, -1);
          return 0;
        }
        auto event = ToKeyEvent(wparam);
        if (!event) break;
        bool engine_key = event->key == ui::Key::kTab || event->key == ui::Key::kEscape ||
                          event->key == ui::Key::kEnter || event->key == ui::Key::kF6 ||
                          (event->key == ui::Key::kLeft && event->modifiers.alt);
        if (!engine_key) break;
        // The delegate may rebuild the screen; nothing of |self| is used after.
        self->delegate_.OnEngineKey(*event);
        return 0;
      }
      case WM_CHAR:
      case WM_SYSCHAR:
        // Tab, Enter, Escape and Ctrl+A reach the engine or select: no beep,
        // no character.
        if (wparam == L'\t' || wparam == L'\r' || wparam == L'\n' || wparam == 0x1B || wparam == 0x01) return 0;
        break;
      case WM_XBUTTONDOWN:
        if (GET_XBUTTON_WPARAM(wparam) == XBUTTON1) self->delegate_.OnEngineKey({ui::Key::kLeft, {false, false, true}});
        return TRUE;
      case WM_XBUTTONUP:
        return TRUE;
      case WM_PAINT:
      case WM_PRINTCLIENT:
        // An empty input shows what the view painted under it: the field's
        // background with its hint, in the scene's font and colours, tinted
        // like the rest when a modal surface lies above. A cue banner
        // (EM_SETCUEBANNER) would need comctl32 version 6 in the host's
        // activation context, draws in the system's grey text colour, and
        // Wine's EDIT ignores it.
        if (GetWindowTextLengthW(window) == 0) {
          self->PaintEmpty(message == WM_PRINTCLIENT ? reinterpret_cast<HDC>(wparam) : nullptr);
          return 0;
        }
        break;
      case WM_SETFOCUS: {
        LRESULT result = CallWindowProcW(original, window, message, wparam, lparam);
        self->delegate_.OnFocusChanged(true);
        return result;
      }
      case WM_KILLFOCUS: {
        LRESULT result = CallWindowProcW(original, window, message, wparam, lparam);
        // The field stays the scene's focus while the keyboard is away from the
        // view altogether (another window or program is active), so that it
        // gets the keyboard back when the view does. Within the view (a press on
        // the scene, the web view) the focus has moved on.
        HWND view = self->view_.window();
        HWND next = reinterpret_cast<HWND>(wparam);
        if (next && (next == view || IsChild(view, next))) self->delegate_.OnFocusChanged(false);
        return result;
      }
      default:
        break;
    }
    return CallWindowProcW(original, window, message, wparam, lparam);
  }

  // Paints the empty input into |dc|, or into its own window's update region
  // when |dc| is null (WM_PAINT).
  void PaintEmpty(HDC dc) {
    PAINTSTRUCT paint{};
    if (!dc) dc = BeginPaint(edit_, &paint);
    // The caret of a focused input stays where it is; it must not be painted over.
    bool caret_hidden = HideCaret(edit_);
    RECT client;
    GetClientRect(edit_, &client);
    POINT origin{0, 0};
    MapWindowPoints(edit_, view_.window(), &origin, 1);
    if (!view_.CopyFrame(dc, RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom}))
      FillRect(dc, &client, view_.FieldBrush(edit_, dc));
    if (caret_hidden) ShowCaret(edit_);
    if (paint.hdc) EndPaint(edit_, &paint);
  }

  Win32View& view_;
  Delegate& delegate_;
  HWND edit_ = nullptr;  // owned: destroyed with the input
  WNDPROC original_ = nullptr;
  bool setting_ = false;
  bool was_empty_ = true;
};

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

HFONT Win32View::InputFont() {
  if (!input_font_ || input_font_dpi_ != dpi_) {
    if (input_font_) DeleteObject(input_font_);
    // 16 logical pixels, as the scene lays the field's text out.
    int height = -static_cast<int>(std::lround(16 * scale()));
    input_font_ = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                              CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Roboto");
    input_font_dpi_ = dpi_;
    input_line_height_ = 0;
  }
  return input_font_;
}

int Win32View::InputLineHeight() {
  HFONT font = InputFont();  // measures again after making a new font
  if (input_line_height_ == 0) {
    input_line_height_ = static_cast<int>(std::lround(16 * scale() * 1.25f));
    if (HDC dc = GetDC(window_)) {
      HGDIOBJ old = SelectObject(dc, font);
      TEXTMETRICW metrics;
      if (GetTextMetricsW(dc, &metrics)) input_line_height_ = metrics.tmHeight;
      SelectObject(dc, old);
      ReleaseDC(window_, dc);
    }
  }
  return input_line_height_;
}

HBRUSH Win32View::FieldBrush(HWND edit, HDC dc) {
  ui::Color background = frame_.background;
  ui::Color text(0xFF1A1C1B);
  ui::Color tint;
  if (scene_) text = scene_->theme().colors.on_surface;
  // The colour under the field is that of the last opaque box painted below it
  // (the card, or the screen's background).
  size_t native_index = 0;
  ui::Color under = background;
  for (const auto& op : frame_.ops) {
    if (op.kind == ui::DrawOp::Kind::kLayerBreak) {
      if (native_index < frame_.natives.size() && frame_.natives[native_index].handle == edit) {
        background = under;
        tint = frame_.natives[native_index].tint;
        break;
      }
      ++native_index;
      continue;
    }
    if (op.kind == ui::DrawOp::Kind::kRect && op.stroke == 0 && op.color.a() == 255 && native_index < frame_.natives.size()) {
      // Only a box that holds the field (its corners are rounded: its middle part).
      ui::Rect inner{op.rect.x, op.rect.y + op.radius, op.rect.width, op.rect.height - 2 * op.radius};
      for (const auto& child : frame_.natives)
        if (child.handle == edit && inner.Covers(child.rect)) under = op.color;
    }
  }
  // Under a modal surface the field lies below the scrim: it takes its tint.
  if (tint.a() > 0) {
    background = Blend(background, tint);
    text = Blend(text, tint);
  }
  SetTextColor(dc, ToColorRef(text));
  SetBkColor(dc, ToColorRef(background));
  if (field_brush_) DeleteObject(field_brush_);
  field_brush_ = CreateSolidBrush(ToColorRef(background));
  return field_brush_;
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
  PlaceNatives();
  Render();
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

void Win32View::PlaceNatives() {
  const float s = scale();
  auto to_physical = [s](const ui::Rect& r) {
    return RECT{static_cast<LONG>(std::lround(r.x * s)), static_cast<LONG>(std::lround(r.y * s)),
                static_cast<LONG>(std::lround(r.right() * s)), static_cast<LONG>(std::lround(r.bottom() * s))};
  };
  // The n-th layer break marks where the n-th native child was painted; boxes
  // painted after it (sheets, dialogs, tooltips, messages) must show above it,
  // so they are cut out of the child's visible region. Translucent scrims are not.
  std::vector<size_t> breaks;
  for (size_t i = 0; i < frame_.ops.size(); ++i)
    if (frame_.ops[i].kind == ui::DrawOp::Kind::kLayerBreak) breaks.push_back(i);

  std::set<HWND> present;
  for (size_t n = 0; n < frame_.natives.size(); ++n) {
    const ui::NativeChild& child = frame_.natives[n];
    HWND handle = static_cast<HWND>(child.handle);
    if (!handle || !IsWindow(handle)) continue;
    present.insert(handle);
    if (GetParent(handle) != window_) {
      SetWindowLongPtrW(handle, GWL_STYLE, (GetWindowLongPtrW(handle, GWL_STYLE) & ~WS_POPUP) | WS_CHILD);
      SetParent(handle, window_);
    }
    RECT place = to_physical(child.rect);
    RECT clip = to_physical(child.clip);
    if (child.kind == ui::NativeChild::Kind::kTextInput) {
      // An EDIT draws its line at the top of its client area while the scene
      // centres the field's text (and hint) in the box: one line tall and
      // centred, the typed text sits where the hint is.
      int line = InputLineHeight();
      int top = place.top + std::max(0, static_cast<int>(place.bottom - place.top) - line) / 2;
      place.top = top;
      place.bottom = std::min(place.bottom, static_cast<LONG>(top + line));
    }
    std::vector<RECT> visible;
    if (child.visible) {
      visible.push_back({clip.left - place.left, clip.top - place.top, clip.right - place.left,
                         clip.bottom - place.top});
      for (size_t i = n < breaks.size() ? breaks[n] + 1 : frame_.ops.size(); i < frame_.ops.size(); ++i) {
        const ui::DrawOp& op = frame_.ops[i];
        if (op.kind != ui::DrawOp::Kind::kRect || op.stroke > 0 || op.color.a() < 128) continue;
        RECT r = to_physical(op.rect);
        visible.push_back({r.left - place.left, r.top - place.top, r.right - place.left, r.bottom - place.top});
      }
    }
    if (!child.interactive && GetFocus() == handle) SetFocus(window_);
    EnableWindow(handle, child.interactive);
    SetWindowPos(handle, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | (child.visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    auto known = regions_.find(handle);
    bool same = known != regions_.end() && SameRects(known->second, visible);
    if (!same && !visible.empty()) {
      HRGN region = VisibleRegion(visible);
      if (!SetWindowRgn(handle, region, TRUE)) DeleteObject(region);  // the window owns it on success
      regions_[handle] = visible;
    }
    // Text inputs take the tint in their colours (FieldBrush); a platform view
    // gets a translucent window over it.
    if (child.kind == ui::NativeChild::Kind::kPlatformView && child.visible && child.tint.a() > 0) {
      HWND root = GetAncestor(window_, GA_ROOT);
      auto& overlay = overlays_[handle];
      if (!overlay || overlay->owner() != root) overlay = std::make_unique<ScrimOverlay>(root);
      overlay->Update(place, visible, child.tint);
    } else {
      overlays_.erase(handle);
    }
  }
  for (auto it = overlays_.begin(); it != overlays_.end();)
    it = present.count(it->first) ? std::next(it) : overlays_.erase(it);
  PositionOverlays();
  // Children that left the screen are hidden; their owners destroy them.
  for (auto it = regions_.begin(); it != regions_.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    if (IsWindow(it->first) && GetParent(it->first) == window_) ShowWindow(it->first, SW_HIDE);
    it = regions_.erase(it);
  }
  for (auto& [edit, input] : inputs_)
    if (!present.count(edit)) ShowWindow(edit, SW_HIDE);
}

void Win32View::PositionOverlays() {
  for (auto& [handle, overlay] : overlays_) overlay->Position(window_);
}

HWND Win32View::ScrimOverlayFor(HWND platform_view) const {
  auto it = overlays_.find(platform_view);
  return it == overlays_.end() ? nullptr : it->second->window();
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
