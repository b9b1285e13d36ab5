/*
 * Checks that a weak handle follows the life of its object, both across a coroutine's suspension
 * and after the factory invalidates its handles. The first test detaches two delayed tasks,
 * destroys one of their screens during the wait, and lets both resume.
 */
#include "app/weak_handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/delay.h"
#include "app/task.h"
#include "engine/manual_task_runner.h"

namespace app {
namespace {

using namespace std::chrono_literals;

class Screen {
 public:
  int taps = 0;
  WeakHandle<Screen> GetWeakHandle() { return weak_factory_.GetWeakHandle(); }
  void Forget() { weak_factory_.InvalidateWeakHandles(); }

 private:
  WeakFactory<Screen> weak_factory_{*this};
};

// Taps the screen after a delay, but only if it is still there.
Task<void> TapLater(engine::TaskRunner& runner, WeakHandle<Screen> screen, std::vector<bool>& seen) {
  co_await Delay(runner, 10ms);
  seen.push_back(static_cast<bool>(screen));
  if (Screen* alive = screen.get()) ++alive->taps;
}

TEST(WeakHandleTest, TellsAResumedTaskWhetherItsOwnerIsGone) {
  engine::ManualTaskRunner runner;
  std::vector<bool> seen;
  auto kept = std::make_unique<Screen>();
  auto gone = std::make_unique<Screen>();
  Detach(TapLater(runner, kept->GetWeakHandle(), seen));
  Detach(TapLater(runner, gone->GetWeakHandle(), seen));
  // Does not cancel the second task: it still resumes, finds its handle expired and records false
  // without touching the screen.
  gone.reset();
  runner.AdvanceTime(10ms);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_EQ(kept->taps, 1);
}

TEST(WeakHandleTest, InvalidatedHandlesReportTheOwnerGoneButNewOnesWork) {
  Screen screen;
  WeakHandle<Screen> old = screen.GetWeakHandle();
  // Replaces the factory's token, so |old| expires although |screen| itself still exists.
  screen.Forget();
  EXPECT_EQ(old.get(), nullptr);
  EXPECT_EQ(screen.GetWeakHandle().get(), &screen);
  EXPECT_EQ(WeakHandle<Screen>().get(), nullptr);
}

}  // namespace
}  // namespace app
