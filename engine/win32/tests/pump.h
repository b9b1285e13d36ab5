// Runs the thread's message loop in tests.
#pragma once

#include <windows.h>

namespace engine::win32 {

// Dispatches the thread's messages until |done| returns true or |timeout_ms|
// passed; returns |done|'s last answer.
template <typename Done>
bool PumpUntil(Done done, int timeout_ms = 5000) {
  ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  while (!done() && GetTickCount64() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return done();
}

inline void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

}  // namespace engine::win32
