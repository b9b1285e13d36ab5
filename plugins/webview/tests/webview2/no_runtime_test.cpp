// The WebView2 backend under Wine, with the real WebView2Loader.dll beside the
// test program: Wine has no Edge runtime, so this is the "no runtime" road as a
// user without the runtime would take it.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "engine/manual_task_runner.h"
#include "webview2_loader.h"

namespace webview {
namespace {

class WebView2Test : public ::testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override { CoUninitialize(); }

  // Runs posted tasks and window messages until |done| or ten seconds.
  bool Pump(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      ui_.RunUntil(done, std::chrono::milliseconds(20));
    }
    return done();
  }

  // Checks that |platform| reports no runtime, refuses an environment and still
  // gives an empty web view window that never reports `created`.
  void ExpectNoRuntime(Platform& platform) {
    std::optional<std::string> version = "unset";
    platform.GetRuntimeVersion([&](std::optional<std::string> v) { version = v; });
    ASSERT_TRUE(Pump([&] { return version != "unset"; }));
    EXPECT_EQ(version, std::nullopt);

    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    std::optional<std::variant<std::shared_ptr<Environment>, Failure>> environment;
    platform.CreateEnvironment(folder, [&](std::variant<std::shared_ptr<Environment>, Failure> r) { environment = r; });
    ASSERT_TRUE(Pump([&] { return environment.has_value(); }));
    EXPECT_TRUE(std::holds_alternative<Failure>(*environment));

    bool created = false;
    WebViewEvents events;
    events.created = [&](std::shared_ptr<WebViewController>) { created = true; };
    auto view = platform.CreateWebView({"site", "http://127.0.0.1:1/", nullptr, ""}, events);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(IsWindow(static_cast<HWND>(view->NativeHandle())));
    std::optional<std::string> url = "unset";
    view->controller().GetUrl([&](std::optional<std::string> u) { url = u; });
    ASSERT_TRUE(Pump([&] { return url != "unset"; }));
    EXPECT_EQ(url, std::nullopt);
    EXPECT_FALSE(created);
  }

  engine::ManualTaskRunner ui_;
};

TEST_F(WebView2Test, RealLoaderFindsNoRuntimeUnderWine) {
  auto loader = WebView2Loader::Load(L"WebView2Loader.dll");
  ASSERT_NE(loader, nullptr) << "WebView2Loader.dll must ship beside the program";
  EXPECT_EQ(loader->RuntimeVersion(), std::nullopt);
  auto platform = CreateWebView2Platform(ui_, loader);
  ExpectNoRuntime(*platform);
}

TEST_F(WebView2Test, MissingLoaderReadsAsNoRuntime) {
  EXPECT_EQ(WebView2Loader::Load(L"no-such-webview2-loader.dll"), nullptr);
  auto platform = CreateWebView2Platform(ui_, nullptr);
  ExpectNoRuntime(*platform);
}

}  // namespace
}  // namespace webview
