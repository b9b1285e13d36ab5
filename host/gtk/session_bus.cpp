#include "host/gtk/session_bus.h"

#include <glib.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace host {
namespace {

// What execvp would run for |name|: the first regular, executable file of that
// name along |search_path|.
bool FoundOnSearchPath(std::string_view name, std::string_view search_path) {
  for (;;) {
    const size_t end = search_path.find(':');
    const std::string_view entry = search_path.substr(0, end);
    const std::filesystem::path candidate =
        (entry.empty() ? std::filesystem::path(".") : std::filesystem::path(entry)) / name;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return true;
    if (end == std::string_view::npos) return false;
    search_path.remove_prefix(end + 1);
  }
}

}  // namespace

bool SessionBusCannotBeFound(const char* address, const std::filesystem::path& runtime_folder,
                             const char* search_path) {
  if (address && *address) return false;
  std::error_code error;
  // Whatever is there (a socket, a link to one), GLib tries it.
  if (std::filesystem::exists(std::filesystem::symlink_status(runtime_folder / "bus", error))) return false;
  // Without PATH, execvp searches its own default list, which this does not guess.
  if (!search_path) return false;
  return !FoundOnSearchPath("dbus-launch", search_path);
}

void SkipFutileSessionBusStarts() {
  if (SessionBusCannotBeFound(g_getenv("DBUS_SESSION_BUS_ADDRESS"), g_get_user_runtime_dir(), g_getenv("PATH"))) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
  }
}

}  // namespace host
