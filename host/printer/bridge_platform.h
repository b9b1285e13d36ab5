// What the printer bridge does differently on each platform: how a worker wakes
// the UI thread, and how the Bluetooth settings open. One file per platform.
#pragma once

#include <memory>

#include "host/printer/printer_bridge.h"

namespace host {

// Worker thread, after the outcome was stored and only while |state| is active.
// Arranges for kPrinterResultMessage to reach the bridge on the UI thread. The
// result of the attempt is not tested: a lost wake-up leaves the call unanswered,
// as when the window is already gone.
void WakeUiThread(const std::shared_ptr<PrinterBridge::State>& state);

// UI thread. Opens the system's Bluetooth settings, owned by |window|. Returns
// whether they opened.
bool OpenBluetoothSettings(NativeWindow window);

// The message of the "settings" error on this platform.
const char* BluetoothSettingsFailureText();

}  // namespace host
