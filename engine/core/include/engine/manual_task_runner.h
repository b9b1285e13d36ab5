// A task runner driven by its owner: tests and the headless backend call
// RunUntilIdle and AdvanceTime instead of running a platform loop.
//
// Delayed tasks follow a virtual clock that moves only through AdvanceTime, so
// tests of timed behaviour (a message shown for 4 seconds) never sleep. Tasks
// posted without delay may come from any thread; RunUntil waits for them in
// real time, for tests whose work finishes on another thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "engine/task_runner.h"

namespace engine {

class ManualTaskRunner : public TaskRunner {
 public:
  ManualTaskRunner();
  ~ManualTaskRunner() override;

  void Post(Task task) override;
  void PostDelayed(std::chrono::milliseconds delay, Task task) override;

  // Runs queued tasks, including those they post, until none is due. Returns how
  // many ran.
  size_t RunUntilIdle();

  // Moves the virtual clock forward by |delta|, running every task that falls due
  // on the way, in due order, and the tasks those post.
  void AdvanceTime(std::chrono::milliseconds delta);

  // Runs tasks as they arrive, waiting in real time, until |done| returns true or
  // |timeout| passes. Returns whether |done| became true.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  std::chrono::milliseconds Now() const;
  size_t PendingCount() const;

 private:
  bool RunOneDue();

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> ready_;
  // Delayed tasks by due time; the sequence number keeps posting order for ties.
  std::multimap<std::pair<int64_t, uint64_t>, Task> delayed_;
  uint64_t sequence_ = 0;
  int64_t now_ms_ = 0;
};

}  // namespace engine
