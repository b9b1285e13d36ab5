#include "app/delay.h"

namespace app {

void DelayAwaitable::Queue(std::coroutine_handle<> waiting, detail::PromiseBase& promise) {
  auto pending = std::make_shared<detail::PendingResume>(waiting, promise);
  pending_ = pending;
  try {
    runner_.PostDelayed(delay_, [pending] { pending->Resume(); });
  } catch (...) {
    // Nothing was queued: the exception resumes the coroutine instead.
    pending->Disarm();
    throw;
  }
}

}  // namespace app
