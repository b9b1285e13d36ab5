/*
 * Queues tasks until the owner asks for them to run, on a clock that only AdvanceTime moves. Post
 * fills a first-in, first-out queue and PostDelayed a map ordered by due time; RunOneDue serves
 * the queue before the map. One mutex guards both and the clock.
 */
#include "engine/manual_task_runner.h"

namespace engine {

ManualTaskRunner::ManualTaskRunner() = default;
ManualTaskRunner::~ManualTaskRunner() = default;

void ManualTaskRunner::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back(std::move(task));
  }
  posted_.notify_all();
}

void ManualTaskRunner::PostDelayed(std::chrono::milliseconds delay, Task task) {
  if (delay.count() <= 0) {
    Post(std::move(task));
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The sequence number keeps tasks due in the same millisecond apart and in posting order.
  delayed_.emplace(std::make_pair(now_ms_ + delay.count(), sequence_++), std::move(task));
}

bool ManualTaskRunner::RunOneDue() {
  Task task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready_.empty()) {
      task = std::move(ready_.front());
      ready_.pop_front();
    } else if (!delayed_.empty() && delayed_.begin()->first.first <= now_ms_) {
      task = std::move(delayed_.begin()->second);
      delayed_.erase(delayed_.begin());
    } else {
      return false;
    }
  }
  // Run outside the lock: tasks post more tasks.
  if (task) task();
  return true;
}

size_t ManualTaskRunner::RunUntilIdle() {
  size_t count = 0;
  while (RunOneDue()) ++count;
  return count;
}

void ManualTaskRunner::AdvanceTime(std::chrono::milliseconds delta) {
  int64_t target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target = now_ms_ + delta.count();
  }
  // What is already due runs at the old time, so delays posted by it count from there.
  RunUntilIdle();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (delayed_.empty() || delayed_.begin()->first.first > target) {
        now_ms_ = target;
        break;
      }
      // The clock stops at each due time. From 0 to 100, a task due at 30 may post one with a
      // delay of 50, which runs at 80 within this call.
      now_ms_ = delayed_.begin()->first.first;
    }
    RunUntilIdle();
  }
  RunUntilIdle();
}

bool ManualTaskRunner::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    RunUntilIdle();
    if (done()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits in real time for a post from another thread; delayed tasks cannot end the wait.
    if (!posted_.wait_until(lock, deadline, [this] { return !ready_.empty(); })) {
      lock.unlock();
      RunUntilIdle();
      return done();
    }
  }
}

std::chrono::milliseconds ManualTaskRunner::Now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::chrono::milliseconds(now_ms_);
}

size_t ManualTaskRunner::PendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ready_.size() + delayed_.size();
}

}  // namespace engine
