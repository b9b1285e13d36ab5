// The UI thread's task runner on Windows: tasks wait in a queue of their own and
// a message-only window on the UI thread runs them from the thread's message loop.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "engine/task_runner.h"

namespace engine::win32 {

class MessageLoopTaskRunner : public TaskRunner {
 public:
  // Creates the message-only window on the calling thread, which becomes the
  // runner's thread: its message loop (GetMessageW / DispatchMessageW) runs the
  // tasks.
  MessageLoopTaskRunner();
  // Destroys the window; tasks that have not run are destroyed unrun, here. Call
  // on the runner's thread.
  ~MessageLoopTaskRunner() override;
  MessageLoopTaskRunner(const MessageLoopTaskRunner&) = delete;
  MessageLoopTaskRunner& operator=(const MessageLoopTaskRunner&) = delete;

  // The runner of the thread that first asks for it (the UI thread), shared by
  // everything of the process. Never destroyed: tasks may be posted until the end.
  static MessageLoopTaskRunner& ForProcess();

  // Both are safe from any thread. The task is kept in the runner's own queue,
  // not in the message, so that a lost or dropped message loses no task: the
  // queue owns every task until it runs or the runner goes.
  void Post(Task task) override;
  void PostDelayed(std::chrono::milliseconds delay, Task task) override;

  // Runs what is due now, without waiting for the message (tests, nested loops).
  void RunDueTasks();

 private:
  using Clock = std::chrono::steady_clock;
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void Wake();
  void ArmTimer();

  HWND window_ = nullptr;
  DWORD thread_id_ = 0;
  std::mutex mutex_;
  std::deque<Task> ready_;                          // guarded by mutex_
  std::multimap<Clock::time_point, Task> delayed_;  // guarded by mutex_
  bool wake_posted_ = false;                        // guarded by mutex_
};

}  // namespace engine::win32
