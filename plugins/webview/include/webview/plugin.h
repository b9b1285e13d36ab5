// Registration of the web view plug-in with the engine.
#pragma once

#include "engine/plugin_registrar.h"
#include "webview/export.h"

namespace webview {

// The name under which the host asks the engine for this plug-in's registrar.
inline constexpr char kPluginName[] = "tillbrio_webview";

}  // namespace webview

// Registers the web view plug-in: from then on webview::RegisteredPlatform()
// returns the platform's runtime, which runs its work on the registrar's UI task
// runner. Call once, on the UI thread; |registrar| must outlive every web view.
// A second registration replaces the first.
WEBVIEW_C_EXPORT void TillbrioWebViewPluginRegisterWithRegistrar(engine::PluginRegistrar* registrar);
