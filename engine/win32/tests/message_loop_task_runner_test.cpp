// The Windows task runner on a real message loop: order, delays, posts from other
// threads, and tasks destroyed unrun when the runner goes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/win32/message_loop_task_runner.h"
#include "pump.h"

namespace engine::win32 {
namespace {

TEST(MessageLoopTaskRunnerTest, RunsTasksInOrderAndDelayedOnesWhenDue) {
  MessageLoopTaskRunner runner;
  std::vector<int> order;
  ULONGLONG start = GetTickCount64();
  ULONGLONG delayed_at = 0;
  runner.PostDelayed(std::chrono::milliseconds(120), [&] {
    order.push_back(4);
    delayed_at = GetTickCount64();
  });
  runner.PostDelayed(std::chrono::milliseconds(30), [&] { order.push_back(3); });
  runner.Post([&] {
    order.push_back(1);
    runner.Post([&] { order.push_back(2); });  // after the tasks queued before it
  });
  EXPECT_TRUE(order.empty());  // never inside Post
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_GE(delayed_at - start, 110u);
}

TEST(MessageLoopTaskRunnerTest, TasksPostedFromOtherThreadsRunOnTheLoopThread) {
  MessageLoopTaskRunner runner;
  const DWORD loop_thread = GetCurrentThreadId();
  std::atomic<int> ran{0};
  std::atomic<int> wrong_thread{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        runner.Post([&] {
          if (GetCurrentThreadId() != loop_thread) ++wrong_thread;
          ++ran;
        });
    });
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(PumpUntil([&] { return ran == 200; }));
  EXPECT_EQ(wrong_thread, 0);
}

TEST(MessageLoopTaskRunnerTest, TasksThatNeverRanAreFreedWithTheRunner) {
  auto alive = std::make_shared<int>(0);
  bool ran = false;
  {
    MessageLoopTaskRunner runner;
    runner.Post([alive, &ran] { ran = true; });
    runner.PostDelayed(std::chrono::hours(1), [alive, &ran] { ran = true; });
    EXPECT_EQ(alive.use_count(), 3);
  }
  EXPECT_EQ(alive.use_count(), 1);
  EXPECT_FALSE(ran);
  // The wake message left in the queue finds no runner and does nothing.
  PumpFor(50);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace engine::win32
