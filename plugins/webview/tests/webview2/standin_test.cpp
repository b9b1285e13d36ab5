// The WebView2 backend over the stand-in runtime: what a real PC's runtime does
// with the backend, as Microsoft's reference describes it.
#include <thread>

#include "com_support.h"
#include "standin_fixture.h"

namespace webview::testing {
namespace {

using std::chrono::milliseconds;

std::string Page(const std::string& path) { return std::string("http://127.0.0.1:8080") + path; }

TEST_F(StandInTest, FirstPageRunsBothDocumentScripts) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  // The page object and the app's script, each confirmed before the navigation.
  EXPECT_EQ(Documents(kSite).front()["scripts"], Json::array({1, 2}));
  ASSERT_GE(log_.size(), 2u);
  EXPECT_EQ(log_[0], "created");
  EXPECT_EQ(log_[1], std::string("load_started ") + kSite);
}

TEST_F(StandInTest, SettingsAreThoseOfTheConfiguration) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  Json settings = Json::object();
  for (const Json& record : Recorded("call", "setting")) settings[record["name"].get<std::string>()] = record["value"];
  EXPECT_EQ(settings["IsScriptEnabled"], true);
  EXPECT_EQ(settings["IsWebMessageEnabled"], true);
  EXPECT_EQ(settings["AreDevToolsEnabled"], false);
  EXPECT_EQ(settings["AreDefaultContextMenusEnabled"], true);
  EXPECT_EQ(settings["IsZoomControlEnabled"], true);
  const auto bounds = Recorded("call", "put_Bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back()["bounds"], Json::array({0, 0, 880, 520}));
}

TEST_F(StandInTest, RendererExitShowsTheConnectionErrorAndReloadBringsThePageBack) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  Command({{"do", "crash"}, {"kind", "renderer"}});
  ASSERT_TRUE(Pump([&] { return Logged("load_error main"); }));
  EXPECT_EQ(State()["doc"], 0);
  controller_->Reload();
  ASSERT_TRUE(Pump([&] { return Documents(kSite).size() == 2 && State()["doc"] != 0; }));
  EXPECT_EQ(Count("created"), 1u);
}

TEST_F(StandInTest, BrowserExitMakesTheWebViewAgainAtThePageShown) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  const std::string till = Page("/boutiques/demo/caisse");
  Command({{"do", "click"}, {"url", till}});
  ASSERT_TRUE(WaitLoaded(till));
  Command({{"do", "crash"}, {"kind", "browser"}});
  ASSERT_TRUE(Pump([&] { return Documents(till).size() == 2 && log_.back() == "progress 100"; }));
  // A new environment in the same profile, a new view with both scripts, and
  // the app's controller still the one it has.
  const auto environments = Recorded("call", "CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(environments.size(), 2u);
  EXPECT_EQ(environments[1]["userDataFolder"], environments[0]["userDataFolder"]);
  EXPECT_EQ(Recorded("event", "web-view-created").size(), 2u);
  EXPECT_EQ(Documents(till).back()["scripts"], Json::array({1, 2}));
  EXPECT_EQ(Count("created"), 1u);
  std::optional<std::string> url;
  controller_->GetUrl([&](std::optional<std::string> shown) { url = shown; });
  ASSERT_TRUE(Pump([&] { return url.has_value(); }));
  EXPECT_EQ(*url, till);
}

struct CreationFailure {
  const char* name;
  const char* what;
  int count;
  bool with_environment;
  bool recovers;
};

class CreationFailureTest : public StandInTest, public ::testing::WithParamInterface<CreationFailure> {};

TEST_P(CreationFailureTest, IsRetriedThenReported) {
  const CreationFailure failure = GetParam();
  Command({{"do", "fail"}, {"what", failure.what}, {"count", failure.count}});
  Open({}, failure.with_environment);
  if (failure.recovers) {
    ASSERT_TRUE(WaitLoaded(kSite));
    EXPECT_FALSE(Logged("runtime_failed"));
    return;
  }
  ASSERT_TRUE(Pump([&] { return Logged("runtime_failed"); }));
  PumpFor(milliseconds(300));
  // The first attempt and three more, then the app is told, once.
  EXPECT_EQ(Recorded("call", "CreateCoreWebView2Controller").size(), 4u);
  EXPECT_EQ(Count("runtime_failed"), 1u);
  EXPECT_FALSE(Logged("created"));
}

