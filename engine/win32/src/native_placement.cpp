// Native children in the engine's view: their places, visible regions and
// scrims (see native_placement.h).
#include "native_placement.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "engine/win32/win32_view.h"

namespace engine::win32 {
namespace {

constexpr wchar_t kScrimClassName[] = L"ENGINE_SCRIM";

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

ScrimOverlay::ScrimOverlay(HWND owner) : owner_(owner) {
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

ScrimOverlay::~ScrimOverlay() {
  if (window_) DestroyWindow(window_);
}

void ScrimOverlay::Update(const RECT& place, const std::vector<RECT>& visible, ui::Color tint) {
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

void ScrimOverlay::Position(HWND view) {
  if (!window_) return;
  POINT origin{place_.left, place_.top};
  ClientToScreen(view, &origin);
  bool shown = IsWindowVisible(view) && !IsIconic(owner_);
  SetWindowPos(window_, nullptr, origin.x, origin.y, place_.right - place_.left, place_.bottom - place_.top,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

LRESULT CALLBACK ScrimOverlay::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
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

// --- The view's native children ----------------------------------------------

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

}  // namespace engine::win32
