// What the WebKitGTK integration tests need around them: a private X server when
// none is given, private XDG folders, the local test site, a task runner on the
// GLib main loop, and waiting on the loop with a timeout instead of sleeping.
#pragma once

#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "engine/task_runner.h"
#include "webview/webview.h"

namespace webview::testing {

// Posts onto the default GLib main context.
class GlibTaskRunner final : public engine::TaskRunner {
 public:
  void Post(Task task) override;
  void PostDelayed(std::chrono::milliseconds delay, Task task) override;
};

// Iterates the GLib main loop until |done| holds or |timeout| passes.
bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The address of the page that |controller| shows, waited for on the loop.
std::optional<std::string> ShownUrl(WebViewController& controller);

// |script| evaluated in the page that |controller| shows, waited for on the loop.
std::variant<std::string, Failure> Evaluated(WebViewController& controller, const std::string& script);

// A window on the screen that shows |child|. The child is taken out before the
// window goes, so that whoever owns it can let it go after.
class ShownWindow {
 public:
  ShownWindow(GtkWidget* child, int width, int height);
  ShownWindow(const ShownWindow&) = delete;
  ShownWindow& operator=(const ShownWindow&) = delete;
  ~ShownWindow();

 private:
  GtkWidget* window_;
};

// A child process started by a test and stopped by its process id.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Stop(); }

  // Starts |argv|; |first_line| (when given) receives the first line it prints.
  bool Start(const std::vector<std::string>& argv, std::string* first_line);
  void Stop();

 private:
  GPid pid_ = 0;
  int stdin_fd_ = -1;
};

// The body of the answer to a plain GET of |path| on 127.0.0.1:|port|, read
// without the web view; empty when the server cannot be reached.
std::string HttpGet(int port, const std::string& path);

// Sets the process up once: XDG folders, GSK renderer, X display, GTK, the site.
// Bases of the two origins and of the port where nothing listens, and the port
// of the elsewhere server (see test_site.py).
struct TestSite {
  std::string a, b, closed;
  int a_port = 0, elsewhere_port = 0;
  std::string temp_dir;
};
const TestSite& SetUpGtkAndSite();

}  // namespace webview::testing
