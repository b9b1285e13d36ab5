// The WebView2 backend over the stand-in runtime: what a real PC's runtime does
// with the backend, as Microsoft's reference describes it.
#include <array>
#include <thread>

#include "com_support.h"
#include "standin_fixture.h"

namespace webview::testing {
namespace {

using std::chrono::milliseconds;

std::string Page(const std::string& path) { return std::string("http://127.0.0.1:8080") + path; }

TEST_F(StandInTest, FirstPageRunsTheDocumentScript) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  // The page object and the app's script, as one script confirmed before the
  // navigation.
  EXPECT_EQ(Documents(kSite).front()["scripts"], Json::array({1}));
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

// --- A busy page and the runtime's process exits -----------------------------

TEST_F(StandInTest, UnresponsiveRendererNeverCoversTheLivePage) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  const int shown = State()["doc"];
  log_.clear();
  // A long script on a slow till: the runtime says so every few seconds until
  // the page answers again.
  Command({{"do", "crash"}, {"kind", "unresponsive"}, {"times", 3}});
  ASSERT_TRUE(Pump([&] { return Recorded("event", "process-failed").size() == 3; }));
  PumpFor(milliseconds(100));
  EXPECT_EQ(log_, std::vector<std::string>{}) << "the page is alive: no overlay, no progress";
  EXPECT_EQ(State()["doc"], shown);
  // And it is still the page that the app answers.
  PageCall(shown, 1, "00aa", "personne");
  ASSERT_TRUE(Pump([&] { return AnswersTo(shown).size() == 1; }));
  EXPECT_EQ(AnswersTo(shown).front()["document"], "00aa");
}

struct BrowserExit {
  const char* name;
  // Whether the environment tells when the user data folder is free again.
  bool environment_events;
};
// Named in the tests' names by their row's name.
void PrintTo(const BrowserExit& row, std::ostream* out) { *out << row.name; }

class BrowserExitTest : public StandInTest, public ::testing::WithParamInterface<BrowserExit> {};

// The web view is closed when ProcessFailed comes: the page to come back to is
// the one the navigation events showed, and the new browser process starts in
// the same profile only once the old one has let it go.
TEST_P(BrowserExitTest, MakesTheWebViewAgainAtThePageShownOnceTheFolderIsFree) {
  Command({{"do", "schedule"}, {"environmentEvents", GetParam().environment_events}, {"folderReleaseDelay", 300}});
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  const std::string till = Page("/boutiques/demo/caisse");
  Command({{"do", "click"}, {"url", till}});
  ASSERT_TRUE(WaitLoaded(till));
  Command({{"do", "crash"}, {"kind", "browser"}});
  ASSERT_TRUE(Pump([&] {
    return Documents(till).size() == 2 && log_.back() == "progress 100";
  })) << "runtime failed: " << Logged("runtime_failed");
  EXPECT_FALSE(Logged("runtime_failed"));
  const auto environments = Recorded("call", "CreateCoreWebView2EnvironmentWithOptions");
  EXPECT_EQ(environments.back()["userDataFolder"], environments.front()["userDataFolder"]);
  // Told when the folder is free, the backend never knocks before; otherwise it
  // knocks at growing intervals, not several times within milliseconds.
  const size_t refused = Recorded("event", "user-data-folder-in-use").size();
  if (GetParam().environment_events) EXPECT_EQ(refused, 0u);
  else EXPECT_LE(refused, 2u);
  EXPECT_EQ(Recorded("event", "web-view-created").size(), 2u);
  EXPECT_EQ(Documents(till).back()["scripts"], Json::array({1}));
  EXPECT_EQ(Count("created"), 1u);
  std::optional<std::string> url;
  controller_->GetUrl([&](std::optional<std::string> shown) { url = shown; });
  ASSERT_TRUE(Pump([&] { return url.has_value(); }));
  EXPECT_EQ(*url, till);
}

INSTANTIATE_TEST_SUITE_P(Runtimes, BrowserExitTest,
                         ::testing::Values(BrowserExit{"TellsWhenTheFolderIsFree", true},
                                           BrowserExit{"OlderRuntime", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Every order that the reference allows ---------------------------------------

struct Schedule {
  const char* name;
  Json value;
};
void PrintTo(const Schedule& row, std::ostream* out) { *out << row.name; }

const Schedule kSchedules[] = {
    {"AsOften", Json::object()},
    {"ContentLoadingLate", {{"contentLoadingDelay", 120}}},
    {"MessagesLate", {{"messageDelay", 150}}},
    {"ReplacedNavigationEndsFirst", {{"replacedCompletes", "before"}}},
    {"DownloadEndsFirst", {{"downloadStarting", "after"}}},
    {"ErrorPageFirst", {{"errorPageFirst", true}}},
    {"AllAtOnce",
     {{"contentLoadingDelay", 120},
      {"messageDelay", 150},
      {"replacedCompletes", "before"},
      {"downloadStarting", "after"},
      {"errorPageFirst", true}}},
};

class ScheduledTest : public StandInTest, public ::testing::WithParamInterface<Schedule> {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    Json command = GetParam().value;
    command["do"] = "schedule";
    Command(command);
  }
};

const auto kScheduleName = [](const auto& info) { return std::string(info.param.name); };

// A page's calls are answered once each, in the document that made them,
// whether the new document's first call comes before its ContentLoading or the
// old document's last call comes after it.
TEST_P(ScheduledTest, EveryCallIsAnsweredOnceInItsOwnDocument) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  std::vector<HandlerReply> held;
  controller_->AddJavaScriptHandler("imprimantes", [&](engine::EncodableList, HandlerReply reply) {
    held.push_back(reply);
  });
  const int first = State()["doc"];
  PageCall(first, 1, "00aa", "imprimantes");
  ASSERT_TRUE(Pump([&] { return held.size() == 1; }));
  held[0].Resolve("première");
  ASSERT_TRUE(Pump([&] { return AnswersTo(first).size() == 1; }));

  const std::string till = Page("/boutiques/demo/caisse");
  Command({{"do", "click"}, {"url", till}});
  // The old page's last call, as it is being left.
  PageCall(first, 2, "00aa", "imprimantes");
  // The till lists the printers as soon as it runs.
  ASSERT_TRUE(Pump([&] { return !Documents(till).empty(); }));
  const int second = Documents(till).front()["doc"];
  PageCall(second, 1, "00bb", "imprimantes");
  ASSERT_TRUE(WaitLoaded(till));
  ASSERT_TRUE(Pump([&] { return held.size() == 3; }));
  for (size_t i = 1; i < held.size(); ++i) held[i].Resolve("liste " + std::to_string(i));
  ASSERT_TRUE(Pump([&] { return !AnswersTo(second).empty(); })) << "the till's call was never answered";
  PumpFor(milliseconds(100));
  const auto answers = AnswersTo(second);
  ASSERT_EQ(answers.size(), 1u) << "only the till's own call is answered in it";
  EXPECT_EQ(answers[0]["document"], "00bb");
  EXPECT_EQ(answers[0]["tillbrioReply"], 1);
  EXPECT_EQ(AnswersTo(first).size(), 1u);
}

// A renderer that exits leaves the runtime's error page: one load error, no new
// load that would lift the overlay, answers owed to the lost page go nowhere,
// and "Réessayer" (a reload) brings the page back.
TEST_P(ScheduledTest, RendererExitShowsTheOverlayAndReloadBringsThePageBack) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  std::vector<HandlerReply> held;
  controller_->AddJavaScriptHandler("imprimantes", [&](engine::EncodableList, HandlerReply reply) {
    held.push_back(reply);
  });
  const int lost = State()["doc"];
  PageCall(lost, 1, "00aa", "imprimantes");
  ASSERT_TRUE(Pump([&] { return held.size() == 1; }));
  log_.clear();
  Command({{"do", "crash"}, {"kind", "renderer"}});
  ASSERT_TRUE(Pump([&] { return Logged("load_error main") && !Recorded("event", "error-page").empty(); }));
  PumpFor(milliseconds(100));
  EXPECT_EQ(Count("load_error main"), 1u);
  for (const std::string& entry : log_) {
    EXPECT_TRUE(entry == "load_error main" || entry == "progress 100") << entry;
  }
  controller_->Reload();
  ASSERT_TRUE(Pump([&] { return Documents(kSite).size() == 2 && log_.back() == "progress 100"; }));
  held[0].Resolve("trop tard");
  PumpFor(milliseconds(100));
  EXPECT_EQ(Count("load_error main"), 1u);
  EXPECT_EQ(Count(std::string("load_started ") + kSite), 1u);
  EXPECT_EQ(AnswersTo(Documents(kSite).back()["doc"]).size(), 0u);
}

TEST_P(ScheduledTest, DownloadIsNotALoadError) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  const std::string report = Page("/boutiques/demo/export.csv");
  Command({{"do", "serve"}, {"url", report}, {"download", true}});
  Command({{"do", "click"}, {"url", report}});
  ASSERT_TRUE(Pump([&] { return !Recorded("event", "download").empty() && log_.back() == "progress 100"; }));
  PumpFor(milliseconds(700));
  EXPECT_FALSE(Logged("load_error main"));
  // The runtime's own download handling goes on, and the page stays.
  EXPECT_EQ(Recorded("event", "download").front()["ui"], "shown");
  EXPECT_EQ(State()["url"], kSite);
}

