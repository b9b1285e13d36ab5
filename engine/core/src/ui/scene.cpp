// Building, reconciliation, modal surfaces and input of the scene. Layout and
// painting live in scene_layout.cpp.
#include "engine/ui/scene.h"

#include <algorithm>

#include "node.h"

namespace engine::ui {

namespace {
constexpr auto kTooltipDelay = std::chrono::milliseconds(500);
// A downward move of exactly 8 is still a press; only a longer one starts to drag a sheet.
constexpr float kDragSlop = 8;

// Decides whether a node survives a rebuild. With the same kind and key it keeps its typed text,
// scroll position and native input; otherwise it is replaced.
bool SameIdentity(const Widget& a, const Widget& b) { return a.kind == b.kind && a.key == b.key; }
}  // namespace

// Delayed tasks and callbacks hold self_ weakly and test both the lock and the pointer inside, so
// one that outlives the scene does nothing.
Scene::Scene(SceneBackend& backend, TaskRunner& runner, Theme theme)
    : backend_(backend), runner_(runner), theme_(std::move(theme)), self_(std::make_shared<Scene*>(this)) {
  // The root layer stays at index 0 for the scene's whole life: CloseLayer starts its search at 1.
  // Code that calls layers_.back() relies on this.
  auto root = std::make_unique<Layer>();
  root->kind = Layer::Kind::kRoot;
  root->id = next_id_++;
  layers_.push_back(std::move(root));
}

Scene::~Scene() {
  *self_ = nullptr;
  // Nodes go before the maps that they unregister from.
  auto drop = [this](std::unique_ptr<Layer>& layer) {
    // A layer has no root until its first build.
    if (layer && layer->root) Unmount(*layer->root);
  };
  if (message_) drop(message_);
  for (auto& layer : closed_layers_) drop(layer);
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) drop(*it);
}

// Replaces only the builder. The old tree stays until the next build, where nodes that still match
// keep their state.
void Scene::SetRoot(std::function<Widget()> build) {
  layers_[0]->build = std::move(build);
  MarkNeedsBuild();
}

// Builds nothing itself, so it may be called from a callback that runs inside the tree.
// BuildLayers does the work later.
void Scene::MarkNeedsBuild() {
  needs_build_ = true;
  needs_layout_ = true;
  InvalidatePaint();
}

void Scene::InvalidatePaint() {
  needs_frame_ = true;
  backend_.ScheduleFrame();
}

void Scene::SetBackHandler(std::function<void()> handler) { back_handler_ = std::move(handler); }

void Scene::SetTheme(Theme theme) {
  // The current text scale outlives a change of theme; the scale in the new theme is ignored.
  theme.text_scale = theme_.text_scale;
  theme_ = std::move(theme);
  backend_.ThemeChanged(theme_);
  MarkNeedsBuild();
}

void Scene::Resize(Size logical_size) {
  size_ = logical_size;
  needs_layout_ = true;
  InvalidatePaint();
}

void Scene::SetSafeArea(Insets insets) {
  safe_area_ = insets;
  needs_layout_ = true;
  InvalidatePaint();
}

void Scene::SetTextScale(float scale) {
  // Zero or a negative scale falls back to 1.
  theme_.text_scale = scale > 0 ? scale : 1;
  InvalidateTextLayout();
}

void Scene::InvalidateTextLayout() {
  // No real width is negative, so the stored lines count as outdated for each node.
  for (auto& [id, node] : nodes_) node->lines_width = -1;
  needs_layout_ = true;
  InvalidatePaint();
}

// --- Building ---------------------------------------------------------------

void Scene::BuildLayers() {
  // Cleared before the builders run, so that a request made by one of them is kept for the next
  // pass.
  needs_build_ = false;
  for (auto& layer : layers_) {
    if (!layer->build) continue;
    Reconcile(layer->root, layer->build(), nullptr);
  }
  if (message_) Reconcile(message_->root, message_->build(), nullptr);
}

// The slot is a root or null for a first build. On a mismatch the old tree is unmounted before the
// new one is mounted, so the two never hold registrations at once.
void Scene::Reconcile(std::unique_ptr<Node>& slot, Widget widget, Node* parent) {
  if (slot && SameIdentity(slot->widget, widget)) {
    UpdateNode(*slot, std::move(widget));
    return;
  }
  if (slot) Unmount(*slot);
  slot = Mount(std::move(widget), parent);
}

