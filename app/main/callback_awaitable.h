// Awaiting an operation that reports through a completion callback (the web
// view's operations, the scene's sheets and dialogs) from a coroutine task.
#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

#include "app/detail/pending_resume.h"
#include "app/task.h"

namespace app {

// `co_await Completion<T>([&](auto done) { operation(done); })` starts the
// operation with a callback and resumes the task with the value it is called
// with. The callback must run on the UI thread and never inside the call that
// starts the operation. If the callback is released without being called, the
// task never resumes (see task.h). Await it at once.
template <typename T>
class [[nodiscard]] Completion {
 public:
  using Done = std::function<void(T)>;
  explicit Completion(std::function<void(Done)> start) : start_(std::move(start)) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() { detail::DisarmPending(pending_); }

  bool await_ready() const noexcept { return false; }
  template <detail::TaskPromise P>
  void await_suspend(std::coroutine_handle<P> waiting) {
    auto pending = std::make_shared<detail::PendingResume>(waiting, waiting.promise());
    pending_ = pending;
    start_([pending, slot = result_](T value) {
      if (!pending->armed()) return;
      *slot = std::move(value);
      pending->Resume();
    });
  }
  T await_resume() { return std::move(**result_); }

 private:
  std::function<void(Done)> start_;
  std::shared_ptr<std::optional<T>> result_ = std::make_shared<std::optional<T>>();
  std::weak_ptr<detail::PendingResume> pending_;
};

}  // namespace app