TEST_P(ScheduledTest, ProgressFollowsTheNavigationShown) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  // Slow pages, so that the second click replaces the first navigation.
  Command({{"do", "delays"}, {"response", 300}});
  const std::string first = Page("/boutiques/demo/a"), second = Page("/boutiques/demo/b");
  Command({{"do", "click"}, {"url", first}});
  ASSERT_TRUE(Pump([&] { return Logged("load_started " + first); }));
  Command({{"do", "click"}, {"url", second}});
  ASSERT_TRUE(Pump([&] { return !Documents(second).empty() && log_.back() == "progress 100"; }));
  PumpFor(milliseconds(50));
  const auto from = std::find(log_.begin(), log_.end(), "load_started " + second);
  ASSERT_NE(from, log_.end());
  // The first navigation's end (cancelled by the second) is no 100 % of the second.
  EXPECT_EQ(std::vector<std::string>(from + 1, log_.end()),
            (std::vector<std::string>{"progress 10", "progress 50", "progress 80", "progress 100"}));
  EXPECT_TRUE(Documents(first).empty());
  EXPECT_FALSE(Logged("load_error main"));
}

INSTANTIATE_TEST_SUITE_P(Schedules, ScheduledTest, ::testing::ValuesIn(kSchedules), kScheduleName);

