// The Windows backend when the build had no WebView2 SDK: there is no runtime.
#include "system_platform.h"

namespace webview {
namespace {

// Answers each platform request with absence: an empty version, a Failure or a null view.
class NoRuntimePlatform final : public Platform {
 public:
  explicit NoRuntimePlatform(engine::TaskRunner& ui) : ui_(ui) {}
  void GetRuntimeVersion(std::function<void(std::optional<std::string>)> done) override {
    // Posted rather than called here, so the caller is not re-entered. The task owns done and
    // captures nothing of this object, which may be gone when it runs.
    ui_.Post([done = std::move(done)] { done(std::nullopt); });
  }
  void CreateEnvironment(const std::string&,
                         std::function<void(std::variant<std::shared_ptr<Environment>, Failure>)> done) override {
    ui_.Post([done = std::move(done)] { done(Failure{"WebView2 indisponible dans cette version"}); });
  }
  // Null whatever the configuration, so callers must check before use.
  std::unique_ptr<WebView> CreateWebView(WebViewConfiguration, WebViewEvents) override { return nullptr; }

 private:
  // Borrowed, so the runner must outlive this object.
  engine::TaskRunner& ui_;
};

}  // namespace

std::unique_ptr<Platform> CreateSystemPlatform(engine::TaskRunner& ui) {
  return std::make_unique<NoRuntimePlatform>(ui);
}

}  // namespace webview
