// Awaiting a method channel call from a task.
#pragma once

#include <coroutine>
#include <memory>
#include <string>

#include "app/detail/pending_resume.h"
#include "app/task.h"
#include "engine/method_channel.h"

namespace app {

// `co_await InvokeMethodAsync(channel, "list")` sends the call and resumes the
// task, from the UI task runner, with the `engine::MethodResponse`: a success
// value, an error reply (code, optional message, details), not implemented, no
// handler on the channel, or a reply that does not decode. If the handler drops
// the call unanswered, the task never resumes (see task.h for what becomes of it).
// |channel| is used only while the call is sent. Await it at once; it cannot be
// copied or moved.
class [[nodiscard]] MethodCallAwaitable {
 public:
  MethodCallAwaitable(engine::MethodChannel& channel, std::string method, engine::EncodableValue arguments)
      : channel_(channel), method_(std::move(method)), arguments_(std::move(arguments)) {}
  MethodCallAwaitable(const MethodCallAwaitable&) = delete;
  MethodCallAwaitable& operator=(const MethodCallAwaitable&) = delete;
  ~MethodCallAwaitable() { detail::DisarmPending(pending_); }

  bool await_ready() const noexcept { return false; }
  template <detail::TaskPromise P>
  void await_suspend(std::coroutine_handle<P> waiting) {
    Send(waiting, waiting.promise());
  }
  engine::MethodResponse await_resume() { return std::move(response_); }

 private:
  // Must not touch the awaitable after the call is sent: the reply may resume
  // or destroy the coroutine that holds it before this returns.
  void Send(std::coroutine_handle<> waiting, detail::PromiseBase& promise);

  engine::MethodChannel& channel_;
  std::string method_;
  engine::EncodableValue arguments_;
  engine::MethodResponse response_;
  std::weak_ptr<detail::PendingResume> pending_;
};

inline MethodCallAwaitable InvokeMethodAsync(engine::MethodChannel& channel, std::string method,
                                             engine::EncodableValue arguments = engine::EncodableValue()) {
  return MethodCallAwaitable(channel, std::move(method), std::move(arguments));
}

}  // namespace app
