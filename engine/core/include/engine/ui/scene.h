// The scene of one view: the app's widget tree, the modal surfaces above it,
// keyboard focus, layout, painting and input.
//
// The app talks to it through the first group of methods (root builder, rebuild
// requests, back handler, modals). A backend feeds it size, time and input and
// draws the display list that Frame returns. Everything runs on the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/task_runner.h"
#include "engine/ui/backend.h"
#include "engine/ui/color_scheme.h"
#include "engine/ui/display_list.h"
#include "engine/ui/input.h"
#include "engine/ui/semantics.h"
#include "engine/ui/widget.h"

namespace engine::ui {

struct Node;
struct Layer;

// Called once when a modal surface closes: with the answer it was closed with, or
// with nullopt when the user dismissed it (tap outside, drag down, Escape, back).
// Runs on the UI thread from the task runner, never inside the call that closed it.
using ModalCallback = std::function<void(std::optional<EncodableValue> answer)>;
// Closes the modal surface that gave it, with |answer|. Later calls do nothing.
using CloseModal = std::function<void(EncodableValue answer)>;

struct DialogAction {
  std::string label;
  EncodableValue answer;
  bool filled = false;  // a filled button; otherwise a text button
};

// What tests and tools learn about one widget on screen.
struct WidgetInfo {
  uint64_t id = 0;
  const Widget* widget = nullptr;  // valid until the next frame
  Rect rect;                       // in the view, logical pixels
  bool focused = false;
  bool hovered = false;
  std::string field_text;               // a text field's current text
  std::optional<std::string> field_error;  // the message under a text field
  PlatformView* platform_view = nullptr;
  NativeTextInput* text_input = nullptr;
};

class Scene {
 public:
  // |backend| and |runner| must outlive the scene.
  Scene(SceneBackend& backend, TaskRunner& runner, Theme theme = Theme());
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // --- For the app ---------------------------------------------------------

  // Installs the function that builds the whole screen from the app's state. It
  // runs at the next frame and again after every MarkNeedsBuild.
  void SetRoot(std::function<Widget()> build);
  // Asks for the root (and every open modal surface) to be built again at the
  // next frame. Cheap; call it after every state change.
  void MarkNeedsBuild();
  // The platform's back action (Alt+Left, the mouse back button) reaches this
  // handler when no modal surface is open; with one open, it dismisses it.
  void SetBackHandler(std::function<void()> handler);

  // A sheet that rises from the bottom edge over a scrim. |build| makes its
  // content (rebuilt with the root) and gets the function that closes the sheet
  // with an answer. Tapping outside it, dragging it down, Escape or the back
  // action dismiss it: |on_closed| then gets nullopt.
  void ShowBottomSheet(std::function<Widget(const CloseModal& close)> build, ModalCallback on_closed);
  // A centred dialog with a title, a text and action buttons in a row at its
  // end; each action closes it with its answer. Tapping outside, Escape or the
  // back action dismiss it with nullopt.
  void ShowAlertDialog(std::string title, std::string text, std::vector<DialogAction> actions,
                       ModalCallback on_closed);
  // A message at the bottom of the window for |duration|; it replaces a message
  // still shown. It takes no input.
  void ShowMessage(std::string text, std::chrono::milliseconds duration);
  // How many sheets and dialogs are open.
  size_t OpenModalCount() const;

  const Theme& theme() const { return theme_; }
  // Gives the app's look to everything drawn from the next frame on: colours,
  // brand, background. The text scale stays the engine's (a setting of the host).
  void SetTheme(Theme theme);

  // --- For backends --------------------------------------------------------

  void Resize(Size logical_size);
  void SetSafeArea(Insets insets);
  void SetTextScale(float scale);
  // Outlines every widget's box, for finding layout faults by eye.
  void SetDebugPaint(bool on) { debug_paint_ = on; InvalidatePaint(); }
  // Builds what needs building, lays out and paints. |now| is a monotonic time
  // that drives animations (the spinner). The list stays valid until the next call.
  const DisplayList& Frame(std::chrono::milliseconds now);
  // Whether something changed since the last frame, or an animation runs.
  bool NeedsFrame() const { return needs_frame_; }
  // Fonts changed (system font reload): measure every text again.
  void InvalidateTextLayout();

  void PointerMove(Point position);
  void PointerDown(Point position, PointerButton button);
  void PointerUp(Point position, PointerButton button);
  void PointerLeave();
  // Vertical wheel scrolling by |dy| logical pixels (positive scrolls down).
  void Scroll(Point position, float dy);
  // Returns whether the engine used the key (focus traversal, button activation,
  // Escape, back action, F6).
  //
  // Keyboard focus: Tab and Shift+Tab walk the active surface's controls in
  // reading order, a visible platform view (the web page) among them; F6 moves
  // between the engine's controls and the page. A sheet or dialog remembers the
  // control that had the focus when it opened and gives it back when it closes.
  bool KeyDown(const KeyEvent& event);
  // The content of the platform view whose native handle is |handle| moved the
  // keyboard focus by itself (see PlatformView::FocusChange). Backends call it
  // for what they see on the native widget; PlatformView reports reach it too.
  void OnPlatformViewFocus(void* handle, PlatformView::FocusChange change);
  // The platform's back action.
  void Back();

  // --- Semantics (assistive technologies) ----------------------------------

