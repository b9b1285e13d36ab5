#include "engine/gtk/gtk_view.h"

#include <set>

#include "gtk_semantics.h"
#include "engine/trace_marks.h"

namespace engine::gtk {

namespace {

std::string Hex(ui::Color c) {
  char buffer[16];
  g_snprintf(buffer, sizeof(buffer), "#%02X%02X%02X", c.r(), c.g(), c.b());
  return buffer;
}

// The native text input over a text field's box: a GtkText without frame or
// background, in the engine's font and colours.
class GtkTextInput : public ui::NativeTextInput {
 public:
  GtkTextInput(Delegate& delegate, GtkWidget* focus_home) : delegate_(delegate), focus_home_(focus_home) {
    // GtkText is the editing part of GtkEntry and hides itself from assistive
    // technologies (GtkEntry speaks for it); standing alone it is the text box.
    text_ = GTK_WIDGET(g_object_new(GTK_TYPE_TEXT, "accessible-role", GTK_ACCESSIBLE_ROLE_TEXT_BOX, nullptr));
    g_object_ref_sink(text_);
    gtk_widget_add_css_class(text_, "engine-text-input");
    gtk_text_set_activates_default(GTK_TEXT(text_), FALSE);  // Enter submits nothing
    g_signal_connect(text_, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer self) {
                       auto* input = static_cast<GtkTextInput*>(self);
                       if (!input->setting_) input->delegate_.OnTextChanged(gtk_editable_get_text(editable));
                     }),
                     this);
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "enter", G_CALLBACK(+[](GtkEventControllerFocus*, gpointer self) {
                       static_cast<GtkTextInput*>(self)->delegate_.OnFocusChanged(true);
                     }),
                     this);
    g_signal_connect(focus, "leave", G_CALLBACK(+[](GtkEventControllerFocus*, gpointer self) {
                       static_cast<GtkTextInput*>(self)->delegate_.OnFocusChanged(false);
                     }),
                     this);
    gtk_widget_add_controller(text_, focus);
    focus_ = focus;
  }

  ~GtkTextInput() override {
    // The widget may outlive this object in the view's fixed until the next
    // frame removes it: it must not call back.
    g_signal_handlers_disconnect_by_data(text_, this);
    g_signal_handlers_disconnect_by_data(focus_, this);
    if (gtk_widget_has_focus(text_)) gtk_widget_grab_focus(focus_home_);
    gtk_widget_set_visible(text_, FALSE);
    g_object_unref(text_);
  }

  void SetText(const std::string& text) override {
    setting_ = true;
    gtk_editable_set_text(GTK_EDITABLE(text_), text.c_str());
    setting_ = false;
  }
  std::string GetText() const override { return gtk_editable_get_text(GTK_EDITABLE(text_)); }
  void Configure(ui::KeyboardHint keyboard, bool autocorrect, const ui::FontSpec&) override {
    gtk_text_set_input_purpose(GTK_TEXT(text_),
                               keyboard == ui::KeyboardHint::kUrl ? GTK_INPUT_PURPOSE_URL : GTK_INPUT_PURPOSE_FREE_FORM);
    int hints = GTK_INPUT_HINT_NONE;
    if (!autocorrect) hints |= GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI;
    if (keyboard == ui::KeyboardHint::kUrl) hints |= GTK_INPUT_HINT_LOWERCASE;
    gtk_text_set_input_hints(GTK_TEXT(text_), static_cast<GtkInputHints>(hints));
    gtk_text_set_enable_emoji_completion(GTK_TEXT(text_), autocorrect);
  }
  void Focus() override { gtk_widget_grab_focus(text_); }
  void Blur() override {
    if (gtk_widget_has_focus(text_)) gtk_widget_grab_focus(focus_home_);
  }
  void* NativeHandle() override { return text_; }
  bool DrawsText() const override { return true; }

 private:
  Delegate& delegate_;
  GtkWidget* focus_home_;
  GtkWidget* text_;  // owned reference
  GtkEventController* focus_;
  bool setting_ = false;
};

