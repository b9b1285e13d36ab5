// The GTK view on a real display (Xvfb, started here when DISPLAY is unset): the
// view controller runs the app and reports its first frame while the window is
// still hidden; native children are parented, placed, drawn over and made
// non-interactive under a modal surface, and removed with their widget.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/gtk/gtk_view.h"

namespace engine::gtk {
namespace {

using namespace engine::ui;

// An X server of the test's own, stopped by its process id.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_setenv("GSK_RENDERER", "cairo", FALSE);
    if (!g_getenv("DISPLAY")) {
      for (int n = 200; n < 260 && !pid_; ++n) {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        if (access(socket.c_str(), F_OK) == 0 || access(lock.c_str(), F_OK) == 0) continue;
        std::string display = ":" + std::to_string(n);
        const char* argv[] = {"Xvfb", display.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24", nullptr};
        GPid pid = 0;
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                           static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                    G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                           nullptr, nullptr, &pid, nullptr))
          break;
        pid_ = pid;
        for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i) g_usleep(50 * 1000);
        g_setenv("DISPLAY", display.c_str(), TRUE);
      }
    }
    ASSERT_TRUE(gtk_init_check()) << "no display";
  }
  void TearDown() override {
    if (pid_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  GPid pid_ = 0;
};

bool Iterate(const std::function<bool()>& done) {
  gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
  return done();
}

class LabelView : public PlatformView {
 public:
  LabelView() : label_(GTK_WIDGET(g_object_ref_sink(gtk_label_new("site")))) {}
  ~LabelView() override { g_object_unref(label_); }
  void* NativeHandle() override { return label_; }

 private:
  GtkWidget* label_;
};

TEST(GtkViewTest, ControllerRunsTheAppAndReportsTheFirstFrameWhileHidden) {
  EngineProject project;
  std::string library = TEST_APP_FILE;
  project.application_library_path = std::wstring(library.begin(), library.end());
  auto controller = CreateViewController(640, 480, project);
  ASSERT_TRUE(controller->has_engine()) << controller->error();
  ASSERT_TRUE(controller->has_view());
  auto* view = static_cast<GtkWidget*>(controller->native_view());
  ASSERT_TRUE(GTK_IS_WIDGET(view));

  GtkWidget* window = gtk_window_new();
  gtk_window_set_child(GTK_WINDOW(window), view);
  bool shown = false;
  controller->engine()->SetNextFrameCallback([&] {
    gtk_widget_set_visible(window, TRUE);
    shown = true;
  });
  controller->ForceRedraw();
  EXPECT_FALSE(shown);  // after the frame, from the loop, never inside the redraw
  ASSERT_TRUE(Iterate([&] { return shown; }));
  EXPECT_TRUE(gtk_widget_get_visible(window));
  gtk_window_destroy(GTK_WINDOW(window));

  EngineProject missing = project;
  missing.application_library_path = L"data/none.so";
  auto failed = CreateViewController(640, 480, missing);
  EXPECT_FALSE(failed->has_engine());
  EXPECT_FALSE(failed->has_view());
}

TEST(GtkViewTest, NativeChildrenFollowTheTree) {
  GtkView view(400, 300);
  Scene scene(view, MainLoopTaskRunner::ForProcess());
  auto address = std::make_shared<TextEditingController>();
  bool site = true;
  scene.SetRoot([&] {
    std::vector<Widget> column{Padding(Insets::All(10), TextField(address, {.hint = "Adresse"}))};
    if (site) column.push_back(Expanded(PlatformViewWidget("site", [] { return std::make_unique<LabelView>(); })));
    return Column(std::move(column));
  });
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_window_set_child(GTK_WINDOW(window), view.widget());
  view.Attach(&scene, nullptr);
  gtk_widget_set_visible(window, TRUE);
  view.DrawNow();

  GtkWidget* text = nullptr;
  GtkWidget* label = nullptr;
  for (auto& info : scene.Widgets()) {
    if (info.text_input) text = static_cast<GtkWidget*>(info.text_input->NativeHandle());
    if (info.platform_view) label = static_cast<GtkWidget*>(info.platform_view->NativeHandle());
  }
  ASSERT_TRUE(text && label);
  GtkWidget* fixed = gtk_widget_get_parent(text);
  ASSERT_TRUE(GTK_IS_FIXED(fixed));
  EXPECT_EQ(gtk_widget_get_parent(label), fixed);
  // Where GTK put them once laid out: over the field's box and below it.
  ASSERT_TRUE(Iterate([&] { return gtk_widget_get_width(label) > 0; }));
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(text, view.widget(), &bounds));
  EXPECT_EQ(bounds.origin.x, 10 + 16);
  EXPECT_EQ(bounds.origin.y, 10 + 8);
  EXPECT_EQ(bounds.size.width, 400 - 20 - 32);
  ASSERT_TRUE(gtk_widget_compute_bounds(label, view.widget(), &bounds));
  EXPECT_EQ(bounds.origin.y, 10 + 56 + 10);
  EXPECT_EQ(bounds.size.height, 300 - 76);
  EXPECT_TRUE(gtk_widget_get_can_target(label));

  // What the user types reaches the app's controller.
  gtk_editable_set_text(GTK_EDITABLE(text), "https://caisse.local");
  EXPECT_EQ(address->text(), "https://caisse.local");

  // The layer above the native children is drawn only while something is there:
  // under a modal surface, which also takes the input over the native child.
  GtkWidget* above = gtk_widget_get_last_child(view.widget());
  EXPECT_FALSE(gtk_widget_get_visible(above));
  scene.ShowAlertDialog("Titre", "Texte", {{"OK", EncodableValue(true)}}, nullptr);
  view.DrawNow();
  EXPECT_TRUE(gtk_widget_get_visible(above));
  EXPECT_FALSE(gtk_widget_get_can_target(label));
  scene.KeyDown({Key::kEscape});
  view.DrawNow();
  EXPECT_TRUE(gtk_widget_get_can_target(label));

  // The platform view goes with its widget, and the view lets go of its native child.
  gpointer watched = label;
  g_object_add_weak_pointer(G_OBJECT(label), &watched);
  site = false;
  scene.MarkNeedsBuild();
  view.DrawNow();
  EXPECT_EQ(watched, nullptr);

  view.Detach();
  gtk_window_destroy(GTK_WINDOW(window));
}

