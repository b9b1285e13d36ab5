// What only the Windows dispatch tests reach of bridge_platform_win.cpp.
#pragma once

#include <windows.h>

namespace host {

// PostMessageW's shape.
using PostMessageFunction = BOOL(WINAPI*)(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Makes workers post kPrinterResultMessage through |post| instead of
// PostMessageW (null puts PostMessageW back), so that a test can refuse posts as
// a full message queue does, which Wine never refuses. Set it while no worker runs.
void SetPostMessageForTesting(PostMessageFunction post);

}  // namespace host