// The text inputs' style, for the whole display: one provider, replaced when the
// theme changes.
void InstallStyle(const ui::Theme& theme) {
  GdkDisplay* display = gdk_display_get_default();
  static GtkCssProvider* installed = nullptr;
  if (!display) return;
  if (installed) {
    gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(installed));
    g_clear_object(&installed);
  }
  std::string css = "text.engine-text-input { font-family: Roboto; font-size: 16px; background: none; "
                    "padding: 0; min-height: 0; color: " +
                    Hex(theme.colors.on_surface) + "; caret-color: " + Hex(theme.colors.primary) +
                    "; }\n"
                    "text.engine-text-input selection { background-color: " +
                    Hex(theme.colors.primary_container) + "; color: " + Hex(theme.colors.on_primary_container) +
                    "; }\n";
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()));
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  installed = provider;
}

ui::PointerButton ToButton(guint button) {
  switch (button) {
    case 2: return ui::PointerButton::kMiddle;
    case 3: return ui::PointerButton::kSecondary;
    case 8: return ui::PointerButton::kBack;
    case 9: return ui::PointerButton::kForward;
    default: return ui::PointerButton::kPrimary;
  }
}

}  // namespace

GtkView::GtkView(int width, int height) : width_(width), height_(height) {
  overlay_ = gtk_overlay_new();
  g_object_ref_sink(overlay_);
  gtk_widget_set_focusable(overlay_, TRUE);
  gtk_widget_set_hexpand(overlay_, TRUE);
  gtk_widget_set_vexpand(overlay_, TRUE);

  below_ = gtk_drawing_area_new();
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(below_), DrawBelow, this, nullptr);
  g_signal_connect(below_, "resize", G_CALLBACK(OnResize), this);
  gtk_overlay_set_child(GTK_OVERLAY(overlay_), below_);

  fixed_ = gtk_fixed_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), fixed_);

  above_ = gtk_drawing_area_new();
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(above_), DrawAbove, this, nullptr);
  gtk_widget_set_can_target(above_, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), above_);

  GtkGesture* click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  g_signal_connect(click, "pressed", G_CALLBACK(OnPressed), this);
  g_signal_connect(click, "released", G_CALLBACK(OnReleased), this);
  gtk_widget_add_controller(overlay_, GTK_EVENT_CONTROLLER(click));

  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "motion", G_CALLBACK(OnMotion), this);
  g_signal_connect(motion, "leave", G_CALLBACK(OnLeave), this);
  gtk_widget_add_controller(overlay_, motion);

  GtkEventController* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
  g_signal_connect(scroll, "scroll", G_CALLBACK(OnScroll), this);
  gtk_widget_add_controller(overlay_, scroll);

  // Capture phase: Tab, Escape and the back keys reach the engine before a
  // focused GtkText sees them.
  GtkEventController* key = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(key, GTK_PHASE_CAPTURE);
  g_signal_connect(key, "key-pressed", G_CALLBACK(OnKey), this);
  gtk_widget_add_controller(overlay_, key);

  // The focus moves that a page makes by itself (a click, Tab past its end) are
  // seen on its window's focus widget.
  g_signal_connect(overlay_, "notify::root", G_CALLBACK(OnRootChanged), this);
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-xft-dpi", G_CALLBACK(OnTextScaleChanged), this);
}

GtkView::~GtkView() {
  Detach();
  g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
  g_signal_handlers_disconnect_by_data(overlay_, this);
  if (root_) g_signal_handlers_disconnect_by_data(root_, this);
  if (input_font_) {
    gtk_style_context_remove_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(input_font_));
    g_object_unref(input_font_);
  }
  for (auto& [widget, unused] : placed_) {
    if (gtk_widget_get_parent(widget) == fixed_) gtk_fixed_remove(GTK_FIXED(fixed_), widget);
    g_object_unref(widget);
  }
  placed_.clear();
  g_signal_handlers_disconnect_by_data(below_, this);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(below_), nullptr, nullptr, nullptr);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(above_), nullptr, nullptr, nullptr);
  // Controllers hold |this|; they go with the widget, but the widget may live on
  // in its parent until the host drops it, so cut them off here.
  GListModel* controllers = gtk_widget_observe_controllers(overlay_);
  for (guint i = g_list_model_get_n_items(controllers); i-- > 0;) {
    auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    g_signal_handlers_disconnect_by_data(controller, this);
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  g_object_unref(overlay_);
}

