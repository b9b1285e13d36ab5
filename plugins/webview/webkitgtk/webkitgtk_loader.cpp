// The web view platform that the plug-in registers on Linux. WebKitGTK itself
// lives in a module of its own (webkitgtk_platform.cpp, beside this library),
// which a thread of its own loads when the app first asks for the runtime.
//
// WebKitGTK brings about a hundred libraries with it. Linked into the program,
// the dynamic loader mapped and relocated all of them before main, and every
// later symbol lookup (GTK's GL set-up, its modules) searched them too, so the
// first frame came long after a bare GTK window's. The app asks for the runtime
// once its first frame is on the screen; the libraries then arrive on another
// thread while the UI thread goes on.
//
// The thread loads through GModule, which takes GModule's lock before the
// dynamic loader's, as GTK does on the UI thread when it looks up a type by
// name: with dlopen alone the two threads could each wait for the other's lock
// (libsoup's constructor opens a GModule).
//
// A call that comes before the module is there waits for it without blocking
// the UI thread: it looks again a moment later, through the UI task runner. The
// loading thread cannot post to that runner itself, since the engine that owns
// the runner may stop first; waiting inside the runner leaves the app's
// callbacks where the engine accounts for them.
#include <dlfcn.h>
#include <gmodule.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "engine/trace_marks.h"
#include "system_platform.h"
#include "webkitgtk_module.h"

namespace webview {
namespace {

constexpr auto kLoadCheckInterval = std::chrono::milliseconds(2);

// The module's file: beside this library, in the program's folder.
std::string ModulePath() {
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&ModulePath), &self) == 0 || !self.dli_fname) return WEBKITGTK_MODULE_FILE;
  const std::string library = self.dli_fname;
  const size_t slash = library.rfind('/');
  return slash == std::string::npos ? WEBKITGTK_MODULE_FILE : library.substr(0, slash + 1) + WEBKITGTK_MODULE_FILE;
}

// WebKit sets up EGL on the UI thread when it makes its first web view, and
// EGL's first set-up loads the graphics driver: with Mesa's software one that
// is LLVM, a few hundred milliseconds of loading and relocation that the UI
// thread would spend before the page can start. Set up once here instead, the
// libraries are in place when WebKit asks. The display is kept: ending it could
// unload the driver again.
void LoadGraphicsDriver() {
  using GetPlatformDisplay = void* (*)(unsigned platform, void* native_display, const intptr_t* attributes);
  using Initialize = unsigned (*)(void* display, int* major, int* minor);
  constexpr unsigned kPlatformSurfacelessMesa = 0x31DD;  // EGL_PLATFORM_SURFACELESS_MESA
  GModule* egl = g_module_open("libEGL.so.1", G_MODULE_BIND_LOCAL);
  gpointer get_display = nullptr;
  gpointer initialize = nullptr;
  if (!egl || !g_module_symbol(egl, "eglGetPlatformDisplay", &get_display) ||
      !g_module_symbol(egl, "eglInitialize", &initialize)) {
    return;
  }
  g_module_make_resident(egl);
  void* display = reinterpret_cast<GetPlatformDisplay>(get_display)(kPlatformSurfacelessMesa, nullptr, nullptr);
  if (display) reinterpret_cast<Initialize>(initialize)(display, nullptr, nullptr);
}

// What the loading thread found; read only once |finished| is true. The thread
// goes on to load the graphics driver after that: the UI thread can meanwhile
// make the runtime's profile (its network process starts then), and WebKit's
// own EGL set-up on the UI thread waits for the driver if it is not in place
// yet. Timed in turns (12 starts each), the site's load event came 38 ms sooner
// than with the driver loaded before |finished|.
struct ModuleLoad {
  std::atomic<bool> finished{false};
  CreateWebKitPlatformFunction create = nullptr;  // null when the module could not be loaded
  std::string error;

  void Run() {
    engine::TraceMark("web-module-load");
    GModule* module = g_module_open(ModulePath().c_str(), G_MODULE_BIND_LOCAL);
    gpointer entry = nullptr;
    if (!module) {
      error = g_module_error();
    } else if (!g_module_symbol(module, kCreateWebKitPlatformSymbol, &entry) || !entry) {
      error = std::string("no ") + kCreateWebKitPlatformSymbol + " in the module";
    } else {
      // Never unloaded: WebKit's types stay registered with GLib for the whole run.
      g_module_make_resident(module);
      create = reinterpret_cast<CreateWebKitPlatformFunction>(entry);
    }
    engine::TraceMark("web-module-loaded");
    const bool loaded = create != nullptr;
    finished.store(true, std::memory_order_release);
    if (loaded) {
      LoadGraphicsDriver();
      engine::TraceMark("graphics-driver-loaded");
    }
  }
};

