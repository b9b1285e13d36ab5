// The headless backend: a scene laid out and painted into a recorded display
// list, with no display. Tests drive it like a user (tap, type, press keys,
// advance time) and read what is shown.
//
// Everything runs on the calling thread; time is the ManualTaskRunner's virtual
// clock, so timed behaviour (a message shown for 4 seconds) never sleeps.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/manual_task_runner.h"
#include "engine/ui/backend.h"
#include "engine/ui/scene.h"

namespace engine::headless {

// Text measured with fixed metrics, the same on every machine: each code point
// is 0.55 em wide (0.6 em from weight 600 up), a line is 1.25 em high with its
// baseline 0.95 em below its top; an icon is 1 em square.
class HeadlessBackend : public ui::SceneBackend {
 public:
  float MeasureText(std::string_view text, const ui::FontSpec& font) override;
  ui::FontMetrics GetFontMetrics(const ui::FontSpec& font) override;
  std::unique_ptr<ui::NativeTextInput> CreateTextInput(ui::NativeTextInput::Delegate& delegate) override;
  void ScheduleFrame() override { frame_requested_ = true; }
  bool frame_requested() const { return frame_requested_; }
  void clear_frame_request() { frame_requested_ = false; }
  // Where the platform's keyboard focus would be: the native handle of a
  // platform view, or nullptr for the view itself.
  void PlaceKeyboardFocus(void* handle, PlatformView::FocusEntry entry) override {
    keyboard_native_ = handle;
    keyboard_entry_ = entry;
  }
  void* keyboard_native() const { return keyboard_native_; }
  PlatformView::FocusEntry keyboard_entry() const { return keyboard_entry_; }

 private:
  bool frame_requested_ = false;
  void* keyboard_native_ = nullptr;
  PlatformView::FocusEntry keyboard_entry_ = PlatformView::FocusEntry::kFirst;
};

// An in-memory single-line editor standing in for the native text input: a
// cursor, a selection, and a clipboard shared by every headless input.
class HeadlessTextInput : public ui::NativeTextInput {
 public:
  explicit HeadlessTextInput(Delegate& delegate) : delegate_(delegate) {}
  void SetText(const std::string& text) override;
  std::string GetText() const override { return text_; }
  void Configure(ui::KeyboardHint keyboard, bool autocorrect, const ui::FontSpec& font) override;
  void Focus() override;
  void Blur() override;
  void* NativeHandle() override { return nullptr; }
  bool DrawsText() const override { return false; }

  // Inserts |text| at the cursor, replacing the selection.
  void InsertText(const std::string& text);
  // Editing keys (arrows, Home/End, Backspace/Delete, Ctrl+A/C/X/V, printable
  // characters); returns false for keys that the engine handles.
  bool HandleKey(const ui::KeyEvent& event);

  bool focused() const { return focused_; }
  ui::KeyboardHint keyboard() const { return keyboard_; }
  bool autocorrect() const { return autocorrect_; }
  std::string SelectedText() const;

 private:
  void ReplaceSelection(const std::string& text);
  void Changed();

  Delegate& delegate_;
  std::string text_;   // UTF-8; cursor and anchor are byte offsets at code point starts
  size_t cursor_ = 0;
  size_t anchor_ = 0;
  bool focused_ = false;
  ui::KeyboardHint keyboard_{};
  bool autocorrect_ = true;
};

class HeadlessView {
 public:
  // A scene of its own, for widget tests.
  explicit HeadlessView(ui::Size size = {800, 600});
  // Drives |scene| (an engine's); |scene|, |runner| and |backend| must outlive the view.
  HeadlessView(ui::Scene& scene, ManualTaskRunner& runner, HeadlessBackend& backend, ui::Size size);
  ~HeadlessView();

  ui::Scene& scene() { return *scene_; }
  ManualTaskRunner& runner() { return *runner_; }
  HeadlessBackend& backend() { return *backend_; }

  // Runs the tasks that are due and draws a frame, until nothing is left to do.
  void Pump();
  // Draws one frame now.
  void DrawFrame();
  const ui::DisplayList& last_frame() const { return frame_; }
  int frames_drawn() const { return frames_; }
  // Runs after every drawn frame (the engine's next-frame callback hangs here).
  void SetFramePresentedHandler(std::function<void()> handler) { on_presented_ = std::move(handler); }

  void Resize(ui::Size size);
  void AdvanceTime(std::chrono::milliseconds delta);

  // Finders over the last frame. A widget matches |text| through its text, a
  // button's label or an icon button's tooltip. The last match is the one
  // painted on top.
  std::optional<ui::WidgetInfo> FindByText(const std::string& text);
  std::optional<ui::WidgetInfo> FindByKey(const std::string& key);
  std::vector<ui::WidgetInfo> FindAll(ui::WidgetKind kind);
  // Every text drawn in the last frame, in paint order.
  std::vector<std::string> ShownTexts() const;
  bool IsShown(const std::string& text) const;

  // User actions; each pumps afterwards.
  bool Tap(const std::string& text);
  void TapAt(ui::Point point);
  void Hover(ui::Point point);
  void Drag(ui::Point from, ui::Point to);
  void Wheel(ui::Point point, float dy);
  // Types into the focused text field; false when no field has the focus.
  bool Type(const std::string& text);
  // The focused text field gets editing keys first; the rest go to the scene.
  bool PressKey(ui::Key key, ui::Modifiers modifiers = {}, char32_t character = 0);
  void PressMouseBack();
  HeadlessTextInput* FocusedInput();

 private:
  std::unique_ptr<ManualTaskRunner> own_runner_;
  std::unique_ptr<HeadlessBackend> own_backend_;
  std::unique_ptr<ui::Scene> own_scene_;
  ManualTaskRunner* runner_;
  HeadlessBackend* backend_;
  ui::Scene* scene_;
  ui::DisplayList frame_;
  int frames_ = 0;
  std::function<void()> on_presented_;
};

// The engine and a headless view, as a host would hold them.
class HeadlessViewController : public ViewController {
 public:
  HeadlessViewController(int width, int height, const EngineProject& project);
  ~HeadlessViewController() override;

  Engine* engine() override { return engine_.get(); }
  // The HeadlessView, when the engine started.
  void* native_view() override { return view_.get(); }
  void ForceRedraw() override;
  const std::string& error() const override { return error_; }

  HeadlessView* view() { return view_.get(); }
  ManualTaskRunner& runner() { return runner_; }

 private:
  ManualTaskRunner runner_;
  HeadlessBackend backend_;
  std::string error_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<HeadlessView> view_;
};

// Creates the engine (loading the app and running its entry point) and a view of
// |width| x |height| pixels (1 pixel = 1 logical pixel).
std::unique_ptr<HeadlessViewController> CreateViewController(int width, int height, const EngineProject& project);

}  // namespace engine::headless
