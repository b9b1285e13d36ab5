/*
 * Builds the widget tree as plain values: each function makes a Widget of one kind, fills in the
 * fields that kind uses and returns it, so a tree grows from the leaves up. Nothing is laid out,
 * painted or created here; callbacks, validators and factories are only stored. The scene reads
 * the fields later, and CollectSemantics derives roles, names and the disabled state from them, so
 * the choice of field matters to screen readers too.
 */
#include "engine/ui/widget.h"

namespace engine::ui {

namespace {
// Fields not set by the caller keep the defaults of Widget. Callers that pass a braced child copy
// it into the vector, since an initializer list can't be moved from, so Widget must stay copyable.
Widget Make(WidgetKind kind, std::vector<Widget> children = {}) {
  Widget w;
  w.kind = kind;
  w.children = std::move(children);
  return w;
}
}  // namespace

// A key with no validate_ function reports false, so an unbound form never counts as valid.
bool FormKey::Validate() { return validate_ ? validate_() : false; }

Widget Column(std::vector<Widget> children, CrossAxisAlignment cross, float spacing, MainAxisAlignment main) {
  Widget w = Make(WidgetKind::kColumn, std::move(children));
  w.cross_align = cross;
  w.spacing = spacing;
  w.main_align = main;
  return w;
}

Widget Row(std::vector<Widget> children, float spacing, MainAxisAlignment main) {
  Widget w = Make(WidgetKind::kRow, std::move(children));
  w.spacing = spacing;
  w.main_align = main;
  w.cross_align = CrossAxisAlignment::kCenter;
  return w;
}

Widget Stack(std::vector<Widget> children) { return Make(WidgetKind::kStack, std::move(children)); }
Widget Center(Widget child) { return Make(WidgetKind::kCenter, {std::move(child)}); }

Widget Padding(Insets padding, Widget child) {
  Widget w = Make(WidgetKind::kPadding, {std::move(child)});
  w.padding = padding;
  return w;
}

Widget MaxWidth(float max_width, Widget child) {
  Widget w = Make(WidgetKind::kConstrained, {std::move(child)});
  w.max_width = max_width;
  return w;
}

Widget Expanded(Widget child, int flex) {
  Widget w = Make(WidgetKind::kExpanded, {std::move(child)});
  w.flex = flex;
  return w;
}

Widget Scrollable(Widget child) { return Make(WidgetKind::kScrollable, {std::move(child)}); }
Widget SafeArea(Widget child) { return Make(WidgetKind::kSafeArea, {std::move(child)}); }

Widget ColoredBox(Color color, Widget child) {
  Widget w = Make(WidgetKind::kColoredBox, {std::move(child)});
  w.color = color;
  return w;
}

// Without a child the children stay empty, and the box is a plain gap of the given size.
Widget SizedBox(float width, float height, std::optional<Widget> child) {
  Widget w = Make(WidgetKind::kSizedBox);
  if (child) w.children.push_back(std::move(*child));
  w.width = width;
  w.height = height;
  return w;
}

Widget Card(Widget child, Insets padding) {
  Widget w = Make(WidgetKind::kCard, {std::move(child)});
  w.padding = padding;
  return w;
}

Widget Form(std::shared_ptr<FormKey> key, Widget child) {
  Widget w = Make(WidgetKind::kForm, {std::move(child)});
  w.form_key = std::move(key);
  return w;
}

Widget Text(std::string text, TextStyle style) {
  Widget w = Make(WidgetKind::kText);
  w.text = std::move(text);
  w.style = style;
  return w;
}

// CollectSemantics treats this kind as decoration, so its text is not read out.
Widget Logo(float size) {
  Widget w = Make(WidgetKind::kLogo);
  w.text = "T+";
  w.width = w.height = size;
  return w;
}

Widget Icon(uint32_t codepoint, float size, Tone tone) {
  Widget w = Make(WidgetKind::kIcon);
  w.icon = codepoint;
  w.icon_size = size;
  w.style.tone = tone;
  return w;
}

Widget ProgressLine(double value) {
  Widget w = Make(WidgetKind::kProgressLine);
  // Clamped to 0..1: -0.5 becomes 0 and 1.7 becomes 1. A negative value must not get through,
  // because the semantics tree uses -1 for a spinner.
  w.progress = value < 0 ? 0 : value > 1 ? 1 : value;
  return w;
}

Widget Spinner(float size) {
  Widget w = Make(WidgetKind::kSpinner);
  w.width = w.height = size;
  return w;
}

Widget PlatformViewWidget(std::string key, PlatformViewFactory create) {
  Widget w = Make(WidgetKind::kPlatformView);
  w.key = std::move(key);
  w.create_platform_view = std::move(create);
  return w;
}

// Only the role is set. An alert without a semantic_label is named by the joined texts below it;
// other roles stay unnamed until the label is set.
Widget Semantics(SemanticsRole role, Widget child) {
  Widget w = Make(WidgetKind::kSemantics, {std::move(child)});
  w.semantic_role = role;
  return w;
}

Widget TextField(std::shared_ptr<TextEditingController> controller, TextFieldOptions options) {
  Widget w = Make(WidgetKind::kTextField);
  w.controller = std::move(controller);
  // The hint doubles as the accessible name while semantic_label is empty; with a label, it
  // becomes the description unless an error is shown.
  w.text = std::move(options.hint);
  w.error_text = std::move(options.error_text);
  w.keyboard = options.keyboard;
  w.autocorrect = options.autocorrect;
  w.autofocus = options.autofocus;
  w.validator = std::move(options.validator);
  w.on_changed = std::move(options.on_changed);
  return w;
}

namespace {
Widget Button(ButtonStyle style, std::string label, std::function<void()> on_pressed, bool enabled) {
  Widget w = Make(WidgetKind::kButton);
  w.button_style = style;
  w.text = std::move(label);
  // Must come before the move below, which may leave on_pressed empty. A button without a callback
  // is disabled even if enabled is true.
  w.enabled = enabled && on_pressed;
  w.on_pressed = std::move(on_pressed);
  return w;
}
}  // namespace

Widget FilledButton(std::string label, std::function<void()> on_pressed, bool enabled) {
  return Button(ButtonStyle::kFilled, std::move(label), std::move(on_pressed), enabled);
}

Widget TextButton(std::string label, std::function<void()> on_pressed, bool enabled) {
  return Button(ButtonStyle::kText, std::move(label), std::move(on_pressed), enabled);
}

Widget IconButton(uint32_t icon, std::string tooltip, std::function<void()> on_pressed, Tone tone) {
  // The empty label makes CollectSemantics use the tooltip as the button's name.
  Widget w = Button(ButtonStyle::kIcon, "", std::move(on_pressed), true);
  w.icon = icon;
  w.tooltip = std::move(tooltip);
  w.style.tone = tone;
  return w;
}

Widget ListTile(std::string title, uint32_t icon, std::function<void()> on_pressed, TextStyle style) {
  Widget w = Make(WidgetKind::kListTile);
  w.text = std::move(title);
  w.icon = icon;
  // Read before the callback is moved away. A tile without one is exposed as text, or as a level 2
  // heading from weight 600, instead of a button.
  w.enabled = static_cast<bool>(on_pressed);
  w.on_pressed = std::move(on_pressed);
  w.style = style;
  return w;
}

// The tone given to an icon button is overwritten here, but only for direct children; one wrapped
// in another widget keeps its own.
Widget Toolbar(std::string title, std::vector<Widget> leading, std::vector<Widget> trailing) {
  Widget w = Make(WidgetKind::kToolbar);
  w.text = std::move(title);
  // Counted before the move empties the vector. Both groups share one list, so this count marks
  // the split: with one leading and two trailing widgets it is 1, and the trailing ones are at
  // indexes 1 and 2.
  w.leading_count = static_cast<int>(leading.size());
  w.children = std::move(leading);
  for (auto& t : trailing) w.children.push_back(std::move(t));
  // Icons on the dark bar are white.
  for (auto& child : w.children)
    if (child.kind == WidgetKind::kButton && child.button_style == ButtonStyle::kIcon) child.style.tone = Tone::kOnDark;
  return w;
}

}  // namespace engine::ui
