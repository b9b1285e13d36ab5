/*
 * Runs the WebKitGTK tests' surroundings inside one process. SetUpGtkAndSite prepares folders,
 * environment, display and site in a fixed order, keeps them in one static fixture and registers
 * their removal at exit. ChildProcess supplies the X server and the site, handing back the first
 * line each prints. Callback results reach a test through RunLoopUntil, which iterates the default
 * GLib context on the calling thread; GlibTaskRunner's tasks run from that same context, so they
 * progress only while someone iterates it.
 */
#include "gtk_test_support.h"

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace webview::testing {

namespace {

// Returning G_SOURCE_REMOVE makes each task run once; GLib then calls DeleteTask, which also frees
// a task whose source is removed before it ran.
gboolean RunTask(gpointer data) {
  (*static_cast<engine::TaskRunner::Task*>(data))();
  return G_SOURCE_REMOVE;
}
void DeleteTask(gpointer data) { delete static_cast<engine::TaskRunner::Task*>(data); }

}  // namespace

void GlibTaskRunner::Post(Task task) {
  // Idle sources normally rank below timeouts; the default priority puts posted tasks level with
  // them.
  g_idle_add_full(G_PRIORITY_DEFAULT, RunTask, new Task(std::move(task)), DeleteTask);
}

void GlibTaskRunner::PostDelayed(std::chrono::milliseconds delay, Task task) {
  // The cast needs a delay that is not negative and fits a guint.
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), RunTask, new Task(std::move(task)),
                     DeleteTask);
}

bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // Microseconds on a clock that wall-time changes don't move: the default 20 s is 20000 ms, so
  // 20000000 is added.
  const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
  // A periodic wake-up, so that the deadline is seen even when nothing happens.
  const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // Checked before the first iteration, so a condition that already holds dispatches nothing.
  // |done| may iterate the loop itself, as Session::WaitForScript does through Evaluated, and can
  // then overrun the deadline.
  bool ok = done();
  while (!ok && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, std::string* first_line) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out_fd = -1;
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD, Stop could not wait for the process by its id. Stdout is
  // piped only when |first_line| is wanted.
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                                nullptr, nullptr, &pid_, &stdin_fd_, first_line ? &out_fd : nullptr, nullptr,
                                &error)) {
    g_clear_error(&error);
    pid_ = 0;
    return false;
  }
  // Blocks, without running the loop, until a newline or the end of output. A child that exits
  // silently gives an empty line and still counts as started.
  if (first_line) {
    std::string line;
    char c;
    while (read(out_fd, &c, 1) == 1 && c != '\n') line += c;
    close(out_fd);
    *first_line = line;
  }
  return true;
}

void ChildProcess::Stop() {
  // Resetting both fields makes a second Stop, such as the destructor's, do nothing.
  if (stdin_fd_ >= 0) close(std::exchange(stdin_fd_, -1));
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    // Waits without a limit, so a child must end on SIGTERM.
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
    pid_ = 0;
  }
}

namespace {

std::string MakePrivateDir(const std::string& parent, const char* name) {
  std::string path = parent + "/" + name;
  g_mkdir_with_parents(path.c_str(), 0700);
  // g_mkdir_with_parents leaves the mode of an existing folder alone, so it is set here too.
  chmod(path.c_str(), 0700);
  return path;
}

// Lives for the whole test program; the children stop when it is destroyed at exit.
struct Fixture {
  ChildProcess xvfb;
  ChildProcess site;
  TestSite bases;
};

}  // namespace

const TestSite& SetUpGtkAndSite() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    char pattern[] = "/tmp/tillbrio-webview-XXXXXX";
    f->bases.temp_dir = mkdtemp(pattern);
    // Set before gtk_init and before any child starts: GTK reads these variables as it
    // initialises, and children inherit them.
    setenv("XDG_RUNTIME_DIR", MakePrivateDir(f->bases.temp_dir, "runtime").c_str(), 1);
    setenv("XDG_CACHE_HOME", MakePrivateDir(f->bases.temp_dir, "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", MakePrivateDir(f->bases.temp_dir, "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", MakePrivateDir(f->bases.temp_dir, "config").c_str(), 1);
    setenv("GSK_RENDERER", "cairo", 1);
    setenv("GDK_BACKEND", "x11", 1);
    const char* display = getenv("DISPLAY");
    if (!display || !*display) {
      std::string number;
      // Xvfb picks a free display and prints its number once ready, so reading the line also waits
      // for the server: "99" becomes ":99".
      if (f->xvfb.Start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, &number)) {
        setenv("DISPLAY", (":" + number).c_str(), 1);
      }
    }
    gtk_init();
    std::string ports;
    f->site.Start({"python3", TEST_SITE_SCRIPT}, &ports);
    std::istringstream in(ports);
    // The script prints four ports on one line: "4001 4002 4003 4004" gives a, b, closed and
    // elsewhere in that order. Without output the zeros stay, and the test's SetUp recognises the
    // base ending in ":0".
    int a = 0, b = 0, c = 0;
    in >> a >> b >> c >> f->bases.elsewhere_port;
    f->bases.a = "http://127.0.0.1:" + std::to_string(a);
    f->bases.a_port = a;
    f->bases.b = "http://127.0.0.1:" + std::to_string(b);
    f->bases.closed = "http://127.0.0.1:" + std::to_string(c);
    // The fixture is never deleted, so this handler stops the children, and does so before
    // removing the folder they may use.
    std::atexit([] {
      fixture->site.Stop();
      fixture->xvfb.Stop();
      char* argv[] = {const_cast<char*>("rm"), const_cast<char*>("-rf"),
                      const_cast<char*>(fixture->bases.temp_dir.c_str()), nullptr};
      g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    return f;
  }();
  return fixture->bases;
}

ShownWindow::ShownWindow(GtkWidget* child, int width, int height) : window_(gtk_window_new()) {
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_window_set_child(GTK_WINDOW(window_), child);
  gtk_window_present(GTK_WINDOW(window_));
}

ShownWindow::~ShownWindow() {
  gtk_window_set_child(GTK_WINDOW(window_), nullptr);
  gtk_window_destroy(GTK_WINDOW(window_));
}

std::string HttpGet(int port, const std::string& path) {
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* connection =
      g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(port), nullptr, nullptr);
  g_object_unref(client);
  if (!connection) return "";
  // HTTP/1.0 without keep-alive: the server closes when done, so the end of the stream marks the
  // end of the answer.
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  std::string answer;
  if (g_output_stream_write_all(out, request.data(), request.size(), nullptr, nullptr, nullptr)) {
    char buffer[4096];
    gssize read = 0;
    while ((read = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0) answer.append(buffer, read);
  }
  g_object_unref(connection);
  // In "HTTP/1.0 200 OK\r\n\r\n[]" the blank line is found at 15, so the body starts at 19. The
  // status is not looked at.
  const size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

std::optional<std::string> ShownUrl(WebViewController& controller) {
  std::optional<std::string> url;
  bool done = false;
  controller.GetUrl([&](std::optional<std::string> shown) {
    url = std::move(shown);
    done = true;
  });
  RunLoopUntil([&] { return done; });
  // Empty both when the controller has no address and when the wait timed out.
  return url;
}

std::variant<std::string, Failure> Evaluated(WebViewController& controller, const std::string& script) {
  std::optional<std::variant<std::string, Failure>> result;
  controller.EvaluateJavascript(script, [&](std::variant<std::string, Failure> r) { result = std::move(r); });
  RunLoopUntil([&] { return result.has_value(); });
  return result.value_or(Failure{"timeout"});
}

}  // namespace webview::testing