  // Starts (or, with nullptr, stops) building the semantics tree after every
  // frame for |observer|, which must outlive its registration. While none is
  // set the scene spends nothing on semantics.
  void SetSemanticsObserver(SemanticsObserver* observer);
  // The tree of the last frame; empty while no observer is set.
  const SemanticsTree& semantics() const { return semantics_; }
  // Performs |action| on the node |id| of the tree, as a user would through
  // the keyboard; false when the node is gone, out of reach or cannot do it.
  bool PerformSemanticsAction(uint64_t id, SemanticsAction action, const std::string& value = {});

  // --- Inspection (tests, the gallery) --------------------------------------

  // Every widget of the last frame, root first then the modal surfaces, in paint order.
  std::vector<WidgetInfo> Widgets() const;
  std::optional<WidgetInfo> FocusedWidget() const;

  // --- For backends, about the keyboard -------------------------------------

  // The native child of the last frame that should hold the keyboard when the
  // view is given it (its window was activated): the focused text field's
  // input or the focused platform view; with no widget focused, the first
  // platform view that is shown and takes input (none while a sheet or dialog
  // lies above it). Nothing while a widget that the scene draws itself has the
  // focus, or when no child fits: the view then keeps the keyboard.
  std::optional<NativeChild> KeyboardNativeChild() const;
  // The text shown as the tooltip, if one is shown.
  std::optional<std::string> ShownTooltip() const;

 private:
  friend struct Node;
  friend class FormKey;
  struct FrameState;

  // Building.
  void BuildLayers();
  void Reconcile(std::unique_ptr<Node>& slot, Widget widget, Node* parent);
  void ReconcileChildren(Node& node, std::vector<Widget> children);
  std::unique_ptr<Node> Mount(Widget widget, Node* parent);
  void Unmount(Node& node);
  void UpdateNode(Node& node, Widget widget);
  bool ValidateForm(uint64_t form_node_id);
  void PushModal(std::unique_ptr<Layer> layer);
  void CloseLayer(uint64_t layer_id, std::optional<EncodableValue> answer);
  void InvalidatePaint();

  // Layout and paint (scene_layout.cpp).
  Size Layout(Node& node, float min_w, float max_w, float min_h, float max_h);
  Size LayoutText(Node& node, float max_w);
  float FieldHeight();
  void Paint(Node& node, Point origin, Rect clip, int layer_index);
  void PaintAll();
  void PaintModal(Layer& layer, int layer_index);
  void PaintMessage();
  void PaintTooltip();
  void AddText(const std::string& text, const FontSpec& font, Color color, float x, float y);
  Color ToneColor(Tone tone) const;
  FontSpec Font(const TextStyle& style) const;
  void LayoutLayer(Layer& layer);

  // Input.
  Node* HitTest(Point position, bool pressable_only) const;
  int ActiveLayerIndex() const;
  void Activate(Node& node);
  void SetFocus(Node* node);
  void SetFocus(Node* node, PlatformView::FocusEntry entry);
  void MoveFocus(bool backwards);
  // The focus order of the active surface: its focusable controls in reading order.
  std::vector<Node*> FocusOrder() const;
  void FocusAfter(Node* from, bool backwards);
  bool MoveFocusBetweenControlsAndPage();
  void OnPlatformViewFocusChange(uint64_t node_id, PlatformView::FocusChange change);
  void OnFieldTextChanged(Node& node, const std::string& text);
  void OnFieldFocusChanged(Node& node, bool focused);
  Node* FindNode(uint64_t id) const;
  void UpdateHover(Point position);
  void CancelTooltip();
  void ForgetPointerTargets();

  // Semantics (scene_semantics.cpp).
  void UpdateSemantics();
  void CollectSemantics(const Node& node, std::vector<SemanticsNode>& out) const;
  SemanticsNode ModalSemantics(const Layer& layer) const;
  void Announce(const SemanticsNode& node);

  SceneBackend& backend_;
  TaskRunner& runner_;
  Theme theme_;
  Size size_;
  Insets safe_area_;
  std::chrono::milliseconds now_{0};

  std::function<Widget()> root_build_;
  std::function<void()> back_handler_;
  std::vector<std::unique_ptr<Layer>> layers_;  // [0] is the root; then sheets and dialogs
  std::vector<std::unique_ptr<Layer>> closed_layers_;  // freed at the next frame
  std::unique_ptr<Layer> message_;
  uint64_t next_id_ = 1;
  std::unordered_map<uint64_t, Node*> nodes_;

  bool needs_build_ = true;
  bool needs_layout_ = true;
  bool needs_frame_ = true;
  bool animating_ = false;
  bool debug_paint_ = false;

  DisplayList list_;
  struct HitTarget {
    Node* node;
    Rect rect;
    int layer;
  };
  std::vector<HitTarget> targets_;
  std::vector<std::pair<size_t, Rect>> opaque_rects_;  // op index, rect

  uint64_t focus_id_ = 0;
  uint64_t hover_id_ = 0;
  uint64_t pressed_id_ = 0;
  uint64_t tooltip_id_ = 0;
  // Counts the pointer's rests; a tooltip timer of an earlier rest does nothing.
  uint64_t tooltip_rest_ = 0;
  Point pointer_;
  bool barrier_down_ = false;
  // A drag of the top sheet: where it began, and whether it became a drag.
  std::optional<Point> drag_start_;
  bool dragging_ = false;

  SemanticsObserver* semantics_observer_ = nullptr;
  SemanticsTree semantics_;
  // What was last read out for each live node (alerts, messages, field errors).
  std::unordered_map<uint64_t, std::string> announced_;

  // Cleared when the scene goes, so that delayed tasks and close functions that
  // outlive it do nothing.
  std::shared_ptr<Scene*> self_;
};

}  // namespace engine::ui
