// The engine's side of a widget: the node that a widget value configures, with
// the state that outlives rebuilds and the results of layout and paint.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ui/scene.h"

namespace engine::ui {

struct TextLine {
  std::string text;
  float width = 0;
};

struct Node : NativeTextInput::Delegate {
  Scene* scene = nullptr;
  uint64_t id = 0;
  Widget widget;
  Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;

  // Layout: position relative to the parent and size. Paint: place in the view.
  Point offset;
  Size size;
  Rect abs_rect;
  Rect clip;
  bool painted = false;

  // Text layout, kept while text, style and width stay the same.
  std::vector<TextLine> lines;
  std::string lines_text;
  FontSpec lines_font;
  float lines_width = -1;
  float line_height = 0;
  float ascent = 0;

  // Text field state.
  std::unique_ptr<NativeTextInput> input;
  std::string field_text;
  std::optional<std::string> validation_message;

  // Platform view state: whether the last frame showed it and let input reach it.
  std::unique_ptr<PlatformView> platform_view;
  bool native_reachable = false;

  // Scrollable state.
  float scroll_offset = 0;
  float content_height = 0;

  void OnTextChanged(const std::string& text) override { scene->OnFieldTextChanged(*this, text); }
  void OnFocusChanged(bool focused) override { scene->OnFieldFocusChanged(*this, focused); }
  bool OnEngineKey(const KeyEvent& event) override { return scene->KeyDown(event); }

  bool Focusable() const {
    switch (widget.kind) {
      case WidgetKind::kButton:
      case WidgetKind::kListTile: return widget.enabled;
      case WidgetKind::kTextField: return true;
      case WidgetKind::kPlatformView: return platform_view && native_reachable;
      default: return false;
    }
  }
  const std::optional<std::string>& shown_error() const {
    return validation_message ? validation_message : widget.error_text;
  }
};

// A root tree: the app's screen, an open sheet or dialog, or the message.
struct Layer {
  enum class Kind { kRoot, kSheet, kDialog, kMessage };
  Kind kind = Kind::kRoot;
  uint64_t id = 0;
  std::function<Widget()> build;
  std::unique_ptr<Node> root;
  ModalCallback on_closed;
  Rect surface;         // where the sheet, dialog or message is drawn
  std::string title;    // a dialog's title and text, as a screen reader names them
  std::string text;
  uint64_t return_focus_id = 0;  // the control focused when it opened, focused again when it closes
  bool focus_first = false;      // its first control takes the focus once it has been laid out
  float drag_offset = 0;
  std::optional<std::chrono::milliseconds> opened_at;  // the frame time it first showed
};

}  // namespace engine::ui