// Creates a node with its native parts and then its children. The node is registered first, so
// callbacks can already find it by id.
std::unique_ptr<Node> Scene::Mount(Widget widget, Node* parent) {
  auto node = std::make_unique<Node>();
  node->scene = this;
  node->id = next_id_++;
  node->parent = parent;
  // The map does not own the node. Unmount has to erase the entry before the node is freed, or
  // FindNode would return a dangling pointer.
  nodes_[node->id] = node.get();
  // The children are moved out: from here on they live as nodes, and the stored widget has an
  // empty list.
  std::vector<Widget> children = std::move(widget.children);
  node->widget = std::move(widget);
  Widget& w = node->widget;
  if (w.kind == WidgetKind::kTextField) {
    node->field_text = w.controller ? w.controller->text() : std::string();
    node->input = backend_.CreateTextInput(*node);
    if (node->input) {
      node->input->Configure(w.keyboard, w.autocorrect, Font(TextStyle::Body().WithWeight(400)));
      node->input->SetText(node->field_text);
    }
    if (w.autofocus) {
      // Focus once the node is in place; "autofocus off" simply never does this.
      uint64_t id = node->id;
      // The task carries the id and not the pointer, since a rebuild may have removed the node by
      // the time it runs.
      runner_.Post([weak = std::weak_ptr<Scene*>(self_), id] {
        auto self = weak.lock();
        if (self && *self) (*self)->SetFocus((*self)->FindNode(id));
      });
    }
  } else if (w.kind == WidgetKind::kPlatformView && w.create_platform_view) {
    node->platform_view = w.create_platform_view();
    if (node->platform_view) {
      uint64_t id = node->id;
      node->platform_view->SetFocusChangeHandler(
          [weak = std::weak_ptr<Scene*>(self_), id](PlatformView::FocusChange change) {
            auto self = weak.lock();
            if (self && *self) (*self)->OnPlatformViewFocusChange(id, change);
          });
    }
  } else if (w.kind == WidgetKind::kForm && w.form_key) {
    uint64_t id = node->id;
    // Records which node installed the callback. When a form is replaced among its siblings, the
    // new one is mounted before the old one is unmounted; the owner check in Unmount then leaves
    // the new callback alone.
    w.form_key->owner_ = id;
    w.form_key->validate_ = [weak = std::weak_ptr<Scene*>(self_), id] {
      auto self = weak.lock();
      return self && *self && (*self)->ValidateForm(id);
    };
  }
  node->children.reserve(children.size());
  for (auto& child : children) node->children.push_back(Mount(std::move(child), node.get()));
  return node;
}

// Releases what the subtree holds, children first, and clears ids that refer to it. The nodes
// themselves are freed by whoever owns the pointer.
void Scene::Unmount(Node& node) {
  for (auto& child : node.children) Unmount(*child);
  if (focus_id_ == node.id) focus_id_ = 0;
  if (hover_id_ == node.id) hover_id_ = 0;
  if (pressed_id_ == node.id) pressed_id_ = 0;
  if (tooltip_id_ == node.id) tooltip_id_ = 0;
  if (node.widget.kind == WidgetKind::kForm && node.widget.form_key && node.widget.form_key->owner_ == node.id)
    node.widget.form_key->validate_ = nullptr;
  // The native input and the platform view go with their node.
  node.input.reset();
  // Detached first, so that a focus change during the view's destruction does not come back to the
  // scene.
  if (node.platform_view) node.platform_view->SetFocusChangeHandler(nullptr);
  node.platform_view.reset();
  nodes_.erase(node.id);
}

