// The engine's native text input on Windows: a borderless single-line EDIT
// control over the field's text box, in the engine's font, with the field's
// colours (WM_CTLCOLOREDIT). Tab, Escape, Enter and the back keys go to the
// engine; Enter inserts nothing and submits nothing. The EDIT's own clipboard
// commands (Ctrl+C/X/V, the context menu) work as usual; Ctrl+A selects
// everything. The view that owns the EDIT windows keeps them in its inputs_ and
// paints under them; this file holds the input and the view's parts for it
// (its font, line height and field colours).
//
// Everything runs on the view's UI thread.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "engine/ui/backend.h"
#include "engine/win32/win32_view.h"

namespace engine::win32 {

// The engine's key for a virtual key, or nullopt for keys it never handles.
// Shared by the view's own keys and the keys an input hands to the engine.
std::optional<ui::KeyEvent> ToKeyEvent(WPARAM key);

class EditTextInput : public ui::NativeTextInput {
 public:
  // Makes the EDIT as a hidden child of |view|'s window; the view places it.
  EditTextInput(Win32View& view, Delegate& delegate);
  ~EditTextInput() override;

  void SetText(const std::string& text) override;
  std::string GetText() const override;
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

  // The EDIT's text changed (EN_CHANGE, which reaches the view).
  void OnChanged();
  HWND edit() const { return edit_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // Paints the empty input into |dc|, or into its own window's update region
  // when |dc| is null (WM_PAINT).
  void PaintEmpty(HDC dc);

  Win32View& view_;
  Delegate& delegate_;
  HWND edit_ = nullptr;  // owned: destroyed with the input
  WNDPROC original_ = nullptr;
  bool setting_ = false;
  bool was_empty_ = true;
};

}  // namespace engine::win32
