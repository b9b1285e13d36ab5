// Per-monitor DPI, the engine's answer to "how dense is this monitor?".
#pragma once

#include <windows.h>

namespace engine::win32 {

// The effective DPI of |monitor|; 96 means 100 %. Falls back to the system DPI
// when the per-monitor query is unavailable, and to 96 when that fails too.
unsigned MonitorDpi(HMONITOR monitor);

}  // namespace engine::win32
