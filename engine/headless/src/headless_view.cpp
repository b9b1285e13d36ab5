/*
 * Stands in for a platform's window, keyboard and pointer, so that a scene can be driven and
 * painted in memory. A user action reaches the scene or the focused text input first; Pump then
 * runs the due tasks and draws, so the stored frame shows the result when the call returns. Widget
 * finders ask the scene for its current widgets, while the text queries read the stored display
 * list. Text edits and focus changes are reported to the input's delegate, which is how the scene
 * learns of them. The controller starts the engine before the view on its scene and destroys them
 * in reverse.
 */
#include "engine/headless/headless_view.h"

#include <algorithm>

namespace engine::headless {

namespace {
// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as 1.
size_t CodePoints(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The start of the code point before / after |pos| in UTF-8 |text|.
size_t Previous(const std::string& text, size_t pos) {
  if (pos == 0) return 0;
  // In "aé" (3 bytes) offset 3 steps to 2, a continuation byte, and then to 1, where "é" starts.
  --pos;
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}
size_t Next(const std::string& text, size_t pos) {
  if (pos >= text.size()) return text.size();
  ++pos;
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

// The lead byte carries the top bits and each following byte six more. U+00E9 takes the second
// branch: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29, giving 0xA9.
std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Lives until the process ends, so text copied in one test can still be pasted by a later one in
// the same process.
std::string& Clipboard() {
  static std::string clipboard;
  return clipboard;
}
}  // namespace

// --- Backend ------------------------------------------------------------------

float HeadlessBackend::MeasureText(std::string_view text, const ui::FontSpec& font) {
  if (font.icon) return font.size;
  // Four code points at size 20 measure 4 * 20 * 0.55 = 44, or 48 from weight 600 up.
  return static_cast<float>(CodePoints(text)) * font.size * (font.weight >= 600 ? 0.6f : 0.55f);
}

ui::FontMetrics HeadlessBackend::GetFontMetrics(const ui::FontSpec& font) {
  return {font.size * 0.95f, font.size * 1.25f};
}

std::unique_ptr<ui::NativeTextInput> HeadlessBackend::CreateTextInput(ui::NativeTextInput::Delegate& delegate) {
  return std::make_unique<HeadlessTextInput>(delegate);
}

// --- Text input ---------------------------------------------------------------

void HeadlessTextInput::SetText(const std::string& text) {
  // The delegate is not told: only InsertText reports a change. Both offsets move to the end
  // because the old ones could lie past the new text or inside one of its code points.
  text_ = text;
  cursor_ = anchor_ = text_.size();
}

void HeadlessTextInput::Configure(ui::KeyboardHint keyboard, bool autocorrect, const ui::FontSpec&) {
  keyboard_ = keyboard;
  autocorrect_ = autocorrect;
}

void HeadlessTextInput::Focus() {
  if (focused_) return;
  // Set before the callback, so a delegate that calls Focus again from it gets no second notice.
  focused_ = true;
  delegate_.OnFocusChanged(true);
}

void HeadlessTextInput::Blur() {
  if (!focused_) return;
  focused_ = false;
  delegate_.OnFocusChanged(false);
}

std::string HeadlessTextInput::SelectedText() const {
  size_t from = std::min(cursor_, anchor_), to = std::max(cursor_, anchor_);
  return text_.substr(from, to - from);
}

// With "abcd", anchor 1 and cursor 3, inserting "X" gives "aXd" and puts both offsets at 2. Equal
// offsets make this a plain insertion.
void HeadlessTextInput::ReplaceSelection(const std::string& text) {
  size_t from = std::min(cursor_, anchor_), to = std::max(cursor_, anchor_);
  text_.replace(from, to - from, text);
  cursor_ = anchor_ = from + text.size();
}

void HeadlessTextInput::Changed() { delegate_.OnTextChanged(text_); }

// Typing, pasting, cutting and deleting all end here, deletions with an empty string. The delegate
// is told even if the text stays the same, as for Backspace at offset 0.
void HeadlessTextInput::InsertText(const std::string& text) {
  ReplaceSelection(text);
  Changed();
}

bool HeadlessTextInput::HandleKey(const ui::KeyEvent& event) {
  const bool shift = event.modifiers.shift;
  // Without Shift the anchor follows and the selection is dropped; with Shift it stays and the
  // selection changes size. The key counts as handled even when the cursor is already at the edge.
  auto move = [&](size_t to) {
    cursor_ = to;
    if (!shift) anchor_ = to;
    return true;
  };
  if (event.modifiers.alt) return false;
  // Only character keys are shortcuts: Control with an arrow or Backspace falls through to the
  // second switch and acts like the plain key. Other letters return false, so they are not typed
  // and the scene can use them.
  if (event.modifiers.control && event.key == ui::Key::kCharacter) {
    switch (event.character) {
      case U'a':
        anchor_ = 0;
        cursor_ = text_.size();
        return true;
      case U'c':
        Clipboard() = SelectedText();
        return true;
      case U'x':
        // The copy comes first, because the deletion collapses the selection.
        Clipboard() = SelectedText();
        InsertText("");
        return true;
      case U'v':
        InsertText(Clipboard());
        return true;
      default:
        return false;
    }
  }
  switch (event.key) {
    // Without Shift, a selection collapses to the edge on the arrow's side: with offsets 2 and 5,
    // Left goes to 2 and Right to 5.
    case ui::Key::kLeft: return move(cursor_ != anchor_ && !shift ? std::min(cursor_, anchor_) : Previous(text_, cursor_));
    case ui::Key::kRight: return move(cursor_ != anchor_ && !shift ? std::max(cursor_, anchor_) : Next(text_, cursor_));
    case ui::Key::kHome: return move(0);
    case ui::Key::kEnd: return move(text_.size());
    case ui::Key::kBackspace:
      // With nothing selected, the anchor moves over the neighbouring code point, so the
      // replacement removes all its bytes.
      if (cursor_ == anchor_) anchor_ = Previous(text_, cursor_);
      InsertText("");
      return true;
    case ui::Key::kDelete:
      if (cursor_ == anchor_) anchor_ = Next(text_, cursor_);
      InsertText("");
      return true;
    case ui::Key::kSpace:
      InsertText(" ");
      return true;
    case ui::Key::kCharacter:
      // Shift raises ASCII letters alone, whatever the locale (std::toupper
      // follows it).
      InsertText(Utf8(shift && event.character >= U'a' && event.character <= U'z' ? event.character - U'a' + U'A'
                                                                                  : event.character));
      return true;
    default:
      return false;
  }
}

// --- View ---------------------------------------------------------------------

HeadlessView::HeadlessView(ui::Size size)
    : own_runner_(std::make_unique<ManualTaskRunner>()),
      own_backend_(std::make_unique<HeadlessBackend>()),
      own_scene_(std::make_unique<ui::Scene>(*own_backend_, *own_runner_)),
      runner_(own_runner_.get()),
      backend_(own_backend_.get()),
      scene_(own_scene_.get()) {
  scene_->Resize(size);
}

// The owning members stay null here, so destroying the view leaves the borrowed scene, runner and
// backend alone.
HeadlessView::HeadlessView(ui::Scene& scene, ManualTaskRunner& runner, HeadlessBackend& backend, ui::Size size)
    : runner_(&runner), backend_(&backend), scene_(&scene) {
  scene_->Resize(size);
}

HeadlessView::~HeadlessView() {
  // The scene's nodes may hold callbacks that post; it goes before the runner.
  own_scene_.reset();
}

void HeadlessView::DrawFrame() {
  // Cleared before drawing, so that a request made during Frame, as by a running animation, is
  // still set afterwards.
  backend_->clear_frame_request();
  frame_ = scene_->Frame(runner_->Now());
  ++frames_;
  if (on_presented_) on_presented_();
}

void HeadlessView::Pump() {
  // The first frame is drawn even if no task ran, since input alone may have changed the scene.
  // The 16 further rounds are a cap for drawing that posts a new task each time.
  runner_->RunUntilIdle();
  DrawFrame();
  // Frames and tasks may cause more of each; a running animation would ask for
  // frames forever, so this stops once no task is left.
  for (int i = 0; i < 16 && runner_->RunUntilIdle() > 0; ++i) DrawFrame();
}

void HeadlessView::Resize(ui::Size size) {
  scene_->Resize(size);
  Pump();
}

void HeadlessView::AdvanceTime(std::chrono::milliseconds delta) {
  // The clock moves by the whole delta before the frame below is drawn; to see an animation
  // halfway, advance in smaller steps.
  runner_->AdvanceTime(delta);
  Pump();
}

std::optional<ui::WidgetInfo> HeadlessView::FindByText(const std::string& text) {
  std::optional<ui::WidgetInfo> found;
  for (auto& info : scene_->Widgets()) {
    const ui::Widget& w = *info.widget;
    if (w.kind == ui::WidgetKind::kTextField) continue;  // its text is the hint
    if (w.text == text || (!w.tooltip.empty() && w.tooltip == text)) found = info;
  }
  return found;
}

std::optional<ui::WidgetInfo> HeadlessView::FindByKey(const std::string& key) {
  std::optional<ui::WidgetInfo> found;
  for (auto& info : scene_->Widgets())
    if (info.widget->key == key) found = info;
  return found;
}

std::vector<ui::WidgetInfo> HeadlessView::FindAll(ui::WidgetKind kind) {
  std::vector<ui::WidgetInfo> out;
  for (auto& info : scene_->Widgets())
    if (info.widget->kind == kind) out.push_back(info);
  return out;
}

std::vector<std::string> HeadlessView::ShownTexts() const {
  std::vector<std::string> out;
  for (const auto& op : frame_.ops)
    if (op.kind == ui::DrawOp::Kind::kText) out.push_back(op.text);
  return out;
}

bool HeadlessView::IsShown(const std::string& text) const {
  auto texts = ShownTexts();
  // Compares whole strings, so part of a longer text does not match.
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool HeadlessView::Tap(const std::string& text) {
  auto info = FindByText(text);
  if (!info) return false;
  // Clipping to the frame keeps the tap on the visible part: in a frame 600 high, a widget from y
  // 580 to 680 is tapped at 590, not 630. The size comes from the last frame, so one must have
  // been drawn.
  TapAt(info->rect.Intersect({0, 0, frame_.size.width, frame_.size.height}).center());
  return true;
}

void HeadlessView::TapAt(ui::Point point) {
  scene_->PointerMove(point);
  scene_->PointerDown(point, ui::PointerButton::kPrimary);
  scene_->PointerUp(point, ui::PointerButton::kPrimary);
  Pump();
}

void HeadlessView::Hover(ui::Point point) {
  scene_->PointerMove(point);
  Pump();
}

void HeadlessView::Drag(ui::Point from, ui::Point to) {
  scene_->PointerMove(from);
  scene_->PointerDown(from, ui::PointerButton::kPrimary);
  Pump();
  // Four equal moves with a frame after each: from x 0 to 100 the pointer visits 25, 50, 75 and
  // 100, so the release happens where the last move ended.
  for (int step = 1; step <= 4; ++step) {
    float t = static_cast<float>(step) / 4;
    scene_->PointerMove({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    Pump();
  }
  scene_->PointerUp(to, ui::PointerButton::kPrimary);
  Pump();
}

void HeadlessView::Wheel(ui::Point point, float dy) {
  scene_->PointerMove(point);
  scene_->Scroll(point, dy);
  Pump();
}

HeadlessTextInput* HeadlessView::FocusedInput() {
  auto focused = scene_->FocusedWidget();
  if (!focused || !focused->text_input) return nullptr;
  // The cast holds because HeadlessBackend creates no other kind of input; the scene must be using
  // that backend.
  return static_cast<HeadlessTextInput*>(focused->text_input);
}

bool HeadlessView::Type(const std::string& text) {
  HeadlessTextInput* input = FocusedInput();
  if (!input) return false;
  // The whole text is one edit with one change notice, and no key events are sent.
  input->InsertText(text);
  Pump();
  return true;
}

bool HeadlessView::PressKey(ui::Key key, ui::Modifiers modifiers, char32_t character) {
  ui::KeyEvent event{key, modifiers, character};
  HeadlessTextInput* input = FocusedInput();
  bool used = input && input->HandleKey(event);
  if (!used) used = scene_->KeyDown(event);
  Pump();
  return used;
}

void HeadlessView::PressMouseBack() {
  scene_->PointerDown({1, 1}, ui::PointerButton::kBack);
  Pump();
}

// --- View controller ----------------------------------------------------------

HeadlessViewController::HeadlessViewController(int width, int height, const EngineProject& project,
    const PluginRegistration& register_plugins) {
  engine_ = Engine::Start(project, runner_, backend_, &error_, register_plugins);
  // Without an engine there is no scene to show, so view_ stays null and callers must check for
  // it.
  if (!engine_) return;
  view_ = std::make_unique<HeadlessView>(engine_->scene(), runner_, backend_,
                                         ui::Size{static_cast<float>(width), static_cast<float>(height)});
  view_->SetFramePresentedHandler([this] { engine_->OnFramePresented(); });
}

HeadlessViewController::~HeadlessViewController() {
  // The view points at the engine's scene and its frame handler calls the engine, so it must go
  // first.
  view_.reset();
  engine_.reset();
}

void HeadlessViewController::ForceRedraw() {
  // Unlike Pump, this runs no due tasks before drawing.
  if (view_) view_->DrawFrame();
}

std::unique_ptr<HeadlessViewController> CreateViewController(int width, int height, const EngineProject& project,
    const PluginRegistration& register_plugins) {
  return std::make_unique<HeadlessViewController>(width, height, project, register_plugins);
}

}  // namespace engine::headless
