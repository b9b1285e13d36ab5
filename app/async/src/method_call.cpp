#include "app/method_call.h"

namespace app {

void MethodCallAwaitable::Send(std::coroutine_handle<> waiting, detail::PromiseBase& promise) {
  auto pending = std::make_shared<detail::PendingResume>(waiting, promise);
  pending_ = pending;
  // The response slot lives in the suspended frame; it is written only while the
  // link is armed, that is while the frame exists.
  engine::MethodResponse* slot = &response_;
  engine::MethodChannel& channel = channel_;
  std::string method = std::move(method_);
  engine::EncodableValue arguments = std::move(arguments_);
  try {
    channel.InvokeMethod(method, std::move(arguments), [pending, slot](engine::MethodResponse response) {
      if (!pending->armed()) return;
      *slot = std::move(response);
      pending->Resume();
    });
  } catch (...) {
    // Nothing was sent: the exception resumes the coroutine instead.
    pending->Disarm();
    throw;
  }
}

}  // namespace app