enum class Answer { kAllowNow, kCancelNow, kAllowLater };
constexpr const char* kAnswerNames[] = {"AllowNow", "CancelNow", "AllowLater"};

class PolicyTest : public StandInTest, public ::testing::WithParamInterface<std::tuple<Answer, Schedule>> {};

TEST_P(PolicyTest, IsAnsweredInsideNavigationStarting) {
  const Answer answer = std::get<0>(GetParam());
  Json schedule = std::get<1>(GetParam()).value;
  schedule["do"] = "schedule";
  Command(schedule);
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
  EXPECT_FALSE(Logged("load_error main"));
}

INSTANTIATE_TEST_SUITE_P(Answers, PolicyTest,
                         ::testing::Combine(::testing::Values(Answer::kAllowNow, Answer::kCancelNow, Answer::kAllowLater),
                                            ::testing::ValuesIn(kSchedules)),
                         [](const auto& info) {
                           return std::string(kAnswerNames[static_cast<int>(std::get<0>(info.param))]) + "_" +
                                  std::get<1>(info.param).name;
                         });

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
  // with the sheet and the page is not given the focus. Windows' SetFocus
  // refuses a disabled window without a message, so the message that would
  // still come (another program's SetFocus, a focus given back) is sent as is.
  SetFocus(top_);
  EnableWindow(host, FALSE);
  SendMessageW(host, WM_SETFOCUS, reinterpret_cast<WPARAM>(top_), 0);
  PumpFor(milliseconds(100));
  EXPECT_EQ(Recorded("call", "MoveFocus").size(), 1u);
  EXPECT_EQ(State()["focused"], false);
}

