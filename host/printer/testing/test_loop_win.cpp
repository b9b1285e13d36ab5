#include <windows.h>

#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "host/printer/printer_bridge.h"
#include "host/printer/testing/test_loop.h"

namespace host {
namespace {

constexpr UINT kRunTasksMessage = WM_APP + 1;
constexpr UINT_PTR kTickTimer = 1;
constexpr wchar_t kClassName[] = L"TillbrioPrinterTestWindow";

using Clock = std::chrono::steady_clock;

}  // namespace

struct TestLoop::Impl : engine::TaskRunner {
  HWND window = nullptr;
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
    PostMessageW(window, kRunTasksMessage, 0, 0);
  }

  void PostDelayed(std::chrono::milliseconds delay, Task task) override {
    std::lock_guard<std::mutex> lock(mutex);
    delayed.emplace(Clock::now() + delay, std::move(task));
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

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      if (message == kPrinterResultMessage) ++self->result_messages;
      if (self->handler && self->handler(message)) return 0;
      if (message == kRunTasksMessage || (message == WM_TIMER && wparam == kTickTimer)) {
        self->RunTasks();
        return 0;
      }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
};

TestLoop::TestLoop() : impl_(std::make_unique<Impl>()) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &Impl::WindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClassName;
  RegisterClassW(&window_class);  // fails harmlessly when a loop registered it before
  impl_->window = CreateWindowExW(0, kClassName, L"Tillbrio test", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  320, 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (impl_->window == nullptr) throw std::runtime_error("CreateWindowExW failed (is DISPLAY set?)");
  SetWindowLongPtrW(impl_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
}

TestLoop::~TestLoop() {
  SetWindowLongPtrW(impl_->window, GWLP_USERDATA, 0);
  DestroyWindow(impl_->window);
  // Messages still queued for the window go with it.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

engine::TaskRunner& TestLoop::runner() { return *impl_; }
NativeWindow TestLoop::window() const { return impl_->window; }
void TestLoop::SetMessageHandler(std::function<bool(unsigned)> handler) { impl_->handler = std::move(handler); }
int TestLoop::result_messages() const { return impl_->result_messages; }

bool TestLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The tick makes GetMessageW return now and then, to look at the clock.
  SetTimer(impl_->window, kTickTimer, 10, nullptr);
  bool reached = done();
  while (!reached && Clock::now() < deadline) {
    MSG message;
    if (GetMessageW(&message, nullptr, 0, 0) <= 0) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
    reached = done();
  }
  KillTimer(impl_->window, kTickTimer);
  return reached;
}

void TestLoop::RunFor(std::chrono::milliseconds duration) {
  RunUntil([] { return false; }, duration);
}

}  // namespace host
