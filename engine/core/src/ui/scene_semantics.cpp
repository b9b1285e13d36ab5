// The scene's semantics: the tree that assistive technologies read, derived
// from the painted widget tree after each frame, the announcements of what
// appears, and the actions that they perform.
#include <algorithm>

#include "node.h"

namespace engine::ui {

namespace {

const SemanticsNode* FindIn(const std::vector<SemanticsNode>& nodes, uint64_t id) {
  for (const auto& node : nodes)
    if (const SemanticsNode* found = node.Find(id)) return found;
  return nullptr;
}

// The texts that an alert or status shows, in reading order: what is read out
// when it appears. Buttons are left out; they are reached with Tab.
void JoinTexts(const SemanticsNode& node, std::string& out) {
  if (node.role == SemanticsRole::kButton || node.role == SemanticsRole::kTextField) return;
  if ((node.role == SemanticsRole::kText || node.role == SemanticsRole::kHeading) && !node.name.empty()) {
    if (!out.empty()) out += ' ';
    out += node.name;
  }
  for (const auto& child : node.children) JoinTexts(child, out);
}

bool IsHeading(const TextStyle& style) { return style.size >= 18 && style.weight >= 600; }

}  // namespace

const SemanticsNode* SemanticsNode::Find(uint64_t node_id) const {
  if (id == node_id) return this;
  return FindIn(children, node_id);
}

const SemanticsNode* SemanticsTree::Find(uint64_t node_id) const { return FindIn(roots, node_id); }

void Scene::SetSemanticsObserver(SemanticsObserver* observer) {
  semantics_observer_ = observer;
  semantics_ = SemanticsTree();
  announced_.clear();
  // The next frame builds the tree (and announces what is already shown).
  InvalidatePaint();
}

void Scene::CollectSemantics(const Node& node, std::vector<SemanticsNode>& out) const {
  if (!node.painted) return;
  const Widget& w = node.widget;
  SemanticsNode s;
  s.id = node.id;
  s.bounds = node.clip.empty() ? node.abs_rect : node.clip;
  s.focusable = node.Focusable();
  s.focused = node.id == focus_id_;
  bool own_node = true;
  switch (w.kind) {
    case WidgetKind::kText:
      if (w.text.empty()) return;
      s.role = IsHeading(w.style) ? SemanticsRole::kHeading : SemanticsRole::kText;
      if (s.role == SemanticsRole::kHeading) s.heading_level = w.style.size >= 24 ? 1 : 2;
      s.name = w.text;
      break;
    case WidgetKind::kButton:
      s.role = SemanticsRole::kButton;
      s.name = w.text.empty() ? w.tooltip : w.text;
      s.disabled = !w.enabled;
      break;
    case WidgetKind::kListTile:
      if (w.on_pressed) {
        s.role = SemanticsRole::kButton;
        s.disabled = !w.enabled;
      } else {
        s.role = w.style.weight >= 600 ? SemanticsRole::kHeading : SemanticsRole::kText;
        if (s.role == SemanticsRole::kHeading) s.heading_level = 2;
      }
      s.name = w.text;
      break;
    case WidgetKind::kTextField: {
      s.role = SemanticsRole::kTextField;
      s.name = w.semantic_label.empty() ? w.text : w.semantic_label;
      s.value = node.field_text;
      const auto& error = node.shown_error();
      s.invalid = error.has_value();
      // The hint tells what to type; the message under the field, what is wrong.
      s.description = error ? *error : w.semantic_label.empty() ? std::string() : w.text;
      s.native = node.input ? node.input->NativeHandle() : nullptr;
      break;
    }
    case WidgetKind::kToolbar:
      s.role = SemanticsRole::kToolbar;
      s.name = w.text;
      break;
    case WidgetKind::kProgressLine:
      s.role = SemanticsRole::kProgressBar;
      s.name = w.semantic_label;
      s.progress = w.progress;
      break;
    case WidgetKind::kSpinner:
      s.role = SemanticsRole::kProgressBar;
      s.name = w.semantic_label;
      s.progress = -1;
      break;
    case WidgetKind::kPlatformView:
      // A page that an overlay hides is not there for a screen reader either.
      if (!node.native_reachable || !node.platform_view) return;
      s.role = SemanticsRole::kEmbedded;
      s.name = w.semantic_label;
      s.native = node.platform_view->NativeHandle();
      break;
    case WidgetKind::kSemantics:
      s.role = w.semantic_role;
      s.name = w.semantic_label;
      break;
    default:
      // Layout, decoration (the logo, icons, boxes): their content joins the parent.
      own_node = false;
      break;
  }
  std::vector<SemanticsNode>& target = own_node ? s.children : out;
  for (const auto& child : node.children) CollectSemantics(*child, target);
  if (!own_node) return;
  if (s.role == SemanticsRole::kAlert && s.name.empty()) JoinTexts(s, s.name);
  out.push_back(std::move(s));
}

SemanticsNode Scene::ModalSemantics(const Layer& layer) const {
  SemanticsNode s;
  s.id = layer.id;
  s.role = layer.kind == Layer::Kind::kDialog ? SemanticsRole::kDialog : SemanticsRole::kSheet;
  s.bounds = layer.surface;
  s.modal = true;
  s.name = layer.title;
  s.description = layer.text;
  if (layer.root) CollectSemantics(*layer.root, s.children);
  // A sheet is named by its heading row.
  if (s.name.empty()) {
    for (const auto& child : s.children)
      if (child.role == SemanticsRole::kHeading) {
        s.name = child.name;
        break;
      }
  }
  return s;
}

void Scene::UpdateSemantics() {
  SemanticsTree tree;
  if (layers_.size() == 1) {
    if (layers_[0]->root) CollectSemantics(*layers_[0]->root, tree.roots);
  } else {
    tree.roots.push_back(ModalSemantics(*layers_.back()));
  }
  if (message_ && message_->root && message_->root->painted) {
    SemanticsNode status;
    status.id = message_->id;
    status.role = SemanticsRole::kStatus;
    status.bounds = message_->surface;
    status.name = message_->root->widget.text;
    tree.roots.push_back(std::move(status));
  }
  tree.focused_id = tree.Find(focus_id_) ? focus_id_ : 0;
  if (tree == semantics_) return;
  semantics_ = std::move(tree);
  semantics_observer_->OnSemanticsChanged(semantics_);

  // What appeared (or changed its text) since the last frame is read out once.
  std::unordered_map<uint64_t, std::string> shown;
  std::vector<const SemanticsNode*> stack;
  for (const auto& root : semantics_.roots) stack.push_back(&root);
  while (!stack.empty()) {
    const SemanticsNode* n = stack.back();
    stack.pop_back();
    for (const auto& child : n->children) stack.push_back(&child);
    std::string text;
    Politeness politeness = Politeness::kAssertive;
    if (n->role == SemanticsRole::kAlert) {
      text = n->name;
    } else if (n->role == SemanticsRole::kStatus) {
      text = n->name;
      politeness = Politeness::kPolite;
    } else if (n->role == SemanticsRole::kTextField && n->invalid) {
      text = n->description;
    }
    if (text.empty()) continue;
    shown[n->id] = text;
    auto before = announced_.find(n->id);
    if (before == announced_.end() || before->second != text)
      semantics_observer_->OnAnnouncement(n->id, text, politeness);
  }
  announced_ = std::move(shown);
}

bool Scene::PerformSemanticsAction(uint64_t id, SemanticsAction action, const std::string& value) {
  if (action == SemanticsAction::kDismiss) {
    if (layers_.size() < 2 || layers_.back()->id != id) return false;
    CloseLayer(id, std::nullopt);
    return true;
  }
  Node* node = FindNode(id);
  if (!node || !node->painted || !node->Focusable()) return false;
  // Only what the pointer and the keyboard can reach: the active surface.
  const auto order = FocusOrder();
  if (std::find(order.begin(), order.end(), node) == order.end()) return false;
  switch (action) {
    case SemanticsAction::kActivate:
      if (node->widget.kind != WidgetKind::kButton && node->widget.kind != WidgetKind::kListTile) return false;
      Activate(*node);
      return true;
    case SemanticsAction::kFocus:
      SetFocus(node);
      return true;
    case SemanticsAction::kSetValue:
      if (node->widget.kind != WidgetKind::kTextField) return false;
      if (node->input) node->input->SetText(value);
      OnFieldTextChanged(*node, value);
      return true;
    case SemanticsAction::kDismiss:
      break;
  }
  return false;
}

}  // namespace engine::ui
