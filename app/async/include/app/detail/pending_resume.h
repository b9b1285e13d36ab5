// The link between a suspended coroutine and the callback that will resume it.
#pragma once

#include <coroutine>
#include <memory>

#include "app/task.h"

namespace app::detail {

// Shared by every copy of one pending callback (a reply callback, a posted task);
// the suspended awaitable keeps only a weak reference. The callback resumes the
// coroutine through it while it is armed. When the last copy of the callback goes
// without having resumed it, the coroutine will never continue: its chain is
// destroyed if it is detached (see task.h). UI thread only: the callback must be
// released on the UI thread, which the engine's messenger and task runner do.
class PendingResume {
 public:
  PendingResume(std::coroutine_handle<> waiting, PromiseBase& leaf) noexcept : waiting_(waiting), leaf_(leaf) {}
  PendingResume(const PendingResume&) = delete;
  PendingResume& operator=(const PendingResume&) = delete;
  ~PendingResume();

  bool armed() const noexcept { return static_cast<bool>(waiting_); }
  // Resumes the coroutine once; later calls do nothing.
  void Resume();
  // Called by the awaitable when its coroutine is destroyed before the callback.
  void Disarm() noexcept { waiting_ = nullptr; }

 private:
  std::coroutine_handle<> waiting_;
  PromiseBase& leaf_;
};

// Ends the awaitable's side of the link: a callback that comes later does nothing.
inline void DisarmPending(const std::weak_ptr<PendingResume>& pending) noexcept {
  if (auto alive = pending.lock()) alive->Disarm();
}

}  // namespace app::detail
