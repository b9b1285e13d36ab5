#include "host/gtk/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

namespace host {
namespace {

constexpr char kAppearance[] = "org.freedesktop.appearance";
constexpr char kColorScheme[] = "color-scheme";

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
void Apply(GVariant* value) {
  // Read wraps the value in one or two variants, depending on the portal's version.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    guint32 scheme = g_variant_get_uint32(inner);
    if (scheme == 1 || scheme == 2) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == 1 ? TRUE : FALSE,
                   nullptr);
    }
  }
  g_variant_unref(inner);
}

void OnSettingChanged(GDBusProxy*, gchar*, gchar* signal, GVariant* parameters, gpointer) {
  if (std::strcmp(signal, "SettingChanged") != 0) return;
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (std::strcmp(name_space, kAppearance) == 0 && std::strcmp(key, kColorScheme) == 0) Apply(value);
  g_variant_unref(value);
}

void OnRead(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, nullptr);
  if (!reply) return;  // no portal, or one without the appearance settings
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  Apply(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void OnProxy(GObject*, GAsyncResult* result, gpointer) {
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, nullptr);
  if (!proxy) return;
  // The proxy lives as long as the process, to keep receiving changes.
  g_signal_connect(proxy, "g-signal", G_CALLBACK(&OnSettingChanged), nullptr);
  g_dbus_proxy_call(proxy, "Read", g_variant_new("(ss)", kAppearance, kColorScheme), G_DBUS_CALL_FLAGS_NONE, 2000,
                    nullptr, &OnRead, nullptr);
}

}  // namespace

void FollowDesktopColorScheme() {
  // Without a session bus there is no portal to ask; GDBus would otherwise try to
  // launch a bus of its own.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION,
                           static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                                        G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START_AT_CONSTRUCTION),
                           nullptr, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", nullptr, &OnProxy, nullptr);
}

}  // namespace host
