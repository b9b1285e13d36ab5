/*
 * Checks the task type alone, without a runner: no coroutine here waits for an outside event, so
 * starting or detaching one runs it to its end before the call returns. The tests follow the order
 * of a shared log, the value or exception stored in the promise, and the destruction of locals.
 */
#include "app/task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace app {
namespace {

// Counts its own destruction, to see when a coroutine frame goes.
struct Probe {
  explicit Probe(int& destroyed) : destroyed(destroyed) {}
  ~Probe() { ++destroyed; }
  int& destroyed;
};

Task<int> Number(std::vector<std::string>& log, int n) {
  log.push_back("number " + std::to_string(n));
  co_return n;
}

// The co_return is never reached, but it makes this function a coroutine: the exception is stored
// in the promise when the body runs, instead of leaving the call to Fail.
Task<void> Fail() {
  throw std::runtime_error("échec");
  co_return;
}

Task<std::string> Sum(std::vector<std::string>& log) {
  int a = co_await Number(log, 2);
  // Only creates the frame; the body logs "number 3" at the co_await below, and 2 + 3 gives "5".
  Task<int> later = Number(log, 3);
  log.push_back("between");
  int b = co_await std::move(later);
  co_return std::to_string(a + b);
}

TEST(TaskTest, BodyRunsOnlyOnceAwaitedOrStarted) {
  std::vector<std::string> log;
  {
    Task<int> never = Number(log, 1);
  }
  EXPECT_TRUE(log.empty());

  Task<std::string> sum = Sum(log);
  EXPECT_TRUE(log.empty());
  sum.Start();
  ASSERT_TRUE(sum.done());
  EXPECT_EQ(sum.TakeResult(), "5");
  // The second task was created before "between" but ran only when awaited.
  EXPECT_EQ(log, (std::vector<std::string>{"number 2", "between", "number 3"}));
}

TEST(TaskTest, ExceptionReachesTheAwaitingTask) {
  auto catcher = []() -> Task<std::string> {
    try {
      co_await Fail();
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "none";
  };
  Task<std::string> task = catcher();
  task.Start();
  ASSERT_TRUE(task.done());
  EXPECT_EQ(task.TakeResult(), "échec");

  Task<void> failing = Fail();
  // Start returns normally even though the body throws; the stored exception surfaces in
  // TakeResult.
  failing.Start();
  EXPECT_THROW(failing.TakeResult(), std::runtime_error);
}

TEST(TaskTest, DetachRunsAtOnceAndFreesTheFinishedFrame) {
  int destroyed = 0;
  bool ran = false;
  auto body = [](int& destroyed, bool& ran) -> Task<void> {
    Probe probe(destroyed);
    ran = true;
    co_return;
  };
  Detach(body(destroyed, ran));
  EXPECT_TRUE(ran);
  EXPECT_EQ(destroyed, 1);
}

TEST(TaskTest, DetachWithResultHandsOverTheValue) {
  std::vector<std::string> log;
  std::vector<std::string> results;
  Detach(Sum(log), [&](std::string result) { results.push_back(result); });
  EXPECT_EQ(results, std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace app
