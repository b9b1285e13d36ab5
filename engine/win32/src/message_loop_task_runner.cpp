/*
 * Runs tasks posted from other threads or from its own on the thread that created the runner,
 * using a message-only window as the bridge. Post and PostDelayed store the task under the mutex,
 * then Wake posts one message to the window. The window procedure answers that message, or the
 * timer, with RunDueTasks, which takes what is due, runs it without the lock and arms the timer
 * for the next delayed task. The creating thread must therefore keep dispatching messages, or
 * nothing runs.
 */
#include "engine/win32/message_loop_task_runner.h"

#include <algorithm>
#include <vector>

namespace engine::win32 {

namespace {
constexpr wchar_t kClassName[] = L"ENGINE_TASK_RUNNER";
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kTimerId = 1;

void RegisterRunnerClass(WNDPROC procedure) {
  static bool registered = false;
  if (registered) return;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClassName;
  RegisterClassW(&window_class);
  registered = true;
}
}  // namespace

MessageLoopTaskRunner::MessageLoopTaskRunner() : thread_id_(GetCurrentThreadId()) {
  RegisterRunnerClass(WindowProcedure);
  window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                            nullptr);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageLoopTaskRunner::~MessageLoopTaskRunner() {
  // Cleared first, so that messages sent during DestroyWindow fall through to DefWindowProcW.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
  // Destroyed outside the lock: a task's destructor may post again.
  std::deque<Task> ready;
  std::multimap<Clock::time_point, Task> delayed;
  {
    std::lock_guard lock(mutex_);
    ready.swap(ready_);
    delayed.swap(delayed_);
  }
}

MessageLoopTaskRunner& MessageLoopTaskRunner::ForProcess() {
  // Never deleted. The first call decides which thread runs the tasks, so it must come from one
  // with a message loop.
  static auto* runner = new MessageLoopTaskRunner();
  return *runner;
}

void MessageLoopTaskRunner::Post(Task task) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(task));
  }
  Wake();
}

void MessageLoopTaskRunner::PostDelayed(std::chrono::milliseconds delay, Task task) {
  if (delay.count() <= 0) {
    Post(std::move(task));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    delayed_.emplace(Clock::now() + delay, std::move(task));
  }
  // The timer belongs to the runner's thread: the woken thread arms it.
  Wake();
}

void MessageLoopTaskRunner::Wake() {
  {
    std::lock_guard lock(mutex_);
    // One pending message serves all tasks queued before it is handled: three quick posts send one
    // message.
    if (wake_posted_) return;
    wake_posted_ = true;
  }
  if (!PostMessageW(window_, kWakeMessage, 0, 0)) {
    std::lock_guard lock(mutex_);
    wake_posted_ = false;  // the queue is full: the next Post tries again
  }
}

void MessageLoopTaskRunner::ArmTimer() {
  Clock::time_point due;
  {
    std::lock_guard lock(mutex_);
    if (delayed_.empty()) {
      KillTimer(window_, kTimerId);
      return;
    }
    due = delayed_.begin()->first;
  }
  // A wait of 20.4 ms becomes 21, so the timer does not fire early; an overdue, negative wait is
  // raised to the minimum before the cast to unsigned.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
  SetTimer(window_, kTimerId, static_cast<UINT>(std::max<long long>(USER_TIMER_MINIMUM, wait)), nullptr);
}

void MessageLoopTaskRunner::RunDueTasks() {
  // Only the tasks that are there now: a task that posts another one does not
  // keep this call running.
  std::vector<Task> batch;
  {
    std::lock_guard lock(mutex_);
    // Reset before the tasks run, so that a task that posts another one sends a fresh message.
    wake_posted_ = false;
    auto now = Clock::now();
    for (auto it = delayed_.begin(); it != delayed_.end() && it->first <= now;) {
      ready_.push_back(std::move(it->second));
      it = delayed_.erase(it);
    }
    batch.reserve(ready_.size());
    for (auto& task : ready_) batch.push_back(std::move(task));
    ready_.clear();
  }
  for (auto& task : batch) {
    task();
    // Frees what the task captured before the next one runs, outside the lock.
    task = nullptr;
  }
  ArmTimer();
}

LRESULT CALLBACK MessageLoopTaskRunner::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<MessageLoopTaskRunner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && (message == kWakeMessage || (message == WM_TIMER && wparam == kTimerId))) {
    self->RunDueTasks();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace engine::win32
