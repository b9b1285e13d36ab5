// The engine: the app library it runs, the scene the app draws into, the
// messenger and the plug-in registrars. One per process.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/app_context.h"
#include "engine/binary_messenger.h"
#include "engine/engine_project.h"

namespace engine {

class AppLibrary;
class TrackedTaskRunner;

class Engine;

// The host's registration of its plug-ins (GetRegistrarForPlugin and the
// plug-in's own register function). The engine runs it after creating itself
// and before the app's entry point, so that the app finds every plug-in from
// its first line on and never depends on the order of later tasks.
using PluginRegistration = std::function<void(Engine& engine)>;

class Engine : public AppContext {
 public:
  // Creates the engine and its scene, runs |register_plugins| (when given), loads
  // the application library and runs its entry point. Returns nullptr and fills
  // |error| when the library or its entry point is missing or the entry point
  // fails. |runner| and |backend| must outlive the engine. UI thread only.
  static std::unique_ptr<Engine> Start(const EngineProject& project, TaskRunner& runner, ui::SceneBackend& backend,
                                       std::string* error, const PluginRegistration& register_plugins = {});
  // Stops the app (shutdown handler), destroys the scene, the channels and the
  // registrars, then unloads the library.
  ~Engine() override;

  // AppContext.
  BinaryMessenger& messenger() override;
  TaskRunner& task_runner() override;
  ui::Scene& scene() override { return *scene_; }
  const std::vector<std::string>& arguments() const override { return project_.entry_point_arguments; }
  PluginRegistrar* FindPluginRegistrar(const std::string& name) override;
  void SetShutdownHandler(std::function<void()> handler) override { shutdown_ = std::move(handler); }

  // The registrar of the plug-in |name|, created on first request; it lives as
  // long as the engine.
  PluginRegistrar& GetRegistrarForPlugin(const std::string& name);
  // |callback| runs once, on the UI thread, after the next frame was presented.
  // A later call replaces a callback that has not run yet.
  void SetNextFrameCallback(std::function<void()> callback);
  // Measures every text again (fonts were installed or removed).
  void ReloadSystemFonts();

  // For backends: a frame reached the screen.
  void OnFramePresented();
  const EngineProject& project() const { return project_; }

 private:
  class Registrar;
  Engine(const EngineProject& project, TaskRunner& runner, ui::SceneBackend& backend);

  EngineProject project_;
  ui::SceneBackend& backend_;
  std::unique_ptr<TrackedTaskRunner> runner_;
  std::unique_ptr<InProcessMessenger> messenger_;
  std::unique_ptr<ui::Scene> scene_;
  std::map<std::string, std::unique_ptr<Registrar>> registrars_;
  std::function<void()> next_frame_;
  std::function<void()> shutdown_;
  std::unique_ptr<AppLibrary> library_;
};

// Brings the engine's own output streams (std::cout, std::cerr, std::clog) back
// into a usable state after the host reopened the process's standard streams on a
// new console: writes that failed before left them in a failed state.
void ResyncOutputStreams();

// The host's handle on the engine and its view (one per top-level window). Each
// backend creates it: gtk::CreateViewController, headless::CreateViewController.
class ViewController {
 public:
  virtual ~ViewController() = default;
  // The engine, or nullptr when it could not start (see error()).
  virtual Engine* engine() = 0;
  // The view's native handle (GtkWidget*, HWND), or nullptr when there is none.
  virtual void* native_view() = 0;
  bool has_engine() { return engine() != nullptr; }
  bool has_view() { return native_view() != nullptr; }
  // Draws a frame now, even if nothing changed.
  virtual void ForceRedraw() = 0;
  // The top-level window's messages (Windows): returns a result when the engine
  // consumed the message. Backends without window messages consume nothing.
  virtual std::optional<intptr_t> HandleTopLevelWindowMessage(void* window, uint32_t message, uintptr_t wparam,
                                                              intptr_t lparam) {
    return std::nullopt;
  }
  // Why the engine did not start; empty when it did.
  virtual const std::string& error() const = 0;
};

}  // namespace engine
