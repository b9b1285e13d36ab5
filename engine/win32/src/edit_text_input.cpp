// The EDIT-backed text input and the view's parts for it (see edit_text_input.h).
#include "edit_text_input.h"

#include <windowsx.h>

#include <cmath>

namespace engine::win32 {
namespace {

constexpr wchar_t kInputProperty[] = L"engine.text-input";

COLORREF ToColorRef(ui::Color c) { return RGB(c.r(), c.g(), c.b()); }

// |top| drawn with its own alpha over the opaque |bottom|.
ui::Color Blend(ui::Color bottom, ui::Color top) {
  float a = top.a() / 255.f;
  auto mix = [a](uint8_t b, uint8_t t) { return static_cast<uint32_t>(std::lround(b * (1 - a) + t * a)); };
  return ui::Color(0xFF000000u | mix(bottom.r(), top.r()) << 16 | mix(bottom.g(), top.g()) << 8 |
                   mix(bottom.b(), top.b()));
}

}  // namespace

EditTextInput::EditTextInput(Win32View& view, Delegate& delegate) : view_(view), delegate_(delegate) {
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

EditTextInput::~EditTextInput() {
  if (!edit_) return;
  view_.inputs_.erase(edit_);
  view_.regions_.erase(edit_);
  RemovePropW(edit_, kInputProperty);
  SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original_));
  if (GetFocus() == edit_) SetFocus(view_.window());
  DestroyWindow(edit_);
}

void EditTextInput::SetText(const std::string& text) {
  setting_ = true;
  SetWindowTextW(edit_, Utf8ToUtf16(text).c_str());
  setting_ = false;
}

std::string EditTextInput::GetText() const {
  int length = GetWindowTextLengthW(edit_);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(edit_, text.data(), length + 1)));
  return Utf16ToUtf8(text);
}

void EditTextInput::OnChanged() {
  // Between empty and not empty the whole line changes look (hint or text):
  // an EDIT may redraw only the characters it changed.
  bool empty = GetWindowTextLengthW(edit_) == 0;
  if (empty != was_empty_) InvalidateRect(edit_, nullptr, TRUE);
  was_empty_ = empty;
  if (!setting_) delegate_.OnTextChanged(GetText());
}

LRESULT CALLBACK EditTextInput::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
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

void EditTextInput::PaintEmpty(HDC dc) {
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

// --- The view's parts for its inputs -----------------------------------------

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

}  // namespace engine::win32
