// One Tillbrio per session: the first start owns the application's name on the
// session bus; a later start asks it to activate (its window comes to the front)
// and ends. Two programs on one web profile and one set of printer ports would
// fight over both.
#pragma once

#include <gio/gio.h>

namespace host {

// The application of this start, registered on the session bus, or nullptr when
// a running start answered this start's activation (this start then ends with
// 0). The activation counts only once it is answered: a start that is closing
// answers nothing more, and this start then waits for it to let the name go and
// runs as the first. Gives up (nullptr) after |wait_ms| without either. Without
// a session bus every start runs on its own.
GApplication* ClaimOrHandOver(const char* application_id, guint wait_ms);

}  // namespace host
