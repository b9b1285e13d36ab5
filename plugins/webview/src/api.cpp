#include <memory>

#include "registered_platform.h"
#include "webview/webview.h"

namespace webview {

Environment::~Environment() = default;
WebViewController::~WebViewController() = default;
WebView::~WebView() = default;
Platform::~Platform() = default;

namespace {

// Set by the plug-in's registration, on the UI thread, before the app asks.
std::unique_ptr<Platform>& Slot() {
  static std::unique_ptr<Platform> platform;
  return platform;
}

}  // namespace

Platform* RegisteredPlatform() { return Slot().get(); }

void SetRegisteredPlatform(std::unique_ptr<Platform> platform) { Slot() = std::move(platform); }

}  // namespace webview
