#include "engine/engine.h"

#include <atomic>
#include <iostream>

#include "app_library.h"
#include "engine/trace_marks.h"

namespace engine {

// Forwards to the process's task runner and counts the tasks still queued, so
// that the engine knows whether app code may still run (or be destroyed) after
// it stops. Tasks that come due after the engine stopped are dropped unrun.
class TrackedTaskRunner : public TaskRunner {
 public:
  explicit TrackedTaskRunner(TaskRunner& target) : target_(target), state_(std::make_shared<State>()) {}
  ~TrackedTaskRunner() override { state_->alive = false; }

  void Post(Task task) override { target_.Post(Wrap(std::move(task))); }
  void PostDelayed(std::chrono::milliseconds delay, Task task) override {
    target_.PostDelayed(delay, Wrap(std::move(task)));
  }
  size_t pending() const { return state_->pending.load(); }

 private:
  struct State {
    std::atomic<bool> alive{true};
    std::atomic<size_t> pending{0};
  };
  // Counts the task from posting until it ran or was destroyed unrun.
  struct Counted {
    explicit Counted(std::shared_ptr<State> s) : state(std::move(s)) { ++state->pending; }
    ~Counted() { --state->pending; }
    std::shared_ptr<State> state;
  };
  Task Wrap(Task task) {
    auto counted = std::make_shared<Counted>(state_);
    return [counted, task = std::move(task)]() mutable {
      if (counted->state->alive) task();
      task = nullptr;
    };
  }

  TaskRunner& target_;
  std::shared_ptr<State> state_;
};

class Engine::Registrar : public PluginRegistrar {
 public:
  explicit Registrar(Engine& engine) : engine_(engine) {}
  BinaryMessenger& messenger() override { return engine_.messenger(); }
  TaskRunner& task_runner() override { return engine_.task_runner(); }

 private:
  Engine& engine_;
};

Engine::Engine(const EngineProject& project, TaskRunner& runner, ui::SceneBackend& backend)
    : project_(project),
      backend_(backend),
      runner_(std::make_unique<TrackedTaskRunner>(runner)),
      messenger_(std::make_unique<InProcessMessenger>(*runner_)) {
  ui::Theme theme;
  if (project.text_scale_percent > 0) theme.text_scale = static_cast<float>(project.text_scale_percent) / 100.f;
  scene_ = std::make_unique<ui::Scene>(backend, *runner_, theme);
  if (project.debug_paint) scene_->SetDebugPaint(true);
}

std::unique_ptr<Engine> Engine::Start(const EngineProject& project, TaskRunner& runner, ui::SceneBackend& backend,
                                      std::string* error, const PluginRegistration& register_plugins) {
  auto library = AppLibrary::Load(project.application_library_path, error);
  if (!library) return nullptr;
  TraceMark("app-loaded");
  const std::string name = project.entry_point_name.empty() ? kDefaultEntryPoint : project.entry_point_name;
  auto entry = reinterpret_cast<AppEntryPoint>(library->Find(name.c_str()));
  if (!entry) {
    if (error) *error = "the application library has no entry point " + name;
    return nullptr;
  }
  std::unique_ptr<Engine> engine(new Engine(project, runner, backend));
  engine->library_ = std::move(library);
  if (register_plugins) register_plugins(*engine);
  int status = entry(engine.get());
  TraceMark("app-started");
  if (status != 0) {
    if (error) *error = "the application's entry point failed with status " + std::to_string(status);
    return nullptr;
  }
  return engine;
}

Engine::~Engine() {
  if (shutdown_) {
    auto handler = std::move(shutdown_);
    handler();
  }
  // Everything that may hold app code goes before the library.
  scene_.reset();
  registrars_.clear();
  messenger_.reset();
  next_frame_ = nullptr;
  size_t pending = runner_->pending();
  runner_.reset();
  // A queued task still holds app code that runs when the task is destroyed:
  // the library then stays loaded for the rest of the process.
  if (library_ && pending > 0) library_->Keep();
  library_.reset();
}

BinaryMessenger& Engine::messenger() { return *messenger_; }
TaskRunner& Engine::task_runner() { return *runner_; }

PluginRegistrar* Engine::FindPluginRegistrar(const std::string& name) {
  auto it = registrars_.find(name);
  return it == registrars_.end() ? nullptr : it->second.get();
}

PluginRegistrar& Engine::GetRegistrarForPlugin(const std::string& name) {
  auto& slot = registrars_[name];
  if (!slot) slot = std::make_unique<Registrar>(*this);
  return *slot;
}

void Engine::SetNextFrameCallback(std::function<void()> callback) { next_frame_ = std::move(callback); }

void Engine::ReloadSystemFonts() {
  backend_.ReloadFonts();
  scene_->InvalidateTextLayout();
}

void ResyncOutputStreams() {
  std::ios::sync_with_stdio(true);
  for (std::ostream* stream : {&std::cout, &std::cerr, &std::clog}) {
    stream->clear();
    stream->flush();
  }
}

void Engine::OnFramePresented() {
  if (!next_frame_) return;
  auto callback = std::move(next_frame_);
  next_frame_ = nullptr;
  callback();
}

}  // namespace engine