// Gives an existing node a new widget while its id, native input and scroll offset stay.
void Scene::UpdateNode(Node& node, Widget widget) {
  std::vector<Widget> children = std::move(widget.children);
  if (widget.kind == WidgetKind::kTextField) {
    // The app may have replaced the text (or the controller); the native input
    // follows. Otherwise the input keeps what the user typed.
    std::string wanted = widget.controller ? widget.controller->text() : node.field_text;
    // The comparison keeps a rebuild with unchanged text from touching the native input.
    if (wanted != node.field_text) {
      node.field_text = wanted;
      if (node.input) node.input->SetText(wanted);
    }
    if (node.input && (widget.keyboard != node.widget.keyboard || widget.autocorrect != node.widget.autocorrect))
      node.input->Configure(widget.keyboard, widget.autocorrect, Font(TextStyle::Body()));
  }
  // With the same form key nothing needs to change, because the callback refers to the node's id
  // and that stays.
  if (widget.kind == WidgetKind::kForm && widget.form_key != node.widget.form_key) {
    if (node.widget.form_key && node.widget.form_key->owner_ == node.id) node.widget.form_key->validate_ = nullptr;
    if (widget.form_key) {
      uint64_t id = node.id;
      widget.form_key->owner_ = id;
      widget.form_key->validate_ = [weak = std::weak_ptr<Scene*>(self_), id] {
        auto self = weak.lock();
        return self && *self && (*self)->ValidateForm(id);
      };
    }
  }
  node.widget = std::move(widget);
  // A widget that has just been disabled gives up the focus.
  if (!node.widget.enabled && focus_id_ == node.id) focus_id_ = 0;
  ReconcileChildren(node, std::move(children));
}

// Matches new children to old nodes and mounts the rest. Going from Text, Button, Text to Button,
// Text without keys, the button and the first text keep their nodes and the second text is
// unmounted.
void Scene::ReconcileChildren(Node& node, std::vector<Widget> children) {
  std::vector<std::unique_ptr<Node>> old = std::move(node.children);
  node.children.clear();
  // A matched entry is moved out and leaves a null pointer behind; this flag keeps the later loops
  // from dereferencing it.
  std::vector<bool> taken(old.size(), false);
  for (auto& child : children) {
    std::unique_ptr<Node> match;
    if (!child.key.empty()) {
      for (size_t i = 0; i < old.size(); ++i)
        if (!taken[i] && SameIdentity(old[i]->widget, child)) {
          taken[i] = true;
          match = std::move(old[i]);
          break;
        }
    } else {
      // The n-th unkeyed child of a kind matches the n-th unkeyed old child of that kind.
      for (size_t i = 0; i < old.size(); ++i)
        if (!taken[i] && old[i]->widget.key.empty() && old[i]->widget.kind == child.kind) {
          taken[i] = true;
          match = std::move(old[i]);
          break;
        }
    }
    if (match) {
      UpdateNode(*match, std::move(child));
      node.children.push_back(std::move(match));
    } else {
      node.children.push_back(Mount(std::move(child), &node));
    }
  }
  for (size_t i = 0; i < old.size(); ++i)
    if (!taken[i]) Unmount(*old[i]);
}

// Gives null for an id whose node is gone, so stored ids may be looked up at a later time.
Node* Scene::FindNode(uint64_t id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second;
}

// Walks the whole form without stopping at the first invalid field, so that each field gets its
// own message. A form without text fields is valid.
bool Scene::ValidateForm(uint64_t form_node_id) {
  Node* form = FindNode(form_node_id);
  if (!form) return false;
  bool valid = true;
  std::vector<Node*> stack{form};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (n->widget.kind == WidgetKind::kTextField) {
      // Removes the message of the previous run, so a corrected field no longer shows it.
      n->validation_message.reset();
      if (n->widget.validator) {
        // Copy: the validator may rebuild the tree.
        Validator validator = n->widget.validator;
        n->validation_message = validator(n->field_text);
      }
      if (n->validation_message) valid = false;
    }
    for (auto& c : n->children) stack.push_back(c.get());
  }
  needs_layout_ = true;
  InvalidatePaint();
  return valid;
}

// --- Modal surfaces ---------------------------------------------------------

void Scene::ShowBottomSheet(std::function<Widget(const CloseModal& close)> build, ModalCallback on_closed) {
  auto layer = std::make_unique<Layer>();
  layer->kind = Layer::Kind::kSheet;
  layer->id = next_id_++;
  uint64_t id = layer->id;
  // The closure names the layer by id: calling it a second time, or after the sheet has gone,
  // finds no such layer and does nothing.
  CloseModal close = [weak = std::weak_ptr<Scene*>(self_), id](EncodableValue answer) {
    auto self = weak.lock();
    if (self && *self) (*self)->CloseLayer(id, std::move(answer));
  };
  layer->build = [build = std::move(build), close] { return build(close); };
  layer->on_closed = std::move(on_closed);
  PushModal(std::move(layer));
}

