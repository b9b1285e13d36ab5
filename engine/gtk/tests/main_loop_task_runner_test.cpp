// The GLib task runner: order, delays, posting from other threads, and tasks
// freed when their loop goes away before they ran.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "engine/gtk/main_loop_task_runner.h"

namespace engine::gtk {
namespace {

struct Loop {
  Loop() : context(g_main_context_new()), runner(context) {}
  ~Loop() {
    if (context) g_main_context_unref(context);
  }
  // Iterates until |done| or 2 s of real time.
  bool RunUntil(const std::function<bool()>& done) {
    gint64 end = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(context, FALSE), g_usleep(200);
    return done();
  }
  GMainContext* context;
  MainLoopTaskRunner runner;
};

TEST(MainLoopTaskRunnerTest, RunsTasksInOrderFromAnyThreadAndDelayedOnesLater) {
  Loop loop;
  std::vector<int> order;
  std::thread::id loop_thread = std::this_thread::get_id();
  bool on_loop_thread = true;
  loop.runner.PostDelayed(std::chrono::milliseconds(30), [&] { order.push_back(9); });
  loop.runner.Post([&] { order.push_back(1); });
  std::thread other([&] {
    loop.runner.Post([&] {
      on_loop_thread = on_loop_thread && std::this_thread::get_id() == loop_thread;
      order.push_back(2);
    });
  });
  other.join();
  loop.runner.Post([&] { order.push_back(3); });
  gint64 start = g_get_monotonic_time();
  ASSERT_TRUE(loop.RunUntil([&] { return order.size() == 4; }));
  EXPECT_GE(g_get_monotonic_time() - start, 25 * 1000);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 9}));
  EXPECT_TRUE(on_loop_thread);
}

TEST(MainLoopTaskRunnerTest, TasksThatNeverRunAreFreed) {
  auto token = std::make_shared<int>(0);
  {
    auto loop = std::make_unique<Loop>();
    loop->runner.Post([token] {});
    loop->runner.PostDelayed(std::chrono::hours(1), [token] {});
    EXPECT_EQ(token.use_count(), 3);
    // Dropping the runner's and our references destroys the context and its sources.
    GMainContext* context = loop->context;
    loop->context = nullptr;
    loop.reset();
    g_main_context_unref(context);
  }
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace engine::gtk
