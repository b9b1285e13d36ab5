// The entry of the Linux program: the UI thread runs GLib's default main loop,
// which GTK, the engine's task runner and the printer bridge's wake-ups share.
// The program has no options of its own; its arguments go to the app.
#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/trace_marks.h"
#include "host/gtk/color_scheme.h"
#include "host/gtk/host_window.h"
#include "host/gtk/session_bus.h"
#include "host/gtk/single_instance.h"

namespace {

// The application's name on the session bus, as in its AppStream record.
constexpr char kApplicationId[] = "fr.tillbrio.tillbrio";

// The folder of the running executable; the data folder lies beside it.
std::filesystem::path ExecutableFolder() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : self.parent_path();
}

// The fonts shipped in data/assets/fonts join the ones fontconfig knows, so the
// screens look the same on a machine without Debian's Roboto, and the icons are
// the engine's outlined set.
void AddShippedFonts(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;
  FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(folder.c_str()));
}

}  // namespace

int main(int argc, char** argv) {
  engine::TraceMark("main");
  host::SkipFutileSessionBusStarts();
  // The desktop entry's name: desktops match the window with its entry, and so
  // with its icon, by this name (WM_CLASS on X11, the app id on Wayland).
  g_set_prgname("tillbrio");
  // Where the Cairo renderer was chosen (GSK_RENDERER=cairo: no usable GPU),
  // GTK draws without OpenGL, yet GDK would still set OpenGL up when the display
  // opens, which on X11 loads Mesa and LLVM: some 60 MiB of memory and a slower
  // start for nothing. With any other renderer GTK keeps OpenGL.
  if (g_strcmp0(g_getenv("GSK_RENDERER"), "cairo") == 0 && !g_getenv("GDK_DEBUG")) {
    g_setenv("GDK_DEBUG", "gl-disable", FALSE);
  }
  // One Tillbrio per session: the application's name on the session bus. A
  // later start hands the first one an "activate", which brings its window to
  // the front, and ends as a success; a start while the first one is closing
  // runs as the first once that one has let the name go. Without a session bus
  // every start runs on its own.
  GApplication* application = host::ClaimOrHandOver(kApplicationId, 10000);
  if (!application) return 0;
  gtk_init();
  // Every GTK type registered now (some 4 ms), so that building a widget from
  // its template never looks a type up by symbol: the web runtime is loaded on
  // a thread while the first frame is drawn, and such a lookup would wait for
  // the dynamic loader's lock, which that load holds for some 250 ms.
  gtk_test_register_all_types();
  engine::TraceMark("gtk-ready");
  host::FollowDesktopColorScheme();
  AddShippedFonts(ExecutableFolder() / "data" / "assets" / "fonts");

  // The engine resolves relative paths against the executable's folder.
  engine::EngineProject project;
  project.asset_folder = L"data\\assets";
  project.icu_data_path = L"data\\icudtl.dat";
  project.application_library_path = L"data\\app.so";
  project.entry_point_arguments.assign(argv + std::min(argc, 1), argv + argc);

  engine::TraceMark("fonts-added");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  int exit_code = 0;
  {
    host::HostWindow window(project);
    if (!window.Open("Tillbrio", 1440, 900)) {
      exit_code = 1;
    } else {
      engine::TraceMark("window-opened");
      window.SetOnClosed([loop] { g_main_loop_quit(loop); });
      // A window that has not drawn its first frame yet shows itself when it has.
      const gulong activated = g_signal_connect(
          application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
            GtkWindow* native = static_cast<host::HostWindow*>(data)->native_window();
            if (native && gtk_widget_get_visible(GTK_WIDGET(native))) gtk_window_present(native);
          }),
          &window);
      g_main_loop_run(loop);
      g_signal_handler_disconnect(application, activated);
      // The window is gone: the name goes now, so that a new start runs on its
      // own rather than activating a program that is ending.
      g_clear_object(&application);
    }
  }
  g_main_loop_unref(loop);
  g_clear_object(&application);
  return exit_code;
}