void Scene::ShowAlertDialog(std::string title, std::string text, std::vector<DialogAction> actions,
                            ModalCallback on_closed) {
  auto layer = std::make_unique<Layer>();
  layer->kind = Layer::Kind::kDialog;
  layer->id = next_id_++;
  uint64_t id = layer->id;
  auto weak = std::weak_ptr<Scene*>(self_);
  // Copied, because the closure below takes the originals.
  layer->title = title;
  layer->text = text;
  layer->build = [weak, id, title = std::move(title), text = std::move(text), actions = std::move(actions)] {
    std::vector<Widget> buttons;
    for (const auto& action : actions) {
      auto press = [weak, id, answer = action.answer] {
        auto self = weak.lock();
        if (self && *self) (*self)->CloseLayer(id, answer);
      };
      buttons.push_back(action.filled ? FilledButton(action.label, press) : TextButton(action.label, press));
    }
    return Column({Text(title, {24, 400, Tone::kNormal, TextAlign::kStart}),
                   Text(text, TextStyle::Body().WithTone(Tone::kMuted)),
                   SizedBox(0, 8),
                   Row(std::move(buttons), 8, MainAxisAlignment::kEnd)},
                  CrossAxisAlignment::kStretch, 16);
  };
  layer->on_closed = std::move(on_closed);
  // A dialog asks for an answer: one of its buttons has the focus from the
  // start, so that Enter or Escape answers it without a pointer.
  layer->focus_first = true;
  PushModal(std::move(layer));
}

void Scene::PushModal(std::unique_ptr<Layer> layer) {
  // Has to be read before SetFocus(nullptr) clears it below.
  layer->return_focus_id = focus_id_;
  // A sheet opened from the keyboard takes the keyboard along to its first row;
  // one opened with the pointer shows no focus until Tab is pressed.
  if (focus_id_ != 0) layer->focus_first = true;
  // From here the new layer is the active one, and hit tests and focus order skip the targets of
  // those below.
  layers_.push_back(std::move(layer));
  SetFocus(nullptr);
  ForgetPointerTargets();
  MarkNeedsBuild();
}

void Scene::ShowMessage(std::string text, std::chrono::milliseconds duration) {
  // There is one message at a time, and a new one replaces the old at once. Its nodes must leave
  // the map before the layer is freed.
  if (message_ && message_->root) Unmount(*message_->root);
  message_ = std::make_unique<Layer>();
  message_->kind = Layer::Kind::kMessage;
  message_->id = next_id_++;
  message_->build = [text = std::move(text)] {
    return Text(text, TextStyle::Body().WithTone(Tone::kOnDark));
  };
  uint64_t id = message_->id;
  runner_.PostDelayed(duration, [weak = std::weak_ptr<Scene*>(self_), id] {
    auto self = weak.lock();
    if (!self || !*self) return;
    Scene& scene = **self;
    // The id check keeps an old timer from removing a newer message. If a message of 4000 ms is
    // replaced after 3000 ms, its timer still fires 1000 ms later but finds another id.
    if (scene.message_ && scene.message_->id == id) {
      if (scene.message_->root) scene.Unmount(*scene.message_->root);
      scene.message_.reset();
      scene.needs_layout_ = true;
      scene.InvalidatePaint();
    }
  });
  MarkNeedsBuild();
}

size_t Scene::OpenModalCount() const { return layers_.size() - 1; }

// Without an answer the surface was dismissed rather than answered. An unknown id is ignored, and
// so is the root layer.
void Scene::CloseLayer(uint64_t layer_id, std::optional<EncodableValue> answer) {
  for (size_t i = 1; i < layers_.size(); ++i) {
    if (layers_[i]->id != layer_id) continue;
    std::unique_ptr<Layer> layer = std::move(layers_[i]);
    // Determined before the erase changes the size. If another surface lies above, that one keeps
    // the focus.
    const bool was_top = i == layers_.size() - 1;
    layers_.erase(layers_.begin() + static_cast<std::ptrdiff_t>(i));
    if (layer->root) Unmount(*layer->root);
    // The control that opened it has the focus again, if it is still there.
    if (was_top && layer->return_focus_id != 0) {
      // A page below the surface was out of reach until now; it still counts.
      Node* back = FindNode(layer->return_focus_id);
      if (back && (back->Focusable() || back->platform_view)) SetFocus(back, PlatformView::FocusEntry::kRestore);
    }
    if (layer->on_closed) {
      // Posted instead of called, so that the callback runs after the scene is consistent again
      // and may open another surface.
      runner_.Post([callback = std::move(layer->on_closed), answer = std::move(answer)]() mutable {
        callback(std::move(answer));
      });
    }
    // The layer's nodes may be running the callback that closed it: free them later.
    closed_layers_.push_back(std::move(layer));
    ForgetPointerTargets();
    // A gesture begun on the closed surface must not go on with the layer that is now on top.
    drag_start_.reset();
    dragging_ = false;
    barrier_down_ = false;
    needs_layout_ = true;
    InvalidatePaint();
    return;
  }
}

