// The platform's runtime, defined once per backend (webkitgtk/, webview2/).
#pragma once

#include <memory>

#include "engine/task_runner.h"
#include "webview/webview.h"

namespace webview {

// The backend's Platform. |ui| is the UI thread's task runner; it outlives the
// platform and every web view it creates.
std::unique_ptr<Platform> CreateSystemPlatform(engine::TaskRunner& ui);

}  // namespace webview
