// The process's one registered platform, set by the plug-in's registration.
#pragma once

#include <memory>

#include "webview/webview.h"

namespace webview {

// Replaces the registered platform; the previous one is destroyed. UI thread.
void SetRegisteredPlatform(std::unique_ptr<Platform> platform);

}  // namespace webview