// --- Input ------------------------------------------------------------------

int Scene::ActiveLayerIndex() const { return static_cast<int>(layers_.size()) - 1; }

// Searches from the last target to the first, within the active layer only. With pressable_only, a
// target that cannot take focus does not hide a pressable one beneath it.
Node* Scene::HitTest(Point position, bool pressable_only) const {
  int active = ActiveLayerIndex();
  for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) {
    if (it->layer != active || !it->rect.Contains(position)) continue;
    if (pressable_only && !it->node->Focusable()) continue;
    return it->node;
  }
  return nullptr;
}

void Scene::UpdateHover(Point position) {
  pointer_ = position;
  Node* hit = HitTest(position, true);
  uint64_t id = hit ? hit->id : 0;
  // Moving within the same widget neither restarts the tooltip delay nor repaints.
  if (id == hover_id_) return;
  hover_id_ = id;
  CancelTooltip();
  if (hit && !hit->widget.tooltip.empty()) {
    // The tooltip shows only if nothing happened to this rest in the meantime:
    // CancelTooltip (another hover, a press, a modal surface) makes it stale.
    runner_.PostDelayed(kTooltipDelay, [weak = std::weak_ptr<Scene*>(self_), id, rest = tooltip_rest_] {
      auto self = weak.lock();
      if (self && *self && (*self)->tooltip_rest_ == rest && (*self)->hover_id_ == id && (*self)->pressed_id_ == 0) {
        (*self)->tooltip_id_ = id;
        (*self)->InvalidatePaint();
      }
    });
  }
  InvalidatePaint();
}

void Scene::CancelTooltip() {
  // Makes waiting timers stale: one that captured 7 finds 8 when it fires and shows nothing.
  ++tooltip_rest_;
  tooltip_id_ = 0;
}

void Scene::ForgetPointerTargets() {
  // The hovered and pressed widgets belong to a surface that no longer takes
  // input (a sheet or dialog opened over it) or no longer exists; the next
  // pointer move finds the new ones.
  hover_id_ = 0;
  pressed_id_ = 0;
  CancelTooltip();
}

void Scene::PointerMove(Point position) {
  if (drag_start_ && layers_.size() > 1 && layers_.back()->kind == Layer::Kind::kSheet) {
    float dy = position.y - drag_start_->y;
    if (!dragging_ && dy > kDragSlop) {
      dragging_ = true;
      // Once the finger drags the sheet, its release must not press the row where it started.
      pressed_id_ = 0;
    }
    if (dragging_) {
      // An upward move counts as 0, so the sheet cannot be pulled above its place.
      layers_.back()->drag_offset = std::max(0.f, dy);
      needs_layout_ = true;
      InvalidatePaint();
      return;
    }
  }
  UpdateHover(position);
}

void Scene::PointerDown(Point position, PointerButton button) {
  if (button == PointerButton::kBack) {
    Back();
    return;
  }
  if (button != PointerButton::kPrimary) return;
  // A press may come without a move before it, so the hover is brought up to date first.
  UpdateHover(position);
  // A press ends the rest: its tooltip does not come later.
  CancelTooltip();
  if (layers_.size() > 1) {
    Layer& top = *layers_.back();
    if (!top.resting_surface.Contains(position)) {
      // Before its first frame the surface has no place yet, and a sheet takes
      // a moment to rise: a press outside it then is most often the second
      // press of a double click on the button that opened it, no tap outside.
      if (top.settled) barrier_down_ = true;
      return;
    }
    // Only a candidate for a drag: PointerMove decides once the slop is exceeded, and until then
    // the press works as usual.
    if (top.kind == Layer::Kind::kSheet) drag_start_ = position;
  }
  Node* hit = HitTest(position, true);
  // Text fields take the focus on the press, while other widgets act on the release over the same
  // widget.
  pressed_id_ = hit ? hit->id : 0;
  if (hit && hit->widget.kind == WidgetKind::kTextField) SetFocus(hit);
  InvalidatePaint();
}