// The address field follows the desktop's text scale (GTK's Xft DPI) in the
// user's locale: GTK has set it from the environment, French in the test command.
TEST(GtkViewTest, TextInputFollowsTheTextScale) {
  GtkView view(400, 120);
  Scene scene(view, MainLoopTaskRunner::ForProcess());
  auto address = std::make_shared<TextEditingController>();
  scene.SetRoot([&] { return TextField(address, {.hint = "Adresse"}); });
  GtkWidget* window = gtk_window_new();
  gtk_window_set_child(GTK_WINDOW(window), view.widget());
  GtkSettings* settings = gtk_settings_get_default();
  int initial_dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &initial_dpi, nullptr);
  view.Attach(&scene, nullptr);
  gtk_widget_set_visible(window, TRUE);
  view.DrawNow();
  GtkWidget* text = nullptr;
  for (auto& info : scene.Widgets())
    if (info.text_input) text = static_cast<GtkWidget*>(info.text_input->NativeHandle());
  ASSERT_TRUE(text);
  // The font size that GTK's style gives the input, in Pango units of pixels.
  const auto size = [&] {
    return pango_font_description_get_size(pango_context_get_font_description(gtk_widget_get_pango_context(text)));
  };
  const struct {
    double scale;
    int expected_px;
  } cases[] = {{1.0, 16}, {1.5, 24}, {1.25, 20}};
  for (const auto& c : cases) {
    g_object_set(settings, "gtk-xft-dpi", static_cast<int>(c.scale * 96 * 1024), nullptr);
    const int expected = c.expected_px * PANGO_SCALE;
    EXPECT_TRUE(Iterate([&] { return size() == expected; }))
        << "scale " << c.scale << ": " << size() << " instead of " << expected << " Pango units";
  }
  g_object_set(settings, "gtk-xft-dpi", initial_dpi, nullptr);
  view.Detach();
  gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace engine::gtk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new engine::gtk::XvfbEnvironment);
  return RUN_ALL_TESTS();
}
