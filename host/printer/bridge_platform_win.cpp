// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <process.h>
// clang-format on

#include "host/printer/bridge_platform.h"

namespace host {
namespace {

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

void WakeUiThread(const std::shared_ptr<PrinterBridge::State>& state) {
  PostMessageW(state->window, kPrinterResultMessage, 0, 0);
}

bool OpenBluetoothSettings(NativeWindow window) {
  HINSTANCE result = ShellExecuteW(window, L"open", L"ms-settings:bluetooth", nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success as a value above 32, for compatibility with
  // 16-bit Windows.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

const char* BluetoothSettingsFailureText() { return "Ouvrez les parametres Bluetooth de Windows."; }

}  // namespace host