void Scene::PointerUp(Point position, PointerButton button) {
  if (button != PointerButton::kPrimary) return;
  if (barrier_down_) {
    barrier_down_ = false;
    // Both the press and the release must lie outside; sliding back onto the surface keeps it
    // open.
    if (layers_.size() > 1 && !layers_.back()->resting_surface.Contains(position))
      CloseLayer(layers_.back()->id, std::nullopt);
    return;
  }
  if (dragging_) {
    Layer& sheet = *layers_.back();
    dragging_ = false;
    drag_start_.reset();
    // A sheet 400 high closes when let go more than about 120 down; otherwise it returns to its
    // place.
    if (sheet.drag_offset > sheet.surface.height * 0.3f) {
      CloseLayer(sheet.id, std::nullopt);
    } else {
      sheet.drag_offset = 0;
      needs_layout_ = true;
      InvalidatePaint();
    }
    return;
  }
  drag_start_.reset();
  // Saved and cleared before Activate, whose callback may rebuild the tree or open a surface.
  uint64_t pressed = pressed_id_;
  pressed_id_ = 0;
  InvalidatePaint();
  Node* hit = HitTest(position, true);
  if (hit && hit->id == pressed && hit->widget.kind != WidgetKind::kTextField) Activate(*hit);
}

void Scene::PointerLeave() {
  ForgetPointerTargets();
  InvalidatePaint();
}

void Scene::Scroll(Point position, float dy) {
  int active = ActiveLayerIndex();
  for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) {
    if (it->layer != active || !it->rect.Contains(position)) continue;
    if (it->node->widget.kind != WidgetKind::kScrollable) continue;
    Node& n = *it->node;
    // Content shorter than the view gives 0, which keeps the range for clamp valid. With 900 of
    // content in a view of 600 the limit is 300, so 280 plus 50 stops at 300.
    float max_offset = std::max(0.f, n.content_height - n.size.height);
    float offset = std::clamp(n.scroll_offset + dy, 0.f, max_offset);
    if (offset != n.scroll_offset) {
      n.scroll_offset = offset;
      InvalidatePaint();
      UpdateHover(position);
    }
    // The topmost scrollable takes the event even at its end; it is not passed on to one behind
    // it.
    return;
  }
}

void Scene::Activate(Node& node) {
  // Pointer and keyboard both come through here, so a disabled widget is refused for either.
  if (!node.Focusable() || node.widget.kind == WidgetKind::kTextField) return;
  // A copy: the callback may rebuild the tree and replace this node's widget.
  std::function<void()> callback = node.widget.on_pressed;
  if (callback) callback();
}

void Scene::SetFocus(Node* node) { SetFocus(node, PlatformView::FocusEntry::kFirst); }

void Scene::SetFocus(Node* node, PlatformView::FocusEntry entry) {
  Node* old = FindNode(focus_id_);
  uint64_t id = node ? node->id : 0;
  // Focusing the focused node again does nothing, which is why FocusAfter clears focus_id_ when a
  // page is to be entered anew.
  if (id == focus_id_) return;
  // Set before Blur: if the old field reports its loss at once, OnFieldFocusChanged finds another
  // id and leaves the new focus alone.
  focus_id_ = id;
  if (old && old->input) old->input->Blur();
  if (node && node->input) {
    node->input->Focus();
  } else if (node && node->platform_view) {
    // The view may take the keyboard by itself; only if it declines does the backend place it.
    if (!node->platform_view->TakeFocus(entry)) backend_.PlaceKeyboardFocus(node->platform_view->NativeHandle(), entry);
  } else if (old && old->platform_view) {
    // The page had the keyboard: the engine's view takes it back.
    backend_.PlaceKeyboardFocus(nullptr, entry);
  }
  // Bring the focused widget into view inside its scrollable area.
  if (node) {
    for (Node* p = node->parent; p; p = p->parent) {
      if (p->widget.kind != WidgetKind::kScrollable || !p->painted || !node->painted) continue;
      // The node's top within the content. With the area at 100, scrolled by 50, and the node at
      // 80, it is 80 - (100 - 50) = 30; that is above 50, so the offset becomes 30.
      float top = node->abs_rect.y - (p->abs_rect.y - p->scroll_offset);
      float bottom = top + node->abs_rect.height;
      if (top < p->scroll_offset) p->scroll_offset = top;
      else if (bottom > p->scroll_offset + p->size.height) p->scroll_offset = bottom - p->size.height;
      // Only the nearest painted scrollable ancestor is adjusted.
      break;
    }
  }
  InvalidatePaint();
}

