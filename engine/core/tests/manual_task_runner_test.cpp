/*
 * Checks the runner that the other core tests use to control time and order. Tasks wait in a queue
 * until the test drains it or moves a virtual clock, so no real time passes here.
 */
#include "engine/manual_task_runner.h"

#include <gtest/gtest.h>

#include <vector>

namespace engine {
namespace {

using std::chrono::milliseconds;

TEST(ManualTaskRunner, RunsInOrderAndNeverInsidePost) {
  ManualTaskRunner runner;
  std::vector<int> order;
  runner.Post([&] {
    order.push_back(1);
    runner.Post([&] { order.push_back(3); });
    EXPECT_EQ(order.size(), 1u);  // the nested post did not run inline
  });
  runner.Post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  runner.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualTaskRunner, DelayedTasksFollowTheVirtualClock) {
  ManualTaskRunner runner;
  std::vector<int> order;
  runner.PostDelayed(milliseconds(4000), [&] { order.push_back(4000); });
  runner.PostDelayed(milliseconds(100), [&] {
    order.push_back(100);
    runner.PostDelayed(milliseconds(100), [&] { order.push_back(200); });
  });
  runner.PostDelayed(milliseconds(100), [&] { order.push_back(101); });  // same time: post order
  runner.RunUntilIdle();
  // Draining does not move the clock, so delayed tasks stay queued.
  EXPECT_TRUE(order.empty());
  // The task nested at 100 lands at 200, not 4099: its delay counts from the running task's due
  // time.
  runner.AdvanceTime(milliseconds(3999));
  EXPECT_EQ(order, (std::vector<int>{100, 101, 200}));
  EXPECT_EQ(runner.Now(), milliseconds(3999));
  runner.AdvanceTime(milliseconds(1));
  EXPECT_EQ(order.back(), 4000);
}

}  // namespace
}  // namespace engine
