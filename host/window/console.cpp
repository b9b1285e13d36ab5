/*
 * Opens a console for a program run under a debugger without a parent console, and points stdout
 * and stderr at it; in other cases it returns false.
 */
#include "host/window/console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace host {

bool SetUpConsole() {
  if (AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  if (!IsDebuggerPresent()) return false;
  if (!AllocConsole()) return false;

  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio(true);
  return true;
}

}  // namespace host