void GtkView::Attach(ui::Scene* scene, std::function<void()> on_presented) {
  scene_ = scene;
  InstallStyle(scene_->theme());
  on_presented_ = std::move(on_presented);
  scene_->Resize({static_cast<float>(width_), static_cast<float>(height_)});
  UpdateTextScale();
  a11y_status_ = std::make_unique<AccessibilityStatus>([this](bool listening) { SetSemanticsEnabled(listening); });
  ScheduleFrame();
}

void GtkView::SetSemanticsEnabled(bool enabled) {
  if (!enabled || !scene_) {
    semantics_.reset();
    return;
  }
  if (!semantics_) semantics_ = std::make_unique<GtkSemantics>(*scene_, overlay_, fixed_);
  ScheduleFrame();
}

void GtkView::Detach() {
  a11y_status_.reset();
  semantics_.reset();
  CancelSources();
  scene_ = nullptr;
  on_presented_ = nullptr;
}

void GtkView::CancelSources() {
  if (tick_id_) gtk_widget_remove_tick_callback(overlay_, tick_id_);
  if (idle_id_) g_source_remove(idle_id_);
  if (presented_id_) g_source_remove(presented_id_);
  tick_id_ = idle_id_ = presented_id_ = 0;
}

void GtkView::ThemeChanged(const ui::Theme& theme) { InstallStyle(theme); }

std::unique_ptr<ui::NativeTextInput> GtkView::CreateTextInput(ui::NativeTextInput::Delegate& delegate) {
  return std::make_unique<GtkTextInput>(delegate, overlay_);
}

void GtkView::ScheduleFrame() {
  if (!scene_ || tick_id_ || idle_id_) return;
  // The frame clock ticks only while the widget is mapped; a hidden window (the
  // host shows it after the first frame) gets its frames from the main loop.
  if (gtk_widget_get_mapped(overlay_)) {
    tick_id_ = gtk_widget_add_tick_callback(overlay_, OnTick, this, nullptr);
  } else {
    idle_id_ = g_idle_add(OnIdleFrame, this);
  }
}

gboolean GtkView::OnTick(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  self->tick_id_ = 0;
  self->ProduceFrame();
  return G_SOURCE_REMOVE;
}

gboolean GtkView::OnIdleFrame(gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  self->idle_id_ = 0;
  self->ProduceFrame();
  return G_SOURCE_REMOVE;
}

gboolean GtkView::OnPresented(gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  self->presented_id_ = 0;
  if (self->on_presented_) {
    auto callback = self->on_presented_;
    callback();
  }
  return G_SOURCE_REMOVE;
}

void GtkView::DrawNow() {
  if (tick_id_) gtk_widget_remove_tick_callback(overlay_, tick_id_);
  if (idle_id_) g_source_remove(idle_id_);
  tick_id_ = idle_id_ = 0;
  ProduceFrame();
}

void GtkView::ProduceFrame() {
  if (!scene_) return;
  frame_ = scene_->Frame(std::chrono::milliseconds(g_get_monotonic_time() / 1000));
  PlaceNatives();
  gtk_widget_queue_draw(below_);
  // An empty layer above the natives would still cost a surface of the view's
  // size, and its composition, in every frame.
  const bool draws_above = DrawsAboveNatives(frame_);
  gtk_widget_set_visible(above_, draws_above);
  if (draws_above) gtk_widget_queue_draw(above_);
  // Ahead of the app's tasks: the host shows the window when the first frame is
  // presented, and GTK can paint it only once it is shown.
  if (!presented_id_) presented_id_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, OnPresented, this, nullptr);
  if (scene_->NeedsFrame()) ScheduleFrame();
}

