// Waiting for a while without blocking the UI thread.
#pragma once

#include <chrono>
#include <coroutine>
#include <memory>

#include "app/detail/pending_resume.h"
#include "app/task.h"
#include "engine/task_runner.h"

namespace app {

// `co_await Delay(runner, 4s)` resumes the task from |runner| once |delay| has
// passed (a zero delay: after the tasks already queued). If the runner is
// destroyed first, the task never resumes (see task.h). |runner| must be the UI
// thread's runner; it is used only while the wait is queued. Await it at once.
class [[nodiscard]] DelayAwaitable {
 public:
  DelayAwaitable(engine::TaskRunner& runner, std::chrono::milliseconds delay) : runner_(runner), delay_(delay) {}
  DelayAwaitable(const DelayAwaitable&) = delete;
  DelayAwaitable& operator=(const DelayAwaitable&) = delete;
  ~DelayAwaitable() { detail::DisarmPending(pending_); }

  bool await_ready() const noexcept { return false; }
  template <detail::TaskPromise P>
  void await_suspend(std::coroutine_handle<P> waiting) {
    Queue(waiting, waiting.promise());
  }
  void await_resume() const noexcept {}

 private:
  void Queue(std::coroutine_handle<> waiting, detail::PromiseBase& promise);

  engine::TaskRunner& runner_;
  std::chrono::milliseconds delay_;
  std::weak_ptr<detail::PendingResume> pending_;
};

inline DelayAwaitable Delay(engine::TaskRunner& runner, std::chrono::milliseconds delay) {
  return DelayAwaitable(runner, delay);
}

}  // namespace app
