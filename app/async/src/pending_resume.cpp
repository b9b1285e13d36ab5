#include "app/detail/pending_resume.h"

#include <utility>

namespace app::detail {

void PromiseBase::DestroyChainIfDetached(PromiseBase& leaf) noexcept {
  PromiseBase* outermost = &leaf;
  while (outermost->awaiter_) outermost = outermost->awaiter_;
  // Destroying the outermost frame destroys the tasks it awaits, down to |leaf|.
  if (outermost->detached_) outermost->self_.destroy();
}

PendingResume::~PendingResume() {
  if (waiting_) PromiseBase::DestroyChainIfDetached(leaf_);
}

void PendingResume::Resume() {
  if (auto waiting = std::exchange(waiting_, nullptr)) waiting.resume();
}

}  // namespace app::detail
