#include "host/gtk/host_window.h"

#include "engine/gtk/gtk_view.h"
#include "engine/trace_marks.h"
#include "webview/plugin.h"

namespace host {

void RegisterEnginePlugins(engine::Engine& engine) {
  TillbrioWebViewPluginRegisterWithRegistrar(&engine.GetRegistrarForPlugin(webview::kPluginName));
}

HostWindow::HostWindow(const engine::EngineProject& project) : project_(project) {}

HostWindow::~HostWindow() {
  Teardown();
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_window_destroy(window_);
    g_object_unref(window_);
    window_ = nullptr;
  }
}

bool HostWindow::Open(const std::string& title, int width, int height) {
  Teardown();
  window_ = GTK_WINDOW(g_object_ref_sink(gtk_window_new()));
  gtk_window_set_title(window_, title.c_str());
  // The icon of the hicolor theme that the desktop entry names too, so that the
  // window and the applications menu show the same logo.
  gtk_window_set_icon_name(window_, "tillbrio");
  gtk_window_set_default_size(window_, width, height);
  g_signal_connect(window_, "close-request", G_CALLBACK(&HostWindow::OnCloseRequest), this);

  // GTK allocates the view its real size (the window less its title bar) before
  // the first frame; until then it uses the window's.
  auto controller = engine::gtk::CreateViewController(width, height, project_, RegisterEnginePlugins);
  if (!controller->has_engine() || !controller->has_view()) {
    error_ = controller->error();
    controller_ = std::move(controller);
    return false;
  }
  controller_ = std::move(controller);
  engine::Engine& engine = *controller_->engine();
  engine::TraceMark("engine-started");
  bridge_ = std::make_unique<PrinterBridge>(engine.messenger(), this);

  GtkWidget* view = static_cast<GtkWidget*>(controller_->native_view());
  gtk_window_set_child(window_, view);
  gtk_widget_grab_focus(view);

  // The window is shown only when it has something to show: never empty first.
  engine.SetNextFrameCallback([this] { Reveal(); });
  controller_->ForceRedraw();
  return true;
}

bool HostWindow::Reveal() {
  if (!window_) return false;
  engine::TraceMark("reveal");
  gtk_window_present(window_);
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

void HostWindow::DeliverMessage(unsigned message) {
  // Only the bridge posts here; it consumes its own message and nothing else
  // exists to receive one.
  if (bridge_) bridge_->HandleWindowMessage(message);
}

gboolean HostWindow::OnCloseRequest(GtkWindow*, gpointer self) {
  auto* window = static_cast<HostWindow*>(self);
  // Release what runs in the window while it is still there, so that the web
  // view and the app go before their parent widget.
  window->Teardown();
  gtk_widget_set_visible(GTK_WIDGET(window->window_), false);
  if (window->on_closed_) window->on_closed_();
  return TRUE;  // the window object is destroyed with the HostWindow
}

void HostWindow::Teardown() {
  bridge_.reset();
  if (controller_) {
    if (window_ && gtk_window_get_child(window_)) gtk_window_set_child(window_, nullptr);
    controller_.reset();
  }
}

}  // namespace host
