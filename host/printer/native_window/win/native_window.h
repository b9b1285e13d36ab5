// The window that the printer bridge's worker wakes: on Windows, the host's
// top-level window, to which it posts kPrinterResultMessage.
#pragma once

#include <windows.h>

namespace host {

using NativeWindow = HWND;

}  // namespace host