struct FocusMove {
  const char* name;
  // What the user does: a stand-in command, or the engine's TakeFocus entry.
  Json command;
  std::optional<engine::PlatformView::FocusEntry> entry;
  // What the engine hears, and what the runtime was asked.
  engine::PlatformView::FocusChange reported;
  const char* move_focus;  // MoveFocus's reason, nullptr when none
};
void PrintTo(const FocusMove& row, std::ostream* out) { *out << row.name; }

class FocusMoveTest : public StandInTest, public ::testing::WithParamInterface<FocusMove> {};

// The keyboard between the engine's controls and the page, every way it goes.
TEST_P(FocusMoveTest, IsToldToTheEngineAndAskedOfTheRuntime) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  std::vector<engine::PlatformView::FocusChange> heard;
  view_->SetFocusChangeHandler([&](engine::PlatformView::FocusChange change) { heard.push_back(change); });
  const FocusMove move = GetParam();
  const std::string key = move.command.is_object() ? move.command.value("key", "") : "";
  const bool page_had_it = !key.empty();
  if (page_had_it) Command({{"do", "focus"}});
  heard.clear();
  const size_t asked_before = Recorded("call", "MoveFocus").size();
  if (move.entry) {
    EXPECT_TRUE(view_->TakeFocus(*move.entry));
  } else if (move.command.is_null()) {
    // The window is activated again: the engine gives its view's window the
    // focus, which hands it on to the page.
    SetFocus(top_);
    SetFocus(static_cast<HWND>(view_->NativeHandle()));
  } else {
    EXPECT_EQ(Command(move.command)["ok"], true);
  }
  ASSERT_TRUE(Pump([&] { return !heard.empty(); })) << "the engine heard nothing";
  PumpFor(milliseconds(50));
  EXPECT_EQ(heard, std::vector<engine::PlatformView::FocusChange>{move.reported});
  const auto asked = Recorded("call", "MoveFocus");
  if (move.move_focus) {
    ASSERT_EQ(asked.size(), asked_before + 1);
    EXPECT_EQ(asked.back()["reason"], move.move_focus);
  } else {
    EXPECT_EQ(asked.size(), asked_before);
  }
  // F6 is the engine's: the page never gets it.
  if (key.find("f6") != std::string::npos) {
    EXPECT_FALSE(Recorded("event", "key-handled").empty());
    EXPECT_TRUE(Recorded("event", "key-to-page").empty());
  }
}

using Change = engine::PlatformView::FocusChange;
using Entry = engine::PlatformView::FocusEntry;
INSTANTIATE_TEST_SUITE_P(
    Moves, FocusMoveTest,
    ::testing::Values(
        FocusMove{"TabPastTheLastElement", {{"do", "key"}, {"key", "tab"}}, std::nullopt, Change::kLeftForward, nullptr},
        FocusMove{"ShiftTabBeforeTheFirst", {{"do", "key"}, {"key", "shift-tab"}}, std::nullopt, Change::kLeftBackward,
                  nullptr},
        FocusMove{"F6OutOfThePage", {{"do", "key"}, {"key", "f6"}}, std::nullopt, Change::kLeftToEngine, nullptr},
        FocusMove{"ShiftF6OutOfThePage", {{"do", "key"}, {"key", "shift-f6"}}, std::nullopt, Change::kLeftToEngine,
                  nullptr},
        FocusMove{"F6IntoThePage", nullptr, Entry::kFirst, Change::kEntered, "next"},
        FocusMove{"ShiftTabIntoThePage", nullptr, Entry::kLast, Change::kEntered, "previous"},
        FocusMove{"ClickIntoThePage", {{"do", "focus"}}, std::nullopt, Change::kEntered, nullptr},
        FocusMove{"WindowActivatedAgain", nullptr, std::nullopt, Change::kEntered, "programmatic"}),
    [](const auto& info) { return std::string(info.param.name); });

