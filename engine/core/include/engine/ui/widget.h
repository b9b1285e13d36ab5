// Widgets: the declarative description of a screen.
//
// The app builds a tree of `Widget` values from its state every time that state
// changes (see Scene::SetRoot and Scene::MarkNeedsBuild) and hands it over; the
// engine reconciles it with the tree it holds, so that the stateful parts (a text
// field's native input and its text, a platform view) survive the rebuild.
//
// Identity: a new child matches an old child of its parent when both have the
// same kind and the same non-empty key, or, for children without a key, when
// both are the n-th unkeyed child of that kind. Give a key to a stateful widget
// whose position among its siblings may change, and change the key to get a
// fresh instance (a platform view keyed by the address it shows is recreated
// when the address changes).
//
// Widgets are plain values built with the functions below; callbacks run on the
// UI thread, from the engine's input handling, never inside a build.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/platform_view.h"
#include "engine/ui/geometry.h"
#include "engine/ui/semantics.h"

namespace engine::ui {

enum class WidgetKind {
  kColumn, kRow, kStack, kCenter, kPadding, kConstrained, kExpanded, kScrollable, kSafeArea,
  kColoredBox, kSizedBox, kCard, kForm,
  kText, kLogo, kIcon, kTextField, kButton, kListTile, kToolbar, kProgressLine, kSpinner,
  kPlatformView, kSemantics,
};

// Which colour of the scheme a text or icon takes.
enum class Tone { kNormal, kMuted, kError, kPrimary, kBrand, kOnDark, kOnPrimary };
enum class TextAlign { kStart, kCenter };

struct TextStyle {
  float size = 14;
  int weight = 400;  // 400 regular, 600 semi-bold, 700 bold
  Tone tone = Tone::kNormal;
  TextAlign align = TextAlign::kStart;

  // The text styles of the app's screens.
  static TextStyle Title() { return {24, 700, Tone::kNormal, TextAlign::kStart}; }
  static TextStyle Heading() { return {18, 600, Tone::kNormal, TextAlign::kStart}; }
  static TextStyle Body() { return {14, 400, Tone::kNormal, TextAlign::kStart}; }
  static TextStyle SemiBold() { return {14, 600, Tone::kNormal, TextAlign::kStart}; }
  static TextStyle Muted() { return {14, 400, Tone::kMuted, TextAlign::kStart}; }
  static TextStyle Small() { return {12, 400, Tone::kMuted, TextAlign::kStart}; }
  static TextStyle Smallest() { return {11, 400, Tone::kMuted, TextAlign::kStart}; }
  static TextStyle Error() { return {14, 400, Tone::kError, TextAlign::kStart}; }

  TextStyle Centered() const { TextStyle s = *this; s.align = TextAlign::kCenter; return s; }
  TextStyle WithWeight(int w) const { TextStyle s = *this; s.weight = w; return s; }
  TextStyle WithTone(Tone t) const { TextStyle s = *this; s.tone = t; return s; }
};

// Material Icons code points (the font of Debian's fonts-material-design-icons-iconfont).
namespace icons {
inline constexpr uint32_t kArrowBack = 0xE5C4;
inline constexpr uint32_t kHome = 0xE88A;
inline constexpr uint32_t kPrint = 0xE8AD;
inline constexpr uint32_t kRefresh = 0xE5D5;
inline constexpr uint32_t kSettings = 0xE8B8;
inline constexpr uint32_t kCloudOff = 0xE2C1;
inline constexpr uint32_t kDns = 0xE875;  // a server
inline constexpr uint32_t kClose = 0xE5CD;
}  // namespace icons

enum class MainAxisAlignment { kStart, kCenter, kEnd, kSpaceBetween };
enum class CrossAxisAlignment { kStart, kCenter, kStretch };
enum class ButtonStyle { kFilled, kText, kIcon };
enum class KeyboardHint { kText, kUrl };

// The editable text of a text field, kept by the app across rebuilds and screens.
// The engine writes the user's edits into it; the app may set it, and the field
// shows the new text at the next rebuild. UI thread only.
class TextEditingController {
 public:
  TextEditingController() = default;
  explicit TextEditingController(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }

 private:
  std::string text_;
};

// Lets the app ask a form to validate its text fields (each field's validator
// runs on the field's current text). Shared by the app and the Form widget that
// carries it. UI thread only.
class FormKey {
 public:
  // Runs every validator of the fields in the form that carries this key, shows
  // each message under its field (until the next Validate) and returns whether
  // no field has a message. False when no form carries the key.
  bool Validate();

 private:
  friend class Scene;
  std::function<bool()> validate_;
  uint64_t owner_ = 0;  // the Form node that |validate_| reaches
};

using Validator = std::function<std::optional<std::string>(const std::string& text)>;
using PlatformViewFactory = std::function<std::unique_ptr<PlatformView>()>;

struct Widget {
  WidgetKind kind = WidgetKind::kSizedBox;
  std::string key;
  std::vector<Widget> children;

  // Texts: the text shown, a button's label, a toolbar's title, a field's hint,
  // a list tile's title. |tooltip| for icon buttons.
  std::string text;
  std::string tooltip;
  TextStyle style;
  uint32_t icon = 0;
  float icon_size = 24;

  // Layout.
  Insets padding;
  float width = -1;   // SizedBox; kInfinity takes the whole available width
  float height = -1;  // SizedBox
  float max_width = kInfinity;
  float spacing = 0;  // between the children of a column or row
  int flex = 1;
  MainAxisAlignment main_align = MainAxisAlignment::kStart;
  CrossAxisAlignment cross_align = CrossAxisAlignment::kStart;
  Color color;
  int leading_count = 0;  // toolbar: children before this index are leading