// Follows the order of the targets in the active layer. A node may have more than one target but
// is a single stop.
std::vector<Node*> Scene::FocusOrder() const {
  int active = ActiveLayerIndex();
  std::vector<Node*> order;
  for (const auto& t : targets_)
    if (t.layer == active && t.node->Focusable() &&
        std::find(order.begin(), order.end(), t.node) == order.end())
      order.push_back(t.node);
  return order;
}

void Scene::MoveFocus(bool backwards) { FocusAfter(FindNode(focus_id_), backwards); }

void Scene::FocusAfter(Node* from, bool backwards) {
  std::vector<Node*> order = FocusOrder();
  if (order.empty()) return;
  auto it = std::find(order.begin(), order.end(), from);
  size_t index;
  if (!from || it == order.end()) {
    // With nothing focused, or a node outside the active layer, the walk starts at the near end
    // for its direction.
    index = backwards ? order.size() - 1 : 0;
  } else {
    size_t current = static_cast<size_t>(it - order.begin());
    // Adding the size first keeps the unsigned value from wrapping below zero: from 0 of 4
    // backwards, (0 + 4 - 1) % 4 is 3.
    index = backwards ? (current + order.size() - 1) % order.size() : (current + 1) % order.size();
  }
  // The focus may wrap round to where it is (a page that is the only stop):
  // it then enters that page again from the other end.
  if (order[index]->id == focus_id_ && order[index]->platform_view) focus_id_ = 0;
  SetFocus(order[index], backwards ? PlatformView::FocusEntry::kLast : PlatformView::FocusEntry::kFirst);
}

// Jumps to the first stop of the other group: from a page to a control, otherwise to a page.
// Returns false if that group is empty, so that F6 then counts as unhandled.
bool Scene::MoveFocusBetweenControlsAndPage() {
  std::vector<Node*> order = FocusOrder();
  Node* focused = FindNode(focus_id_);
  const bool in_page = focused && focused->platform_view;
  for (Node* n : order) {
    if (in_page == static_cast<bool>(n->platform_view)) continue;
    SetFocus(n);
    return true;
  }
  return false;
}

void Scene::OnPlatformViewFocus(void* handle, PlatformView::FocusChange change) {
  // A view without a native handle yet could otherwise match a null one.
  if (!handle) return;
  for (auto& [id, node] : nodes_) {
    if (node->platform_view && node->platform_view->NativeHandle() == handle) {
      OnPlatformViewFocusChange(id, change);
      return;
    }
  }
}

void Scene::OnPlatformViewFocusChange(uint64_t node_id, PlatformView::FocusChange change) {
  Node* node = FindNode(node_id);
  if (!node) return;
  switch (change) {
    case PlatformView::FocusChange::kEntered:
      // A click in the page: the page has the keyboard, no engine control has.
      if (focus_id_ != node_id) {
        Node* old = FindNode(focus_id_);
        // The native side has already moved the keyboard, so only the record changes here and no
        // focus call goes back to the page.
        focus_id_ = node_id;
        if (old && old->input) old->input->Blur();
        InvalidatePaint();
      }
      break;
    case PlatformView::FocusChange::kLeftForward:
    case PlatformView::FocusChange::kLeftBackward:
      // The page gave the keyboard back: the next control after it (the first
      // toolbar button, round the end) or the one before it.
      focus_id_ = node_id;
      FocusAfter(node, change == PlatformView::FocusChange::kLeftBackward);
      break;
    case PlatformView::FocusChange::kLeftToEngine:
      focus_id_ = node_id;
      MoveFocusBetweenControlsAndPage();
      break;
  }
}

