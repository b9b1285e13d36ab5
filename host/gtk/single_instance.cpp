#include "host/gtk/single_instance.h"

namespace host {
namespace {

// Asks the start that owns the name to activate; true once it has answered.
bool Activate(GApplication* application, const char* application_id, int timeout_ms) {
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  const char* path = g_application_get_dbus_object_path(application);
  if (!bus || !path) return false;
  // GApplication's own remote activation is a call whose answer nobody waits
  // for: an "activate" that reaches a start whose loop has just ended is lost.
  GVariant* reply = g_dbus_connection_call_sync(bus, application_id, path, "org.gtk.Application", "Activate",
                                                g_variant_new("(a{sv})", nullptr), nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

GApplication* ClaimOrHandOver(const char* application_id, guint wait_ms) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(wait_ms) * 1000;
  // Each attempt after the first follows an owner that did not answer.
  for (int attempt = 0; attempt < 200; ++attempt) {
    GApplication* application = g_application_new(application_id, G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    const bool registered = g_application_register(application, nullptr, &error);
    // Registering beside a running start asks that start for its actions: one
    // whose loop has ended answers nothing, and the question fails once it has
    // gone, with the name free again.
    const bool owner_gone = !registered && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
    g_clear_error(&error);
    // This start owns the name: it is the first.
    if (registered && !g_application_get_is_remote(application)) return application;
    // No session bus to register on: every start runs on its own.
    if (!registered && !owner_gone) return application;
    const gint64 left_ms = (deadline - g_get_monotonic_time()) / 1000;
    const bool answered = registered && left_ms > 0 && Activate(application, application_id, static_cast<int>(left_ms));
    g_object_unref(application);
    if (answered) return nullptr;
    // An owner that has gone has freed the name, whatever the time: this start
    // takes it at the next attempt.
    if (!owner_gone && g_get_monotonic_time() >= deadline) return nullptr;
    // The start that owns the name is ending: it gives the name up as it ends.
    g_usleep(50 * 1000);
  }
  return nullptr;
}

}  // namespace host
