// Native children in the engine's view: where each native window (a text
// input's EDIT, a platform view such as the web view) is placed, which part of
// it shows under the boxes painted above it, and the scrim laid over a platform
// view below a modal surface. Win32View::PlaceNatives, PositionOverlays and
// ScrimOverlayFor are defined in native_placement.cpp.
//
// Everything runs on the view's UI thread.
#pragma once

#include <windows.h>

#include <vector>

#include "engine/ui/geometry.h"

namespace engine::win32 {

// A platform view (the web view) is a window of its own that the view cannot
// paint over, so the scrim of a modal surface above it is laid over it as a
// translucent layered window: owned by the top-level window (it then stays
// above it, minimises and goes with it), never active, and transparent to the
// mouse, so a click on the scrim reaches the view below, where the scene
// dismisses the modal. A layered child window would need Windows 8's manifest
// entry in every host; an owned layered popup works everywhere.
class ScrimOverlay {
 public:
  explicit ScrimOverlay(HWND owner);
  ~ScrimOverlay();
  ScrimOverlay(const ScrimOverlay&) = delete;
  ScrimOverlay& operator=(const ScrimOverlay&) = delete;

  HWND window() const { return window_; }
  HWND owner() const { return owner_; }

  // |place|: the platform view's rectangle in the view's client coordinates;
  // |visible|: its visible part and the boxes cut out of it, relative to |place|.
  void Update(const RECT& place, const std::vector<RECT>& visible, ui::Color tint);

  // Moves the overlay over the platform view on screen; shows it only while the
  // view itself is on screen.
  void Position(HWND view);

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HWND owner_;
  HWND window_ = nullptr;  // owned
  RECT place_{};
  std::vector<RECT> visible_;
  COLORREF color_ = CLR_INVALID;
  BYTE alpha_ = 0;
};

}  // namespace engine::win32