void GtkView::PlaceNatives() {
  std::set<GtkWidget*> present;
  for (const auto& child : frame_.natives) {
    auto* widget = static_cast<GtkWidget*>(child.handle);
    if (!widget) continue;
    present.insert(widget);
    if (!placed_.count(widget)) {
      g_object_ref(widget);
      placed_[widget] = true;
    }
    if (gtk_widget_get_parent(widget) != fixed_) {
      if (gtk_widget_get_parent(widget)) continue;  // someone else's child: leave it
      gtk_fixed_put(GTK_FIXED(fixed_), widget, child.rect.x, child.rect.y);
    }
    gtk_fixed_move(GTK_FIXED(fixed_), widget, child.rect.x, child.rect.y);
    gtk_widget_set_size_request(widget, static_cast<int>(child.rect.width), static_cast<int>(child.rect.height));
    gtk_widget_set_visible(widget, child.visible);
    gtk_widget_set_can_target(widget, child.interactive);
  }
  for (auto it = placed_.begin(); it != placed_.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    if (gtk_widget_get_parent(it->first) == fixed_) gtk_fixed_remove(GTK_FIXED(fixed_), it->first);
    g_object_unref(it->first);
    it = placed_.erase(it);
  }
}

void GtkView::DrawBelow(GtkDrawingArea*, cairo_t* cr, int, int, gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  static bool painted_before = false;
  if (!painted_before) {
    painted_before = true;
    TraceMark("first-paint");
  }
  PaintDisplayList(cr, self->frame_, self->text_, PaintPart::kBelowNatives);
}

void GtkView::DrawAbove(GtkDrawingArea*, cairo_t* cr, int, int, gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  PaintDisplayList(cr, self->frame_, self->text_, PaintPart::kAboveNatives);
}

void GtkView::OnResize(GtkDrawingArea*, int width, int height, gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  self->width_ = width;
  self->height_ = height;
  if (self->scene_) self->scene_->Resize({static_cast<float>(width), static_cast<float>(height)});
}

void GtkView::UpdateTextScale() {
  // GTK's font scale (the desktop's "large text" setting) is its Xft DPI.
  int xft_dpi = 0;
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &xft_dpi, nullptr);
  const float scale = xft_dpi > 0 ? static_cast<float>(xft_dpi) / (96.f * 1024.f) : 1.f;
  if (scene_) scene_->SetTextScale(scale);
  // The text inputs draw their own text: the same size as the scene's.
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  if (!input_font_) {
    input_font_ = gtk_css_provider_new();
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(input_font_),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  // CSS wants "." as the decimal point whatever the locale: printf's "%.1f"
  // writes "16,0" under French settings, and GTK then drops the whole rule.
  char size[G_ASCII_DTOSTR_BUF_SIZE];
  g_ascii_formatd(size, sizeof(size), "%.1f", 16.0 * scale);
  const std::string css = std::string("text.engine-text-input { font-size: ") + size + "px; }";
  gtk_css_provider_load_from_data(input_font_, css.c_str(), static_cast<gssize>(css.size()));
}

void GtkView::OnTextScaleChanged(GtkSettings*, GParamSpec*, gpointer data) {
  static_cast<GtkView*>(data)->UpdateTextScale();
}

GtkWidget* GtkView::PlatformViewOf(GtkWidget* widget) const {
  for (GtkWidget* w = widget; w && w != overlay_; w = gtk_widget_get_parent(w))
    if (gtk_widget_get_parent(w) == fixed_) return gtk_widget_has_css_class(w, "engine-text-input") ? nullptr : w;
  return nullptr;
}

