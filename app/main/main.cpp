// The application library's entry point: registers the platform components and
// shows the shell's root, then lives until the engine stops.
#include <iostream>
#include <memory>

#include "engine/app_context.h"
#include "preference_store.h"
#include "tillbrio_home.h"

namespace app {
namespace {

class SystemPathProvider final : public PathProvider {
 public:
  TextOrFailure webViewUserDataFolder() const override { return platform::webViewUserDataFolder(); }
};

// What lives from the entry point until the engine stops.
struct Application {
  PlatformComponents components;
  std::unique_ptr<TillbrioApp> root;
};

// Runs one registration; a failure is one line on the console.
template <typename Register>
void registerComponent(std::ostream& console, const char* name, Register&& registration) {
  std::string failure;
  try {
    failure = registration();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) console << "Tillbrio: " << name << " registration failed: " << failure << std::endl;
}

}  // namespace

PlatformComponents registerPlatformComponents(std::ostream& console) {
  PlatformComponents components;
  registerComponent(console, "web view", [&]() -> std::string {
    // The host registers the plug-in once the entry point has returned.
    components.webViews = [] { return webview::RegisteredPlatform(); };
    return {};
  });
  registerComponent(console, "path provider", [&]() -> std::string {
    auto folder = platform::webViewUserDataFolder();
    if (folder.failed()) return folder.failure;
    components.paths = std::make_unique<SystemPathProvider>();
    return {};
  });
  registerComponent(console, "preference store", [&]() -> std::string {
    auto folder = platform::preferenceFolder();
    if (folder.failed()) return folder.failure;
    components.preferences = std::make_unique<JsonFilePreferenceStore>(platform::pathFromUtf8(*folder.text));
    return {};
  });
  return components;
}

}  // namespace app

// The engine calls this once on the UI thread, with its bindings ready.
ENGINE_APP_ENTRY_POINT int engine_app_main(engine::AppContext* context) {
  if (!context) return 1;
  auto* application = new app::Application{app::registerPlatformComponents(std::cerr), nullptr};
  app::PlatformComponents& c = application->components;
  application->root = std::make_unique<app::TillbrioApp>(app::HomeServices{
      context->scene(), context->task_runner(), context->messenger(), c.webViews, c.paths.get(), c.preferences.get()});
  context->SetShutdownHandler([application] { delete application; });
  return 0;
}
