#include "gtk_semantics.h"

#include <vector>

namespace engine::gtk {

namespace {

using ui::SemanticsRole;

GtkAccessibleRole ContainerRole(SemanticsRole role) {
  switch (role) {
    case SemanticsRole::kToolbar: return GTK_ACCESSIBLE_ROLE_TOOLBAR;
    case SemanticsRole::kDialog:
    case SemanticsRole::kSheet: return GTK_ACCESSIBLE_ROLE_DIALOG;
    case SemanticsRole::kAlert: return GTK_ACCESSIBLE_ROLE_ALERT;
    case SemanticsRole::kStatus: return GTK_ACCESSIBLE_ROLE_STATUS;
    case SemanticsRole::kImage: return GTK_ACCESSIBLE_ROLE_IMG;
    default: return GTK_ACCESSIBLE_ROLE_GROUP;
  }
}

// |node| without its children: what a stand-in last showed.
ui::SemanticsNode Leaf(const ui::SemanticsNode& node) {
  ui::SemanticsNode leaf = node;
  leaf.children.clear();
  return leaf;
}

// The action of a button's stand-in, kept with its signal connection.
struct Press {
  ui::Scene* scene;
  uint64_t id;
};

}  // namespace

GtkSemantics::GtkSemantics(ui::Scene& scene, GtkWidget* overlay, GtkWidget* before)
    : scene_(scene), overlay_(overlay) {
  layer_ = gtk_fixed_new();
  // Stand-ins are for assistive technologies only: they draw nothing and the
  // pointer passes through them to the engine's view.
  gtk_widget_set_opacity(layer_, 0);
  gtk_widget_set_can_target(layer_, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), layer_);
  if (before) gtk_widget_insert_before(layer_, overlay_, before);
  assertive_ = GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
  polite_ = GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_STATUS, nullptr));
  // Always there, empty until they speak: GTK 4.8 sends AT-SPI events only for
  // objects that a client has already met in the tree.
  for (GtkWidget* announcer : {assertive_, polite_}) gtk_fixed_put(GTK_FIXED(layer_), announcer, 0, 0);
  scene_.SetSemanticsObserver(this);
}

GtkSemantics::~GtkSemantics() {
  scene_.SetSemanticsObserver(nullptr);
  // The stand-ins go with their layer; the natives keep their widgets.
  gtk_overlay_remove_overlay(GTK_OVERLAY(overlay_), layer_);
}

bool GtkSemantics::Owns(GtkWidget* widget) const {
  for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
    if (w == layer_) return true;
  return false;
}

GtkWidget* GtkSemantics::Create(const ui::SemanticsNode& node) {
  GtkWidget* widget = nullptr;
  switch (node.role) {
    case SemanticsRole::kButton: {
      widget = gtk_button_new();
      gtk_widget_set_focus_on_click(widget, FALSE);
      // AT-SPI's "click" action (and nothing else: the pointer never reaches
      // the layer) presses the engine's button.
      g_signal_connect_data(widget, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                              auto* press = static_cast<Press*>(data);
                              press->scene->PerformSemanticsAction(press->id, ui::SemanticsAction::kActivate);
                            }),
                            new Press{&scene_, node.id},
                            [](gpointer data, GClosure*) { delete static_cast<Press*>(data); }, GConnectFlags(0));
      break;
    }
    case SemanticsRole::kText:
      widget = gtk_label_new(nullptr);
      break;
    case SemanticsRole::kHeading:
      widget = GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_HEADING, nullptr));
      break;
    case SemanticsRole::kProgressBar:
      widget = gtk_progress_bar_new();
      break;
    case SemanticsRole::kTextField:
      // Only headless scenes have a text field without a native input.
      widget = gtk_text_new();
      break;
    default:
      widget = GTK_WIDGET(g_object_new(GTK_TYPE_FIXED, "accessible-role", ContainerRole(node.role), nullptr));
      break;
  }
  if (node.role != SemanticsRole::kButton) gtk_widget_set_focusable(widget, FALSE);
  return widget;
}

