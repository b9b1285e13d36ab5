// The program's console: the parent's when it was started from one, a new one
// when it runs under a debugger, none otherwise.
#pragma once

namespace host {

// Attaches to the parent's console, or creates one under a debugger and reopens
// the standard output and error streams on it. Returns true only when a new
// console was created, so that the caller can ask the engine to resynchronise its
// own output streams. Failures are silent: the program then has no console.
bool SetUpConsole();

}  // namespace host