  // Controls.
  ButtonStyle button_style = ButtonStyle::kFilled;
  bool enabled = true;
  std::function<void()> on_pressed;
  double progress = 0;  // 0..1

  // Text field.
  std::shared_ptr<TextEditingController> controller;
  std::optional<std::string> error_text;
  KeyboardHint keyboard = KeyboardHint::kText;
  bool autocorrect = true;
  bool autofocus = false;
  Validator validator;
  std::function<void(const std::string&)> on_changed;

  // Form and platform view.
  std::shared_ptr<FormKey> form_key;
  PlatformViewFactory create_platform_view;

  // Semantics: the name a screen reader gives a widget that shows no text of
  // its own (a text field whose label stands beside it, a progress indicator),
  // and the role of a Semantics wrapper.
  std::string semantic_label;
  SemanticsRole semantic_role = SemanticsRole::kGroup;

  // Returns a copy with |k| as its key.
  Widget WithKey(std::string k) const& { Widget w = *this; w.key = std::move(k); return w; }
  Widget WithKey(std::string k) && { key = std::move(k); return std::move(*this); }
  // Returns a copy that a screen reader names |label|.
  Widget WithSemanticLabel(std::string label) && {
    semantic_label = std::move(label);
    return std::move(*this);
  }
};

// Layout ------------------------------------------------------------------

// Children one below the other. The column is as tall as its children unless it
// holds Expanded children, which then share the rest of the height given to it.
Widget Column(std::vector<Widget> children, CrossAxisAlignment cross = CrossAxisAlignment::kStart,
              float spacing = 0, MainAxisAlignment main = MainAxisAlignment::kStart);
// Children side by side, centred vertically.
Widget Row(std::vector<Widget> children, float spacing = 0, MainAxisAlignment main = MainAxisAlignment::kStart);
// Children on top of one another, each as large as the stack; later ones above.
Widget Stack(std::vector<Widget> children);
Widget Center(Widget child);
Widget Padding(Insets padding, Widget child);
// At most |max_width| wide; narrower when the space given is narrower.
Widget MaxWidth(float max_width, Widget child);
// Takes a share (|flex|) of the space left in a Column or Row.
Widget Expanded(Widget child, int flex = 1);
// Scrolls its child vertically when the child is taller than the space given.
Widget Scrollable(Widget child);
// Keeps its child out of the window's unsafe edges (see Scene::SetSafeArea).
Widget SafeArea(Widget child);
// Fills the space given with |color|, its child laid over it.
Widget ColoredBox(Color color, Widget child);
// Fixed size; a negative dimension follows the child; kInfinity fills the space.
Widget SizedBox(float width, float height, std::optional<Widget> child = std::nullopt);
// A white rounded card with |padding| around its child, as wide as the space given.
Widget Card(Widget child, Insets padding = Insets::All(24));
// Groups text fields that |key| validates together.
Widget Form(std::shared_ptr<FormKey> key, Widget child);

// Content ------------------------------------------------------------------

Widget Text(std::string text, TextStyle style = TextStyle::Body());
// The brand logo: a rounded square in the brand colour showing "T+" in white, bold.
Widget Logo(float size = 64);
Widget Icon(uint32_t codepoint, float size = 24, Tone tone = Tone::kNormal);
// A determinate progress line 2 pixels high, filled to |value| (0..1).
Widget ProgressLine(double value);
// An indeterminate circular spinner.
Widget Spinner(float size = 40);
// A native child that the factory creates once for the widget's identity; the
// engine parents, places and shows it and destroys it when the widget goes.
Widget PlatformViewWidget(std::string key, PlatformViewFactory create);

// Gives |child| a role of its own for screen readers: an alert is read out as
// soon as it appears (and again when its texts change), with the texts inside it.
Widget Semantics(SemanticsRole role, Widget child);

// Controls -----------------------------------------------------------------

struct TextFieldOptions {
  std::string hint = {};
  std::optional<std::string> error_text = {};  // shown under the field, in the error colour
  KeyboardHint keyboard = KeyboardHint::kText;
  bool autocorrect = true;
  bool autofocus = false;
  Validator validator = {};  // run by FormKey::Validate; its message shows like error_text
  std::function<void(const std::string&)> on_changed = {};
};
// One line of editable text drawn with an outline. Enter never submits anything.
Widget TextField(std::shared_ptr<TextEditingController> controller, TextFieldOptions options);
// A filled button; disabled (greyed, not pressable) when |on_pressed| is empty or |enabled| false.
Widget FilledButton(std::string label, std::function<void()> on_pressed, bool enabled = true);
Widget TextButton(std::string label, std::function<void()> on_pressed, bool enabled = true);
// A round icon button showing |tooltip| after the pointer rests on it; greyed and
// not pressable when |on_pressed| is empty.
Widget IconButton(uint32_t icon, std::string tooltip, std::function<void()> on_pressed, Tone tone = Tone::kNormal);
// A row of a list or sheet: an optional icon and a title; pressable when |on_pressed| is set.
Widget ListTile(std::string title, uint32_t icon = 0, std::function<void()> on_pressed = {},
                TextStyle style = TextStyle::Body());
// The dark title bar: |leading| buttons, the title in white bold, |trailing| buttons at the end.
Widget Toolbar(std::string title, std::vector<Widget> leading, std::vector<Widget> trailing);

}  // namespace engine::ui
