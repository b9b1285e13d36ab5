// The stand-in's page windows, on a thread of their own.
//
// A real runtime draws the page in a window of its own process, a child of the
// host's window: the host's message loop never sees the keys typed into the
// page (they go to the runtime's thread), and the runtime hands the host only
// what it chooses to (AcceleratorKeyPressed, MoveFocusRequested). The stand-in
// does the same within one process: its page windows belong to one page thread
// with its own message loop, and that thread's input is attached to the host's,
// as Windows attaches the input of a parent and its child from another thread,
// so that focus moves between the two as it does with a real runtime.
#pragma once

#include <windows.h>

namespace standin {

// Makes a visible page window as a child of |parent|, on the page thread (which
// starts with the first page window and lasts as long as the process). Called
// on the host's thread; answers once the window exists. Null on failure.
HWND CreatePageWindow(HWND parent);

// Destroys |window| on the page thread (a window can only be destroyed by its
// own thread); returns once it is gone.
void DestroyPageWindow(HWND window);

// The keys that reached |window| through the page thread's message loop.
long KeysIntoPage(HWND window);

}  // namespace standin
