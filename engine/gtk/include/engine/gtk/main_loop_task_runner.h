// The UI thread's task runner on Linux: tasks become GLib sources of a main
// context (the default one unless told otherwise), run by the GTK main loop.
#pragma once

#include <glib.h>

#include "engine/task_runner.h"

namespace engine::gtk {

class MainLoopTaskRunner : public TaskRunner {
 public:
  // Runs tasks on |context|'s loop; nullptr means the default main context (the
  // GTK main loop's). The runner holds a reference to the context.
  explicit MainLoopTaskRunner(GMainContext* context = nullptr);
  ~MainLoopTaskRunner() override;
  MainLoopTaskRunner(const MainLoopTaskRunner&) = delete;
  MainLoopTaskRunner& operator=(const MainLoopTaskRunner&) = delete;

  // The runner of the process's default main context, shared by everything.
  static MainLoopTaskRunner& ForProcess();

  // Both are safe from any thread. Each task is owned by its GLib source and
  // freed by the source's destroy notifier: after it ran, or when the source is
  // destroyed unrun (its context went away first).
  void Post(Task task) override;
  void PostDelayed(std::chrono::milliseconds delay, Task task) override;

 private:
  void Attach(GSource* source, Task task);
  GMainContext* context_;
};

}  // namespace engine::gtk
