/*
 * Runs tasks on a GLib main context. Attach moves each task to the heap and gives it to a GSource,
 * which runs it once when the context dispatches it, and frees it then or, unrun, when the source
 * is destroyed first.
 */
#include "engine/gtk/main_loop_task_runner.h"

namespace engine::gtk {

namespace {
gboolean RunTask(gpointer data) {
  (*static_cast<TaskRunner::Task*>(data))();
  return G_SOURCE_REMOVE;
}
void FreeTask(gpointer data) { delete static_cast<TaskRunner::Task*>(data); }
}  // namespace

MainLoopTaskRunner::MainLoopTaskRunner(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}

MainLoopTaskRunner::~MainLoopTaskRunner() { g_main_context_unref(context_); }

MainLoopTaskRunner& MainLoopTaskRunner::ForProcess() {
  // Never destroyed: tasks may be posted until the process ends.
  static auto* runner = new MainLoopTaskRunner();
  return *runner;
}

void MainLoopTaskRunner::Attach(GSource* source, Task task) {
  g_source_set_callback(source, RunTask, new Task(std::move(task)), FreeTask);
  g_source_attach(source, context_);
  g_source_unref(source);  // the context keeps it until it ran or was destroyed
}

void MainLoopTaskRunner::Post(Task task) {
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority; raised to the default, posted tasks rank equally with
  // the timeouts of PostDelayed and don't wait for the loop to be idle.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  Attach(source, std::move(task));
}

void MainLoopTaskRunner::PostDelayed(std::chrono::milliseconds delay, Task task) {
  if (delay.count() <= 0) {
    Post(std::move(task));
    return;
  }
  Attach(g_timeout_source_new(static_cast<guint>(delay.count())), std::move(task));
}

}  // namespace engine::gtk
