// The application's side of the engine: what its entry point receives.
//
// Entry-point ABI. The application library exports one C function,
//
//   ENGINE_APP_ENTRY_POINT int engine_app_main(engine::AppContext* context);
//
// (or another name that the host puts in EngineProject::entry_point_name). The
// engine calls it once on the UI thread after loading the library, before the
// first frame. The app installs its root builder with context->scene().SetRoot
// and keeps |context| for its whole life: the context lives until the engine
// stops, and it calls the shutdown handler before it unloads the library. The
// function returns 0 when the app started; any other value makes the engine
// fail to start, and the host then exits with code 1.
//
// The app and the host link the same engine library, so C++ objects pass between
// them: both must be built with the same compiler and standard library.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/plugin_registrar.h"
#include "engine/task_runner.h"
#include "engine/ui/scene.h"

#if defined(_WIN32)
#define ENGINE_APP_ENTRY_POINT extern "C" __declspec(dllexport)
#else
#define ENGINE_APP_ENTRY_POINT extern "C" __attribute__((visibility("default")))
#endif

namespace engine {

inline constexpr char kDefaultEntryPoint[] = "engine_app_main";

class AppContext {
 public:
  virtual ~AppContext() = default;

  // The process's messenger (method channels to the host) and the UI thread's
  // task runner. Tasks posted through it that have not run when the engine
  // stops are dropped.
  virtual BinaryMessenger& messenger() = 0;
  virtual TaskRunner& task_runner() = 0;
  // The screen: root builder, rebuilds, back handler, sheets, dialogs, messages.
  virtual ui::Scene& scene() = 0;
  // The entry-point arguments from the project.
  virtual const std::vector<std::string>& arguments() const = 0;
  // The registrar of a plug-in that the host registered under |name|, or nullptr.
  // The host registers its plug-ins before the entry point runs (see
  // engine::PluginRegistration): one missing then is missing for good.
  virtual PluginRegistrar* FindPluginRegistrar(const std::string& name) = 0;
  // Runs once when the engine stops, while the app's objects still work.
  virtual void SetShutdownHandler(std::function<void()> handler) = 0;
};

using AppEntryPoint = int (*)(AppContext* context);

}  // namespace engine