INSTANTIATE_TEST_SUITE_P(Creations, CreationFailureTest,
                         ::testing::Values(CreationFailure{"ControllerOnce", "controller", 1, true, true},
                                           CreationFailure{"DefaultEnvironmentOnce", "environment", 1, false, true},
                                           CreationFailure{"ControllerAlways", "controller", 10, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandInTest, DownloadIsNotALoadError) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  const std::string report = Page("/boutiques/demo/export.csv");
  Command({{"do", "serve"}, {"url", report}, {"download", true}});
  Command({{"do", "click"}, {"url", report}});
  ASSERT_TRUE(Pump([&] { return !Recorded("event", "download").empty() && log_.back() == "progress 100"; }));
  EXPECT_FALSE(Logged("load_error main"));
  // The runtime's own download handling goes on, and the page stays.
  EXPECT_EQ(Recorded("event", "download").front()["ui"], "shown");
  EXPECT_EQ(State()["url"], kSite);
}

struct PageOutcome {
  const char* name;
  Json response;
  const char* reported;
};

class PageOutcomeTest : public StandInTest, public ::testing::WithParamInterface<PageOutcome> {};

// What the app's overlay hangs on: one report for the page, and no page load
// start after it that would clear the overlay (the runtime's own error page is
// no page of the site).
TEST_P(PageOutcomeTest, IsReportedOnceAndStays) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  const std::string page = Page("/boutiques/demo/panne");
  Json serve = GetParam().response;
  serve["do"] = "serve";
  serve["url"] = page;
  Command(serve);
  log_.clear();
  Command({{"do", "click"}, {"url", page}});
  ASSERT_TRUE(Pump([&] { return !log_.empty() && log_.back() == "progress 100"; }));
  PumpFor(milliseconds(200));
  std::vector<std::string> reports;
  for (const std::string& entry : log_)
    if (entry.rfind("load_error", 0) == 0 || entry.rfind("http_error", 0) == 0) reports.push_back(entry);
  EXPECT_EQ(reports, std::vector<std::string>{GetParam().reported});
  EXPECT_EQ(Count("load_started " + page), 1u);
  EXPECT_EQ(log_.front(), "load_started " + page);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageOutcomeTest,
    ::testing::Values(PageOutcome{"Refused", {{"refuse", true}}, "load_error main"},
                      PageOutcome{"Unavailable", {{"status", 503}}, "http_error 503 main"},
                      PageOutcome{"Missing", {{"status", 404}}, "http_error 404 main"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandInTest, FocusGoesToThePageWhenItsWindowGetsIt) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  HWND host = static_cast<HWND>(view_->NativeHandle());
  SetFocus(top_);
  SetFocus(host);
  ASSERT_TRUE(Pump([&] { return !Recorded("call", "MoveFocus").empty(); }));
  EXPECT_EQ(Recorded("call", "MoveFocus").back()["reason"], "programmatic");
  EXPECT_EQ(State()["focused"], true);

  // While a sheet or a dialog is up the engine disables the view: the keys stay
  // with the sheet and the page is not given the focus.
  SetFocus(top_);
  EnableWindow(host, FALSE);
  SetFocus(host);
  PumpFor(milliseconds(100));
  EXPECT_EQ(Recorded("call", "MoveFocus").size(), 1u);
  EXPECT_EQ(State()["focused"], false);
}

TEST_F(StandInTest, MovingTheTopLevelWindowIsToldToTheRuntime) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  const size_t before = Recorded("call", "NotifyParentWindowPositionChanged").size();
  MoveWindow(top_, 120, 90, 900, 640, TRUE);
  PumpFor(milliseconds(50));
  EXPECT_GT(Recorded("call", "NotifyParentWindowPositionChanged").size(), before);
}

TEST_F(StandInTest, ProgressFollowsTheNavigationShown) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  // Slow pages, so that the second click replaces the first navigation.
  Command({{"do", "delays"}, {"response", 300}});
  const std::string first = Page("/boutiques/demo/a"), second = Page("/boutiques/demo/b");
  Command({{"do", "click"}, {"url", first}});
  ASSERT_TRUE(Pump([&] { return Logged("load_started " + first); }));
  Command({{"do", "click"}, {"url", second}});
  ASSERT_TRUE(Pump([&] { return !Documents(second).empty() && log_.back() == "progress 100"; }));
  const auto from = std::find(log_.begin(), log_.end(), "load_started " + second);
  ASSERT_NE(from, log_.end());
  // The first navigation's end (cancelled by the second) is no 100 % of the second.
  EXPECT_EQ(std::vector<std::string>(from + 1, log_.end()),
            (std::vector<std::string>{"progress 10", "progress 50", "progress 80", "progress 100"}));
  EXPECT_TRUE(Documents(first).empty());
}

enum class Answer { kAllowNow, kCancelNow, kAllowLater };
constexpr const char* kAnswerNames[] = {"AllowNow", "CancelNow", "AllowLater"};

