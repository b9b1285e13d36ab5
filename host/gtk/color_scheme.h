// The window follows the desktop's light or dark preference. GTK itself applies
// the theme from its settings (settings.ini, XSettings); the preference that
// desktops publish through the settings portal ("color-scheme" of
// org.freedesktop.appearance) is read here and handed to GtkSettings as
// gtk-application-prefer-dark-theme, now and whenever it changes.
#pragma once

namespace host {

// Starts following the portal's preference, asynchronously: without a session
// bus or a portal nothing changes and GTK keeps its own settings. Call once, on
// the UI thread, after gtk_init.
void FollowDesktopColorScheme();

}  // namespace host
