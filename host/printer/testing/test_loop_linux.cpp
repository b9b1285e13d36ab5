#include <glib.h>

#include <deque>
#include <map>
#include <mutex>

#include "host/printer/printer_bridge.h"
#include "host/printer/testing/test_loop.h"

namespace host {
namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

struct TestLoop::Impl : engine::TaskRunner, MessageWindow {
  std::function<bool(unsigned)> handler;
  int result_messages = 0;

  std::mutex mutex;
  std::deque<Task> tasks;
  std::multimap<Clock::time_point, Task> delayed;

  void Post(Task task) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      tasks.push_back(std::move(task));
    }
    g_main_context_wakeup(g_main_context_default());
  }

  void PostDelayed(std::chrono::milliseconds delay, Task task) override {
    std::lock_guard<std::mutex> lock(mutex);
    delayed.emplace(Clock::now() + delay, std::move(task));
  }

  void DeliverMessage(unsigned message) override {
    if (message == kPrinterResultMessage) ++result_messages;
    if (handler) handler(message);
  }

  void RunTasks() {
    for (;;) {
      Task task;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!tasks.empty()) {
          task = std::move(tasks.front());
          tasks.pop_front();
        } else if (!delayed.empty() && delayed.begin()->first <= Clock::now()) {
          task = std::move(delayed.begin()->second);
          delayed.erase(delayed.begin());
        } else {
          return;
        }
      }
      task();
    }
  }

  static gboolean Tick(gpointer) { return G_SOURCE_CONTINUE; }
};

TestLoop::TestLoop() : impl_(std::make_unique<Impl>()) {}

TestLoop::~TestLoop() {
  // Idle sources that the bridge's workers left behind find their bridge gone
  // and only let go of their share of the State.
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
}

engine::TaskRunner& TestLoop::runner() { return *impl_; }
NativeWindow TestLoop::window() const { return impl_.get(); }
void TestLoop::SetMessageHandler(std::function<bool(unsigned)> handler) { impl_->handler = std::move(handler); }
int TestLoop::result_messages() const { return impl_->result_messages; }

bool TestLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  GMainContext* context = g_main_context_default();
  const auto deadline = Clock::now() + timeout;
  // The tick wakes a blocked iteration now and then, to look at the clock.
  GSource* tick = g_timeout_source_new(10);
  g_source_set_callback(tick, &Impl::Tick, nullptr, nullptr);
  g_source_attach(tick, context);
  impl_->RunTasks();
  bool reached = done();
  while (!reached && Clock::now() < deadline) {
    g_main_context_iteration(context, TRUE);
    impl_->RunTasks();
    reached = done();
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return reached;
}

void TestLoop::RunFor(std::chrono::milliseconds duration) {
  RunUntil([] { return false; }, duration);
}

}  // namespace host