void GtkView::PlaceKeyboardFocus(void* handle, PlatformView::FocusEntry entry) {
  moving_focus_ = true;
  if (auto* page = static_cast<GtkWidget*>(handle)) {
    // A platform view that cannot enter its content at an edge by itself
    // (PlatformView::TakeFocus) gets GTK's focus chain walked from outside.
    bool entered = false;
    if (entry != PlatformView::FocusEntry::kRestore)
      entered = gtk_widget_child_focus(page, entry == PlatformView::FocusEntry::kFirst ? GTK_DIR_TAB_FORWARD
                                                                                       : GTK_DIR_TAB_BACKWARD);
    if (!entered) gtk_widget_grab_focus(page);
    focused_page_ = page;
  } else if (!(semantics_ && semantics_->FocusStandIn())) {
    gtk_widget_grab_focus(overlay_);
  }
  moving_focus_ = false;
}

void GtkView::OnRootChanged(GtkWidget* widget, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  if (self->root_) g_signal_handlers_disconnect_by_data(self->root_, self);
  GtkRoot* root = gtk_widget_get_root(widget);
  self->root_ = root ? GTK_WIDGET(root) : nullptr;
  if (self->root_) g_signal_connect(self->root_, "notify::focus-widget", G_CALLBACK(OnFocusWidgetChanged), self);
}

void GtkView::OnFocusWidgetChanged(GtkWidget* root, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(root));
  GtkWidget* page = self->PlatformViewOf(focus);
  GtkWidget* left = self->focused_page_;
  self->focused_page_ = page;
  if (self->moving_focus_ || !self->scene_) return;
  // Tab past a page's last element: WebKit hands the focus to GTK's focus
  // chain, which goes on into the web view's own helper widgets (a hidden
  // GtkTextView) and never back out. Leaving the page's content for anything,
  // right after Tab in it, is the page giving the keyboard back: the engine
  // takes it to the control after the page, round to the first toolbar button.
  // A click elsewhere grabs the focus while |moving_focus_| is set and is not
  // reported.
  const bool in_content = page && focus == page;
  const bool after_tab = g_get_monotonic_time() - self->page_tab_time_ < 2 * G_USEC_PER_SEC;
  if (left && !in_content && after_tab) {
    self->page_tab_time_ = 0;
    self->focused_page_ = nullptr;
    self->scene_->OnPlatformViewFocus(left, self->page_tab_backwards_ ? PlatformView::FocusChange::kLeftBackward
                                                                      : PlatformView::FocusChange::kLeftForward);
    return;
  }
  if (page && page != left) self->scene_->OnPlatformViewFocus(page, PlatformView::FocusChange::kEntered);
}

bool GtkView::OverNativeChild(double x, double y) const {
  GtkWidget* picked = gtk_widget_pick(overlay_, x, y, GTK_PICK_DEFAULT);
  for (GtkWidget* w = picked; w && w != overlay_; w = gtk_widget_get_parent(w))
    if (gtk_widget_get_parent(w) == fixed_) return true;
  return false;
}

void GtkView::OnPressed(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  if (!self->scene_) return;
  guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  // The mouse back button is the platform's back action wherever it is pressed.
  if (self->OverNativeChild(x, y) && ToButton(button) != ui::PointerButton::kBack) return;
  if (button == 1) {
    self->moving_focus_ = true;
    gtk_widget_grab_focus(self->overlay_);
    self->moving_focus_ = false;
  }
  self->scene_->PointerDown({static_cast<float>(x), static_cast<float>(y)}, ToButton(button));
}

void GtkView::OnReleased(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  if (!self->scene_) return;
  guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  self->scene_->PointerUp({static_cast<float>(x), static_cast<float>(y)}, ToButton(button));
}

void GtkView::OnMotion(GtkEventControllerMotion*, double x, double y, gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  self->pointer_x_ = x;
  self->pointer_y_ = y;
  if (self->scene_) self->scene_->PointerMove({static_cast<float>(x), static_cast<float>(y)});
}

void GtkView::OnLeave(GtkEventControllerMotion*, gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  if (self->scene_) self->scene_->PointerLeave();
}

gboolean GtkView::OnScroll(GtkEventControllerScroll* scroll, double, double dy, gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  if (!self->scene_) return FALSE;
  // Scroll events carry no position of their own: the pointer's last one serves.
  double x = self->pointer_x_, y = self->pointer_y_;
  float step = gtk_event_controller_scroll_get_unit(scroll) == GDK_SCROLL_UNIT_WHEEL ? 48.f : 1.f;
  self->scene_->Scroll({static_cast<float>(x), static_cast<float>(y)}, static_cast<float>(dy) * step);
  return TRUE;
}