// Forwards every call to the WebKitGTK platform once the module is loaded. When
// it cannot be loaded there is no runtime: no version, no environment, no web
// view. UI thread only, apart from the loading thread.
class ModulePlatform final : public Platform {
 public:
  explicit ModulePlatform(engine::TaskRunner& ui) : core_(std::make_shared<Core>(ui)) {}

  // Waits for a load still under way: the thread reads nothing of ours, but the
  // process must not unload this library under it.
  ~ModulePlatform() override { core_->WaitForLoad(); }

  void GetRuntimeVersion(std::function<void(std::optional<std::string>)> done) override {
    Core::WhenLoaded(core_, [done = std::move(done)](Core& core) mutable {
      if (core.backend) return core.backend->GetRuntimeVersion(std::move(done));
      core.ui.Post([done = std::move(done)] { done(std::nullopt); });
    });
  }

  void CreateEnvironment(const std::string& user_data_folder,
                         std::function<void(std::variant<std::shared_ptr<Environment>, Failure>)> done) override {
    Core::WhenLoaded(core_, [user_data_folder, done = std::move(done)](Core& core) mutable {
      if (core.backend) return core.backend->CreateEnvironment(user_data_folder, std::move(done));
      core.ui.Post([done = std::move(done), message = core.load->error] { done(Failure{message}); });
    });
  }

  // A web view is made at once, so this waits for a load still under way. The
  // app asks for one only after the runtime's version and environment, which
  // wait for the module themselves.
  std::unique_ptr<WebView> CreateWebView(WebViewConfiguration configuration, WebViewEvents events) override {
    core_->StartThread();
    core_->WaitForLoad();
    Platform* backend = core_->Backend();
    return backend ? backend->CreateWebView(std::move(configuration), std::move(events)) : nullptr;
  }

 private:
  struct Core : std::enable_shared_from_this<Core> {
    explicit Core(engine::TaskRunner& runner) : ui(runner), load(std::make_shared<ModuleLoad>()) {}

    // The loading thread starts at the first call, which comes as the window
    // shows its first frame: the load (some 250 ms) then overlaps that frame's
    // drawing instead of following it, and the site loads about 90 ms sooner
    // for some 10 ms more before the first frame. The load holds GModule's and
    // the dynamic loader's locks throughout, so the UI thread must not need
    // them meanwhile: the host registers GTK's types before the window is made,
    // as GtkBuilder otherwise looks a template's types up by symbol (and then
    // waited for the whole load before the first frame).
    void StartThread() {
      if (!loader.joinable() && !load->finished.load(std::memory_order_acquire)) {
        loader = std::thread([load = load] { load->Run(); });
      }
    }
    void WaitForLoad() {
      if (loader.joinable()) loader.join();
    }

    // The WebKitGTK platform once the module is loaded, made on first use;
    // null while loading and when the module could not be loaded.
    Platform* Backend() {
      if (!made && load->finished.load(std::memory_order_acquire)) {
        made = true;
        if (load->create) {
          backend.reset(load->create(&ui));
        } else {
          std::cerr << "Tillbrio: WebKitGTK could not be loaded: " << load->error << std::endl;
        }
      }
      return backend.get();
    }

    // Runs |use| on the UI thread once the module is loaded (at once when it
    // is), with |backend| set, or null when the module could not be loaded.
    template <typename Use>
    static void WhenLoaded(const std::shared_ptr<Core>& core, Use use) {
      core->StartThread();
      if (core->load->finished.load(std::memory_order_acquire)) {
        core->Backend();
        use(*core);
        return;
      }
      core->ui.PostDelayed(kLoadCheckInterval, [weak = std::weak_ptr<Core>(core), use = std::move(use)]() mutable {
        if (auto alive = weak.lock()) WhenLoaded(alive, std::move(use));
      });
    }

    engine::TaskRunner& ui;
    std::shared_ptr<ModuleLoad> load;
    std::unique_ptr<Platform> backend;
    bool made = false;
    std::thread loader;
  };

  std::shared_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<Platform> CreateSystemPlatform(engine::TaskRunner& ui) { return std::make_unique<ModulePlatform>(ui); }

}  // namespace webview