void GtkSemantics::Update(GtkWidget* widget, const ui::SemanticsNode& node, const ui::SemanticsNode* before) {
  GtkAccessible* accessible = GTK_ACCESSIBLE(widget);
  // Every update is an AT-SPI event that a screen reader may speak: only
  // what changed goes to GTK.
  if (before && before->name == node.name && before->description == node.description &&
      before->progress == node.progress && before->heading_level == node.heading_level &&
      before->invalid == node.invalid && before->disabled == node.disabled && before->modal == node.modal)
    return;
  if (GTK_IS_LABEL(widget)) {
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(widget)), node.name.c_str()) != 0)
      gtk_label_set_text(GTK_LABEL(widget), node.name.c_str());
  } else if (GTK_IS_PROGRESS_BAR(widget)) {
    if (node.progress >= 0) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget), node.progress);
  }
  gtk_accessible_update_property(accessible, GTK_ACCESSIBLE_PROPERTY_LABEL, node.name.c_str(),
                                 GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, node.description.c_str(), -1);
  if (node.role == SemanticsRole::kHeading)
    gtk_accessible_update_property(accessible, GTK_ACCESSIBLE_PROPERTY_LEVEL, node.heading_level, -1);
  if (node.modal) gtk_accessible_update_property(accessible, GTK_ACCESSIBLE_PROPERTY_MODAL, TRUE, -1);
  if (node.role == SemanticsRole::kTextField) {
    gtk_accessible_update_state(accessible, GTK_ACCESSIBLE_STATE_INVALID,
                                node.invalid ? GTK_ACCESSIBLE_INVALID_TRUE : GTK_ACCESSIBLE_INVALID_FALSE, -1);
  }
  if (node.role == SemanticsRole::kButton) {
    gtk_accessible_update_state(accessible, GTK_ACCESSIBLE_STATE_DISABLED, node.disabled, -1);
    // A disabled button cannot be pressed through its action either.
    gtk_widget_set_sensitive(widget, !node.disabled);
  }
}

void GtkSemantics::Sync(const ui::SemanticsNode& node, uint64_t parent_id, GtkWidget* parent, ui::Point origin,
                        GtkWidget*& previous, std::map<uint64_t, bool>& seen) {
  seen[node.id] = true;
  auto it = stand_ins_.find(node.id);
  if (node.native) {
    // The native child is its own accessible object; it gets the node's name and states.
    if (it == stand_ins_.end())
      it = stand_ins_.emplace(node.id, StandIn{static_cast<GtkWidget*>(node.native), node.role, parent_id, true}).first;
    if (node.role == SemanticsRole::kTextField) Update(it->second.widget, node, it->second.shown ? &it->second.last : nullptr);
    it->second.last = Leaf(node);
    it->second.shown = true;
    return;
  }
  if (it != stand_ins_.end() && (it->second.role != node.role || it->second.parent != parent_id)) {
    Remove(node.id);
    it = stand_ins_.end();
  }
  if (it == stand_ins_.end()) {
    GtkWidget* widget = Create(node);
    gtk_fixed_put(GTK_FIXED(parent), widget, 0, 0);
    it = stand_ins_.emplace(node.id, StandIn{widget, node.role, parent_id, false}).first;
  }
  GtkWidget* widget = it->second.widget;
  gtk_fixed_move(GTK_FIXED(parent), widget, node.bounds.x - origin.x, node.bounds.y - origin.y);
  gtk_widget_set_size_request(widget, static_cast<int>(node.bounds.width), static_cast<int>(node.bounds.height));
  Update(widget, node, it->second.shown ? &it->second.last : nullptr);
  it->second.last = Leaf(node);
  it->second.shown = true;
  // Reading order: the stand-ins follow one another as the nodes do.
  if (gtk_widget_get_prev_sibling(widget) != previous) gtk_widget_insert_after(widget, parent, previous);
  previous = widget;

  GtkWidget* child_previous = nullptr;
  for (const auto& child : node.children)
    Sync(child, node.id, widget, {node.bounds.x, node.bounds.y}, child_previous, seen);
}

