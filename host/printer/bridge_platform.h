// What the printer bridge does differently on each platform: how a worker starts
// and wakes the UI thread, and how the Bluetooth settings open. One file per
// platform.
#pragma once

#include <functional>
#include <memory>

#include "host/printer/printer_bridge.h"

namespace host {

// UI thread. Runs |work| on a new thread that nobody joins. Returns false, with
// |work| dropped unrun, when the system refuses a new thread.
bool StartWorkerThread(std::function<void()> work);

// Worker thread, after the outcome was stored and only while |state| is active.
// Arranges for kPrinterResultMessage to reach the bridge on the UI thread; a
// wake-up that the system refuses is tried again for as long as the bridge
// exists, since a lost one would leave the call unanswered and the bridge busy.
void WakeUiThread(const std::shared_ptr<PrinterBridge::State>& state);

// UI thread. Opens the system's Bluetooth settings, owned by |window|. Returns
// whether they opened.
bool OpenBluetoothSettings(NativeWindow window);

// The message of the "settings" error on this platform.
const char* BluetoothSettingsFailureText();

}  // namespace host
