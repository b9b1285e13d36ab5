// Looks up a function exported by a DLL loaded at run time, typed.
#pragma once

#include <windows.h>

namespace engine::win32 {

template <typename Function>
Function ProcAddress(HMODULE module, const char* name) {
  // Through the generic function pointer type, which every function pointer may
  // be cast to and from without a warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace engine::win32
