// The UI thread's task runner: the one way to get work onto the UI thread.
#pragma once

#include <chrono>
#include <functional>

namespace engine {

class TaskRunner {
 public:
  using Task = std::function<void()>;

  virtual ~TaskRunner() = default;

  // Queues |task| to run on the runner's thread after everything posted before it.
  // Safe to call from any thread. A task never runs inside the Post call itself.
  virtual void Post(Task task) = 0;

  // Queues |task| to run once |delay| has passed. Safe to call from any thread.
  virtual void PostDelayed(std::chrono::milliseconds delay, Task task) = 0;
};

}  // namespace engine
