// The print queues (printers and classes) of the default CUPS scheduler.
#pragma once

#include <string>
#include <vector>

namespace host {

// The names of the scheduler's queues in the order it lists them (by name), as
// CUPS-Get-Printers gives them: the installed queues only, without the printers
// that DNS-SD browsing would add and without the user's lpoptions instances.
// An unreachable scheduler, or one that refuses the request, gives no queues.
// A scheduler that does not answer within kSchedulerTimeLimit, or that wants a
// password for the list, throws PrinterError: its queues are not left out
// silently. Blocks on the scheduler; called on a printer operation's worker thread.
std::vector<std::string> ListCupsQueues();

}  // namespace host
