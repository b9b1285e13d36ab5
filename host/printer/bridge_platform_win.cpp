// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "host/printer/bridge_platform.h"

namespace host {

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
