// The one entry point of the WebKitGTK module (webkitgtk_platform.cpp, built as
// a module of its own), which the plug-in loads at run time (webkitgtk_loader.cpp).
#pragma once

#include "engine/task_runner.h"
#include "webview/webview.h"

namespace webview {

// The name under which the module exports its entry point.
inline constexpr char kCreateWebKitPlatformSymbol[] = "TillbrioCreateWebKitPlatform";

// Creates the WebKitGTK platform, owned by the caller. |ui| is the UI thread's
// task runner; it outlives the platform. UI thread.
using CreateWebKitPlatformFunction = Platform* (*)(engine::TaskRunner* ui);

}  // namespace webview
