// What the portable scene needs from a platform backend.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/platform_view.h"
#include "engine/ui/display_list.h"
#include "engine/ui/input.h"

namespace engine::ui {

enum class KeyboardHint;

struct FontMetrics {
  float ascent = 0;       // from the top of a line to its baseline
  float line_height = 0;  // from one line's top to the next
};

// A native single-line text input placed over a text field's box (GtkText, EDIT,
// or an in-memory one headless). It keeps the text while the field lives.
class NativeTextInput {
 public:
  // Receives what happens in the native input. Calls come on the UI thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnTextChanged(const std::string& text) = 0;
    virtual void OnFocusChanged(bool focused) = 0;
    // Keys that the engine handles itself (Tab, Escape, Alt+Left); true when used.
    virtual bool OnEngineKey(const KeyEvent& event) = 0;
  };

  virtual ~NativeTextInput() = default;
  virtual void SetText(const std::string& text) = 0;
  virtual std::string GetText() const = 0;
  // A keyboard suited to web addresses, and no automatic correction.
  virtual void Configure(KeyboardHint keyboard, bool autocorrect, const FontSpec& font) = 0;
  virtual void Focus() = 0;
  virtual void Blur() = 0;
  virtual void* NativeHandle() = 0;
  // Whether the native input draws its text itself; otherwise the scene paints it.
  virtual bool DrawsText() const = 0;
};

class SceneBackend {
 public:
  virtual ~SceneBackend() = default;
  // Width of one line of |text| in logical pixels.
  virtual float MeasureText(std::string_view text, const FontSpec& font) = 0;
  virtual FontMetrics GetFontMetrics(const FontSpec& font) = 0;
  virtual std::unique_ptr<NativeTextInput> CreateTextInput(NativeTextInput::Delegate& delegate) = 0;
  // Asks for Scene::Frame soon (at the next frame clock tick). Idempotent.
  virtual void ScheduleFrame() = 0;
  // Forgets cached fonts and measurements: the system's fonts changed.
  virtual void ReloadFonts() {}
  // Moves the platform's keyboard focus to the platform view whose native
  // handle is |handle|, entering its content at |entry|; with nullptr, back to
  // the engine's own view (which then hands keys to the scene).
  virtual void PlaceKeyboardFocus(void* handle, PlatformView::FocusEntry entry) {}
};

}  // namespace engine::ui
