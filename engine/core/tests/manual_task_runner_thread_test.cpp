/*
 * Checks that RunUntil picks up a task posted by another thread and gives up at its timeout.
 */
#include "engine/manual_task_runner.h"

#include <gtest/gtest.h>

#include <thread>

namespace engine {
namespace {

using std::chrono::milliseconds;

TEST(ManualTaskRunner, RunUntilWaitsForOtherThreads) {
  ManualTaskRunner runner;
  bool done = false;
  std::thread worker([&] {
    std::this_thread::sleep_for(milliseconds(20));
    runner.Post([&] { done = true; });
  });
  EXPECT_TRUE(runner.RunUntil([&] { return done; }, milliseconds(5000)));
  // The thread must be joined before its std::thread is destroyed.
  worker.join();
  EXPECT_FALSE(runner.RunUntil([] { return false; }, milliseconds(10)));
}

}  // namespace
}  // namespace engine
