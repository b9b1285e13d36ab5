// The GTK 4 backend: the engine's view as a GtkWidget.
//
// The view is a GtkOverlay: a drawing area with the frame's ops below the native
// children, a GtkFixed holding the native children (GtkText inputs, platform
// views such as the web view) at the places the scene gives them, and a second
// drawing area with the ops above them (modal scrims, sheets, tooltips). Input
// goes to the scene unless it lands on an interactive native child.
//
// Lengths: GTK's logical units, which GDK scales to the monitor.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "engine/gtk/main_loop_task_runner.h"
#include "engine/gtk/pango_text.h"
#include "engine/ui/backend.h"
#include "engine/ui/scene.h"

namespace engine::gtk {

class AccessibilityStatus;
class GtkSemantics;

class GtkView : public ui::SceneBackend {
 public:
  // |width| x |height| is the size until GTK allocates the widget. UI thread only.
  GtkView(int width, int height);
  ~GtkView() override;
  GtkView(const GtkView&) = delete;
  GtkView& operator=(const GtkView&) = delete;

  // The view's widget; the view holds a reference, the host parents it.
  GtkWidget* widget() const { return overlay_; }

  // Starts drawing |scene|, which draws through this view as its backend: detach
  // it before it goes. |on_presented| runs, from the main loop, after every frame
  // handed to the widgets (also while the window is still hidden).
  void Attach(ui::Scene* scene, std::function<void()> on_presented);
  void Detach();
  // Builds a frame now and hands it to the widgets.
  void DrawNow();

  // ui::SceneBackend.
  float MeasureText(std::string_view text, const ui::FontSpec& font) override { return text_.Measure(text, font); }
  ui::FontMetrics GetFontMetrics(const ui::FontSpec& font) override { return text_.Metrics(font); }
  std::unique_ptr<ui::NativeTextInput> CreateTextInput(ui::NativeTextInput::Delegate& delegate) override;
  void ScheduleFrame() override;
  void ReloadFonts() override { text_.Reload(); }
  void PlaceKeyboardFocus(void* handle, PlatformView::FocusEntry entry) override;

  // Exposes the scene to assistive technologies (normally while the a11y bus
  // says that one listens; tests turn it on directly).
  void SetSemanticsEnabled(bool enabled);

 private:
  static void DrawBelow(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer self);
  static void DrawAbove(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer self);
  static void OnResize(GtkDrawingArea* area, int width, int height, gpointer self);
  static gboolean OnTick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
  static gboolean OnIdleFrame(gpointer self);
  static gboolean OnPresented(gpointer self);
  static void OnPressed(GtkGestureClick* gesture, int n_press, double x, double y, gpointer self);
  static void OnReleased(GtkGestureClick* gesture, int n_press, double x, double y, gpointer self);
  static void OnMotion(GtkEventControllerMotion* motion, double x, double y, gpointer self);
  static void OnLeave(GtkEventControllerMotion* motion, gpointer self);
  static gboolean OnScroll(GtkEventControllerScroll* scroll, double dx, double dy, gpointer self);
  static gboolean OnKey(GtkEventControllerKey* key, guint keyval, guint keycode, GdkModifierType state,
                        gpointer self);

  static void OnRootChanged(GtkWidget* widget, GParamSpec*, gpointer self);
  static void OnFocusWidgetChanged(GtkWidget* root, GParamSpec*, gpointer self);
  static void OnTextScaleChanged(GtkSettings* settings, GParamSpec*, gpointer self);

  void ProduceFrame();
  // The platform view (a child of |fixed_| other than a text input) that holds
  // |widget|, or nullptr.
  GtkWidget* PlatformViewOf(GtkWidget* widget) const;
  void UpdateTextScale();
  void PlaceNatives();
  bool OverNativeChild(double x, double y) const;
  void CancelSources();

  PangoText text_;
  GtkWidget* overlay_ = nullptr;  // owned reference
  GtkWidget* below_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* above_ = nullptr;
  ui::Scene* scene_ = nullptr;
  std::function<void()> on_presented_;
  ui::DisplayList frame_;
  // Native children parented in |fixed_|, each with a reference of ours.
  std::map<GtkWidget*, bool> placed_;
  guint tick_id_ = 0;
  guint idle_id_ = 0;
  guint presented_id_ = 0;
  int width_;
  int height_;
  double pointer_x_ = 0;
  double pointer_y_ = 0;

  // Keyboard focus between the engine and its platform views.
  GtkWidget* root_ = nullptr;          // the window whose focus is watched (no reference)
  GtkWidget* focused_page_ = nullptr;  // the platform view that holds GTK's focus
  bool moving_focus_ = false;          // the engine moves the focus itself
  // The last Tab pressed inside a page: when the page then gives the focus
  // away, it was Tab past its end (or Shift+Tab before its start).
  gint64 page_tab_time_ = 0;
  bool page_tab_backwards_ = false;
  guint32 page_tab_event_time_ = 0;  // the key event's own time stamp

  GtkCssProvider* input_font_ = nullptr;  // the text inputs' font size at the text scale
  std::unique_ptr<AccessibilityStatus> a11y_status_;
  std::unique_ptr<GtkSemantics> semantics_;
};

// The engine and its GTK view, as the Linux host holds them.
class GtkViewController : public ViewController {
 public:
  GtkViewController(int width, int height, const EngineProject& project);
  ~GtkViewController() override;

  Engine* engine() override { return engine_.get(); }
  // The view's GtkWidget*, or nullptr when the engine did not start.
  void* native_view() override { return engine_ ? view_->widget() : nullptr; }
  void ForceRedraw() override;
  const std::string& error() const override { return error_; }

 private:
  std::unique_ptr<GtkView> view_;  // outlives the engine, whose scene draws in it
  std::string error_;
  std::unique_ptr<Engine> engine_;
};

// Creates the engine (loading the app, running its entry point) and its view,
// |width| x |height| GTK units large. Check has_engine() / has_view().
std::unique_ptr<GtkViewController> CreateViewController(int width, int height, const EngineProject& project);

// The dots per inch of |monitor| (96 means 100 %); 96 for nullptr.
unsigned GetDpiForMonitor(GdkMonitor* monitor);

}  // namespace engine::gtk
