// Shows every widget of the engine in one window, for looking at the Material 3
// look by eye and for screenshots.
//
//   engine_gallery [--open=sheet|dialog|message] [--tooltip]
#include <gtk/gtk.h>
#include <fontconfig/fontconfig.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/gtk/gtk_view.h"
#include "gallery_widgets.h"

namespace {

// A native child standing in for the web view.
class LabelView : public engine::PlatformView {
 public:
  LabelView() {
    label_ = gtk_label_new("Vue native (platform view)");
    g_object_ref_sink(label_);
    gtk_widget_add_css_class(label_, "gallery-native");
  }
  ~LabelView() override { g_object_unref(label_); }
  void* NativeHandle() override { return label_; }

 private:
  GtkWidget* label_;
};

struct Gallery {
  engine::gtk::GtkView view{1100, 760};
  engine::ui::Scene scene{view, engine::gtk::MainLoopTaskRunner::ForProcess()};
  engine::gallery::GalleryScreen screen{scene, [] { return std::make_unique<LabelView>(); }};
};

}  // namespace

int main(int argc, char** argv) {
  gtk_init();
  // The engine's own icon font, as the program adds its shipped fonts.
  FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(ENGINE_FONT_DIR));
  std::string open;
  bool tooltip = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--open=", 7) == 0) open = argv[i] + 7;
    if (std::strcmp(argv[i], "--tooltip") == 0) tooltip = true;
  }
  GtkCssProvider* css = gtk_css_provider_new();
  const char* style = "label.gallery-native { background: #DDE4E1; color: #3F4945; font-family: Roboto; }";
  gtk_css_provider_load_from_data(css, style, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  auto gallery = std::make_unique<Gallery>();
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Galerie du moteur");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 760);
  gtk_window_set_child(GTK_WINDOW(window), gallery->view.widget());
  gallery->scene.SetRoot([g = gallery.get()] { return g->screen.Build(); });
  gallery->view.Attach(&gallery->scene, nullptr);
  gallery->screen.Open(open);
  if (tooltip) {
    // Rest the pointer on the settings button once laid out.
    g_timeout_add(300, +[](gpointer data) -> gboolean {
      auto* g = static_cast<Gallery*>(data);
      g->scene.PointerMove({1100 - 24, 28});
      return G_SOURCE_REMOVE;
    }, gallery.get());
  }
  gtk_window_present(GTK_WINDOW(window));

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(window, "close-request", G_CALLBACK(g_main_loop_quit), loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  gallery->view.Detach();
  gtk_window_destroy(GTK_WINDOW(window));
  return 0;
}