void GtkSemantics::Remove(uint64_t id) {
  auto it = stand_ins_.find(id);
  if (it == stand_ins_.end()) return;
  StandIn stand_in = it->second;
  stand_ins_.erase(it);
  if (stand_in.native) return;
  // Its children's stand-ins go with it.
  std::vector<uint64_t> children;
  for (auto& [child_id, child] : stand_ins_)
    if (child.parent == id) children.push_back(child_id);
  for (uint64_t child : children) Remove(child);
  gtk_fixed_remove(GTK_FIXED(gtk_widget_get_parent(stand_in.widget)), stand_in.widget);
}

void GtkSemantics::OnSemanticsChanged(const ui::SemanticsTree& tree) {
  std::map<uint64_t, bool> seen;
  // The announcers stay first in the layer.
  GtkWidget* previous = polite_;
  for (const auto& root : tree.roots) Sync(root, 0, layer_, {0, 0}, previous, seen);
  std::vector<uint64_t> gone;
  for (auto& [id, stand_in] : stand_ins_)
    if (!seen.count(id)) gone.push_back(id);
  for (uint64_t id : gone) Remove(id);
  focused_id_ = tree.focused_id;
  FocusStandIn();
}

bool GtkSemantics::FocusStandIn() {
  auto it = stand_ins_.find(focused_id_);
  if (it == stand_ins_.end() || it->second.native) return false;
  if (!gtk_widget_has_focus(it->second.widget)) gtk_widget_grab_focus(it->second.widget);
  return true;
}

void GtkSemantics::Reannounce(GtkWidget* widget, const std::string& text) {
  if (GTK_IS_LABEL(widget)) gtk_label_set_text(GTK_LABEL(widget), text.c_str());
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
  // Shown anew: a screen reader presents an alert or status when it appears.
  // GTK 4.8 tells AT-SPI of a widget's visibility only through this state.
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
  gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_HIDDEN, FALSE, -1);
}

void GtkSemantics::OnAnnouncement(uint64_t, const std::string& text, ui::Politeness politeness) {
  // Through the announcers, never through the alert's own stand-in: a stand-in
  // made in this frame is one that no client has met yet, and GTK 4.8 would
  // tell nobody that it appeared.
  Reannounce(politeness == ui::Politeness::kAssertive ? assertive_ : polite_, text);
}

// --- Whether an assistive technology listens --------------------------------

AccessibilityStatus::AccessibilityStatus(std::function<void(bool)> changed)
    : changed_(std::move(changed)), cancellable_(g_cancellable_new()) {
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_NONE, nullptr, "org.a11y.Bus", "/org/a11y/bus",
                           "org.a11y.Status", cancellable_, &AccessibilityStatus::OnProxy, this);
}

AccessibilityStatus::~AccessibilityStatus() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (proxy_) {
    g_signal_handlers_disconnect_by_data(proxy_, this);
    g_object_unref(proxy_);
  }
}

void AccessibilityStatus::OnProxy(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
  if (!proxy) {
    // Cancelled (the view went: |data| is gone) or no session bus: nobody listens.
    g_clear_error(&error);
    return;
  }
  auto* self = static_cast<AccessibilityStatus*>(data);
  self->proxy_ = proxy;
  g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(&AccessibilityStatus::OnPropertiesChanged), self);
  self->Report();
}

void AccessibilityStatus::OnPropertiesChanged(GDBusProxy*, GVariant*, GStrv, gpointer self) {
  static_cast<AccessibilityStatus*>(self)->Report();
}

void AccessibilityStatus::Report() {
  bool listening = false;
  for (const char* name : {"IsEnabled", "ScreenReaderEnabled"}) {
    if (GVariant* value = g_dbus_proxy_get_cached_property(proxy_, name)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value)) listening = true;
      g_variant_unref(value);
    }
  }
  if (listening == listening_) return;
  listening_ = listening;
  changed_(listening);
}

}  // namespace engine::gtk