gboolean GtkView::OnKey(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state,
                        gpointer data) {
  auto* self = static_cast<GtkView*>(data);
  if (!self->scene_) return FALSE;
  const guint32 time = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(controller));
  ui::KeyEvent event;
  event.modifiers.shift = state & GDK_SHIFT_MASK;
  event.modifiers.control = state & GDK_CONTROL_MASK;
  event.modifiers.alt = state & GDK_ALT_MASK;
  // Inside a platform view (a web page) the keys are the page's, apart from the
  // back action; the engine's own text inputs leave Tab and Escape to the engine.
  GtkRoot* root = gtk_widget_get_root(self->overlay_);
  GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
  bool in_platform_view = false;
  for (GtkWidget* w = focus; w && w != self->overlay_; w = gtk_widget_get_parent(w))
    if (gtk_widget_get_parent(w) == self->fixed_) in_platform_view = !gtk_widget_has_css_class(w, "engine-text-input");
  bool back = (keyval == GDK_KEY_Left && (state & GDK_ALT_MASK)) || keyval == GDK_KEY_Back;
  // F6 leaves the page for the engine's controls (and enters it from them).
  if (keyval == GDK_KEY_F6) {
    event.key = ui::Key::kF6;
    return self->scene_->KeyDown(event);
  }
  const bool tab = keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab;
  if (in_platform_view && tab) {
    self->page_tab_time_ = g_get_monotonic_time();
    self->page_tab_backwards_ = keyval == GDK_KEY_ISO_Left_Tab || (state & GDK_SHIFT_MASK);
    self->page_tab_event_time_ = time;
  } else if (tab && time != 0 && time == self->page_tab_event_time_) {
    // WebKit gives the Tab that took the focus out of the page back to GTK as
    // unhandled once the focus has already moved: that press is spent.
    return TRUE;
  }
  if (in_platform_view && !back) return FALSE;
  switch (keyval) {
    case GDK_KEY_Tab: event.key = ui::Key::kTab; break;
    case GDK_KEY_ISO_Left_Tab: event.key = ui::Key::kTab; event.modifiers.shift = true; break;
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: event.key = ui::Key::kEnter; break;
    case GDK_KEY_space: event.key = ui::Key::kSpace; break;
    case GDK_KEY_Escape: event.key = ui::Key::kEscape; break;
    case GDK_KEY_Left: event.key = ui::Key::kLeft; break;
    case GDK_KEY_Back: event.key = ui::Key::kLeft; event.modifiers.alt = true; break;
    default: return FALSE;  // everything else belongs to a focused native input
  }
  return self->scene_->KeyDown(event);
}

// --- View controller ----------------------------------------------------------

GtkViewController::GtkViewController(int width, int height, const EngineProject& project,
    const PluginRegistration& register_plugins)
    : view_(std::make_unique<GtkView>(width, height)) {
  engine_ = Engine::Start(project, MainLoopTaskRunner::ForProcess(), *view_, &error_, register_plugins);
  if (!engine_) return;
  view_->Attach(&engine_->scene(), [this] { engine_->OnFramePresented(); });
}

GtkViewController::~GtkViewController() {
  view_->Detach();
  engine_.reset();
  view_.reset();
}

void GtkViewController::ForceRedraw() {
  if (engine_) view_->DrawNow();
}

std::unique_ptr<GtkViewController> CreateViewController(int width, int height, const EngineProject& project,
    const PluginRegistration& register_plugins) {
  return std::make_unique<GtkViewController>(width, height, project, register_plugins);
}

unsigned GetDpiForMonitor(GdkMonitor* monitor) {
  if (!monitor) return 96;
  return 96u * static_cast<unsigned>(gdk_monitor_get_scale_factor(monitor));
}

}  // namespace engine::gtk
