// Where the session bus is missing and cannot be started, the program says so to
// GLib once, as it starts, instead of letting every part that asks for the bus
// try to start one.
#pragma once

#include <filesystem>

namespace host {

// GLib looks for the session bus in DBUS_SESSION_BUS_ADDRESS, then at the socket
// "bus" in the user's runtime folder, and otherwise starts one with dbus-launch:
// it forks the whole program and runs that command, and does it again each time
// a part asks for the bus (the application's registration, GTK's accessibility,
// each of WebKit's processes), some 10 to 40 ms every time on a 2-core machine.
// True when that search can only end in such a failed start: no address, nothing
// at the socket's place, and no executable dbus-launch on |search_path| (PATH's
// form; an empty entry is the current folder, as for execvp).
bool SessionBusCannotBeFound(const char* address, const std::filesystem::path& runtime_folder,
                             const char* search_path);

// Sets DBUS_SESSION_BUS_ADDRESS to "disabled:" (the address that means "no
// session bus, start none") when SessionBusCannotBeFound for this process's
// environment: every part then finds no bus at once, as it would have after its
// failed start, and WebKit's processes inherit the setting. Anything that could
// lead GLib to a bus is left as it is. Call first thing in main, before any
// thread starts.
void SkipFutileSessionBusStarts();

}  // namespace host