class PolicyTest : public StandInTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(PolicyTest, IsAnsweredInsideNavigationStarting) {
  const Answer answer = GetParam();
  const std::string next = Page("/boutiques/demo/suite");
  WebViewEvents events;
  events.navigation_requested = [&, answer, next](WebViewController&, const NavigationRequest& request,
                                                  NavigationAnswer reply) {
    if (request.url != next || answer == Answer::kAllowNow) return reply(NavigationDecision::kAllow);
    if (answer == Answer::kCancelNow) return reply(NavigationDecision::kCancel);
    ui_.Post([reply] { reply(NavigationDecision::kAllow); });
  };
  Open(std::move(events));
  ASSERT_TRUE(WaitLoaded(kSite));
  Command({{"do", "click"}, {"url", next}});
  ASSERT_TRUE(Pump([&] {
    return !Documents(next).empty() || !Recorded("event", "navigation-cancelled").empty();
  }));
  PumpFor(milliseconds(200));
  EXPECT_EQ(Documents(next).size(), answer == Answer::kAllowNow ? 1u : 0u);
  // A late answer starts nothing again: the backend navigated only to the site.
  EXPECT_EQ(Recorded("call", "Navigate").size(), 1u);
  EXPECT_EQ(State()["url"], answer == Answer::kAllowNow ? next : std::string(kSite));
}

INSTANTIATE_TEST_SUITE_P(Answers, PolicyTest, ::testing::Values(Answer::kAllowNow, Answer::kCancelNow, Answer::kAllowLater),
                         [](const auto& info) { return std::string(kAnswerNames[static_cast<int>(info.param)]); });

TEST_F(StandInTest, InnerFramesLoadWithoutThePolicyAndCannotCallTheApp) {
  std::vector<std::string> asked;
  WebViewEvents events;
  events.navigation_requested = [&](WebViewController&, const NavigationRequest& request, NavigationAnswer reply) {
    asked.push_back(request.url);
    reply(request.url.rfind("http://127.0.0.1:8080/", 0) == 0 ? NavigationDecision::kAllow : NavigationDecision::kCancel);
  };
  Open(std::move(events));
  ASSERT_TRUE(WaitLoaded(kSite));
  bool called = false;
  controller_->AddJavaScriptHandler("tillbrioPrinter", [&](engine::EncodableList, HandlerReply) { called = true; });
  const std::string frame = "http://127.0.0.1:8081/cadre";
  Command({{"do", "frame"}, {"url", frame}});
  ASSERT_TRUE(Pump([&] { return !Documents(frame).empty(); }));
  EXPECT_EQ(Documents(frame).front()["top"], false);
  EXPECT_EQ(asked, std::vector<std::string>{kSite});
  const int frame_document = Documents(frame).front()["doc"];
  Command({{"do", "post"}, {"doc", frame_document}, {"string", R"({"id":0,"nonce":"x","name":"tillbrioPrinter","args":[]})"}});
  ASSERT_TRUE(Pump([&] { return !Recorded("event", "message-to-frame").empty(); }));
  EXPECT_FALSE(called);
}

// --- The stand-in's own rules, which the tests above rely on --------------------

TEST_F(StandInTest, RuntimeCompletesLaterOnItsOwnThreadAndRefusesClosedObjects) {
  bool completed = false;
  ComPtr<ICoreWebView2Environment> environment;
  auto made = MakeCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                           ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&](HRESULT hr, ICoreWebView2Environment* created) -> HRESULT {
        completed = true;
        environment = ComPtr<ICoreWebView2Environment>(created);
        return S_OK;
      });
  ASSERT_EQ(loader_->CreateEnvironment(nullptr, made.get()), S_OK);
  EXPECT_FALSE(completed) << "completed inside the call";
  ASSERT_TRUE(Pump([&] { return completed; }));
  ASSERT_TRUE(environment);

  ComPtr<ICoreWebView2Controller> controller;
  auto created = MakeCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                              ICoreWebView2Controller*>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [&](HRESULT, ICoreWebView2Controller* made_controller) -> HRESULT {
        controller = ComPtr<ICoreWebView2Controller>(made_controller);
        return S_OK;
      });
  HRESULT elsewhere = S_OK;
  std::thread([&] { elsewhere = environment->CreateCoreWebView2Controller(top_, created.get()); }).join();
  EXPECT_EQ(elsewhere, RPC_E_WRONG_THREAD);
  ASSERT_EQ(environment->CreateCoreWebView2Controller(top_, created.get()), S_OK);
  ASSERT_TRUE(Pump([&] { return static_cast<bool>(controller); }));
  ComPtr<ICoreWebView2> web_view;
  ASSERT_EQ(controller->get_CoreWebView2(web_view.put()), S_OK);
  EXPECT_EQ(controller->Close(), S_OK);
  EXPECT_EQ(web_view->Navigate(L"http://127.0.0.1/"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
  EXPECT_EQ(controller->put_IsVisible(TRUE), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
}

}  // namespace
}  // namespace webview::testing