// The page's window is the runtime's, with a message loop of its own: a key
// typed into the page never passes through the host's loop (nor anything the
// host does with the keys it retrieves); the runtime offers the host only what
// it chooses to (AcceleratorKeyPressed, MoveFocusRequested, tested above).
TEST_F(StandInTest, KeysTypedIntoThePageNeverReachTheHostsLoop) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  HWND host = static_cast<HWND>(view_->NativeHandle());
  HWND page = FindWindowExW(host, nullptr, L"TillbrioWebView2StandInPage", nullptr);
  ASSERT_NE(page, nullptr);
  SetForegroundWindow(top_);
  Command({{"do", "focus"}});
  ASSERT_EQ(GetFocus(), page);

  // Every message that the host's thread takes from its queue.
  static std::vector<MSG>* taken = nullptr;
  std::vector<MSG> seen;
  taken = &seen;
  HHOOK hook = SetWindowsHookExW(
      WH_GETMESSAGE,
      [](int code, WPARAM wparam, LPARAM lparam) -> LRESULT {
        if (code == HC_ACTION && wparam == PM_REMOVE && taken) taken->push_back(*reinterpret_cast<MSG*>(lparam));
        return CallNextHookEx(nullptr, code, wparam, lparam);
      },
      nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  std::array<INPUT, 2> keys{};
  for (INPUT& key : keys) {
    key.type = INPUT_KEYBOARD;
    key.ki.wVk = 'K';
  }
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT)), keys.size());
  const bool typed = Pump([&] { return State()["keysIntoPage"].get<long>() > 0; }, milliseconds(3000));
  UnhookWindowsHookEx(hook);
  taken = nullptr;
  EXPECT_TRUE(typed) << "the key never reached the page";
  long keys_in_host_loop = 0;
  for (const MSG& message : seen)
    if (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) ++keys_in_host_loop;
  EXPECT_EQ(keys_in_host_loop, 0);
}

TEST_F(StandInTest, MovingTheTopLevelWindowIsToldToTheRuntime) {
  Open();
  ASSERT_TRUE(WaitLoaded(kSite));
  const size_t before = Recorded("call", "NotifyParentWindowPositionChanged").size();
  MoveWindow(top_, 120, 90, 900, 640, TRUE);
  PumpFor(milliseconds(50));
  EXPECT_GT(Recorded("call", "NotifyParentWindowPositionChanged").size(), before);
}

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

// Quitting during start-up: the platform goes while the runtime is still making
// the environment that it asked for.
TEST_F(StandInTest, EnvironmentAskedForByAPlatformThatWentIsStillAnswered) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  std::optional<std::variant<std::shared_ptr<Environment>, Failure>> made;
  platform_->CreateEnvironment(folder, [&](auto result) { made = result; });
  platform_.reset();
  // Other objects take the platform's memory meanwhile.
  std::vector<std::unique_ptr<std::array<char, 48>>> reuse;
  for (int i = 0; i < 64; ++i) reuse.push_back(std::make_unique<std::array<char, 48>>());
  for (auto& block : reuse) block->fill('\x5a');
  ASSERT_TRUE(Pump([&] { return made.has_value(); }));
  auto* environment = std::get_if<std::shared_ptr<Environment>>(&*made);
  ASSERT_TRUE(environment && *environment);
  (*environment)->Dispose();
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
