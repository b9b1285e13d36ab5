// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <process.h>
// clang-format on

#include <algorithm>
#include <atomic>

#include "host/printer/bridge_platform.h"
#include "host/printer/bridge_platform_win.h"

namespace host {
namespace {

std::atomic<PostMessageFunction> post_message{&PostMessageW};

// The longest pause between two attempts to post a result.
constexpr DWORD kLongestRepostPauseMs = 100;

unsigned __stdcall RunWorker(void* parameter) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
  (*work)();
  return 0;
}

}  // namespace

// A native thread rather than std::thread: the mingw-w64 threads library now and
// then never runs a detached thread started while the previous one is exiting,
// which left a print unanswered and the bridge busy for good (seen under Wine: 2
// starts lost in 45 000 with std::thread, none in 30 000 with native threads).
bool StartWorkerThread(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  uintptr_t thread = _beginthreadex(nullptr, 0, &RunWorker, owned.get(), 0, nullptr);
  if (thread == 0) return false;
  owned.release();  // the thread frees it
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}

// PostMessageW fails when the UI thread's queue is full (10 000 messages by
// default). A lost result would leave its call unanswered and the bridge busy
// until the program restarts, so the worker tries again, a little later each
// time, for as long as the bridge and its window exist.
void WakeUiThread(const std::shared_ptr<PrinterBridge::State>& state) {
  DWORD pause = 1;
  while (!post_message.load()(state->window, kPrinterResultMessage, 0, 0)) {
    if (!state->active.load() || !IsWindow(state->window)) return;
    Sleep(pause);
    pause = std::min(pause * 2, kLongestRepostPauseMs);
  }
}

void SetPostMessageForTesting(PostMessageFunction post) { post_message.store(post ? post : &PostMessageW); }

bool OpenBluetoothSettings(NativeWindow window) {
  HINSTANCE result = ShellExecuteW(window, L"open", L"ms-settings:bluetooth", nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success as a value above 32, for compatibility with
  // 16-bit Windows.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

const char* BluetoothSettingsFailureText() { return "Ouvrez les parametres Bluetooth de Windows."; }

}  // namespace host
