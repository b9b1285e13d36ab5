// The UI thread of a dispatch test: the platform's real message loop (a Win32
// GetMessageW loop over a hidden window, or GLib's default main context), a task
// runner whose tasks that loop runs, and a window that hands its messages to the
// bridge first, as the host window does.
//
// Create, run and destroy it on the test's main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "engine/task_runner.h"
#include "native_window.h"

namespace host {

class TestLoop {
 public:
  TestLoop();
  ~TestLoop();
  TestLoop(const TestLoop&) = delete;
  TestLoop& operator=(const TestLoop&) = delete;

  engine::TaskRunner& runner();
  NativeWindow window() const;

  // Every message that reaches the window is offered to |handler| first (the
  // bridge's HandleWindowMessage); it returns whether it consumed the message.
  void SetMessageHandler(std::function<bool(unsigned message)> handler);

  // Runs the loop until |done| returns true or |timeout| passes; returns whether
  // |done| became true.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Runs the loop for |duration|, to see that nothing arrives.
  void RunFor(std::chrono::milliseconds duration);

  // How many kPrinterResultMessage reached the window, consumed or not.
  int result_messages() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace host