bool Scene::KeyDown(const KeyEvent& event) {
  // Tested ahead of the switch, where the left key without Alt is left unhandled.
  if (event.key == Key::kLeft && event.modifiers.alt) {
    Back();
    return true;
  }
  switch (event.key) {
    case Key::kTab:
      MoveFocus(event.modifiers.shift);
      return true;
    case Key::kF6:
      return MoveFocusBetweenControlsAndPage();
    case Key::kEscape:
      if (layers_.size() > 1) {
        CloseLayer(layers_.back()->id, std::nullopt);
        return true;
      }
      return false;
    case Key::kEnter:
    case Key::kSpace: {
      Node* focused = FindNode(focus_id_);
      // Enter in a text field submits nothing.
      if (!focused || focused->widget.kind == WidgetKind::kTextField) return event.key == Key::kEnter && focused;
      Activate(*focused);
      return true;
    }
    default:
      return false;
  }
}

void Scene::Back() {
  // An open surface is closed first; the app's handler is called only when none is open.
  if (layers_.size() > 1) {
    CloseLayer(layers_.back()->id, std::nullopt);
    return;
  }
  if (back_handler_) {
    // A copy, because the handler may install another one and so destroy the function while it
    // runs.
    std::function<void()> handler = back_handler_;
    handler();
  }
}

void Scene::OnFieldTextChanged(Node& node, const std::string& text) {
  // Ends the echo when the engine itself set the text: UpdateNode stores it in field_text before
  // passing it to the native input.
  if (text == node.field_text) return;
  node.field_text = text;
  // The controller comes before on_changed, so the callback reads the new text from it and a
  // rebuild sees no difference to write back.
  if (node.widget.controller) node.widget.controller->SetText(text);
  if (node.widget.on_changed) {
    auto callback = node.widget.on_changed;
    callback(text);
  }
  InvalidatePaint();
}

void Scene::OnFieldFocusChanged(Node& node, bool focused) {
  // The native field was focused directly, such as by a click, and the scene follows. A late loss
  // reported by the previous field is ignored, as its id is no longer the focused one.
  if (focused && focus_id_ != node.id) {
    Node* old = FindNode(focus_id_);
    focus_id_ = node.id;
    if (old && old->input) old->input->Blur();
  } else if (!focused && focus_id_ == node.id) {
    focus_id_ = 0;
  }
  InvalidatePaint();
}

std::optional<NativeChild> Scene::KeyboardNativeChild() const {
  for (const NativeChild& child : list_.natives) {
    // A hidden page cannot take the keyboard, while a text input is not held to being visible.
    if (!child.interactive || (child.kind == NativeChild::Kind::kPlatformView && !child.visible)) continue;
    // With a widget focused, only its own native child (a field's input, the
    // page); with none, the page.
    if (focus_id_ != 0 ? child.node_id == focus_id_ : child.kind == NativeChild::Kind::kPlatformView) return child;
  }
  return std::nullopt;
}

// --- Inspection -------------------------------------------------------------

std::vector<WidgetInfo> Scene::Widgets() const {
  std::vector<WidgetInfo> out;
  std::vector<const Node*> stack;
  auto visit = [&](const Node* root) {
    if (!root) return;
    stack.push_back(root);
    while (!stack.empty()) {
      const Node* n = stack.back();
      stack.pop_back();
      // An unpainted node is left out, but its children are still visited.
      if (n->painted) {
        WidgetInfo info;
        info.id = n->id;
        // Points into the node, so the result must not be kept across a rebuild.
        info.widget = &n->widget;
        info.rect = n->abs_rect;
        info.focused = n->id == focus_id_;
        info.hovered = n->id == hover_id_;
        info.field_text = n->field_text;
        info.field_error = n->shown_error();
        info.platform_view = n->platform_view.get();
        info.text_input = n->input.get();
        out.push_back(std::move(info));
      }
      // Pushed in reverse, so that the first child is popped first and the list follows the order
      // of the tree.
      for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
    }
  };
  for (const auto& layer : layers_) visit(layer->root.get());
  if (message_) visit(message_->root.get());
  return out;
}

// Finds painted widgets only: a focused one that is not painted gives no result.
std::optional<WidgetInfo> Scene::FocusedWidget() const {
  for (auto& info : Widgets())
    if (info.focused) return info;
  return std::nullopt;
}

std::optional<std::string> Scene::ShownTooltip() const {
  Node* n = FindNode(tooltip_id_);
  // Covers both no tooltip, where the id is 0, and a widget that has since been removed.
  if (!n) return std::nullopt;
  return n->widget.tooltip;
}

}  // namespace engine::ui
