// The application library's entry point: registers the platform components and
// shows the shell's root, then lives until the engine stops.
#include <iostream>
#include <memory>

#include "engine/app_context.h"
#include "tillbrio_home.h"

namespace app {
namespace {

// What lives from the entry point until the engine stops.
struct Application {
  PlatformComponents components;
  std::unique_ptr<TillbrioApp> root;
};

}  // namespace
}  // namespace app

// The engine calls this once on the UI thread, with its bindings ready.
ENGINE_APP_ENTRY_POINT int engine_app_main(engine::AppContext* context) {
  if (!context) return 1;
  auto* application = new app::Application{app::registerPlatformComponents(std::cerr), nullptr};
  app::PlatformComponents& c = application->components;
  application->root = std::make_unique<app::TillbrioApp>(app::HomeServices{
      context->scene(), context->task_runner(), context->messenger(), c.webViews, c.paths.get(), c.preferences.get(),
      c.policy.get()});
  context->SetShutdownHandler([application] { delete application; });
  return 0;
}
