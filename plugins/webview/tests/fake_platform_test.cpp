// The fake keeps the real backends' contracts, so the app's tests of it mean something.
#include "fake_platform.h"

#include <gtest/gtest.h>

#include "engine/manual_task_runner.h"

namespace webview {
namespace {

using engine::EncodableList;

TEST(FakePlatformTest, CreatedComesFirstAndThePolicyGatesEveryLoad) {
  engine::ManualTaskRunner ui;
  FakePlatform platform(ui);
  std::vector<std::string> log;
  std::vector<NavigationAnswer> pending;
  WebViewEvents events;
  events.created = [&](std::shared_ptr<WebViewController>) { log.push_back("created"); };
  events.navigation_requested = [&](WebViewController&, const NavigationRequest& r, NavigationAnswer answer) {
    log.push_back("offered " + r.url);
    // Keeping a copy of the answer leaves the navigation undecided after this callback returns.
    pending.push_back(answer);
  };
  events.load_started = [&](WebViewController&, const std::string& url) { log.push_back("started " + url); };
  events.progress_changed = [&](WebViewController&, int p) { log.push_back("progress " + std::to_string(p)); };
  auto view = platform.CreateWebView({"https://a.test", "https://a.test/", nullptr, "script"}, events);
  auto* fake = platform.last_web_view();
  ASSERT_EQ(fake, view.get());
  // Events arrive through the task runner, so nothing may be logged until the runner is driven
  // below.
  EXPECT_TRUE(log.empty()) << "an event ran inside CreateWebView";

  ui.RunUntilIdle();
  // The offer is the last entry: no start or progress is reported while the decision is open.
  EXPECT_EQ(log, (std::vector<std::string>{"created", "offered https://a.test/"}));
  pending.back()(NavigationDecision::kAllow);
  ui.RunUntilIdle();
  EXPECT_EQ(fake->url(), "https://a.test/");

  fake->Navigate("https://b.test/");
  ui.RunUntilIdle();
  // The first answer in the vector was already used, so dropping it has no effect; the second is
  // destroyed undecided, which counts as a cancellation.
  pending.clear();  // dropped unanswered: cancelled
  ui.RunUntilIdle();
  EXPECT_EQ(fake->history(), std::vector<std::string>{"https://a.test/"});
  // No "started" entry follows the offer, so the cancelled load did not begin.
  EXPECT_EQ(log.back(), "offered https://b.test/");

  fake->Navigate("https://a.test/two");
  ui.RunUntilIdle();
  pending.back()(NavigationDecision::kAllow);
  ui.RunUntilIdle();
  // The optional tells an answer of false from no answer at all.
  std::optional<bool> can;
  view->controller().CanGoBack([&](bool v) { can = v; });
  ui.RunUntilIdle();
  EXPECT_EQ(can, true);
  view->controller().GoBack();
  ui.RunUntilIdle();
  // The test gives no decision after GoBack, yet the earlier page is reached and progress ends at
  // 100.
  EXPECT_EQ(fake->url(), "https://a.test/");
  EXPECT_EQ(log.back(), "progress 100");
}

TEST(FakePlatformTest, PageCallsAndWindowsGoThroughTheApp) {
  engine::ManualTaskRunner ui;
  FakePlatform platform(ui);
  WebViewEvents events;
  events.created = [](std::shared_ptr<WebViewController> c) {
    c->AddJavaScriptHandler("tillbrioPrinter", [](EncodableList args, HandlerReply reply) {
      reply.Resolve(engine::EncodableMap{{"ok", true}, {"count", static_cast<int32_t>(args.size())}});
    });
  };
  events.new_window_requested = [](WebViewController&, const NavigationRequest& r, NewWindowAnswer answer) {
    answer(r.url == "yes");
  };
  auto view = platform.CreateWebView({"id", "", nullptr, ""}, events);
  auto* fake = platform.last_web_view();
  ui.RunUntilIdle();
  EXPECT_EQ(fake->handler_names(), std::vector<std::string>{"tillbrioPrinter"});

  std::vector<std::string> settled;
  const auto record = [&](bool ok, std::string payload) { settled.push_back((ok ? "ok " : "error ") + payload); };
  // The byte buffer is one argument, so this call passes two and the handler reports a count of 2.
  fake->CallHandler("tillbrioPrinter", {"token", std::vector<uint8_t>{1, 2}}, record);
  fake->CallHandler("other", {}, record);
  fake->CallHandler("tillbrioPrinter", {}, record, /*from_top_frame=*/false);
  ui.RunUntilIdle();
  ASSERT_EQ(settled.size(), 3u);
  EXPECT_EQ(settled[0], R"(ok {"ok":true,"count":2})");
  // Searching with rfind from position 0 can match only at the start, which makes this a prefix
  // check that leaves the message wording open.
  EXPECT_EQ(settled[1].rfind("error ", 0), 0u);
  EXPECT_EQ(settled[2].rfind("error ", 0), 0u);

  fake->OpenWindow("yes");
  fake->OpenWindow("no");
  ui.RunUntilIdle();
  // One answer per window, in the order of opening: "yes" is handled, "no" is not.
  EXPECT_EQ(fake->new_window_answers(), (std::vector<bool>{true, false}));

  platform.SetRuntimeVersion(std::nullopt);
  // Starting from a text means that nullopt below can only have come from the callback.
  std::optional<std::string> version = "unset";
  platform.GetRuntimeVersion([&](std::optional<std::string> v) { version = v; });
  ui.RunUntilIdle();
  EXPECT_EQ(version, std::nullopt);
}

}  // namespace
}  // namespace webview
